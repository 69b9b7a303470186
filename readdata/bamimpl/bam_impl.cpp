/*
 * Reads and writes BAM through a BGZF stream: the header first, then records that are each
 * prefixed by their length. open turns a path or a handed-over stream into bgzf_, and from then on
 * each read, write and seek goes through it, its failures being copied into this handle's own
 * error fields. Readers call open, then readHeader, then readRecord until it returns 0; records
 * are checked against the header's contig count, or against the parent's in a clone. An attached
 * index adds two things: positioning at the unplaced reads, and a check at the end of the data
 * that the file holds what the index lists.
 */
#include "readdata/bamimpl/bam_impl.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "base/exception.h"
#include "base/url_mask.h"
#include "readdata/bgzfhandle/bgzf_handle.h"

namespace {

// Header parts are read piecewise, so a size field that lies about the data
// behind it ends in a truncation error, not in a giant allocation.
constexpr int64_t kReadPiece = 1 << 20;

// The most contigs a header may declare; far above any real assembly.
constexpr int32_t kMaxTargets = 1 << 26;

// Goes through memcpy because the fields may be unaligned. The bytes are taken in the host's
// order, which matches BAM's little-endian layout on little-endian machines.
uint32_t load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

void store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

}  // namespace

BAMImpl::BAMImpl(const std::string& path) : BAMHandle(path, "BAM") {}

BAMImpl::BAMImpl(IOHandle* io, const std::string& path) : BAMHandle(io, path, "BAM") {}

BAMImpl::~BAMImpl() {
  // A header that was attached without ownership stays with whoever owns it.
  if (ownsHeader_ && header_) {
    freeBamHeader(header_);
    std::free(header_);
    header_ = nullptr;
  }
  (void)close();
  delete bgzf_;  // still attached only when its close failed
  if (!bgzf_ && ioHandle_) delete ioHandle_;  // a stream that was never opened
}

// Leaves the stored error alone when no stream is attached. The stale-index hint is empty unless
// setIndex found the index older than the file, so normally the stream's text passes unchanged.
void BAMImpl::copyStreamError() {
  if (bgzf_) setError(bgzf_->error(), bgzf_->errorString() + staleIndexHint_);
}

void BAMImpl::copyRecordStreamError() {
  copyStreamError();
  // In a file that ends as a complete one does, data the index points at
  // past the end, or a block that does not start where it points: most often
  // the index of another file, not a damaged BAM.
  if (!bgzf_ || missingEof_ || !staleIndexHint_.empty() || indexFile_.empty()) return;
  // The error code from the stream is kept in both cases; only the text changes. Data missing past
  // the end replaces the text, while a bad block header gets the advice appended, since that can
  // still be real damage.
  if (bgzf_->endedEarly())
    setError(error(), indexBeyondDataText());
  else if (bgzf_->error() & BGZFHandle::kHeaderError)
    setError(error(), errorString() + " (the index " + indexFile_ + " may belong to another file: if " + path_ +
                          " itself is intact, make the index again with: samtools index " + path_ + ")");
}

std::string BAMImpl::indexBeyondDataText() const {
  return "the file ends, with its end-of-file marker, before the data its index " + indexFile_ +
         " lists: the index was made for another file, or data was lost from this one (if " + path_ +
         " is complete, make the index again with: samtools index " + path_ + ")";
}

