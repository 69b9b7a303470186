/*
 * Writes alignment records to a BAM output and gathers their index entries on the way. A session
 * runs open, optionally setAsync, a write per record, then close. Entries collect in pending_ and
 * go to an index builder in batches; with a thread pool they first wait in asyncEntries_, because
 * their place in the file is not yet known. An output with a header saves its own index at close
 * if one is wanted, while a headerless part leaves its builder in data_ for joining.
 */
#include "readdata/bam_writer/bam_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/exception.h"
#include "readdata/bamimpl/bam_impl.h"
#include "readdata/bamimpl/bam_index.h"
#include "readdata/bgzfhandle/bgzf_handle.h"
#include "readdata/iohandle/posix_io_handle.h"

namespace {

// Entries are handed to a builder in batches of this size.
constexpr size_t kIndexBatch = 1024;

}  // namespace

void removeUnfinishedOutput(const std::string& path) {
  struct stat st;
  // Only plain files: never a device or pipe the output was sent to.
  if (path != "-" && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) std::remove(path.c_str());
}

void openBamOutput(const std::string& path, BamHeader* header, int writeHeader, int level,
                   std::unique_ptr<BAMImpl>& bam, const std::string& indexPath, std::unique_ptr<BamIndex>& index,
                   std::unique_ptr<BamIndexHelper>& indexBuilder, int buildIndex) {
  if (path == "-") {
    // Our own descriptor, so closing the output leaves the process's stdout open.
    int fd = dup(1);
    if (fd < 0) throw RuntimeError(formatErrorMessage("Failed to open %s: %s\n", path.c_str(), std::strerror(errno)));
    bam = std::make_unique<BAMImpl>(new POSIXIOHandle(fd, true), path);
  } else {
    bam = std::make_unique<BAMImpl>(path);
  }
  char mode[16];
  if (level < 0)
    std::snprintf(mode, sizeof mode, "w");
  else
    std::snprintf(mode, sizeof mode, "w%d", level);
  bam->open(mode);
  // A shard part stops here, so index and indexBuilder stay as they were and the caller collects
  // the entries itself.
  if (!header || !writeHeader) return;
  bam->setHeader(header);
  const int r = bam->writeHeader();
  // The header belongs to the caller, so bam lets go of it before the result is checked and the
  // throw below leaves no pointer behind.
  bam->setHeader(nullptr);
  if (r != 0)
    throw RuntimeError(formatErrorMessage("Failed to write to %s: %s\n", bam->path().c_str(),
                                          bam->errorString().c_str()));
  if (!buildIndex || indexPath.empty()) return;
  checkBaiContigLengths(header, bam->path());
  index = std::make_unique<BamIndex>(indexPath, header->n_targets);
  indexBuilder = std::make_unique<BamIndexHelper>();
  // tell() is now just past the header, where the first record starts. The builder is given a
  // pointer into *index, so the index must outlive it.
  indexBuilder->initForIndex(*index, static_cast<uint64_t>(bam->tell()), &index->n_no_coor);
}

BamWriter::BamWriter(const std::string& path, const WriterOptions& options) : ReadWriter(path, options) {}

BamWriter::~BamWriter() {
  if (bam_) {
    // Never closed: the output stops part-way, so it must not stay behind
    // looking finished. Index work that could throw is off from here.
    buildIndex_ = 0;
    bam_.reset();
    removeUnfinishedOutput(currentPath_);
  }
  // The builder reports its unplaced count into the index: it goes first.
  indexBuilder_.reset();
}

int BamWriter::open(const char* path, BamHeader* header, int writeHeader, int buildIndex) {
  ReadWriter::open(path, header, writeHeader, buildIndex);
  header_ = header;
  writeHeader_ = writeHeader;
  currentPath_ = path ? path : path_;
  std::string indexPath = currentPath_ == "-" ? "" : currentPath_ + ".bai";
  if (buildIndex && writeHeader) {
    auto it = options_.find("output_index_file");
    if (it != options_.end()) indexPath = it->second;
    // Standard output gets no "-.bai" beside it.
    if (indexPath.empty()) buildIndex_ = 0;
  }
  indexBuilder_.reset();
  index_.reset();
  bam_.reset();
  pool_ = nullptr;
  openBamOutput(currentPath_, header_, writeHeader_, compressionLevel_, bam_, indexPath, index_, indexBuilder_,
                buildIndex_);
  pending_.entries.clear();
  delete pending_.builder;
  pending_.builder = nullptr;
  asyncEntries_.clear();
  data_.reset();
  return 0;
}

// A missing option, a non-zero second argument or text that does not start with a number gives 0.
int64_t BamWriter::asyncPoolMemory(void* user, int unused) {
  if (unused != 0) return 0;
  auto* self = static_cast<BamWriter*>(user);
  auto it = self->options_.find("async_pool_mem");
  return it == self->options_.end() ? 0 : std::strtol(it->second.c_str(), nullptr, 10);
}

void BamWriter::setAsync(thread_coop* pool) {
  if (!bam_) return;
  bam_->setAsync(pool, &BamWriter::translateAsyncOffsets, this, &BamWriter::asyncPoolMemory);
  pool_ = pool;
}

