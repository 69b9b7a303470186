/*
 * Joins finished BAM parts behind one header by copying compressed bytes. Opening writes a
 * header-only BAM to a temporary file, copies all but its end-of-file block to the output and
 * keeps that block. Each merge checks a part against the kept block, shifts its index entries by
 * written_, the output size so far, and passes its bytes in buffers to a worker thread that writes
 * them. Closing waits for the worker, appends the kept block and saves the index. A failure while
 * the output is being produced goes through fail(), which stops the worker and discards the
 * output.
 */
#include "readdata/bam_writer/parallel_bam_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <climits>
#include <cstring>

#include "base/exception.h"
#include "base/failure_cleanup.h"
#include "base/output_file.h"
#include "base/tempfile.h"
#include "readdata/bam_writer/bam_writer.h"
#include "readdata/bamimpl/bam_impl.h"
#include "readdata/bamimpl/bam_index.h"

namespace {

// eofBlock_ is declared with the same 28 bytes, so the two must change together.
constexpr int64_t kEofSize = 28;
constexpr size_t kHeaderCopyChunk = 16384;

// Where the header is written before it is copied to the output: beside a
// file output, in the system's temporary directory for standard output, a
// device, a FIFO or a descriptor's name (whose directory may be /dev). A
// unique name either way.
std::string headerTempPath(const std::string& path) {
  struct stat st;
  const bool inPlace =
      path == "-" || descriptorOfName(path) >= 0 || (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode));
  if (!inPlace) {
    // The directory for "out.bam" is ".", for "/out.bam" it is "/" and for "/data/out.bam" it is
    // "/data".
    const size_t slash = path.rfind('/');
    return tempfile(slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash), path + "_header", 0);
  }
  return tempfile(systemTempDir(), "quorvale_header.bam", 4);
}

// Closes and removes a file on every way out of a scope.
struct TempFile {
  FILE* f = nullptr;
  // While this is empty the file is closed but kept; merge relies on that to keep a part it could
  // not finish.
  std::string path;
  ~TempFile() {
    if (f) std::fclose(f);
    if (!path.empty()) {
      std::remove(path.c_str());
      keepOnFailure(path);
    }
  }
};

}  // namespace

// --- AsyncWriteHelper ---------------------------------------------------------

AsyncWriteHelper::AsyncWriteHelper(FILE* out, const std::string& path)
    : out_(out), path_(path), freeBuffers_(INT_MAX), writeBuffers_(INT_MAX) {
  // The 16 buffers, 4 MiB in all, circulate between the two queues as raw pointers; buffers_ owns
  // them.
  for (int i = 0; i < kBufferCount; ++i) {
    buffers_.push_back(std::make_unique<Buffer>());
    freeBuffers_.push(buffers_.back().get());
  }
  pool_.spawn([this] { run(); });
  running_ = true;
}

AsyncWriteHelper::~AsyncWriteHelper() { stop(); }

void AsyncWriteHelper::stop() {
  if (!running_) return;
  running_ = false;
  // This null marks the end behind the queued buffers, so the worker writes those before it
  // returns. The join must come before the second null, which has to land behind every buffer the
  // worker gives back.
  writeBuffers_.push(nullptr);
  pool_.join();
  freeBuffers_.push(nullptr);
}

// Runs on the worker thread, which notes a short write in the buffer and carries on; the error is
// thrown later on the caller's thread. A short write may leave errno at 0, and EIO then stands in
// for it.
void AsyncWriteHelper::run() {
  while (auto* b = static_cast<Buffer*>(writeBuffers_.pop())) {
    errno = 0;
    b->written = static_cast<int32_t>(std::fwrite(b->data.get(), 1, static_cast<size_t>(b->len), out_));
    b->error = b->written != b->len ? (errno ? errno : EIO) : 0;
    freeBuffers_.push(b);
  }
}

void AsyncWriteHelper::checkWrite(const Buffer* b) const {
  if (b->written != b->len)
    throw RuntimeError(formatErrorMessage("Failed to write to file %s, %s\n", path_.c_str(), std::strerror(b->error)));
}

AsyncWriteHelper::Buffer* AsyncWriteHelper::takeBuffer() {
  auto* b = static_cast<Buffer*>(freeBuffers_.pop());
  if (!b) throw RuntimeError(formatErrorMessage("Failed to write to file %s, %s\n", path_.c_str(), "writer stopped"));
  // A new buffer has len and written both 0 and passes. One with len 262144 and written 100000
  // throws here, for a write queued some time ago.
  if (b->written != b->len) {
    // Reported once: the buffer goes back clean.
    const int err = b->error;
    b->len = b->written = b->error = 0;
    freeBuffers_.push(b);
    throw RuntimeError(formatErrorMessage("Failed to write to file %s, %s\n", path_.c_str(), std::strerror(err)));
  }
  return b;
}

void AsyncWriteHelper::queue(Buffer* buffer) { writeBuffers_.push(buffer); }