// A stream given to the constructor is used as it is; otherwise path_ is opened here. If the check
// of the file's tail throws, bgzf_ is already attached and the destructor releases it.
void BAMImpl::open(const char* mode) {
  IOHandle* inner = ioHandle_;
  if (!inner) {
    inner = openIOHandle(path_.c_str(), mode);
    if (!inner)
      throw RuntimeError(formatErrorMessage("Failed to open %s: %s\n", path_.c_str(), openErrorText(errno).c_str()));
  }
  // Cleared before the BGZF stream is built on it, so the destructor cannot delete the same stream
  // a second time.
  ioHandle_ = nullptr;  // the BGZF stream owns it now
  bgzf_ = new BGZFHandle(inner, parseCompressLevel(mode));
  // Only readers are checked, and only when the stream reports a size; with a negative size
  // missingEof_ stays false.
  if (mode[0] != 'w' && inner->size() >= 0 && !bgzf_->hasEOFMarker()) {
    // A tail that could not be read is the read's failure, not a truncated file.
    if (inner->error() != 0)
      throw RuntimeError(formatErrorMessage("Failed to read %s: %s\n", path_.c_str(), inner->errorString()));
    // Remembered for later: atEndOfData then compares the number of unplaced reads, and read
    // errors no longer blame the index.
    missingEof_ = true;
    // A file that is no BGZF at all (a SAM, a plain gzip) is refused as no
    // BAM once read: a warning of truncation would only mislead.
    if (isBgzfFile(path_.c_str()))
      std::fprintf(stderr, "Warning: %s has no BGZF end-of-file marker; the file may be truncated\n",
                   maskUrlCredentials(path_).c_str());
  }
}

// Returns 0 when nothing is open, so a second call is harmless. After a failed close the stream
// stays attached, with its error, until the destructor deletes it.
int BAMImpl::close() {
  if (!bgzf_) return 0;
  if (bgzf_->close() != 0) {
    copyStreamError();
    return -1;
  }
  delete bgzf_;
  bgzf_ = nullptr;
  return 0;
}

// Gives a second reader with its own stream position on the same file. It returns null before open
// and throws when the file cannot be opened again. The clone borrows the index and points at this
// handle's statistics, so both must outlive it.
BAMHandle* BAMImpl::clone() {
  if (!bgzf_) return nullptr;
  IOHandle* dup = bgzf_->dup();
  if (!dup || dup->error()) {
    // The text is copied out first because the handle that holds it is deleted on the next line.
    std::string text = dup ? dup->errorString() : bgzf_->errorString();
    delete dup;
    throw RuntimeError(formatErrorMessage("Failed to re-open %s: %s\n", path_.c_str(), text.c_str()));
  }
  auto* c = new BAMImpl(path_);
  c->bgzf_ = static_cast<BGZFHandle*>(dup);
  c->index_ = index_;  // shared, not owned
  c->reference_ = reference_;
  // Uses targetCount rather than the header, so a clone made from a clone still knows the count:
  // with 25 contigs in the first handle, both later ones check against 25.
  c->cloneTargets_ = targetCount();
  copyContigsTo(c);
  // The index was assigned directly, not through setIndex, so the values setIndex derives from it
  // have to be copied one by one. A new field derived from the index needs a line here too.
  c->indexDataEnd_ = indexDataEnd_;
  c->indexHasNoCoor_ = indexHasNoCoor_;
  c->indexNoCoor_ = indexNoCoor_;
  c->missingEof_ = missingEof_;
  c->indexFile_ = indexFile_;
  c->staleIndexHint_ = staleIndexHint_;
  c->setParentStats(&stats_);
  return c;
}

void BAMImpl::setAsync(thread_coop* pool, BlockCallback callback, void* user, MemoryQuery memory) {
  if (bgzf_) bgzf_->setAsync(pool, callback, user, memory);
}

BAMHandle::FetchState* BAMImpl::newFetchState() { return new FetchState(this); }

// The handle's own header wins over the count inherited by a clone. With neither, the result is -1
// and contig numbers have no upper limit.
int32_t BAMImpl::targetCount() const { return header_ ? header_->n_targets : cloneTargets_; }

// A stream error takes precedence over the given code and text, because it is the cause of
// whatever looked wrong in the header. Returns -1 so that callers can return it directly.
int BAMImpl::failHeader(int code, const char* text) {
  if (bgzf_ && bgzf_->error())
    copyStreamError();
  else
    setError(code, text);
  return -1;
}

// dst must already have room for n bytes. A request for 0 bytes succeeds without touching the
// stream. A short read with no stream error means the data ended, and only then are shortCode and
// shortText used.
bool BAMImpl::readExact(void* dst, int64_t n, int shortCode, const char* shortText) {
  int64_t r = n ? bgzf_->read(dst, n) : 0;
  if (r == n) return true;
  if (r < 0 || bgzf_->error())
    copyStreamError();
  else
    setError(shortCode, shortText);
  return false;
}

