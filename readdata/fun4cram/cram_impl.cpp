/*
 * Adapts the CRAM codec's C-style functions to the BAMHandle interface, so that callers read,
 * write, seek and index CRAM through the same calls as BAM. A static registration hands factories
 * for handles and indexes to the alignment opener. open() must come first, since it creates the
 * codec handle fd_ and sets the mode that picks which options are legal; header, record and seek
 * calls then go through fd_. Failures become either an error stored on the handle with a negative
 * return, or an exception. clone() makes a second reader with its own codec handle that shares the
 * parent's index.
 */
#include "readdata/fun4cram/cram_impl.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/exception.h"
#include "readdata/bam_handle/cram_support.h"
#include "readdata/cram/cram_encode.h"
#include "readdata/cram/cram_if_read.h"
#include "readdata/cram/cram_if_write.h"
#include "readdata/fa_handle.h"
#include "readdata/fun4cram/cram_index.h"
#include "readdata/fun4cram/cram_ref.h"

namespace {

// Serves both as the list of accepted keys and as the order in which setOptions() applies them,
// whatever the order in the caller's map.
constexpr const char* kReadKeys[] = {"verbose", "decode_md", "ignore_md5", "ignore_crc32"};
constexpr const char* kWriteKeys[] = {"verbose",         "prefix",    "reads_per_slice", "slices_per_container",
                                      "bases_per_container", "embed_ref", "no_ref",          "compressor",
                                      "version",         "multi_ref_per_slice", "compression_level"};
// Other writers' options that arrive in the same map.
constexpr const char* kIgnoredKeys[] = {"bam_compression", "async_pool_mem"};

template <size_t N>
bool listed(const char* const (&keys)[N], const std::string& key) {
  for (const char* k : keys)
    if (key == k) return true;
  return false;
}

[[noreturn]] void invalidValue(const char* group, const char* key, const std::string& value) {
  throw InvalidArgument(formatErrorMessage("%s: Invalid %s value %s\n", group, key, value.c_str()));
}

// Registers the CRAM classes with the alignment opener.
[[maybe_unused]] const bool kRegistered = [] {
  // Runs during static initialization, so the three hooks are in place before main() in a program
  // that links this code.
  registerCramSupport(CramSupport{
      [](IOHandle* io, const std::string& path) -> BAMHandle* {
        return io != nullptr ? new CRAMImpl(io, path) : new CRAMImpl(path);
      },
      [](const std::string& path, const char* mode, int32_t refCount) -> BamIndexBase* {
        return new CramIndex(path, nullptr, mode, refCount);
      },
      [](FAHandle* reference) { CramRef::release(reference); },
  });
  return true;
}();

}  // namespace

void printCramReadOptions(int, char**) {
  fprintf(stderr, "supported cram %s options as key/value pairs, separated by \",\":\n", "read");
  fprintf(stderr, "  decode_md:   1/0 (default: 1)\n");
  fprintf(stderr, "  ignore_md5:  1/0: skip the check of each slice's reference MD5 (default: 0)\n");
}

void printCramWriteOptions(int, char**) {
  fprintf(stderr, "supported cram %s options as key/value pairs, separated by \",\":\n", "write");
  fprintf(stderr, "  compressor: gzip, bzip2, lzma, rans (default: gzip)\n");
  fprintf(stderr, "  version:     2.1, 3.0 (default: 3.0)\n");
  fprintf(stderr, "  output_index_file: NAME.crai or NAME.bai: write that one index, under that name\n");
}

// --- CRAMImpl -------------------------------------------------------------------

CRAMImpl::CRAMImpl(const std::string& path) : BAMHandle(path, "CRAM") {}

CRAMImpl::CRAMImpl(IOHandle* io, const std::string& path) : BAMHandle(io, path, "CRAM") {}

// The result of close() is dropped here, so a writer that must know whether its last data reached
// the file has to call close() itself first.
CRAMImpl::~CRAMImpl() { (void)close(); }