void AsyncWriteHelper::finish() {
  stop();
  // Every buffer is back in the free queue, which is now closed.
  while (auto* b = static_cast<Buffer*>(freeBuffers_.pop())) checkWrite(b);
}

// --- ParallelBamWriter --------------------------------------------------------

ParallelBamWriter::ParallelBamWriter(const std::string& path, const WriterOptions& options)
    : ParallelReadWriter(path, options) {}

ParallelBamWriter::~ParallelBamWriter() {
  try {
    close();
  } catch (const Exception&) {
  }
}

void ParallelBamWriter::fail() {
  failed_ = true;
  // The worker writes to out_, so it must be stopped before the stream is closed.
  asyncWriter_.reset();
  // If the failure came before the output was opened, out_ is null and a file already at path_ is
  // left alone.
  if (out_) {
    if (out_ != stdout)
      std::fclose(out_);
    else
      std::fflush(out_);
    out_ = nullptr;
    // A file that stops part-way must not be taken for a finished one.
    removeUnfinishedOutput(path_);
  }
  indexBuilder_.reset();
  index_.reset();
}

void ParallelBamWriter::open(BamHeader* header) {
  try {
    const std::string tmpPath = headerTempPath(path_);
    const char* tmpName = tmpPath.c_str();
    std::string indexPath = path_ == "-" ? "" : path_ + ".bai";
    auto it = options_.find("output_index_file");
    if (it != options_.end()) indexPath = it->second;

    TempFile tmp;
    tmp.path = tmpPath;
    {
      std::unique_ptr<BAMImpl> bam;
      openBamOutput(tmpName, header, 1, compressionLevel_, bam, indexPath, index_, indexBuilder_, 1);
      // The file must be complete before it is read back below, since its last bytes become
      // eofBlock_.
      if (bam->close() != 0)
        throw RuntimeError(formatErrorMessage("Failed to write to %s: %s\n", tmpName, bam->errorString().c_str()));
    }
    tmp.f = std::fopen(tmpName, "rb");
    if (!tmp.f) throw InvalidArgument(formatErrorMessage("Failed to open file %s, %s\n", tmpName, std::strerror(errno)));
    if (fseeko(tmp.f, -kEofSize, SEEK_END) != 0)
      throw RuntimeError(formatErrorMessage("Failed to seek in file %s: %s\n", tmpName, std::strerror(errno)));
    // The header's size without the end block: a temporary file of 1028 bytes gives 1000, and its
    // last 28 bytes are kept for checking parts and for close.
    written_ = ftello(tmp.f);
    if (std::fread(eofBlock_, 1, kEofSize, tmp.f) != static_cast<size_t>(kEofSize))
      throw RuntimeError(formatErrorMessage("Failed to read file %s, corrupted/truncated file at offset %ld\n",
                                            tmpName, static_cast<long>(ftello(tmp.f))));
    if (fseeko(tmp.f, 0, SEEK_SET) != 0)
      throw RuntimeError(formatErrorMessage("Failed to seek in file %s: %s\n", tmpName, std::strerror(errno)));

    // Opened only now, so a failure while making the header does not truncate an existing output.
    out_ = path_ == "-" ? stdout : std::fopen(path_.c_str(), "w");
    if (!out_)
      throw InvalidArgument(formatErrorMessage("Failed to open file %s, %s\n", path_.c_str(), std::strerror(errno)));
    char chunk[kHeaderCopyChunk];
    for (int64_t left = written_; left > 0;) {
      const size_t want = static_cast<size_t>(std::min<int64_t>(left, kHeaderCopyChunk));
      const size_t got = std::fread(chunk, 1, want, tmp.f);
      if (got == 0)
        throw RuntimeError(formatErrorMessage("Failed to read file %s, corrupted/truncated file at offset %ld\n",
                                              tmpName, static_cast<long>(ftello(tmp.f))));
      errno = 0;
      if (std::fwrite(chunk, 1, got, out_) != got)
        throw InvalidArgument(formatErrorMessage("Failed to write to file %s, %s\n", path_.c_str(),
                                                 std::strerror(errno ? errno : EIO)));
      left -= static_cast<int64_t>(got);
    }
    asyncWriter_ = std::make_unique<AsyncWriteHelper>(out_, path_);
  } catch (...) {
    fail();
    throw;
  }
}

void ParallelBamWriter::addPartIndex(WriterDataImpl* data) {
  auto* d = dynamic_cast<BamIndexData*>(data);
  if (!indexBuilder_ || !d) return;
  // A BGZF virtual offset holds the block's file position above the low 16 bits and the place
  // inside the unpacked block in them. With written_ at 1000, byte 7 of the block at 50 becomes
  // byte 7 of the block at 1050.
  const uint64_t shift = static_cast<uint64_t>(written_) << 16;
  if (d->builder) {
    indexBuilder_->merge_one(*d->builder, d->builder->baseTid, shift, true);
    return;
  }
  for (const IndexEntry& e : d->entries) {
    if (indexBuilder_->bi_add(e.tid, static_cast<uint32_t>(e.beg), static_cast<uint32_t>(e.end), e.flag,
                              static_cast<uint64_t>(e.voffset) + shift, nullptr) == -2)
      throw RuntimeError(formatErrorMessage("Failed to add read to bam index\n"));
  }
}