// Seeks back to the start, so it works at any position and leaves the stream at the first record.
// An earlier header survives a failure and is freed on success only if this handle owned it.
int BAMImpl::readHeader() {
  if (!bgzf_) {
    setError(9, "file not open");
    return -1;
  }
  if (bgzf_->seek(0, 0) < 0) {
    copyStreamError();
    return -1;
  }
  // From the start of the file all unplaced reads will pass through readRecord, so their number
  // can be compared with the index's count at the end.
  countingNoCoor_ = true;
  noCoorRead_ = 0;
  char magic[4];
  int64_t r = bgzf_->read(magic, 4);
  if (r < 0) {
    copyStreamError();
    return -1;
  }
  if (r != 4 || std::memcmp(magic, "BAM\1", 4) != 0) {
    setError(kBadHeader, "Invalid BAM header");
    return -1;
  }
  // Attached only once complete, so a failed read leaves no half header behind.
  auto* h = static_cast<BamHeader*>(std::calloc(1, sizeof(BamHeader)));
  if (!h) return failHeader(kBadHeader, "Invalid BAM header: out of memory");
  if (readHeaderBody(h) != 0) {
    freeBamHeader(h);
    std::free(h);
    return -1;
  }
  if (ownsHeader_ && header_) {
    freeBamHeader(header_);
    std::free(header_);
  }
  header_ = h;
  ownsHeader_ = 1;
  return 0;
}

// Fills h step by step. On failure the caller frees h and what is attached to it, but contig names
// stay in a local list until the end and must be freed here on each early return.
int BAMImpl::readHeaderBody(BamHeader* h) {
  const char* truncated = "Invalid BAM header: truncated";

  uint8_t word[4];
  if (!readExact(word, 4, kBadHeader, truncated)) return -1;
  const uint32_t lText = load32(word);
  // Grow the text as its bytes arrive.
  std::vector<char> text;
  // A declared length of 2.5 MiB is read as 1 MiB, 1 MiB and 0.5 MiB; if the file ends in the
  // second piece, only 2 MiB were ever allocated.
  for (int64_t got = 0; got < lText;) {
    int64_t piece = std::min<int64_t>(kReadPiece, lText - got);
    text.resize(static_cast<size_t>(got + piece));
    if (!readExact(text.data() + got, piece, kBadHeader, truncated)) return -1;
    got += piece;
  }
  // One extra zeroed byte makes the text a C string, also when lText is 0.
  h->text = static_cast<char*>(std::calloc(size_t{lText} + 1, 1));
  if (!h->text) return failHeader(kBadHeader, "Invalid BAM header: text too large");
  if (lText) std::memcpy(h->text, text.data(), lText);
  h->l_text = lText;
  // Frees the temporary copy now, so that a large text is not held twice while the contigs are
  // read.
  std::vector<char>().swap(text);

  if (!readExact(word, 4, kBadHeader, truncated)) return -1;
  const int32_t nTargets = static_cast<int32_t>(load32(word));
  if (nTargets < 0 || nTargets > kMaxTargets) return failHeader(kBadHeader, "Invalid BAM header: bad contig count");
  std::vector<char*> names;
  std::vector<uint32_t> lens;
  auto freeNames = [&names]() {
    for (char* n : names) std::free(n);
  };
  for (int32_t i = 0; i < nTargets; ++i) {
    if (!readExact(word, 4, kBadHeader, truncated)) {
      freeNames();
      return -1;
    }
    const int32_t lName = static_cast<int32_t>(load32(word));
    // The stored length includes the terminating NUL, so 0 is invalid even for an empty name.
    if (lName <= 0 || lName > (1 << 24)) {
      freeNames();
      return failHeader(kBadHeader, "Invalid BAM header: bad contig name length");
    }
    // One spare zero byte: the name is a C string even if the file left out its NUL.
    char* name = static_cast<char*>(std::calloc(static_cast<size_t>(lName) + 1, 1));
    if (!name) {
      freeNames();
      return failHeader(kBadHeader, "Invalid BAM header: out of memory");
    }
    // Listed before its bytes are read, so freeNames also releases it when that read fails.
    names.push_back(name);
    if (!readExact(name, lName, kBadHeader, truncated) || !readExact(word, 4, kBadHeader, truncated)) {
      freeNames();
      return -1;
    }
    lens.push_back(load32(word));
  }
  // At least one element is requested, so a null result means lack of memory and not a header
  // without contigs.
  h->target_name = static_cast<char**>(std::calloc(std::max<size_t>(names.size(), 1), sizeof(char*)));
  h->target_len = static_cast<uint32_t*>(std::calloc(std::max<size_t>(lens.size(), 1), sizeof(uint32_t)));
  if (!h->target_name || !h->target_len) {
    freeNames();
    return failHeader(kBadHeader, "Invalid BAM header: out of memory");
  }
  // Set only once both arrays exist. The memcpy below hands the name pointers over to h, so
  // freeNames must not be called after it.
  h->n_targets = nTargets;
  if (nTargets) {
    std::memcpy(h->target_name, names.data(), names.size() * sizeof(char*));
    std::memcpy(h->target_len, lens.data(), lens.size() * sizeof(uint32_t));
  }
  if (bgzf_->error()) {
    copyStreamError();
    return -1;
  }
  return 0;
}