void CRAMImpl::open(const char* mode) {
  // Cleared so that a nonzero value after a failed open comes from that open; if it is still 0,
  // the failure is put down to the file's content.
  errno = 0;
  fd_ = ioHandle_ != nullptr ? cram_if_dopen(ioHandle_, path_.c_str(), mode) : cram_if_open(path_.c_str(), mode);
  mode_ = mode[0] == 'r' ? 0 : 1;
  if (fd_ == nullptr) {
    const int e = errno;
    throw RuntimeError(formatErrorMessage("Failed to open cram file %s: %s\n", path_.c_str(),
                                          e != 0 ? strerror(e) : "corrupted or truncated file"));
  }
  ioHandle_ = nullptr;  // the codec owns it now
  // One slice per container is the starting value; a slices_per_container option given to
  // setOptions() after open() replaces it.
  if (cram_if_set_option(fd_, "slices_per_container", 1) != 0)
    throw RuntimeError(formatErrorMessage("Failed to set cram option %s = %d\n", "slices_per_container", 1));
}

// Reads errno, so callers set it to 0 before the codec call and come here before anything else can
// change it. With errno still 0, the error gets code 32 and the fallback text.
void CRAMImpl::setSystemError(const char* fallback) {
  const int e = errno;
  setError(e != 0 ? e : 32, e != 0 ? strerror(e) : fallback);
}

void CRAMImpl::setCodecError() { setError(cram_if_errcode(fd_), cram_if_strerror(fd_)); }

void CRAMImpl::setWriteError() {
  // A reference that could not be read (an index that does not match its
  // FASTA) names its own cause: errno does not hold it.
  if (cram_if_errcode(fd_) & kCramErrReference)
    setCodecError();
  else
    setSystemError("cram write error");
}

// An ordering error is reported first and in its own form, with both positions lowered by one (101
// becomes 100). Anything else becomes the codec's cause plus the place of the failure; container
// and slice start at -1 so that a place the codec does not fill in is left out of the text.
void CRAMImpl::setReadError() {
  int32_t refId = 0, start = 0, after = 0;
  if (cram_if_out_of_order(fd_, &refId, &start, &after)) {
    setOutOfOrder(refId, start - 1, after - 1);
    return;
  }
  int64_t container = -1;
  int32_t slice = -1;
  const char* cause = nullptr;
  cram_if_read_failure(fd_, &container, &slice, &cause);
  std::string text = cause != nullptr ? cause : cram_if_strerror(fd_);
  char place[96];
  if (slice >= 0)
    snprintf(place, sizeof place, " in slice %d of the container at byte %lld", slice, static_cast<long long>(container));
  else if (container >= 0)
    snprintf(place, sizeof place, " in the container at byte %lld", static_cast<long long>(container));
  else
    place[0] = '\0';
  setError(cram_if_errcode(fd_), text + place);
}

int CRAMImpl::close() {
  // Only forgotten, not released: references obtained with CramRef::acquire() are given up through
  // the release hook registered above.
  cramRef_ = nullptr;
  if (fd_ != nullptr) {
    errno = 0;
    if (cram_if_close(fd_) != 0) {
      setSystemError("cram write error");
      return -1;
    }
    fd_ = nullptr;
  }
  // The codec of a clone reads through childRef_, so it may be deleted only after cram_if_close()
  // has succeeded.
  delete childRef_;
  childRef_ = nullptr;
  if (ownsHeader_ && header_ != nullptr) {
    freeBamHeader(header_);
    free(header_);
  }
  ownsHeader_ = 0;
  header_ = nullptr;
  return 0;
}

void CRAMImpl::setReference(FAHandle* reference) {
  reference_ = reference;
  if (reference == nullptr) return;
  cramRef_ = CramRef::acquire(reference);
  cram_if_set_ref_source(fd_, cramRef_);
}

// Splits each string at its first '=', so "version=3.0" gives version and 3.0, and a later '='
// stays in the value. Without '=' the value is empty, which numeric options take as 1. emplace()
// keeps the first of duplicate keys.
bool CRAMImpl::setOptions(const std::vector<std::string>& options) {
  std::map<std::string, std::string> map;
  for (const std::string& o : options) {
    const size_t eq = o.find('=');
    map.emplace(o.substr(0, eq), eq == std::string::npos ? std::string() : o.substr(eq + 1));
  }
  return setOptions(map);
}

