#include "readdata/fun4cram/cram_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>

#include "base/coop/thread_coop.h"
#include "base/exception.h"
#include "readdata/cram/cram_if_read.h"
#include "readdata/cram/cram_if_write.h"
#include "readdata/fun4cram/cram_impl.h"
#include "readdata/fun4cram/cram_index_helper.h"
#include "readdata/iohandle/posix_io_handle.h"

namespace {

// Only plain files: never a device or pipe the output was sent to.
void removeIfFile(const std::string& path) {
  struct stat st;
  if (!path.empty() && path != "-" && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) std::remove(path.c_str());
}

// The keys the writers use themselves; the rest go to the codec.
WriterOptions codecOptions(const WriterOptions& options) {
  WriterOptions o = options;
  o.erase("output_index_file");
  o.erase("bases_per_container");
  return o;
}

// A decimal option of the writer itself, or fallback when absent.
int64_t numberOption(const WriterOptions& options, const char* key, int64_t fallback, int64_t least) {
  auto it = options.find(key);
  if (it == options.end()) return fallback;
  const std::string text = it->second.empty() ? "1" : it->second;
  char* end = nullptr;
  errno = 0;
  const long long n = strtoll(text.c_str(), &end, 10);
  if (end == text.c_str() || *end != '\0' || errno != 0 || n < least)
    throw InvalidArgument(formatErrorMessage("%s: Invalid %s value %s\n", "cram_write_options", key, text.c_str()));
  return n;
}

[[noreturn]] void throwWriteFailure(const std::string& path, const std::string& why) {
  throw RuntimeError(formatErrorMessage("Failed to write to %s: %s\n", path.c_str(), why.c_str()));
}

[[maybe_unused]] const bool kRegistered = [] {
  registerCramWriterSupport(CramWriterSupport{
      [](const std::string& path, FAHandle* reference, const WriterOptions& options) -> ReadWriter* {
        return new CramWriter(path, reference, options);
      },
      [](const std::string& path, FAHandle* reference, const WriterOptions& options) -> ParallelReadWriter* {
        return new ParallelCramWriter(path, reference, options);
      },
  });
  return true;
}();

}  // namespace

std::unique_ptr<CRAMImpl> openCramOutput(const std::string& path, FAHandle* reference, const WriterOptions& options,
                                         BamHeader* header, bool part, const std::string& fileId) {
  std::unique_ptr<CRAMImpl> cram;
  if (path == "-") {
    // Our own descriptor, so closing the output leaves the process's stdout open.
    const int fd = dup(1);
    if (fd < 0) throw RuntimeError(formatErrorMessage("Failed to open %s: %s\n", path.c_str(), std::strerror(errno)));
    cram = std::make_unique<CRAMImpl>(new POSIXIOHandle(fd, true), path);
  } else {
    cram = std::make_unique<CRAMImpl>(path);
  }
  cram->open("w");
  if (!fileId.empty()) cram_if_set_file_id(cram->fd(), fileId.c_str());
  try {
    cram->setReference(reference);
    cram->setOptions(codecOptions(options));
    if (part) cram_if_skip_sq_md5(cram->fd());
    if (header == nullptr) return cram;
    cram->setHeader(header);
    if (cram->writeHeader() < 0) throwWriteFailure(path, cram->errorString());
  } catch (...) {
    // A refused option or header leaves no file behind.
    (void)cram->close();
    removeIfFile(path);
    throw;
  }
  return cram;
}

std::unique_ptr<CramIndexHelper> openCramIndex(const std::string& path, int32_t refCount, bool nameGiven,
                                               const std::string& name) {
  // An empty name asks for no index; "-" gets none unless a name is given.
  if (nameGiven && name.empty()) return nullptr;
  if (!nameGiven && path == "-") return nullptr;
  auto builder = std::make_unique<CramIndexHelper>(path, refCount,
                                                   nameGiven ? name.c_str() : nullptr);
  if (builder->craiPath().empty() && builder->baiPath().empty()) return nullptr;
  return builder;
}