// Results of the single writes are not looked at; the check of flush and of the stream's error
// after the last contig reports a failure of any of them.
int BAMImpl::writeHeader() {
  const BamHeader* h = header_;
  if (!bgzf_ || !h) {
    setError(9, "no header or file not open");
    return -1;
  }
  uint8_t word[4];
  bgzf_->write("BAM\1", 4);
  store32(word, h->l_text);
  bgzf_->write(word, 4);
  if (h->l_text) bgzf_->write(h->text, h->l_text);
  store32(word, static_cast<uint32_t>(h->n_targets));
  bgzf_->write(word, 4);
  for (int32_t i = 0; i < h->n_targets; ++i) {
    // The length counts the NUL, which is written too: "chr1" is stored as length 5 and five
    // bytes.
    const uint32_t lName = static_cast<uint32_t>(std::strlen(h->target_name[i]) + 1);
    store32(word, lName);
    bgzf_->write(word, 4);
    bgzf_->write(h->target_name[i], lName);
    store32(word, h->target_len[i]);
    bgzf_->write(word, 4);
  }
  if (bgzf_->flush() != 0 || bgzf_->error()) {
    copyStreamError();
    return -1;
  }
  return 0;
}

// Gets back to the first record by reading the header again and throwing that copy away. Pointers
// to the attached header held elsewhere therefore stay valid.
int BAMImpl::rewind() {
  BamHeader* kept = header_;
  const int keptOwns = ownsHeader_;
  // Detached for the moment, or readHeader would free the kept header when it replaces it.
  header_ = nullptr;
  ownsHeader_ = 0;
  const int r = readHeader();
  if (header_) {
    freeBamHeader(header_);
    std::free(header_);
  }
  header_ = kept;
  ownsHeader_ = keptOwns;
  return r;
}

// Positions the stream at the first read without a contig, which follows the placed ones in a
// sorted file. Without a BamIndex it returns -1 and sets no error.
int BAMImpl::seekNoCoor() {
  auto* index = dynamic_cast<BamIndex*>(index_);
  if (!index) return -1;
  auto [offset, exact] = index->lastOffset(0);
  // No contig in the index has any bins, so the unplaced reads begin right after the header.
  if (exact && offset < 0) return rewind();
  // Calls the stream directly, because this class's own seek would switch the counting of unplaced
  // reads off.
  if (bgzf_->seek(offset, 0) < 0) {
    copyRecordStreamError();
    return -1;
  }
  countingNoCoor_ = true;
  noCoorRead_ = 0;
  if (exact) return 0;
  // The index cannot say where the last contig ends: read through it.
  int64_t lastGood = tell();
  // After each placed read lastGood is the start of the next record, so when the loop stops at an
  // unplaced read, lastGood is where that read begins.
  BamRecord* rec = nullptr;
  while (readRecord(&rec) > 0 && rec->tid >= 0) lastGood = tell();
  freeBamRecord(rec);
  // The loop also ends when readRecord fails; the stored error tells this from reaching an
  // unplaced read or the end of the file.
  if (error()) return -1;
  if (bgzf_->seek(lastGood, 0) < 0) {
    copyRecordStreamError();
    return -1;
  }
  noCoorRead_ = 0;  // the first unplaced read is read again
  return 0;
}

