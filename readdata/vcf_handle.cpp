/*
 * Reads sorted VCF files in batches of raw lines, each with its contig number, POS and REF length
 * as sort data. VcfHandle owns the open file and the byte range, while FetchState fills one fixed
 * block with as many lines as fit and hands them out one by one. A line that does not fit waits in
 * the line buffer and opens the next batch. Each new batch reuses the block, so text from the
 * previous one must no longer be in use. Lines of contigs outside the list are dropped.
 */
#include "readdata/vcf_handle.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/exception.h"
#include "readdata/iohandle/io_handle.h"
#include "readdata/vcf_header.h"

namespace {

constexpr int32_t kDefaultMaxLen = 1048576;

}  // namespace

bool operator<(const VcfLine& a, const VcfLine& b) {
  if (a.contig != b.contig) return a.contig < b.contig;
  if (a.pos != b.pos) return a.pos < b.pos;
  // strcmp sees the whole line because fetch() refuses lines with a NUL inside.
  return std::strcmp(a.text, b.text) < 0;
}

// "64K" gives 65536. "0", "abc" and "10x" give the default, and so does "3000M", since 3145728000
// exceeds INT32_MAX.
int32_t parseVcfMaxLen(const char* value) {
  if (value == nullptr) return kDefaultMaxLen;
  char* end = nullptr;
  long n = std::strtol(value, &end, 10);
  if (n <= 0) return kDefaultMaxLen;
  long long scale = 1;
  switch (*end) {
    case '\0': break;
    case 'K': case 'k': scale = 1024; break;
    case 'M': case 'm': scale = 1048576; break;
    case 'G': case 'g': scale = 1073741824; break;
    default: return kDefaultMaxLen;
  }
  long long product = static_cast<long long>(n) * scale;
  // Sizes of 2 GiB and more do not fit the line lengths.
  if (product > INT32_MAX) return kDefaultMaxLen;
  return static_cast<int32_t>(product);
}

int32_t vcfMaxLen() {
  static const int32_t value = parseVcfMaxLen(std::getenv("VCF_MAX_LEN"));
  return value;
}

VcfHandle::VcfHandle(const std::string& name, const std::vector<Contig>* contigs, const char* path)
    : name_(name), contigs_(contigs), path_(path) {
  for (size_t i = 0; i < contigs->size(); ++i) contigIndex_[(*contigs)[i].name] = static_cast<int>(i);
  file_ = openIOHandleByName(path, "r");
  if (file_ == nullptr)
    throw RuntimeError(
        formatErrorMessage("%s: Cannot open file %s, %s", name.c_str(), path, std::strerror(errno)));
}

// Takes ownership of file. The range is not copied, so a clone reads without an end until
// setRange() is called.
VcfHandle::VcfHandle(const VcfHandle& other, IOHandle* file)
    : name_(other.name_), contigs_(other.contigs_), contigIndex_(other.contigIndex_), file_(file), path_(other.path_) {}

VcfHandle::~VcfHandle() { delete file_; }

VcfHandle* VcfHandle::clone() const {
  IOHandle* file = file_->dup();
  if (file == nullptr)
    throw RuntimeError(formatErrorMessage("%s: Cannot open file %s, %s", name_.c_str(), path_.c_str(),
                                          "the file cannot be reopened"));
  return new VcfHandle(*this, file);
}

// Reading begins exactly at start, which therefore has to be the first byte of a line.
void VcfHandle::setRange(int64_t start, int64_t end) {
  rangeStart_ = start;
  rangeEnd_ = end;
  if (file_->seek(start, 0) < 0)
    throw RuntimeError(formatErrorMessage("%s: %s", name_.c_str(), file_->errorString()));
}

// Tested before each data line is read, so a line that starts inside the range is read whole even
// when it runs past the end.
bool VcfHandle::atRangeEnd() const { return rangeEnd_ >= 1 && file_->seek(0, 1) >= rangeEnd_; }

bool VcfHandle::iterator::operator<(const iterator& other) const {
  // Reversed on purpose: std::priority_queue puts the greatest element on top. Both states need a
  // current line.
  return *other.state->current() < *state->current();
}

void VcfHandle::FetchState::corrupted(const char* cause) const {
  if (cause == nullptr)
    throw RuntimeError(formatErrorMessage("%s: %s is corrupted", handle_->name_.c_str(), handle_->path_.c_str()));
  throw RuntimeError(
      formatErrorMessage("%s: %s is corrupted: %s", handle_->name_.c_str(), handle_->path_.c_str(), cause));
}

