#include "readdata/fun4cram/cram_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "base/exception.h"
#include "readdata/cram/cram_if_read.h"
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
                                         BamHeader* header, bool part) {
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

std::unique_ptr<CramIndexHelper> openCramIndex(const std::string& path, const BamHeader* header, bool nameGiven,
                                               const std::string& name) {
  // An empty name asks for no index; "-" gets none unless a name is given.
  if (nameGiven && name.empty()) return nullptr;
  if (!nameGiven && path == "-") return nullptr;
  auto builder = std::make_unique<CramIndexHelper>(path, header != nullptr ? header->n_targets : 0,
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

void CramWriter::discard() {
  indexBuilder_.reset();
  if (!handle_) return;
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
  if (wholeFile && collectIndex) indexBuilder_ = openCramIndex(currentPath_, header, indexFileNameGiven_, indexFileName_);
  // A part is a complete CRAM file too: the joiner reads its containers back.
  try {
    handle_ = openCramOutput(currentPath_, reference_, options_, header, !wholeFile);
  } catch (...) {
    indexBuilder_.reset();
    throw;
  }
  lastRefId_ = -2;
  basesInContainer_ = recordsInContainer_ = 0;
  return 0;
}

void CramWriter::setHandleError() {
  if (cram_if_encode_failed(handle_->fd()))
    setError(512, "Failed to encode container");
  else
    setError(handle_->error(), handle_->errorString());
}

int CramWriter::flushContainer() {
  basesInContainer_ = recordsInContainer_ = 0;
  if (handle_->flush() < 0) {
    setHandleError();
    return -1;
  }
  return 0;
}

int CramWriter::write(const BamRecord& record) {
  if (!handle_) {
    setError(256, "Failed to flush container");
    return -1;
  }
  // A container holds one reference unless several per slice were asked for.
  if (record.tid != lastRefId_) {
    if (!multiRefPerSlice_ && recordsInContainer_ > 0 && flushContainer() < 0) return -1;
    lastRefId_ = record.tid;
  }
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
  if (handle_->close() < 0) {
    setHandleError();
    discard();
    return -1;
  }
  handle_.reset();
  if (indexBuilder_) {
    std::unique_ptr<CramIndexHelper> builder = std::move(indexBuilder_);
    try {
      writeCramIndex(currentPath_, reference_, *builder);
    } catch (const Exception& e) {
      setError(256, e.what());
      return -1;
    }
  }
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
  out_ = openCramOutput(path_, reference_, options_, header);
  try {
    indexBuilder_ = openCramIndex(path_, header, indexFileNameGiven_, indexFileName_);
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
  if (in.readHeader() < 0)
    throw InvalidArgument(formatErrorMessage("Failed to merge tmp file %s, %s\n", part->path.c_str(),
                                             in.errorString().c_str()));
  errno = 0;
  if (cram_if_merge_file(out_->fd(), in.fd(), nullptr) != 0) {
    const int e = errno;
    throw InvalidArgument(formatErrorMessage("Failed to merge tmp file %s, %s\n", part->path.c_str(),
                                             e != 0 ? std::strerror(e) : "corrupted or truncated file"));
  }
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
    writeCramIndex(path_, reference_, *builder);
  }
}