// For faults found in the record itself: the code and text are the caller's, with the stale-index
// hint added. Returns -1 for direct use in a return statement.
int BAMImpl::failRecord(int code, const char* text) {
  setError(code, text + staleIndexHint_);
  return -1;
}

// Called when the data stops exactly between two records. That is a normal end unless the index
// knows of more data; without an index nothing can be compared and the result is 0.
int BAMImpl::atEndOfData() {
  if (!index_) return 0;
  const uint64_t here = static_cast<uint64_t>(tell());
  // The file ended inside what the index covers (a BGZF block cut away), or
  // right after the placed reads although unplaced ones were indexed.
  if (here < indexDataEnd_ || (indexHasNoCoor_ && here <= indexDataEnd_)) {
    // A file that ends with its end-of-file block was most likely not cut
    // short: the index describes more data than it holds.
    if (!missingEof_ && staleIndexHint_.empty() && !indexFile_.empty()) {
      setError(kTruncated, indexBeyondDataText());
      return -1;
    }
    return failRecord(kTruncated, "truncated file");
  }
  // With 1000 unplaced reads in the index and 600 read, the file was cut among them. The count
  // means something only if reading began at or before the first unplaced read, hence
  // countingNoCoor_.
  if (missingEof_ && countingNoCoor_ && noCoorRead_ < indexNoCoor_) return failRecord(kTruncated, "truncated file");
  return 0;
}