void ParallelBamWriter::merge(Result* part) {
  // The part is freed on every way out, including the throws.
  std::unique_ptr<Result> owned(part);
  if (!part) throw InvalidArgument(formatErrorMessage("No part to append to %s\n", path_.c_str()));
  if (!out_ || !asyncWriter_)
    throw RuntimeError(formatErrorMessage("Failed to write to file %s, %s\n", path_.c_str(), "output not open"));
  try {
    const char* p = part->path.c_str();
    TempFile in;
    in.f = std::fopen(p, "rb");
    if (!in.f) throw RuntimeError(formatErrorMessage("Failed to open file %s: %s\n", p, std::strerror(errno)));
    struct stat st;
    if (fstat(fileno(in.f), &st) != 0)
      throw RuntimeError(formatErrorMessage("Failed to get stat for file %s: %s\n", p, std::strerror(errno)));
    // A part of exactly 28 bytes can still be valid: if it is just the end block, c is 0 and
    // nothing is copied.
    if (st.st_size < kEofSize) throw RuntimeError(formatErrorMessage("Corrupted file %s\n", p));
    // Only a part that ends like a finished BGZF file may lose its last 28 bytes.
    uint8_t tail[kEofSize];
    if (fseeko(in.f, st.st_size - kEofSize, SEEK_SET) != 0 ||
        std::fread(tail, 1, kEofSize, in.f) != static_cast<size_t>(kEofSize) ||
        std::memcmp(tail, eofBlock_, kEofSize) != 0)
      throw RuntimeError(formatErrorMessage("Corrupted file %s: it does not end with the BGZF end-of-file block\n", p));
    if (fseeko(in.f, 0, SEEK_SET) != 0)
      throw RuntimeError(formatErrorMessage("Failed to seek in file %s: %s\n", p, std::strerror(errno)));

    // Must run before written_ grows, since the shift is the position where this part begins.
    addPartIndex(part->data);
    int64_t c = st.st_size - kEofSize;
    written_ += c;
    while (c > 0) {
      // A failed write of an earlier buffer surfaces here, perhaps while a later part is being
      // merged. With full reads, 600000 bytes go out as 262144, 262144 and 75712.
      AsyncWriteHelper::Buffer* b = asyncWriter_->takeBuffer();
      const size_t want = static_cast<size_t>(std::min<int64_t>(b->capacity, c));
      const size_t got = std::fread(b->data.get(), 1, want, in.f);
      if (got == 0) {
        // With both counts 0 the buffer passes through the worker as a complete write and returns
        // to the free queue.
        b->len = b->written = 0;
        asyncWriter_->queue(b);
        throw RuntimeError(formatErrorMessage("Failed to read file %s, corrupted/truncated file at offset %ld\n", p,
                                              static_cast<long>(ftello(in.f))));
      }
      b->len = static_cast<int32_t>(got);
      b->written = 0;
      b->error = 0;
      asyncWriter_->queue(b);
      c -= static_cast<int64_t>(got);
    }
    in.path = part->path;  // removed once merged
  } catch (...) {
    fail();
    throw;
  }
}

void ParallelBamWriter::close() {
  if (failed_) return;
  try {
    if (asyncWriter_) {
      // The worker must be done before the end block is written below, or that block could land
      // ahead of queued data.
      asyncWriter_->finish();
      asyncWriter_.reset();
    }
    if (out_) {
      if (indexBuilder_) indexBuilder_->finishContig(static_cast<uint64_t>(written_) << 16, false);
      errno = 0;
      if (std::fwrite(eofBlock_, 1, kEofSize, out_) != static_cast<size_t>(kEofSize))
        throw InvalidArgument(formatErrorMessage("Failed to write to file %s, %s\n", path_.c_str(),
                                                 std::strerror(errno ? errno : EIO)));
      const int r = out_ == stdout ? std::fflush(out_) : std::fclose(out_);
      // Cleared before the throw, because fclose releases the stream even when it fails and fail()
      // must not close it again. With out_ null fail() also skips the removal, so that is done
      // here.
      out_ = nullptr;
      if (r != 0) {
        const int err = errno;
        failed_ = true;
        removeUnfinishedOutput(path_);
        throw RuntimeError(formatErrorMessage("Failed to close file %s: %s\n", path_.c_str(), std::strerror(err)));
      }
    }
  } catch (...) {
    fail();
    throw;
  }
  // The output is complete by now; an index failure leaves it in place.
  std::unique_ptr<BamIndexHelper> builder = std::move(indexBuilder_);
  // Both are moved out of the members so that a second close, such as the destructor's, does not
  // save again.
  std::unique_ptr<BamIndex> index = std::move(index_);
  if (builder) {
    builder->save();
    builder.reset();  // reports the unplaced count into the index
  }
  if (index) index->save();
}