// Checks every key before applying one, so an unknown key throws with no option changed, and the
// message names all unknown keys at once. An invalid value is found only while applying, after
// earlier options have taken effect. Ignored keys are accepted but never reach the codec.
bool CRAMImpl::setOptions(const std::map<std::string, std::string>& options) {
  const bool write = mode_ == 1;
  const char* group = write ? "cram_write_options" : "cram_read_options";
  std::string unknown;
  for (const auto& [key, value] : options) {
    const bool known = (write ? listed(kWriteKeys, key) : listed(kReadKeys, key)) || listed(kIgnoredKeys, key);
    if (known) continue;
    if (!unknown.empty()) unknown += ", ";
    unknown += key;
  }
  if (!unknown.empty()) {
    if (write)
      printCramWriteOptions(0, nullptr);
    else
      printCramReadOptions(0, nullptr);
    throw InvalidArgument(formatErrorMessage("%s: Unknown option keys: %s\n", group, unknown.c_str()));
  }
  auto apply = [&](const char* key) {
    auto it = options.find(key);
    if (it == options.end()) return;
    const std::string& value = it->second;
    if (!strcmp(key, "compressor")) {
      size_t from = 0;
      // Methods may be joined with '+': "bzip2+lzma" turns on use_bzip2, then use_lzma. gzip is
      // accepted without a codec call. An empty part, as in "bzip2+", is rejected.
      for (;;) {
        const size_t plus = value.find('+', from);
        const std::string part = value.substr(from, plus == std::string::npos ? std::string::npos : plus - from);
        const char* option = part == "bzip2" ? "use_bzip2" : part == "lzma" ? "use_lzma" : part == "rans" ? "use_rans" : nullptr;
        if (part != "gzip" && (option == nullptr || cram_if_set_option(fd_, option, 1) != 0))
          invalidValue(group, key, part);
        if (plus == std::string::npos) break;
        from = plus + 1;
      }
      return;
    }
    // These go to the codec as text; the integer parse below would stop at the '.' of a version
    // such as 3.0.
    if (!strcmp(key, "version") || !strcmp(key, "prefix")) {
      if (cram_if_set_option(fd_, key, value.c_str()) != 0) invalidValue(group, key, value);
      return;
    }
    const std::string text = value.empty() ? "1" : value;
    char* end = nullptr;
    errno = 0;
    const long number = strtol(text.c_str(), &end, 10);
    // Trailing characters, overflow and values outside 32 bits are refused before the cast, which
    // could otherwise turn 4294967297 into 1 where long has 64 bits.
    if (*end != '\0' || errno != 0 || number < INT32_MIN || number > INT32_MAX ||
        cram_if_set_option(fd_, key, static_cast<int>(number)) != 0)
      invalidValue(group, key, text);
  };
  if (write) {
    for (const char* key : kWriteKeys) apply(key);
  } else {
    for (const char* key : kReadKeys) apply(key);
  }
  return true;
}

// Returns null when this handle is not open. Until release(), the unique_ptr owns the new handle,
// so a throw on the way closes whatever it has already opened.
BAMHandle* CRAMImpl::clone() {
  if (fd_ == nullptr) return nullptr;
  auto c = std::make_unique<CRAMImpl>(path_);
  c->fd_ = cram_if_dup(fd_, path_.c_str());
  if (c->fd_ == nullptr)
    throw RuntimeError(formatErrorMessage("Failed to clone cram file %s: %s\n", path_.c_str(), cram_if_strerror(fd_)));
  c->mode_ = mode_;
  c->cloned_ = 1;
  c->index_ = index_;  // shared, not owned
  c->setParentStats(&stats_);
  copyContigsTo(c.get());
  if (cramRef_ != nullptr) {
    // The clone owns this copy of the reference source and deletes it in its own close().
    c->childRef_ = cramRef_->clone();
    cram_if_set_ref_source(c->fd_, c->childRef_);
  }
  return c.release();
}

BAMHandle::FetchState* CRAMImpl::newFetchState() { return new FetchState(this); }

int CRAMImpl::readHeader() {
  CramSamHeader* h = cram_if_header(fd_);
  CramSamHeader* own = nullptr;
  // A header the codec already holds is borrowed; one read here belongs to this method and is
  // freed once converted.
  if (h == nullptr) h = own = cram_if_read_header(fd_);
  if (h == nullptr) {
    setCodecError();
    return -1;
  }
  BamHeader* b = cram_if_header_to_bam(h);
  if (own != nullptr) cram_if_free_header(own);
  if (b == nullptr) {
    setError(16, "out of memory");
    return -1;
  }
  // The old header is dropped only when its replacement exists, so a failed read or conversion
  // leaves header_ as it was.
  if (ownsHeader_ && header_ != nullptr) {
    freeBamHeader(header_);
    free(header_);
  }
  header_ = b;
  ownsHeader_ = 1;
  return 0;
}

