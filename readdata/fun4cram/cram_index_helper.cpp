/*
 * Writes the index of a CRAM while the file itself is being written. Entries are queued and
 * handled in batches: each becomes a .crai line, a .bai addition, or both. Slice numbers come from
 * comparing an entry with the one before it, so entries must arrive in file order. save() handles
 * the remaining entries and finishes the files; without it the destructor discards the started
 * .crai.
 */
#include "readdata/fun4cram/cram_index_helper.h"

#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/exception.h"
#include "readdata/iohandle/io_handle.h"
#include "readdata/iohandle/ioh.h"

namespace {

constexpr size_t kBatch = 1024;

bool endsWith(const std::string& s, const char* suffix) {
  const size_t n = strlen(suffix);
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// CRAM_INDEX_OUTPUT_FORMAT, read once per process: null when unset.
const char* indexFormatVariable() {
  static const char* value = getenv("CRAM_INDEX_OUTPUT_FORMAT");
  return value;
}

// An error number of 0 is read as lack of memory, which is why callers clear errno before the call
// they check.
std::string systemText(int e) { return e != 0 ? strerror(e) : " Out of memory"; }

}  // namespace

CramIndexHelper::CramIndexHelper(const std::string& outputPath, int32_t refCount, const char* indexFileName)
    : outputPath_(outputPath), refCount_(refCount) {
  if (indexFileName == nullptr) {
    const char* format = indexFormatVariable();
    const bool both = format == nullptr || strcasecmp(format, "BOTH") == 0;
    // Testing both first keeps a null format away from strcasecmp.
    if (both || strcasecmp(format, "CRAI") == 0) craiPath_ = outputPath + ".crai";
    if (both || strcasecmp(format, "BAI") == 0) baiPath_ = outputPath + ".bai";
    // NONE passes this check with both paths empty, so no index is made.
    if (!both && strcasecmp(format, "CRAI") != 0 && strcasecmp(format, "BAI") != 0 && strcasecmp(format, "NONE") != 0)
      throw InvalidArgument(formatErrorMessage("Unknown env %s val %s\n", "CRAM_INDEX_OUTPUT_FORMAT", format));
  } else {
    const std::string name = indexFileName;
    if (endsWith(name, ".bai"))
      baiPath_ = name;
    else if (endsWith(name, ".crai"))
      craiPath_ = name;
    else if (!name.empty())
      throw InvalidArgument(formatErrorMessage("Invalid cram index file name %s\n", indexFileName));
  }
  if (!craiPath_.empty()) {
    errno = 0;
    crai_ = ioh_gzopen(craiPath_.c_str(), "wb");
    if (crai_ == nullptr)
      throw RuntimeError(formatErrorMessage("Failed to open file %s, %s\n", craiPath_.c_str(),
                                            systemText(errno).c_str()));
  }
  if (!baiPath_.empty()) {
    // The builder works on bai_ and holds a pointer into it, so the builder must go first; dropBai
    // and save reset the two in that order.
    bai_ = std::make_unique<BamIndex>(baiPath_, refCount);
    baiBuilder_ = std::make_unique<BamIndexHelper>();
    baiBuilder_->initForIndex(*bai_, 0, &bai_->n_no_coor);
  }
}

// The file is closed before it is unlinked. After save() has taken crai_ over there is nothing
// left to do here.
CramIndexHelper::~CramIndexHelper() {
  if (saved_) return;
  if (crai_ != nullptr) {
    (void)ioh_close(crai_);
    unlink(craiPath_.c_str());
  }
}

// A write error surfaces at the entry that fills a batch, the 1024th, or in save(), not at the
// entry that caused it.
void CramIndexHelper::addEntry(const CraiEntry& entry) {
  queue_.push_back(entry);
  if (queue_.size() >= kBatch) flush();
}

void CramIndexHelper::merge_one(BamIndexBaseHelper&, int32_t, uint64_t, bool) {
  throw RuntimeError("CramIndexHelper::merge_one not implemented");
}

void CramIndexHelper::merge(BamIndexBaseHelper&, uint64_t) {
  throw RuntimeError("CramIndexHelper::merge not implemented");
}

// Ends the .bai alone; the .crai goes on, since flush checks the two separately.
void CramIndexHelper::dropBai() {
  baiBuilder_.reset();
  bai_->status = -2;
  bai_->save();  // says why there is no .bai, and writes nothing
  bai_.reset();
}

void CramIndexHelper::flush() {
  for (const CraiEntry& e : queue_) {
    if (crai_ != nullptr) {
      // Five int fields of at most 11 characters, one 64-bit field of at most 20, six separators
      // and the final zero come to 82 bytes, so the line fits.
      char line[160];
      // Entries count from 0 and the .crai from 1: start 100 with span 50 is written as 101 and
      // 50.
      const int n = snprintf(line, sizeof line, "%d\t%d\t%d\t%lld\t%d\t%d\n", e.refId, e.start + 1, e.span,
                             static_cast<long long>(e.containerOffset), e.sliceOffset, e.sliceSize);
      errno = 0;
      if (ioh_write(line, 1, static_cast<size_t>(n), crai_) != n) {
        const int err = crai_->error() != 0 ? crai_->error() : errno;
        throw RuntimeError(formatErrorMessage("Failed to write to file %s, %s\n", craiPath_.c_str(),
                                              systemText(err).c_str()));
      }
    }
    if (!baiBuilder_) continue;
    // Entries of one slice share both offsets and keep its number. Slice offsets 20, 20, 90 in one
    // container give 0, 0, 1; the starting values of -1 make the first entry slice 0.
    if (e.containerOffset != lastContainerOffset_) {
      sliceNumber_ = 0;
    } else if (e.sliceOffset != lastSliceOffset_) {
      ++sliceNumber_;
    }
    lastContainerOffset_ = e.containerOffset;
    lastSliceOffset_ = e.sliceOffset;
    lastPosition_ = static_cast<uint64_t>(e.containerOffset) * 65536 + static_cast<uint64_t>(sliceNumber_);
    // The sum is taken in 64 bits so that a large start plus span cannot overflow; negative
    // results are clamped to 0.
    const int64_t end = int64_t{e.start} + e.span;
    const int r = baiBuilder_->bi_add(e.refId, static_cast<uint32_t>(e.start < 0 ? 0 : e.start),
                                      static_cast<uint32_t>(end < 0 ? 0 : end), 0, lastPosition_, nullptr);
    // A range the .bai cannot hold drops it, and the remaining entries then leave the loop body at
    // the builder check above.
    if (r == -2) dropBai();
  }
  queue_.clear();
}

void CramIndexHelper::save() {
  if (saved_) return;
  flush();
  if (crai_ != nullptr) {
    IOHandle* io = crai_;
    // Cleared before closing, so that the destructor does not close the handle again when this
    // throws.
    crai_ = nullptr;
    // Read before the close, because io must not be touched afterwards; an earlier write error
    // also explains more than the close does.
    const int err = io->error();
    errno = 0;
    if (ioh_close(io) != 0) {
      const int e = err != 0 ? err : errno;
      unlink(craiPath_.c_str());
      throw RuntimeError(formatErrorMessage("Failed to write to file %s, %s\n", craiPath_.c_str(),
                                            systemText(e).c_str()));
    }
  }
  if (baiBuilder_) {
    baiBuilder_->finishContig(lastPosition_ + 1, false);
    baiBuilder_.reset();
    bai_->save();
    bai_.reset();
  }
  // Set last: a repeated call returns at once, and the destructor then removes nothing.
  saved_ = true;
}