// Returns the bytes consumed, 0 at the end of the data or -1 with the error set. A null *recp is
// replaced by a new record that the caller must free, also after a failure; a record passed in is
// reused. After -1 its fields may be partly filled and must not be used.
int BAMImpl::readRecord(BamRecord** recp) {
  if (!bgzf_) return failRecord(9, "file not open");
  if (!*recp) {
    *recp = newBamRecord();
    if (!*recp) return failRecord(12, "out of memory");
  }
  BamRecord* b = *recp;
  uint8_t core[36];
  int64_t r = bgzf_->read(core, 4);
  // Only an end before the first byte of a record can be a normal one; from here on missing bytes
  // are corruption.
  if (r == 0) return atEndOfData();
  if (r < 0) {
    copyRecordStreamError();
    return -1;
  }
  if (r != 4) return failRecord(kCorrupt, "corrupted or truncated");
  r = bgzf_->read(core + 4, 32);
  if (r < 0) {
    copyRecordStreamError();
    return -1;
  }
  if (r != 32) return failRecord(kCorrupt, "corrupted or truncated");
  const int32_t blockSize = static_cast<int32_t>(load32(core));
  // The block size leaves out its own 4 bytes but counts the 32 fixed ones. Exactly 32 would leave
  // no room for a name, and a size above the signed range shows up here as negative.
  if (blockSize <= 32) return failRecord(kCorrupt, "corrupted or truncated: record block too small");

  // Each word packs several fields. Bin 4681, mapping quality 60 and name length 10 are stored as
  // 306789386, and the shifts and masks below take them apart again.
  const uint32_t binMqNl = load32(core + 12), flagNc = load32(core + 16);
  b->tid = static_cast<int32_t>(load32(core + 4));
  if (b->tid < 0 && countingNoCoor_) ++noCoorRead_;
  b->pos = static_cast<int32_t>(load32(core + 8));
  b->bin = binMqNl >> 16;
  b->mapq = (binMqNl >> 8) & 0xff;
  b->l_qname = binMqNl & 0xff;
  b->flag = flagNc >> 16;
  b->n_cigar = flagNc & 0xffff;
  // The length includes the NUL, so 1 is an empty name.
  if (b->l_qname < 2) return failRecord(kEmptyName, "empty query name");
  b->l_qseq = static_cast<int32_t>(load32(core + 20));
  b->mtid = static_cast<int32_t>(load32(core + 24));
  b->mpos = static_cast<int32_t>(load32(core + 28));
  b->isize = static_cast<int32_t>(load32(core + 32));
  const int32_t dataLen = blockSize - 32;
  // Stays 0 until the whole block has arrived, so a failed read does not leave a length that
  // covers stale bytes.
  b->data_len = 0;
  b->l_aux = 0;
  b->end = 0;

  // A block size is only trusted as far as the data behind it goes.
  for (int32_t got = 0; got < dataLen;) {
    int32_t piece = dataLen - got;
    // A buffer that is already big enough takes the block in one read. Otherwise it grows by at
    // most 1 MiB at a time, as the bytes prove to be there.
    if (dataLen > b->m_data && piece > kReadPiece) piece = static_cast<int32_t>(kReadPiece);
    if (!bam1_reserve(b, int64_t{got} + piece)) return failRecord(kCorrupt, "corrupted or truncated: record too large");
    r = bgzf_->read(b->data + got, piece);
    if (r < 0) {
      copyRecordStreamError();
      return -1;
    }
    if (r != piece) return failRecord(kCorrupt, "corrupted or truncated");
    got += piece;
  }
  b->data_len = dataLen;

  // Sizes must add up before anything walks the variable block.
  const int64_t fixed = int64_t{b->l_qname} + 4 * int64_t{b->n_cigar} +
                        (b->l_qseq >= 0 ? (int64_t{b->l_qseq} + 1) / 2 + b->l_qseq : 0);
  // Name length 10, 2 CIGAR operations and 5 bases need 10 + 8 + 3 + 5 = 26 bytes, since two bases
  // share a byte. With dataLen 30 the remaining 4 are tags; with dataLen 20 the record is refused.
  if (b->l_qseq < 0 || fixed > dataLen) {
    b->data_len = 0;
    return failRecord(kCorrupt, "corrupted record: sizes do not add up");
  }
  b->l_aux = static_cast<int32_t>(dataLen - fixed);
  // The first NUL has to be the last byte of the name, which refuses both a missing terminator and
  // a NUL inside the name.
  const void* nul = std::memchr(b->data, 0, b->l_qname);
  if (nul != b->data + b->l_qname - 1) return failRecord(kCorrupt, "corrupted record: query name not NUL-terminated");
  {
    const uint8_t* p = bam1_aux(b);
    const uint8_t* end = b->data + b->data_len;
    while (p < end) {
      // A tag is two name bytes, a type byte and the value. A tag with a one-byte value therefore
      // moves p by 4, and fewer than 3 remaining bytes cannot be a tag.
      const int64_t size = end - p < 3 ? -1 : bamTagValueSize(p + 2, end);
      if (size < 0) return failRecord(kCorrupt, "corrupted record: malformed tag block");
      p += 3 + size;
    }
  }
  // Without a CIGAR the read counts as one base long, so its range is never empty.
  b->end = b->n_cigar == 0 ? b->pos + 1 : bam1_ref_end(b, bam1_cigar(b));

  const int32_t nTargets = targetCount();
  if (b->tid < -1 || (nTargets >= 0 && b->tid >= nTargets)) {
    std::fprintf(stderr, "Corrupt bam: read %s has out of bound tid %d in bam file %s\n", bam1_qname(b), b->tid,
                 path_.c_str());
    return failRecord(kBadTid, "out of bound tid");
  }
  if (b->mtid < -1 || (nTargets >= 0 && b->mtid >= nTargets)) return failRecord(kBadTid, "out of bound mate tid");
  // A mapped read must have a place: never dropped without a word.
  if (b->pos < -1 || (b->tid >= 0 && b->pos < 0 && !(b->flag & 4))) {
    // Printed 1-based, as in SAM text. Widening to 64 bits keeps the + 1 from overflowing.
    setError(kCorrupt, std::string("corrupted record: read ") + bam1_qname(b) + " is mapped at position " +
                           std::to_string(int64_t{b->pos} + 1));
    return -1;
  }
  // The extra 4 bytes are the length word, so the result is the record's full size in the
  // uncompressed stream.
  return blockSize + 4;
}

int BAMImpl::writeRecord(const BamRecord* rec) {
  const int r = encodeRecord(rec, rec->data_len, rec->data);
  if (r < 0 && bgzf_ && bgzf_->error()) copyStreamError();
  return r;
}