void writeCramIndex(const std::string& path, FAHandle* reference, CramIndexHelper& builder) {
  // The entries are read off the finished file, so the index describes
  // exactly the bytes that were written; slices of several references are
  // decoded for their per-reference entries.
  CRAMImpl cram(path);
  cram.open("r");
  cram.setReference(reference);
  if (cram.readHeader() < 0)
    throw RuntimeError(formatErrorMessage("Failed to build index for cram %s: %s\n", path.c_str(),
                                          cram.errorString().c_str()));
  std::exception_ptr failure;
  const int r = cram_if_index_entries(cram.fd(), path.c_str(), [&](const CraiEntry& e) {
    try {
      builder.addEntry(e);
      return true;
    } catch (...) {
      failure = std::current_exception();
      return false;
    }
  });
  if (failure) std::rethrow_exception(failure);
  if (r != 0)
    throw RuntimeError(formatErrorMessage("Failed to build index for cram %s: %s\n", path.c_str(),
                                          cram_if_errcode(cram.fd()) != 0 ? cram_if_strerror(cram.fd())
                                                                          : "corrupted or truncated file"));
  builder.save();
}

// --- CramWriter's encoding queue ---------------------------------------------------

namespace {

// Per pool: the queues built on it and the Blocks they have taken.
struct PoolUsage {
  int32_t users = 0;
  int32_t busy = 0;
};

std::mutex& poolUsageMutex() {
  static std::mutex m;
  return m;
}

std::map<thread_coop*, PoolUsage>& poolUsage() {
  static std::map<thread_coop*, PoolUsage> m;
  return m;
}

constexpr int32_t kMaxBlocks = 32;

}  // namespace

class CramWriter::EncodeQueue {
 public:
  EncodeQueue(thread_coop* pool, int32_t blocks) : pool_(pool), workers_(pool->threadCount()) {
    for (int32_t i = 0; i < blocks; ++i) blocks_.push_back(std::make_unique<Block>());
    for (auto& b : blocks_) free_.push_back(b.get());
    std::lock_guard<std::mutex> lock(poolUsageMutex());
    PoolUsage& u = poolUsage()[pool];
    ++u.users;
    busy_ = &u.busy;
  }

  ~EncodeQueue() {
    std::lock_guard<std::mutex> lock(poolUsageMutex());
    auto it = poolUsage().find(pool_);
    it->second.busy -= static_cast<int32_t>(blocks_.size() - free_.size());
    if (--it->second.users == 0) poolUsage().erase(it);
  }

  bool idle() const { return pending_.empty(); }

  // The most recently returned free Block, or null when all are busy.
  Block* takeFree() {
    if (free_.empty()) return nullptr;
    int32_t busy = 0;
    {
      std::lock_guard<std::mutex> lock(poolUsageMutex());
      busy = *busy_;
    }
    // The pool is flooded with encodings: help before adding one more.
    if (busy >= 2 * workers_) pool_->runTasks(0);
    Block* b = free_.back();
    free_.pop_back();
    std::lock_guard<std::mutex> lock(poolUsageMutex());
    ++*busy_;
    return b;
  }