bool VcfHandle::FetchState::fetch() {
  if (handle_ == nullptr) return false;
  const int32_t maxLen = vcfMaxLen();
  if (block_ == nullptr) block_ = static_cast<char*>(std::malloc(static_cast<size_t>(maxLen)));
  used_ = 0;
  nextIndex_ = 0;
  lines_.clear();
  current_ = nullptr;
  // pending_ points into lineBuf_, so it must be parsed before the next read overwrites that
  // buffer. It fits, because the block is empty again and no accepted line exceeds it.
  if (pending_ != nullptr) {
    VcfLine line;
    if (parseLine(pending_, pendingLen_, line)) lines_.push_back(line);
    pending_ = nullptr;
  }
  if (lineBuf_ == nullptr) {
    lineBufSize_ = maxLen;
    lineBuf_ = static_cast<char*>(std::malloc(static_cast<size_t>(lineBufSize_)));
  }
  IOHandle* file = handle_->file_;
  for (;;) {
    if (handle_->atRangeEnd()) break;
    int64_t n = file->read_until(lineBuf_, lineBufSize_ - 1, '\n');
    if (n < 1) break;
    if (lineBuf_[0] == '#') {
      // A long header line arrives in pieces; skip them all.
      while (lineBuf_[n - 1] != '\n') {
        // Without this loop the rest of a long header line would be taken for data.
        n = file->read_until(lineBuf_, lineBufSize_ - 1, '\n');
        if (n < 1) break;
      }
      if (n < 1) break;
      continue;
    }
    if (lineBuf_[n - 1] != '\n') {
      // A full buffer without a newline is a line too long to hold, never to
      // be cut into pseudo-lines; a short one is the last line, which gets
      // its newline so that it cannot fuse with a following input's line.
      if (n >= lineBufSize_ - 1) corrupted();
      lineBuf_[n++] = '\n';
    }
    // The line is copied by its length but compared and split as a C string.
    if (std::memchr(lineBuf_, '\0', static_cast<size_t>(n)) != nullptr) corrupted("a line holds a NUL byte");
    lineBuf_[n] = '\0';
    pendingLen_ = static_cast<int32_t>(n + 1);
    // With maxLen 1000, used_ 900 and n = 120 the sum is 1021, so the line is held for the next
    // batch.
    if (used_ + n + 1 > maxLen) {
      pending_ = lineBuf_;
      break;
    }
    VcfLine line;
    if (parseLine(lineBuf_, pendingLen_, line)) lines_.push_back(line);
  }
  // A read below 1 means either the end or a failure, and only error() tells them apart.
  if (file->error() != 0)
    throw RuntimeError(formatErrorMessage("%s: %s", handle_->name_.c_str(), file->errorString()));
  // An empty batch really is the end: a line is held back only when used_ is above 0, and then the
  // batch already has a line.
  if (lines_.empty()) return false;
  current_ = &lines_[0];
  nextIndex_ = 1;
  return true;
}

bool VcfHandle::FetchState::next() {
  if (handle_ == nullptr) return false;
  if (static_cast<size_t>(nextIndex_) < lines_.size()) {
    current_ = &lines_[static_cast<size_t>(nextIndex_++)];
    return true;
  }
  return fetch();
}

// May run twice, as after advance() and again in the destructor. The null handle_ marks the end
// and makes fetch() and next() return false; the handle itself is not deleted.
void VcfHandle::FetchState::release() {
  std::free(lineBuf_);
  std::free(block_);
  lineBuf_ = nullptr;
  block_ = nullptr;
  lines_.clear();
  pending_ = nullptr;
  used_ = 0;
  current_ = nullptr;
  handle_ = nullptr;
}

bool VcfHandle::FetchState::parseLine(const char* line, int32_t lenWithNul, VcfLine& out) {
  // The caller has checked that the line fits. used_ moves only on success, so a line of an
  // unknown contig is overwritten by the next one.
  char* text = block_ + used_;
  std::memcpy(text, line, static_cast<size_t>(lenWithNul));
  char* tab = std::strchr(text, '\t');
  if (tab == nullptr) corrupted();
  auto it = handle_->contigIndex_.find(std::string_view(text, static_cast<size_t>(tab - text)));
  if (it == handle_->contigIndex_.end()) return false;
  out.contig = it->second;
  out.pos = std::atoi(tab + 1);
  out.len = lenWithNul - 1;
  out.text = text;
  char* idTab = std::strchr(tab + 1, '\t');
  char* refTab = idTab != nullptr ? std::strchr(idTab + 1, '\t') : nullptr;
  if (refTab == nullptr) corrupted();
  const char* ref = refTab + 1;
  // REF may be the last column, so a line end stops it too. "chr1\t100\t.\tACG\tA\n" gives pos
  // 100, refSpan 3 and len 17.
  const char* refEnd = ref + std::strcspn(ref, "\t\r\n");
  out.refSpan = static_cast<int32_t>(refEnd - ref);
  used_ += lenWithNul;
  return true;
}

void readVcfHeaderFile(const char* path, VCFHeader& header) {
  std::unique_ptr<IOHandle> file(openIOHandleByName(path, "r"));
  if (!file) throw RuntimeError(formatErrorMessage("Failed to open file %s: %s", path, std::strerror(errno)));
  (void)header.read(file.get());
  // The result of read() is dropped; what counts here is the error state of the file.
  if (file->error() != 0)
    throw RuntimeError(formatErrorMessage("Failed to read file %s: %s", path, file->errorString()));
}