int CRAMImpl::writeHeader() {
  CramSamHeader* h = cram_if_header_from_bam(header_);
  errno = 0;
  const int r = h != nullptr ? cram_if_write_header(fd_, h) : -1;
  if (h != nullptr) cram_if_free_header(h);
  if (r != 0) {
    setWriteError();
    return -1;
  }
  return 0;
}

// Neither frees the previous header nor changes ownsHeader_; rewind() relies on this and restores
// the flag itself.
void CRAMImpl::setHeader(BamHeader* header) {
  header_ = header;
  if (header == nullptr) return;
  if (CramSamHeader* h = cram_if_header_from_bam(header)) (void)cram_if_set_header(fd_, h);
}

// Reads the header again but keeps the existing BamHeader object, so pointers to it stay valid.
// header_ is set to null first because readHeader() would otherwise free an owned header; the
// newly read one is then discarded, and the kept one is put back even when the read fails.
int CRAMImpl::rewind() {
  BamHeader* kept = header_;
  const unsigned keptOwned = ownsHeader_;
  header_ = nullptr;
  const int r = readHeader();
  if (header_ != nullptr) {
    freeBamHeader(header_);
    free(header_);
    header_ = nullptr;
  }
  setHeader(kept);
  ownsHeader_ = keptOwned;
  return r;
}

// With no index, or no chunk for unplaced records, atEnd_ makes readRecord() return 0 until a
// seek() clears it. A failed seek throws, while a failed skip returns -1 with the error set. A
// negative query result is passed on even when chunks were found and the position was reached.
int CRAMImpl::seekNoCoor() {
  std::vector<BamIndexChunk> chunks;
  const int q = index_ != nullptr ? index_->query(-1, -1, -1, chunks) : 0;
  if (chunks.empty()) {
    atEnd_ = 1;
    return 0;
  }
  ++stats_.seeks;
  ++stats_.fseeks;
  if (seek(static_cast<int64_t>(chunks[0].begin)) != 0)
    throw RuntimeError(formatErrorMessage("Failed to read %s: %s\n", path_.c_str(), errorString().c_str()));
  if (cram_if_skip_to_unmapped(fd_) < 0) {
    setReadError();
    return -1;
  }
  return q < 0 ? q : 0;
}

// Returns 0 at the end of the data, a negative value on failure, and otherwise the record's size:
// 32 bytes of fixed BAM fields plus data_len.
int CRAMImpl::readRecord(BamRecord** rec) {
  if (atEnd_) return 0;
  const int r = cram_if_read_record(fd_, rec);
  if (r < 0) {
    if (cram_if_errcode(fd_) == 0) return 0;
    setReadError();
    return r;
  }
  BamRecord* b = *rec;
  // What remains after the name, 4 bytes per CIGAR operation, two bases per byte rounded up, and
  // one quality byte per base. With data_len 200, l_qname 10, n_cigar 2 and l_qseq 101, this is
  // 200 - 10 - 8 - 51 - 101 = 30.
  b->l_aux = b->data_len - b->l_qname - 4 * b->n_cigar - (b->l_qseq + 1) / 2 - b->l_qseq;
  return 32 + b->data_len;
}

int CRAMImpl::writeRecord(const BamRecord* rec) {
  // l_qname counts the terminating NUL, so a length of 1 is an empty name.
  if (rec->l_qname < 2) {
    setError(64, "output empty query name");
    return -1;
  }
  errno = 0;
  if (cram_put_record(fd_, rec) != 0) {
    if (cram_if_errcode(fd_) != 0)
      setCodecError();
    else
      setSystemError("Failed to encode container");
    return -1;
  }
  return 0;
}

int64_t CRAMImpl::tell() { return cram_if_tell(fd_); }

int CRAMImpl::seek(int64_t pos) {
  atEnd_ = 0;
  if (cram_if_seek(fd_, pos) != 0) {
    setReadError();
    return -1;
  }
  return 0;
}

int CRAMImpl::flush() {
  errno = 0;
  if (cram_if_flush(fd_) != 0) {
    setWriteError();
    return -1;
  }
  return 0;
}

// Call after open(), as the index is tied to fd_. An index of another type, or null, fails the
// cast and clears the one the codec held.
void CRAMImpl::setIndex(BamIndexBase* index) {
  BAMHandle::setIndex(index);
  if (auto* cram = dynamic_cast<CramIndex*>(index))
    cram->bindCodec(fd_);
  else
    cram_if_set_index(fd_, nullptr, 0);
}