  // The oldest Block when its encoding has finished, else null.
  Block* takeFinished() {
    if (pending_.empty() || pending_.front()->done.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
      return nullptr;
    return takeOldest();
  }

  // The oldest Block once its encoding has finished; rethrows what the task
  // threw (the Block is then back on the free stack, its container freed).
  Block* takeOldest() {
    Block* b = pending_.front();
    pending_.pop_front();
    pool_->runTasks(0);
    try {
      b->done.get();
    } catch (...) {
      cram_if_free_container(b->container);
      b->container = nullptr;
      release(b);
      throw;
    }
    return b;
  }

  void submit(Block* b, CramWriter* writer) {
    b->done = pool_->submit([writer, b] { b->rc = writer->encodeContainer(b->fd, b->container); });
    pending_.push_back(b);
  }

  void release(Block* b) {
    b->fd = nullptr;
    free_.push_back(b);
    std::lock_guard<std::mutex> lock(poolUsageMutex());
    --*busy_;
  }

 private:
  thread_coop* pool_;
  int32_t workers_;
  std::vector<std::unique_ptr<Block>> blocks_;
  std::deque<Block*> pending_;  // oldest first
  std::vector<Block*> free_;
  int32_t* busy_ = nullptr;
};

int32_t CramWriter::blocksFor(thread_coop* pool) {
  return pool != nullptr ? std::min(pool->threadCount(), kMaxBlocks) : 0;
}

int32_t CramWriter::busyBlocks(thread_coop* pool) {
  std::lock_guard<std::mutex> lock(poolUsageMutex());
  auto it = poolUsage().find(pool);
  return it != poolUsage().end() ? it->second.busy : 0;
}

// --- CramWriter -----------------------------------------------------------------

CramWriter::CramWriter(const std::string& path, FAHandle* reference, const WriterOptions& options)
    : ReadWriter(path, options), reference_(reference) {
  if (reference == nullptr) throw InvalidArgument(formatErrorMessage("CramWriter: cram output requires reference"));
  if (auto it = options_.find("output_index_file"); it != options_.end()) {
    indexFileName_ = it->second;
    indexFileNameGiven_ = true;
    options_.erase(it);
  }
  baseLimit_ = numberOption(options_, "bases_per_container", 10485760, 0);
  options_.erase("bases_per_container");
  multiRefPerSlice_ = numberOption(options_, "multi_ref_per_slice", 0, INT32_MIN) != 0;
  // Each slice is its own container unless the options say otherwise.
  recordsPerContainer_ = numberOption(options_, "reads_per_slice", 10000, 1) *
                         numberOption(options_, "slices_per_container", 1, 1);
}

CramWriter::~CramWriter() { discard(); }

void CramWriter::abandonQueue() {
  if (!queue_) return;
  while (!queue_->idle()) {
    try {
      Block* b = queue_->takeOldest();
      cram_if_free_container(b->container);
      b->container = nullptr;
      queue_->release(b);
    } catch (...) {
      // The task's container is freed; the output is being dropped anyway.
    }
  }
}

void CramWriter::discard() {
  // Encodings in flight use the handle: they finish before it goes.
  abandonQueue();
  indexBuilder_.reset();
  cramData_.clear();
  if (!handle_) return;
  // A dropped output writes nothing more, not even its open container.
  cram_if_mark_lost(handle_->fd(), 0);
  cram_if_free_container(cram_if_detach_container(handle_->fd()));
  (void)handle_->close();
  handle_.reset();
  removeIfFile(currentPath_);
}

int CramWriter::open(const char* path, BamHeader* header, int wholeFile, int collectIndex) {
  discard();
  writeHeader_ = wholeFile;
  buildIndex_ = collectIndex;
  header_ = header;
  currentPath_ = path != nullptr ? path : path_;
  if (wholeFile && collectIndex) indexBuilder_ = openCramIndex(currentPath_, header != nullptr ? header->n_targets : 0, indexFileNameGiven_, indexFileName_);
  // A part is a complete CRAM file too: the joiner reads its containers back.
  try {
    handle_ = openCramOutput(currentPath_, reference_, options_, header, !wholeFile);
  } catch (...) {
    indexBuilder_.reset();
    throw;
  }
  cramData_.indexed = collectIndex != 0;
  lastRefId_ = -2;
  adoptedContainers_ = 0;
  failed_ = false;
  basesInContainer_ = recordsInContainer_ = 0;
  return 0;
}

void CramWriter::setHandleError() {
  if (cram_if_encode_failed(handle_->fd()))
    setError(512, "Failed to encode container");
  else
    setError(handle_->error(), handle_->errorString());
}

void CramWriter::setWriteError(int savedErrno) {
  if (savedErrno != 0)
    setError(savedErrno, std::strerror(savedErrno));
  else
    setError(256, "Failed to flush container");
}

int CramWriter::encodeContainer(CramFd* fd, CramContainer* c) { return cram_if_encode_container(fd, c); }

void CramWriter::lose(CramContainer* c, bool encodeFailed) {
  cram_if_free_container(c);
  failed_ = true;
  if (handle_) cram_if_mark_lost(handle_->fd(), encodeFailed ? 1 : 0);
}

int CramWriter::writeContainer(CramContainer* c) {
  CramFd* fd = handle_->fd();
  const size_t before = cramData_.entries.size();
  if (buildIndex_) handle_->collectIndexEntries(c, cramData_.entries);
  errno = 0;
  if (cram_if_write_container(fd, c) != 0) {
    const int e = errno;
    cramData_.entries.resize(before);
    lose(c, false);
    setWriteError(e);
    return -1;
  }
  cram_if_free_container(c);
  if (writeHeader_ && indexBuilder_) {
    try {
      for (const CraiEntry& entry : cramData_.entries) indexBuilder_->addEntry(entry);
    } catch (const Exception& e) {
      failed_ = true;
      setError(256, e.what());
      return -1;
    }
    cramData_.entries.clear();
  }
  return 0;
}

int CramWriter::retire(Block* b) {
  CramContainer* c = b->container;
  const int32_t rc = b->rc;
  b->container = nullptr;
  queue_->release(b);
  if (failed_) {
    // An earlier container was lost: the ones after it are never written.
    cram_if_free_container(c);
    return -1;
  }
  if (rc < 0) {
    lose(c, true);
    setError(512, "Failed to encode container");
    return -1;
  }
  return writeContainer(c);
}

int CramWriter::flushContainer() {
  if (failed_) return -1;
  CramFd* fd = handle_->fd();
  CramContainer* c = cram_if_current_container(fd);
  if (c == nullptr) return 0;
  errno = 0;
  if (cram_if_prepare_container(fd, c) != 0) {
    // The container stays with the fd; nothing more is written.
    setWriteError(errno);
    failed_ = true;
    cram_if_mark_lost(fd, 0);
    return -1;
  }
  cram_if_detach_container(fd);
  basesInContainer_ = recordsInContainer_ = 0;
  // Once a container of this output has settled the block methods, every
  // later one starts from them, encoded here or on the pool alike: the
  // bytes do not depend on where a container is encoded.
  if (adoptedContainers_ > 0) cram_if_load_metrics(fd, c);
  if (queue_ && adoptedContainers_ > 0) {
    try {
      // What has finished goes out first, oldest first.
      while (Block* done = queue_->takeFinished())
        if (retire(done) < 0) {
          cram_if_free_container(c);
          return -1;
        }
      Block* b = queue_->takeFree();
      if (b == nullptr) {
        // Every Block is in flight: wait for the oldest and reuse it.
        Block* oldest = queue_->takeOldest();
        if (retire(oldest) < 0) {
          cram_if_free_container(c);
          return -1;
        }
        b = queue_->takeFree();
      }
      b->rc = 0;
      b->fd = fd;
      b->container = c;
      queue_->submit(b, this);
    } catch (...) {
      cram_if_free_container(c);
      throw;
    }
    return 0;
  }
  if (encodeContainer(fd, c) != 0) {
    lose(c, true);
    setError(512, "Failed to encode container");
    return -1;
  }
  if (adoptedContainers_ == 0 && cram_if_store_metrics(fd, c) == 0) ++adoptedContainers_;
  return writeContainer(c);
}

bool CramWriter::drainQueue() {
  bool ok = !failed_;
  while (queue_ && !queue_->idle()) {
    if (retire(queue_->takeOldest()) < 0) ok = false;
  }
  queue_.reset();
  return ok;
}

void CramWriter::setAsync(thread_coop* pool) {
  if (queue_ && !drainQueue()) throwWriteFailure(currentPath_, errorText_);
  const int32_t blocks = blocksFor(pool);
  // A pool without workers would give no Blocks: encoding stays here.
  if (blocks > 0) queue_ = std::make_unique<EncodeQueue>(pool, blocks);
}

int CramWriter::write(const BamRecord& record) {
  if (!handle_) {
    setError(256, "Failed to flush container");
    return -1;
  }
  if (failed_) return -1;
  // A container holds one reference unless several per slice were asked for.
  if (record.tid != lastRefId_) {
    if (!multiRefPerSlice_ && recordsInContainer_ > 0 && flushContainer() < 0) return -1;
    lastRefId_ = record.tid;
  }
  // The codec would cut the container itself, unseen by the queue and the index.
  if (cram_if_container_full(handle_->fd(), record.tid) && flushContainer() < 0) return -1;
  const int r = handle_->writeRecord(&record);
  basesInContainer_ += record.l_qseq;
  ++recordsInContainer_;
  if (r < 0) {
    setHandleError();
    return r;
  }
  if (basesInContainer_ >= baseLimit_ || recordsInContainer_ >= recordsPerContainer_) return flushContainer();
  return r;
}

int CramWriter::close() {
  if (!handle_) return 0;
  int rc = failed_ ? -1 : flushContainer();
  if (queue_) {
    try {
      if (!drainQueue() && rc == 0) rc = -1;
    } catch (const std::exception& e) {
      abandonQueue();
      queue_.reset();
      failed_ = true;
      setError(512, e.what());
      rc = -1;
    }
  }
  if (rc < 0) {
    // Nothing half-written stays: neither the output nor its index.
    discard();
    return rc;
  }
  if (handle_->close() < 0) {
    setHandleError();
    discard();
    return -1;
  }
  handle_.reset();
  if (indexBuilder_) {
    std::unique_ptr<CramIndexHelper> builder = std::move(indexBuilder_);
    try {
      for (const CraiEntry& entry : cramData_.entries) builder->addEntry(entry);
      cramData_.entries.clear();
      builder->save();
    } catch (const Exception& e) {
      setError(256, e.what());
      return -1;
    }
  }
  if (!writeHeader_) {
    auto data = std::make_unique<CramData>();
    data->entries.swap(cramData_.entries);
    data->indexed = cramData_.indexed;
    data_ = std::move(data);
  }
  cramData_.clear();
  return 0;
}

// --- ParallelCramWriter -------------------------------------------------------

ParallelCramWriter::ParallelCramWriter(const std::string& path, FAHandle* reference, const WriterOptions& options)
    : ParallelReadWriter(path, codecOptions(options)), reference_(reference) {
  if (auto it = options.find("output_index_file"); it != options.end()) {
    indexFileName_ = it->second;
    indexFileNameGiven_ = true;
  }
}

ParallelCramWriter::~ParallelCramWriter() { discard(); }

void ParallelCramWriter::discard() {
  indexBuilder_.reset();
  if (!out_) return;
  (void)out_->close();
  out_.reset();
  removeIfFile(path_);
}

void ParallelCramWriter::open(BamHeader* header) {
  if (reference_ == nullptr) throw InvalidArgument(formatErrorMessage("CramWriter: cram output requires reference"));
  out_ = openCramOutput(path_, reference_, options_, header, false, finalName_);
  try {
    refCount_ = header != nullptr ? header->n_targets : 0;
    indexBuilder_ = openCramIndex(path_, refCount_, indexFileNameGiven_, indexFileName_);
  } catch (...) {
    discard();
    throw;
  }
}

void ParallelCramWriter::merge(Result* part) {
  std::unique_ptr<Result> owned(part);
  if (!out_) throw RuntimeError(formatErrorMessage("Failed to write to %s: %s\n", path_.c_str(), "output not open"));
  struct RemovePart {
    const std::string& path;
    ~RemovePart() { removeIfFile(path); }
  } removePart{part->path};
  CRAMImpl in(part->path);
  in.open("r");
  auto failed = [&](const char* fallback) {
    const int e = errno;
    return InvalidArgument(formatErrorMessage("Failed to merge tmp file %s, %s\n", part->path.c_str(),
                                              e != 0 ? std::strerror(e) : fallback));
  };
  errno = 0;
  if (in.readHeader() < 0) throw failed(in.errorString().c_str());
  // The part's entries follow its containers to their place in this file.
  auto* data = dynamic_cast<CramData*>(part->data);
  std::deque<CraiEntry> none;
  std::deque<CraiEntry>& entries = data != nullptr ? data->entries : none;
  if (data == nullptr || !data->indexed) indexFromFile_ = true;
  size_t cursor = 0;
  for (;;) {
    errno = 0;
    const int r = out_->copyContainer(in, entries, cursor);
    if (r == 0) break;
    if (r < 0) throw failed("corrupted or truncated file");
  }
  if (cursor != entries.size()) throw failed("index entries do not match the part's containers");
  if (indexBuilder_ && !indexFromFile_)
    for (const CraiEntry& e : entries) indexBuilder_->addEntry(e);
}

void ParallelCramWriter::close() {
  if (!out_) return;
  if (out_->close() < 0) {
    const std::string why = out_->errorString();
    discard();
    throwWriteFailure(path_, why);
  }
  out_.reset();
  if (indexBuilder_) {
    std::unique_ptr<CramIndexHelper> builder = std::move(indexBuilder_);
    if (!indexFromFile_) {
      builder->save();
      return;
    }
    // Some part came without its entries: the index is read off the file.
    builder.reset();
    builder = openCramIndex(path_, refCount_, indexFileNameGiven_, indexFileName_);
    if (builder) writeCramIndex(path_, reference_, *builder);
  }
}