void BamWriter::recordIndexEntry(int32_t tid, int32_t beg, int32_t end, uint32_t flag, int64_t voffset) {
  IndexEntry e{tid, beg, end, flag, voffset};
  if (pool_) {
    asyncEntries_.push_back(e);
    return;
  }
  pending_.entries.push_back(e);
  if (pending_.entries.size() >= kIndexBatch) flushIndexEntries(-1);
}

int BamWriter::write(const BamRecord& record) {
  if (!bam_) {
    setError(9, "file not open");
    return -1;
  }
  // Comes before the offset is read below, so that any block change it causes is already in that
  // offset. A BAM record has a 4-byte length and 32 bytes of fixed fields besides its variable
  // data: data_len 200 asks for 236.
  bam_->ensureSpace(int64_t{record.data_len} + 36);
  if (buildIndex_) {
    int32_t end = record.end;
    // An end of 0 counts as not set. A read without a CIGAR still covers one base in the index:
    // pos 100 gives end 101.
    if (end == 0) end = record.n_cigar == 0 ? record.pos + 1 : bam1_ref_end(&record, bam1_cigar(&record));
    const int64_t voffset = pool_ ? bam_->bgzf()->virtualOffset() : bam_->tell();
    recordIndexEntry(record.tid, record.pos, end, record.flag, voffset);
  }
  if (bam_->writeRecord(&record) < 0) {
    setError(bam_->error(), bam_->errorString());
    return -1;
  }
  return 0;
}

void BamWriter::translateAsyncOffsets(void* user, int64_t blockIndexOffset, int64_t fileVirtualOffset) {
  auto* self = static_cast<BamWriter*>(user);
  if (!self->buildIndex_) return;
  auto& q = self->asyncEntries_;
  // Entries queue in write order, so the loop stops at the first one past this point. The distance
  // back from blockIndexOffset is kept: an entry at 500, with blockIndexOffset 600 and
  // fileVirtualOffset 65536600, becomes 65536500.
  while (!q.empty() && q.front().voffset <= blockIndexOffset) {
    IndexEntry e = q.front();
    q.pop_front();
    e.voffset = fileVirtualOffset + e.voffset - blockIndexOffset;
    self->pending_.entries.push_back(e);
  }
  if (self->pending_.entries.size() >= kIndexBatch) self->flushIndexEntries(-1);
}

// A whole file feeds indexBuilder_. A part has none, so its builder is made at the first flush
// that has entries and starts from the first entry's contig and position. Batches in mid-output
// pass -1, which keeps the part builder open for more.
void BamWriter::flushIndexEntries(int64_t endOffset) {
  if (!buildIndex_) return;
  BamIndexHelper* builder = indexBuilder_ ? indexBuilder_.get() : pending_.builder;
  auto& entries = pending_.entries;
  if (!builder) {
    if (entries.empty()) return;
    builder = new BamIndexHelper;
    builder->initForPart(entries.front().tid, entries.front().beg);
    pending_.builder = builder;
  }
  for (const IndexEntry& e : entries) {
    if (builder->bi_add(e.tid, static_cast<uint32_t>(e.beg), static_cast<uint32_t>(e.end), e.flag,
                        static_cast<uint64_t>(e.voffset), nullptr) == -2)
      throw RuntimeError(formatErrorMessage("Failed to add read to bam index\n"));
  }
  entries.clear();
  if (endOffset > 0 && builder == pending_.builder) builder->finishContig(static_cast<uint64_t>(endOffset), true);
}

int BamWriter::close() {
  if (!bam_) return 0;
  // The flush comes before tell() so that c is the offset after the last record. On failure bam_
  // stays set, which lets the destructor remove the output.
  const int flushed = bam_->flush();
  const int64_t c = flushed == 0 ? bam_->tell() : -1;
  const int closed = bam_->close();
  if (flushed != 0 || c < 0 || closed != 0) {
    setError(bam_->error(), bam_->errorString());
    return -1;
  }
  // With bam_ gone the output counts as complete: an index error thrown below no longer makes the
  // destructor delete it.
  bam_.reset();
  assert(asyncEntries_.empty() && "every asynchronous entry has its offset");
  pool_ = nullptr;
  flushIndexEntries(c);
  if (!buildIndex_) return 0;
  if (indexBuilder_) {
    // The index ends where the end-of-file block ends.
    indexBuilder_->finishContig(static_cast<uint64_t>((c + (int64_t{28} << 16)) & ~int64_t{0xffff}), false);
    indexBuilder_->save();
    // The builder reports its unplaced count into the index as it goes, so it must go before
    // index_ is saved.
    indexBuilder_.reset();
    index_->save();
    index_.reset();
    return 0;
  }
  auto* data = new BamIndexData;
  // The flush above has emptied the entries, so a part with records passes on a builder and one
  // without passes on neither. The builder now belongs to data, and pending_ must forget it.
  data->entries.swap(pending_.entries);
  data->builder = pending_.builder;
  pending_.builder = nullptr;
  data_.reset(data);
  return 0;
}