// data may be another block than the record's own, but the name, CIGAR and sequence lengths
// written come from b and must describe it. A stream failure returns -1 without setting this
// handle's error; writeRecord copies it.
int BAMImpl::encodeRecord(const BamRecord* b, int n, const uint8_t* data) {
  if (b->l_qname < 2) return failRecord(kEmptyName, "output empty query name");
  if (!bgzf_) return failRecord(9, "file not open");
  if (bgzf_->ensureSpace(int64_t{n} + 36) < 0) return -1;
  uint8_t core[36];
  // For a variable block of 100 bytes the stored size is 132 and the return value 136, because the
  // size word does not count itself.
  store32(core, static_cast<uint32_t>(n + 32));
  store32(core + 4, static_cast<uint32_t>(b->tid));
  store32(core + 8, static_cast<uint32_t>(b->pos));
  store32(core + 12, b->bin << 16 | b->mapq << 8 | b->l_qname);
  store32(core + 16, b->flag << 16 | b->n_cigar);
  store32(core + 20, static_cast<uint32_t>(b->l_qseq));
  store32(core + 24, static_cast<uint32_t>(b->mtid));
  store32(core + 28, static_cast<uint32_t>(b->mpos));
  store32(core + 32, static_cast<uint32_t>(b->isize));
  bgzf_->write(core, 36);
  if (n) bgzf_->write(data, n);
  return bgzf_->error() ? -1 : n + 36;
}

// A BGZF virtual offset, which can be given back to seek. It is 0 when nothing is open.
int64_t BAMImpl::tell() { return bgzf_ ? bgzf_->seek(0, 1) : 0; }

int BAMImpl::seek(int64_t pos) {
  if (!bgzf_) return -1;
  // After a jump to an arbitrary place the number of unplaced reads seen says nothing about the
  // whole file, so atEndOfData must not use it.
  countingNoCoor_ = false;
  if (bgzf_->seek(pos, 0) < 0) {
    copyRecordStreamError();
    return -1;
  }
  return 0;
}

int BAMImpl::flush() {
  if (!bgzf_) return 0;
  if (bgzf_->flush() != 0) {
    copyStreamError();
    return -1;
  }
  return 0;
}

// Caches what the end-of-data check and the error texts need from a BamIndex. The contig lengths
// are checked only when a header is already attached, so read the header first.
void BAMImpl::setIndex(BamIndexBase* index) {
  BAMHandle::setIndex(index);
  if (auto* bai = dynamic_cast<BamIndex*>(index)) {
    indexDataEnd_ = bai->dataEnd();
    indexHasNoCoor_ = bai->n_no_coor > 0;
    indexNoCoor_ = bai->n_no_coor;
    indexFile_ = bai->file;
    // A file rewritten after its index was made: the index's offsets point
    // into other data, and every read error that follows says so.
    const int64_t dataTime = bgzf_ ? bgzf_->mtime() : -1;
    staleIndexHint_.clear();
    if (!bai->file.empty() && bai->fileTime >= 0 && dataTime > bai->fileTime)
      staleIndexHint_ = " (the index " + bai->file + " is older than " + path_ +
                        ": it describes an earlier version of the file; make it again with: samtools index " + path_ +
                        ")";
  }
  if (!header_) return;
  if (const char* first = reportBaiContigLengths(header_))
    throw RuntimeError(formatErrorMessage("Failed to create bam index for BAM file %s, contig length out of range "
                                          "(contig %s is longer than a BAI index can address)\n",
                                          path_.c_str(), first));
}

// Taken from the index's stored counts without reading the file; 0 when no BamIndex is attached.
int64_t BAMImpl::totalReads() const {
  auto* index = dynamic_cast<const BamIndex*>(index_);
  return index ? index->totalReads() : 0;
}

void BAMImpl::ensureSpace(int64_t n) {
  if (!bgzf_ || bgzf_->ensureSpace(n) < 0)
    throw RuntimeError(formatErrorMessage("Failed to write to %s: %s\n", path_.c_str(),
                                          bgzf_ ? bgzf_->errorString() : "file not open"));
}