void CRAMImpl::buildIndex() {
  // A container without a readable compression header (1) fails the build
  // too: an index that stops there would hide the rest of the file.
  const int r = cram_if_build_index(fd_, path_.c_str());
  if (r != 0)
    throw RuntimeError(formatErrorMessage("Failed to build index for cram %s: %s\n", path_.c_str(),
                                          cram_if_errcode(fd_) != 0 ? cram_if_strerror(fd_)
                                                                    : "corrupted or truncated file"));
}

// --- FetchState -------------------------------------------------------------------

void CRAMImpl::collectIndexEntries(const CramContainer* c, std::deque<CraiEntry>& entries) {
  // Taken once and stored as the container offset of every entry, so fd_ must still report this
  // container's position when the method is called.
  const int64_t offset = cram_if_file_offset(fd_);
  const int32_t slices = cram_if_container_slices(c);
  for (int32_t n = 0; n < slices; ++n) {
    int32_t cursor = 0;
    // A positive result means the slice has more entries, 0 marks its last, and a negative one
    // adds nothing. Results 1, 1, 0 give three entries; cursor carries the place between calls and
    // restarts for each slice.
    for (;;) {
      CraiEntry e{0, 0, 0, offset, 0, 0};
      const int r = cram_if_slice_entry(c, n, &e.refId, &e.start, &e.span, &e.sliceOffset, &e.sliceSize, &cursor);
      if (r < 0) break;
      entries.push_back(e);
      if (r == 0) break;
    }
  }
}

// Copies the next container of part and moves its index entries to their new place. cursor
// persists between calls, so entries must be in the part's container order. Results of 0 or below
// from the codec are returned as they are, with no entry touched; entries that name more slices
// than the copy has give -1.
int CRAMImpl::copyContainer(CRAMImpl& part, std::deque<CraiEntry>& entries, size_t& cursor) {
  CramContainer* c = nullptr;
  int64_t from = 0, at = 0;
  const int r = cram_if_copy_container(fd_, part.fd_, &c, &from, &at);
  if (r <= 0) return r;
  // The entries of one slice share its offset in the part; renumbering may
  // have changed the sizes of slice headers, so offsets and sizes are taken
  // from the copy.
  int32_t slice = -1, lastOffset = 0;
  for (; cursor < entries.size() && entries[cursor].containerOffset == from; ++cursor) {
    CraiEntry& e = entries[cursor];
    // A change of offset starts the next slice: old offsets 300, 300, 900 map to slices 0, 0, 1.
    // The old offset has to be saved before cram_if_slice_entry() overwrites it below.
    if (slice < 0 || e.sliceOffset != lastOffset) ++slice;
    lastOffset = e.sliceOffset;
    if (slice >= cram_if_container_slices(c)) {
      cram_if_free_container(c);
      return -1;
    }
    // Only the slice's place is wanted: a copied multi-reference slice has no
    // runs to answer with, which leaves its offset and size set all the same.
    int32_t refId = 0, start = 0, span = 0, run = 0;
    (void)cram_if_slice_entry(c, slice, &refId, &start, &span, &e.sliceOffset, &e.sliceSize, &run);
    e.containerOffset = at;
  }
  cram_if_free_container(c);
  return 1;
}

void CRAMImpl::FetchState::setRegion(int32_t t, int32_t s, int32_t e, int32_t f) {
  // The codec gets the range as well as the base class, so both work on the same region; a fetch
  // state without an open handle sets only the base's.
  if (auto* cram = static_cast<CRAMImpl*>(handle); cram != nullptr && cram->fd_ != nullptr)
    cram_if_set_range(cram->fd_, t, s, e);
  BAMHandle::FetchState::setRegion(t, s, e, f);
}

void CRAMImpl::FetchState::seekChunk(uint64_t offset) {
  const uint64_t was = static_cast<uint64_t>(handle->tell());
  ++handle->stats().seeks;
  // Seeking restarts a slice: its records come again.
  orderTid = -1;
  if (handle->seek(static_cast<int64_t>(offset)) != 0) throwHandleError();
  // Counts a file seek only when the two positions lie in different 64 KiB blocks: 0 to 65535 does
  // not count, 65535 to 65536 does. The old position must therefore be read before seeking.
  if ((was ^ offset) >= 65536) ++handle->stats().fseeks;
}
