// Slice decoding: the reference a slice needs with its MD5 check, every
// record's data series in order, the read rebuilt from its features (bases,
// qualities, CIGAR, MD and NM), and mates linked inside the slice.
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "readdata/cram/cram_decode.h"
#include "readdata/cram/cram_io.h"
#include "readdata/cram/cram_seek.h"

namespace {

// Values per refill of SliceDecoder::batch. decodeRecord refills when i % kBatch is 0 and indexes
// with the same remainder, so both depend on this one number.
constexpr int kBatch = 256;
// Marks a template length still to be worked out, which 0 could not do as it is a valid result.
// linkMates replaces it, and turns those left over into 0.
constexpr int32_t kUnsetTemplateLength = INT32_MIN;
// A read longer than this is taken for corrupt data, not allocated.
constexpr int32_t kMaxReadLength = 1 << 28;

// Why a slice's reference bases could not be had, with the reference's own
// cause (an index that does not match its FASTA) after it when one was
// kept. The failure's text is a pointer, so the words are kept in the fd.
const char* unfetchedReference(CramFd* fd) {
  const char* words = "the reference bases cannot be fetched";
  if (!(fd->errorFlags & kCramErrReference) || fd->refError[0] == '\0') return words;
  if (std::strncmp(fd->refError, words, std::strlen(words)) == 0) return fd->refError;  // worded already
  // Built in a separate string first, because refError is both a source and the destination of the
  // snprintf below.
  const std::string text = std::string(words) + " (" + fd->refError + ")";
  snprintf(fd->refError, sizeof fd->refError, "%s", text.c_str());
  return fd->refError;
}

// Series ids.
enum : int {
  // These numbers index CramCompressionHeader::codecs and must agree with the ids in the kSeries
  // table of cram_decode.cpp, which fills that array.
  kRN = 11, kQS = 12, kIN = 13, kSC = 14, kBF = 15, kCF = 16, kAP = 17, kRG = 18, kMQ = 19, kNS = 20, kMF = 21,
  kTS = 22, kNP = 23, kNF = 24, kRL = 25, kFN = 26, kFC = 27, kFP = 28, kDL = 29, kBA = 30, kBS = 31, kTL = 32,
  kRI = 33, kRS = 34, kPD = 35, kHC = 36, kBB = 37, kQQ = 38, kTN = 39, kTC = 44,
};

// Version 1 differs in several places: tags are listed per record instead of by dictionary line,
// soft clips come from the IN series, and slices carry no MD5.
bool isV1(int32_t version) { return version >= kCramV1 && version < kCramV2; }

// Per-run warnings of the two places that copy past a reference's end.
bool gWarnedStretch = false;
bool gWarnedTail = false;

// State of one slice's decoding, set up by cram_decode_slice_records. Errors have two levels. A
// value that does not decode sets failed, and the walk goes on with a substitute so that later
// records are still produced. A missing codec, corrupt structure or lack of memory sets fatal, and
// the methods return false up to the record loop.
struct SliceDecoder {
  CramFd* fd;
  CramContainer* c;
  CramCompressionHeader* h;
  CramSlice* s;
  CramSamHeader* header;
  CramBlock* core;
  CramBlock* names;
  CramBlock* bases;
  CramBlock* quals;
  CramBlock* tags;
  // Set when the compression header says no reference is required; reference bases are then not
  // fetched.
  bool noRef;
  // Index of a trailing read group named UNKNOWN, reported as -1, or -2 when there is none.
  int32_t unknownRg;
  bool failed = false;  // a value failed: the slice fails at the end
  bool fatal = false;   // stop now
  // Rows hold BF, CF, RI, RL, AP and RG in that order; batched tells which rows were filled for
  // the current run of records.
  int32_t batch[6][kBatch];
  bool batched[6] = {};

  // One int value of a series; false stops the slice (no descriptor).
  bool getInt(int id, int32_t* v) {
    // When the value itself fails to decode, *v becomes 0 and true comes back, so a caller that
    // needs to know must look at failed.
    CramFullCodec* codec = cram_series_codec(h, id);
    if (codec == nullptr) {
      cram_fail(fd, kCramErrIo);
      fatal = true;
      return false;
    }
    int32_t one = 1;
    if (codec->decode(s, codec, core, v, &one) != 0) {
      failed = true;
      *v = 0;
    }
    return true;
  }
  // n bytes of a series into out (null skips them).
  bool getBytes(int id, uint8_t* out, int32_t n) {
    // Like getInt, returns false for a missing codec alone; a failed decode sets failed and leaves
    // out as the codec left it.
    CramFullCodec* codec = cram_series_codec(h, id);
    if (codec == nullptr) {
      cram_fail(fd, kCramErrIo);
      fatal = true;
      return false;
    }
    int32_t count = n;
    if (codec->decode(s, codec, core, out, &count) != 0) failed = true;
    return true;
  }
  // One array value of at most room bytes into out; *n the bytes delivered.
  bool getArray(int id, uint8_t* out, int32_t room, int32_t* n) {
    CramFullCodec* codec = cram_series_codec(h, id);
    if (codec == nullptr) {
      cram_fail(fd, kCramErrIo);
      fatal = true;
      return false;
    }
    int32_t count = room;
    // A codec of another kind would not write plain bytes to out, so it is refused before it is
    // called.
    if (codec->kind != kValueByteArray && codec->kind != kValueByte) {
      failed = true;
      *n = 0;
      return true;
    }
    // EXTERNAL byte arrays deliver exactly the count asked for.
    if (codec->codecId == kCodecExternal) count = 1;
    // The count comes from the data, so it is checked against room before callers advance
    // positions by it.
    if (codec->decode(s, codec, core, out, &count) != 0 || count < 0 || count > room) {
      failed = true;
      *n = 0;
      return true;
    }
    *n = count;
    return true;
  }

  int64_t refLength(int32_t refId) const {
    // An unknown reference has length 0, which makes each position count as past its end.
    if (fd->refs == nullptr || refId < 0 || refId >= fd->refs->count || fd->refs->entries[refId] == nullptr) return 0;
    return fd->refs->entries[refId]->length;
  }
  const char* refName(int32_t refId) const {
    if (fd->refs == nullptr || refId < 0 || refId >= fd->refs->count || fd->refs->entries[refId] == nullptr)
      return "*";
    return fd->refs->entries[refId]->name;
  }

  // Makes the slice's reference bases cover position upto when the reference
  // has it (fetching again from the same first position).
  void extendRef(int32_t refId, int64_t upto, int64_t more) {
    // Nothing to do without bases, when upto is already covered, or when the bases reach the
    // reference's end. Fetching from the same refFirst keeps offsets of the form pos - refFirst
    // valid.
    if (s->refBases == nullptr || upto <= s->refLast) return;
    const int64_t length = refLength(refId);
    if (s->refLast >= length) return;
    // Reads more bases than asked for, so that the next few features need no new fetch. With
    // refFirst 1001, upto 1250 and more 100, the new range is 1001..1350, cut at the reference's
    // length.
    const int64_t end = std::min<int64_t>(upto + more, length);
    // refFetched tells who holds the bases: 0 for none or the slice's own embedded block, 1 for a
    // fetch that must be released, 2 for a window of a kept sequence that is not released here.
    const bool keep = s->refFetched == 2;
    const char* fresh = cram_fetch_ref(fd, nullptr, refId, s->refFirst, end, keep ? 1 : 0);
    if (fresh == nullptr) return;  // the old bases stay; copies past them give 'N'
    // Released after the new fetch succeeded, so a failed one leaves the old bases usable.
    if (s->refFetched == 1) cram_release_ref(fd, nullptr, s->refBases);
    s->refBases = fresh;
    s->refLast = static_cast<int32_t>(end);
  }

  // The reference base at 1-based pos, or 'N' outside the bases held.
  char refAt(int64_t pos) const {
    if (s->refBases == nullptr || pos < s->refFirst || pos > s->refLast) return 'N';
    return s->refBases[pos - s->refFirst];
  }

  // Copies n reference bases from pos into out; 'N' where none are held.
  void copyRef(char* out, int64_t pos, int64_t n) const {
    // Cuts the wanted range to the bases held and pads both sides. With bases 100..200 held, pos
    // 198 and n 5, lo is 198 and hi is 200: three bases are copied and two N follow.
    int64_t lo = std::max<int64_t>(pos, s->refFirst);
    int64_t hi = std::min<int64_t>(pos + n - 1, s->refLast);
    if (s->refBases == nullptr || lo > hi) {
      memset(out, 'N', static_cast<size_t>(n));
      return;
    }
    if (lo > pos) memset(out, 'N', static_cast<size_t>(lo - pos));
    memcpy(out + (lo - pos), s->refBases + (lo - s->refFirst), static_cast<size_t>(hi - lo + 1));
    if (hi < pos + n - 1) memset(out + (hi - pos + 1), 'N', static_cast<size_t>(pos + n - 1 - hi));
  }

  bool setupReference();
  bool checkMd5();
  bool decodeRecord(int32_t i, int32_t* lastRef, int* refChanges);
  bool decodeTags(CramRecord* r);
  bool decodeSeq(CramRecord* r);
  void linkMates();
};

// Chooses the bases for a slice on one reference: the embedded block if the header names one,
// otherwise a fetch of the slice's range. True may also come back without bases, for slices that
// have no single reference or need none, so users test refBases.
bool SliceDecoder::setupReference() {
  const CramSliceHeader* sh = s->header;
  // -2 marks several references, for which decodeSeq fetches a window per record.
  if (sh->refId < 0) return true;
  if (sh->embeddedRefId >= 0) {
    CramBlock* b = s->blockById != nullptr && sh->embeddedRefId < 1024 ? s->blockById[sh->embeddedRefId]
                                                                        : cram_slice_block_by_id(s, sh->embeddedRefId);
    if (b == nullptr || cram_uncompress_block(b) != 0) {
      cram_fail(fd, kCramErrIo);
      return false;
    }
    // These bases belong to the slice's block, hence refFetched 0: they must not be passed to
    // cram_release_ref.
    s->refBases = reinterpret_cast<const char*>(b->data);
    s->refFirst = sh->refStart;
    // The shorter of the header's span and the block's bytes sets the end. refStart 1000, span 500
    // and 300 bytes give a last position of 1299.
    s->refLast = sh->refStart + std::min(sh->refSpan, b->uncompressedSize) - 1;
    s->refFetched = 0;
    return true;
  }
  if (noRef) return true;
  int64_t start = sh->refStart;
  if (start < 1) {
    fprintf(stderr, "Slice starts before base 1.\n");
    start = 1;
  }
  const int64_t length = refLength(sh->refId);
  // Cut at the reference's end, so a slice that claims more is still decoded; positions beyond the
  // bases held read as N.
  int64_t end = std::min<int64_t>(int64_t{sh->refStart} + sh->refSpan - 1, length);
  if (sh->refSpan <= 0) {
    // A slice that covers no bases (reads without sequence) needs none, but
    // its records still get MD and NM against the base it starts at.
    if (start > length) return true;
    // A single base. Failure is tolerated here, and the records then decode without a reference.
    s->refBases = cram_fetch_ref(fd, nullptr, sh->refId, start, start, 0);
    s->refFirst = s->refLast = static_cast<int32_t>(start);
    s->refFetched = s->refBases != nullptr ? 1 : 0;
    return true;
  }
  const char* bases = nullptr;
  if (end >= start) bases = cram_fetch_ref(fd, nullptr, sh->refId, start, end, 0);
  if (bases == nullptr) {
    if (end < start && length > 0 && start <= length) end = start;
    fprintf(stderr, "Unable to fetch reference #%d %d..%d\n", sh->refId, sh->refStart,
            sh->refStart + sh->refSpan - 1);
    // Reads could not be rebuilt from their differences without these bases, so the slice fails
    // instead of yielding N throughout.
    cram_fail_because(fd, kCramErrIo, unfetchedReference(fd));
    return false;
  }
  s->refBases = bases;
  s->refFirst = static_cast<int32_t>(start);
  s->refLast = static_cast<int32_t>(end);
  s->refFetched = 1;
  return true;
}

// Hashes the bases over the slice's range and compares the digest with the one in the slice
// header. It must run after setupReference, whose refFirst and refLast bound the bytes that are
// hashed.
bool SliceDecoder::checkMd5() {
  const CramSliceHeader* sh = s->header;
  if (isV1(fd->version) || sh->refId < 0 || fd->ignoreMd5) return true;
  static const uint8_t kZero[16] = {};
  if (memcmp(sh->md5, kZero, 16) == 0) return true;
  // Only bases the slice was decoded against are checked.
  if (s->refBases == nullptr) return true;
  int64_t start = sh->refStart, span = sh->refSpan;
  // Follows the cut made in setupReference: a refStart of 0 with span 100 becomes start 1 with
  // span 99, which are the bases held.
  if (start < s->refFirst) {
    fprintf(stderr, "Slice starts before base 1.\n");
    span -= s->refFirst - start;
    start = s->refFirst;
  }
  if (start + span - 1 > s->refLast) {
    fprintf(stderr, "Slice ends beyond reference end.\n");
    span = s->refLast - start + 1;
  }
  if (span < 0) span = 0;
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // A digest that could not be computed leaves ok false and counts as a mismatch.
  bool ok = ctx != nullptr && EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) == 1 &&
            EVP_DigestUpdate(ctx, s->refBases + (start - s->refFirst), static_cast<size_t>(span)) == 1 &&
            EVP_DigestFinal_ex(ctx, digest, &size) == 1 && size == 16;
  EVP_MD_CTX_free(ctx);
  if (ok && memcmp(digest, sh->md5, 16) == 0) return true;
  char stored[33], computed[33];
  fprintf(stderr, "ERROR: md5sum reference mismatch for ref %d pos %d..%d\n", sh->refId, static_cast<int>(start),
          static_cast<int>(start + span - 1));
  fprintf(stderr, "CRAM: %s\n", cram_md5_hex(sh->md5, stored));
  fprintf(stderr, "Ref : %s\n", ok ? cram_md5_hex(digest, computed) : "");
  cram_fail_because(fd, kCramErrIo, "the reference does not match the slice's MD5");
  return false;
}

// Appends the record's tags to the slice's tag block as key, type and value, and sets tagOffset,
// tagCount and tagSize. Which tags come is read from a dictionary line number, or in version 1
// from a count and one key per tag. decodeSeq may add MD and NM directly behind them, so nothing
// else may be appended in between.
bool SliceDecoder::decodeTags(CramRecord* r) {
  r->tagOffset = static_cast<int32_t>(tags->byte);
  r->tagCount = 0;
  r->tagSize = 0;
  auto addTag = [&](int32_t key) -> bool {
    CramEncodingMapEntry* e = cram_tag_entry(h, key);
    if (e == nullptr || e->codec == nullptr) return false;
    const uint8_t k[3] = {static_cast<uint8_t>(key >> 16), static_cast<uint8_t>(key >> 8), static_cast<uint8_t>(key)};
    // The key goes in before the value, because the codec appends the value to the same block.
    if (cram_block_append(tags, k, 3) != 0) {
      cram_fail(fd, kCramErrMemory);
      fatal = true;
      return false;
    }
    auto* codec = static_cast<CramFullCodec*>(e->codec);
    int32_t n = 1;
    // Taken after the key was appended, so the value's size is the growth from here and the key's
    // 3 bytes are added separately.
    const int64_t before = tags->byte;
    if (codec->decode(s, codec, core, tags, &n) != 0) {
      failed = true;
      return false;
    }
    if (k[0] == 'c' && k[1] == 'F') {
      // Another writer's private CRAM-flags tag: not part of the record.
      tags->byte = before - 3;
      return true;
    }
    r->tagSize += 3 + static_cast<int32_t>(tags->byte - before);
    ++r->tagCount;
    return true;
  };
  if (!isV1(fd->version)) {
    int32_t line = 0;
    if (!getInt(kTL, &line)) return false;
    if (line < 0 || line >= h->tagLineCount) {
      failed = true;
      return true;
    }
    const char* keys = h->tagLines[line];
    // Three bytes per key: the line NMCMDZ holds two tags.
    const size_t n = strlen(keys) / 3;
    for (size_t t = 0; t < n; ++t) {
      const auto* k = reinterpret_cast<const uint8_t*>(keys + 3 * t);
      // Without its codec a tag's value cannot be stepped over, so the rest of this record's tags
      // are given up.
      if (!addTag(k[0] << 16 | k[1] << 8 | k[2])) {
        failed = true;
        break;
      }
    }
    return !fatal;
  }
  // A single count byte, so version 1 records hold at most 255 tags.
  uint8_t count = 0;
  if (!getBytes(kTC, &count, 1)) return false;
  for (int t = 0; t < count; ++t) {
    int32_t key = 0;
    if (!getInt(kTN, &key)) return false;
    if (!addTag(key & 0xffffff)) {
      failed = true;
      break;
    }
  }
  return !fatal;
}

// Appends op (BAM code) with length to the slice's CIGAR array.
bool pushCigar(CramFd* fd, CramSlice* s, uint32_t op, int64_t length) {
  // Grows by doubling from 1024 entries. The array may move, which is why records keep cigarOffset
  // instead of a pointer.
  if (s->cigarUsed + 1 > s->cigarCapacity) {
    int64_t capacity = s->cigarCapacity > 0 ? s->cigarCapacity * 2 : 1024;
    auto* more = static_cast<uint32_t*>(realloc(s->cigar, static_cast<size_t>(capacity) * 4));
    if (more == nullptr) {
      cram_fail(fd, kCramErrMemory);
      return false;
    }
    s->cigar = more;
    s->cigarCapacity = capacity;
  }
  // BAM packing: the length in the upper 28 bits, the operation in the lower 4. 5S, with code 4,
  // is 5 * 16 + 4 = 84.
  s->cigar[s->cigarUsed++] = static_cast<uint32_t>(length) << 4 | op;
  return true;
}

// Rebuilds a mapped read. Features name the places where it differs from the reference;
// matchStretch fills the gaps between them with reference bases, and grow gathers the CIGAR as
// both positions advance. MD text is written along the way, NM is counted, and mapping quality and
// stored qualities are read last. The series must be read in this order, since values of different
// series may share the core bit stream.
bool SliceDecoder::decodeSeq(CramRecord* r) {
  const int32_t len = r->length;
  bool ownRef = false;
  if (s->refBases == nullptr && !noRef && r->refId >= 0 && s->header->refId == -2) {
    // Several references: a window of the kept whole sequence per record.
    const int64_t length = refLength(r->refId);
    const int64_t first = std::max(1, r->start);
    // Twice the read's length leaves room for deletions: start 1000 and length 100 ask for
    // 1000..1200. extendRef fetches more when a record needs it.
    const int64_t end = std::min<int64_t>(first + 2 * int64_t{len}, length);
    if (end >= first) {
      const char* bases = cram_fetch_ref(fd, nullptr, r->refId, first, end, 1);
      if (bases != nullptr) {
        s->refBases = bases;
        s->refFirst = static_cast<int32_t>(first);
        s->refLast = static_cast<int32_t>(end);
        s->refFetched = 2;
        ownRef = true;
      }
    }
    // A record without bases can do without the reference, so only a read of some length fails
    // here.
    if (!ownRef && len > 0) {
      fprintf(stderr, "Unable to fetch reference #%d %lld..%lld\n", r->refId, static_cast<long long>(first),
              static_cast<long long>(end));
      cram_fail_because(fd, kCramErrIo, unfetchedReference(fd));
      fatal = true;
      return false;
    }
  }
  // Raw pointers into the working blocks, valid because decodeRecord has already made room and
  // nothing below grows these two. The tag block does grow while MD is written, so it is reached
  // through offsets.
  char* seq = reinterpret_cast<char*>(bases->data) + r->seqOffset;
  uint8_t* qual = quals->data + r->qualOffset;
  const bool haveRef = s->refBases != nullptr && r->refId >= 0;
  bool wantMd = fd->decodeMd && !(r->cramFlags & kCramFlagNoSeq) && haveRef;
  bool wantNm = wantMd;
  if (wantMd && r->tagCount > 0) {
    // Tags the record stores are not generated again.
    const uint8_t* t = tags->data + r->tagOffset;
    const uint8_t* end = t + r->tagSize;
    // Steps from tag to tag by value size. A value whose size cannot be told ends the search, and
    // tags behind it are not seen.
    while (t + 3 <= end) {
      if (t[0] == 'M' && t[1] == 'D') wantMd = false;
      if (t[0] == 'N' && t[1] == 'M') wantNm = false;
      const int64_t n = bamTagValueSize(t + 2, end);
      if (n < 0) break;
      t += 3 + n;
    }
  }
  // Unstored qualities are absent, unless features store some: then the
  // others are 30.
  bool qualsSet = (r->cramFlags & kCramFlagQualsStored) != 0;
  if (!qualsSet && len > 0) memset(qual, 0xff, static_cast<size_t>(len));
  auto touchQuals = [&]() {
    if (!qualsSet && len > 0) memset(qual, 30, static_cast<size_t>(len));
    qualsSet = true;
  };
  int64_t mdStart = 0;
  if (wantMd) {
    // MD is written straight into the tag block as it is found, so NM has to wait until MD is
    // finished.
    if (cram_block_append(tags, "MDZ", 3) != 0) return cram_fail(fd, kCramErrMemory), fatal = true, false;
    mdStart = tags->byte;
  }
  int32_t mdDistance = 0;
  int64_t nm = 0;
  auto mdPut = [&](const void* bytes, int64_t n) {
    if (wantMd && cram_block_append(tags, bytes, n) != 0) {
      cram_fail(fd, kCramErrMemory);
      fatal = true;
    }
  };
  // Writes the count of matches since the last difference, even when it is 0, which MD needs
  // between neighbouring differences. Five matches, a mismatch against reference A and four
  // matches give 5A4.
  auto mdNumber = [&]() {
    char buf[12];
    char* e = cram_append_decimal(buf, static_cast<uint32_t>(mdDistance));
    mdPut(buf, e - buf);
    mdDistance = 0;
  };
  // A mismatch at reference position pos against read base b.
  auto mdCompare = [&](int64_t pos, char b) {
    if (pos > refLength(r->refId)) return;
    const char rb = refAt(pos);
    // Clearing bit 0x20 folds lower case to upper, so a soft-masked reference base still matches.
    // N against N counts as a mismatch.
    if ((rb & ~0x20) == (b & ~0x20) && (rb & ~0x20) != 'N') {
      ++mdDistance;
    } else {
      mdNumber();
      mdPut(&rb, 1);
      ++nm;
    }
  };

  int32_t features = 0;
  if (!getInt(kFN, &features)) return false;
  // A negative count is recorded as a failure and the read is rebuilt as if it had no features.
  if (features < 0) {
    failed = true;
    features = 0;
  }
  r->cigarOffset = static_cast<int32_t>(s->cigarUsed);
  const int64_t cigarBefore = s->cigarUsed;
  uint32_t pendingOp = kCigarM;
  int64_t pendingLen = 0;
  int64_t seqPos = 1;                 // next read position, 1-based
  // One before the start, as no reference base has been consumed yet. A read at 100 with 50
  // matched bases goes from 99 to 149, which becomes its inclusive end.
  int64_t refPos = int64_t{r->start} - 1;  // last reference position consumed
  int32_t prevPos = 0;
  // Joins neighbouring operations of the same kind and pushes the pending one when the kind
  // changes. Ten matched bases, a substitution and five more come out as 16M.
  auto grow = [&](uint32_t op, int64_t n) -> bool {
    if (pendingOp != op && pendingLen > 0) {
      if (!pushCigar(fd, s, pendingOp, pendingLen)) return fatal = true, false;
      pendingLen = 0;
    }
    pendingOp = op;
    pendingLen += n;
    return true;
  };
  // Positions seqPos..to-1 match the reference.
  auto matchStretch = [&](int64_t to, bool* warned) -> bool {
    const int64_t n = to - seqPos;
    if (n <= 0) return true;
    if (haveRef) {
      const int64_t length = refLength(r->refId);
      // Past the reference's end the copy still goes ahead and yields N there; the warning is
      // printed once per run for each of the two callers.
      if (refPos + n > length) {
        if (!*warned) {
          fprintf(stderr, "Ref pos outside of ref sequence boundary\n");
          *warned = true;
        }
      } else {
        extendRef(r->refId, refPos + n, len);
      }
      // Without a reference this step is skipped, and the bases keep the '=' that decodeRecord
      // filled in.
      copyRef(seq + seqPos - 1, refPos + 1, n);
      if (wantMd) {
        // Bases past the reference's end count nothing; an N of the
        // reference never matches.
        const int64_t inside = std::max<int64_t>(0, std::min(n, length - refPos));
        const char* copied = seq + seqPos - 1;
        const auto span = static_cast<size_t>(inside);
        // Quick path: with no N in the stretch all of its bases match and the distance grows in
        // one step. Otherwise each N ends the running count and is written out as a mismatch.
        if (memchr(copied, 'N', span) == nullptr && memchr(copied, 'n', span) == nullptr) {
          mdDistance += static_cast<int32_t>(inside);
        } else {
          for (int64_t k = 0; k < inside; ++k) {
            if ((copied[k] & ~0x20) != 'N') {
              ++mdDistance;
              continue;
            }
            mdNumber();
            mdPut(&copied[k], 1);
            ++nm;
          }
        }
      }
    }
    if (!grow(kCigarM, n)) return false;
    refPos += n;
    seqPos = to;
    return true;
  };

  for (int32_t f = 0; f < features && !fatal; ++f) {
    uint8_t code = 0;
    int32_t delta = 0;
    // The code comes before the position, for each feature.
    if (!getBytes(kFC, &code, 1) || !getInt(kFP, &delta)) return false;
    // Positions are stored as differences from the previous feature: deltas 5 and 3 mean read
    // positions 5 and 8.
    const int64_t p = int64_t{prevPos} + delta;
    prevPos = static_cast<int32_t>(p);
    if (p < seqPos || p > int64_t{len} + 1) {
      // Features go forward and stay inside the read.
      if (p > int64_t{len} + 1 || p < 1) {
        cram_fail(fd, kCramErrIo);
        fatal = true;
        return false;
      }
    }
    // The bases between the last feature and this one equal the reference and are filled in before
    // the feature is applied.
    if (p > seqPos && !matchStretch(p, &gWarnedStretch)) return false;
    switch (code) {
      case 'B': {
        uint8_t b = 0, q = 0;
        // Base first, then quality; both are read even if the position turns out to be behind the
        // read, which the check after the switch then refuses.
        if (!getBytes(kBA, &b, 1) || !getBytes(kQS, &q, 1)) return false;
        if (p <= len) {
          touchQuals();
          seq[p - 1] = static_cast<char>(b);
          qual[p - 1] = q;
        }
        if (wantMd) mdCompare(refPos + 1, static_cast<char>(b));
        if (!grow(kCigarM, 1)) return false;
        ++refPos;
        seqPos = p + 1;
        break;
      }
      case 'X': {
        uint8_t sub = 0;
        if (!getBytes(kBS, &sub, 1)) return false;
        const int64_t rp = refPos + 1;
        // The code stands for a base relative to the reference base, so that base has to be held
        // before it is looked up.
        if (haveRef) extendRef(r->refId, rp, len);
        const bool inRef = haveRef && rp <= refLength(r->refId) && rp >= s->refFirst && rp <= s->refLast;
        const char rb = inRef ? s->refBases[rp - s->refFirst] : 'N';
        uint8_t row = fd->baseCodeL2[static_cast<uint8_t>(rb)];
        // Reference letters without a row of their own use the last row, the one for N.
        if (row > 4) row = 4;
        // With the default table, row 0 and code 2 give T.
        if (p <= len) seq[p - 1] = h->substitution[row][sub & 3];
        if (wantMd) {
          // A substitution differs by definition, so the reference base goes into MD without a
          // comparison.
          mdNumber();
          mdPut(&rb, 1);
        }
        ++nm;
        if (!grow(kCigarM, 1)) return false;
        ++refPos;
        seqPos = p + 1;
        break;
      }
      case 'I': {
        int32_t n = 0;
        // Inserted bases are decoded straight into the read, with the rest of the read as the
        // limit. They use up no reference, so refPos stays.
        if (!getArray(kIN, len > 0 ? reinterpret_cast<uint8_t*>(seq + p - 1) : nullptr,
                      static_cast<int32_t>(len - p + 1), &n))
          return false;
        if (!grow(kCigarI, n)) return false;
        nm += n;
        seqPos = p + n;
        break;
      }
      case 'i': {
        uint8_t b = 0;
        if (!getBytes(kBA, &b, 1)) return false;
        if (p <= len) seq[p - 1] = static_cast<char>(b);
        if (!grow(kCigarI, 1)) return false;
        ++nm;
        seqPos = p + 1;
        break;
      }
      case 'D': {
        int32_t n = 0;
        if (!getInt(kDL, &n)) return false;
        if (n < 0) {
          failed = true;
          n = 0;
        }
        if (wantMd) {
          if (haveRef) extendRef(r->refId, refPos + n, len);
          // Ten matches followed by a deletion of AC read 10^AC. A mismatch right after it is
          // written as 0T, and the 0 keeps T from being taken for a deleted base.
          mdNumber();
          mdPut("^", 1);
          for (int64_t k = 1; k <= n && !fatal; ++k) {
            const char rb = refAt(refPos + k);
            mdPut(&rb, 1);
          }
        }
        nm += n;
        if (!grow(kCigarD, n)) return false;
        refPos += n;
        break;
      }
      // A skip advances the reference like a deletion but adds nothing to NM or MD.
      case 'N': {
        int32_t n = 0;
        if (!getInt(kRS, &n)) return false;
        if (n < 0) failed = true, n = 0;
        if (!grow(kCigarN, n)) return false;
        refPos += n;
        break;
      }
      case 'S': {
        int32_t n = 1;
        // Version 1 has its soft-clipped bases in the insertion series.
        const int id = isV1(fd->version) ? kIN : kSC;
        if (cram_series_codec(h, id) != nullptr) {
          if (!getArray(id, len > 0 ? reinterpret_cast<uint8_t*>(seq + p - 1) : nullptr,
                        static_cast<int32_t>(len - p + 1), &n))
            return false;
        } else if (p <= len) {
          // Without a codec the clip counts as one unknown base, hence the starting value of 1 for
          // n.
          seq[p - 1] = 'N';
        }
        // Clips are pushed at once instead of through grow, so two adjacent clips stay separate
        // operations. The pending length of 0 keeps the next grow from pushing one more.
        if (pendingLen > 0 && !pushCigar(fd, s, pendingOp, pendingLen)) return fatal = true, false;
        if (!pushCigar(fd, s, kCigarS, n)) return fatal = true, false;
        pendingOp = kCigarS;
        pendingLen = 0;
        seqPos = p + n;
        break;
      }
      case 'H': {
        int32_t n = 0;
        if (!getInt(kHC, &n)) return false;
        if (n < 0) failed = true, n = 0;
        // Hard clips and padding use up neither read nor reference, so both positions stay.
        if (!grow(kCigarH, n)) return false;
        break;
      }
      case 'P': {
        int32_t n = 0;
        if (!getInt(kPD, &n)) return false;
        if (n < 0) failed = true, n = 0;
        if (!grow(kCigarP, n)) return false;
        break;
      }
      case 'Q': {
        uint8_t q = 0;
        if (!getBytes(kQS, &q, 1)) return false;
        if (p <= len) {
          touchQuals();
          // Sets a quality alone. seqPos is not moved, so the base at p is still filled by a later
          // feature or stretch.
          qual[p - 1] = q;
        }
        break;
      }
      case 'b': {
        int32_t n = 0;
        if (!getArray(kBB, reinterpret_cast<uint8_t*>(seq + p - 1), static_cast<int32_t>(len - p + 1), &n))
          return false;
        if (wantMd)
          for (int32_t k = 0; k < n; ++k) mdCompare(refPos + 1 + k, seq[p - 1 + k]);
        if (!grow(kCigarM, n)) return false;
        refPos += n;
        seqPos = p + n;
        break;
      }
      case 'q': {
        int32_t n = 0;
        // Qualities only: the bases, CIGAR and positions are left alone.
        if (p <= len) touchQuals();
        if (!getArray(kQQ, p <= len ? qual + p - 1 : nullptr, static_cast<int32_t>(len - p + 1), &n)) return false;
        break;
      }
      default:
        // The series an unknown code would use cannot be told, so the values after it would be
        // read out of step.
        cram_fail(fd, kCramErrIo);
        fatal = true;
        return false;
    }
    // A feature may begin inside the read and still run over its end; this catches it before the
    // next stretch or the tail uses seqPos.
    if (seqPos > int64_t{len} + 1) {
      cram_fail(fd, kCramErrIo);
      fatal = true;
      return false;
    }
  }
  if (fatal) return false;
  // The tail after the last feature matches the reference. With length 100 and seqPos 61, 40 bases
  // are copied; a read without features is copied whole here.
  if (seqPos <= len && !matchStretch(int64_t{len} + 1, &gWarnedTail)) return false;
  // MD ends with a number, even if it is 0.
  if (wantMd) mdNumber();
  if (pendingLen > 0 && !pushCigar(fd, s, pendingOp, pendingLen)) return fatal = true, false;
  r->cigarCount = static_cast<int32_t>(s->cigarUsed - cigarBefore);
  r->end = static_cast<int32_t>(refPos);
  if (haveRef && r->start < s->refFirst) {
    fprintf(stderr, "Failed to decode read %.*s at %s:%d\n", r->nameLength,
            r->nameLength > 0 ? reinterpret_cast<const char*>(names->data) + r->nameOffset : "",
            refName(r->refId), r->start);
    failed = true;
  }
  // Mapping quality is stored behind the features, so it can be read only once they are all
  // consumed.
  if (!getInt(kMQ, &r->mapq)) return false;
  // Fills the whole quality array and so replaces any single qualities that features set above.
  if ((r->cramFlags & kCramFlagQualsStored) && len > 0 && !getBytes(kQS, qual, len)) return false;
  // The stored length was needed to walk the features and step over the qualities; from here on
  // the record counts as having no bases.
  if (r->cramFlags & kCramFlagNoSeq) r->length = 0;
  if (wantMd) {
    if (cram_block_append(tags, "", 1) != 0) return cram_fail(fd, kCramErrMemory), fatal = true, false;
    // The value with its terminator, counted from mdStart, and 3 for the tag's name and type. 5A4
    // takes 4 + 3 = 7 bytes.
    r->tagSize += static_cast<int32_t>(tags->byte - mdStart) + 3;
    ++r->tagCount;
  }
  if (wantNm) {
    uint8_t t[7] = {'N', 'M', 'I'};
    const auto v = static_cast<uint32_t>(nm);
    // Four bytes, lowest first, as BAM stores integers: 258 becomes 02 01 00 00.
    for (int k = 0; k < 4; ++k) t[3 + k] = static_cast<uint8_t>(v >> (8 * k));
    if (cram_block_append(tags, t, 7) != 0) return cram_fail(fd, kCramErrMemory), fatal = true, false;
    r->tagSize += 7;
    ++r->tagCount;
  }
  // Drops this record's window so that the next one, perhaps on another reference, fetches its
  // own.
  if (ownRef) {
    s->refBases = nullptr;
    s->refFetched = 0;
  }
  return true;
}

// Reads one record's series in their fixed order, then its tags, then its bases. Records must be
// decoded from 0 upwards: positions are relative to the previous record, the series are sequential
// streams, and batches are refilled at multiples of kBatch. Each path that returns false has set
// fatal.
bool SliceDecoder::decodeRecord(int32_t i, int32_t* lastRef, int* refChanges) {
  CramRecord* r = &s->records[i];
  memset(r, 0, sizeof *r);
  const int32_t left = s->header->records - i;
  if (i % kBatch == 0) {
    // Integer series stored externally are read 256 values at a time.
    static const int kIds[6] = {kBF, kCF, kRI, kRL, kAP, kRG};
    for (int k = 0; k < 6; ++k) {
      batched[k] = false;
      if (k == 1 && isV1(fd->version)) continue;
      if (k == 2 && (isV1(fd->version) || s->header->refId != -2)) continue;
      CramFullCodec* codec = cram_series_codec(h, kIds[k]);
      // Values in the core block are mixed bit by bit with those of other series and cannot be
      // read ahead, so such series go through getInt one at a time.
      if (codec == nullptr || codec->codecId != kCodecExternal || codec->kind != kValueInt) continue;
      // The last refill is shorter: 600 records are read as 256, 256 and 88.
      int32_t n = std::min(kBatch, left);
      if (codec->decode(s, codec, core, batch[k], &n) != 0) {
        cram_fail(fd, kCramErrIo);
        fatal = true;
        return false;
      }
      batched[k] = true;
    }
  }
  const int j = i % kBatch;
  auto series = [&](int k, int id, int32_t* v) { return batched[k] ? (*v = batch[k][j], true) : getInt(id, v); };
  int32_t bf = 0;
  if (!series(0, kBF, &bf)) return false;
  // The value indexes flagDecode, so it is held to 12 bits before the lookup.
  if (bf < 0 || bf >= 4096) {
    cram_fail(fd, kCramErrIo);
    fatal = true;
    return false;
  }
  r->bamFlags = fd->flagDecode[bf];
  if (!series(1, kCF, &r->cramFlags)) return false;
  r->refId = s->header->refId;
  if (s->header->refId == -2 && !isV1(fd->version) && !series(2, kRI, &r->refId)) return false;
  if (!series(3, kRL, &r->length)) return false;
  if (r->length < 0 || r->length > kMaxReadLength) {
    cram_fail(fd, kCramErrIo);
    fatal = true;
    return false;
  }
  int32_t ap = 0;
  if (!series(4, kAP, &ap)) return false;
  // lastPosition begins at the slice's refStart. With refStart 1000, the deltas 0, 5 and 12 give
  // 1000, 1005 and 1017.
  r->start = h->positionDeltas ? static_cast<int32_t>(int64_t{s->lastPosition} + ap) : ap;
  s->lastPosition = r->start;
  if (!series(5, kRG, &r->readGroup)) return false;
  if (r->readGroup == unknownRg) r->readGroup = -1;
  auto readName = [&]() -> bool {
    CramFullCodec* codec = cram_series_codec(h, kRN);
    if (codec == nullptr) {
      cram_fail(fd, kCramErrIo);
      fatal = true;
      return false;
    }
    r->nameOffset = static_cast<int32_t>(names->byte);
    int32_t n = 1;
    if (codec->decode(s, codec, core, names, &n) != 0) failed = true;
    r->nameLength = static_cast<int32_t>(names->byte - r->nameOffset);
    if (r->nameLength > 254) failed = true;
    return true;
  };
  // Names come here if they are stored for all records; otherwise just detached records have one,
  // read after the mate flags.
  if (h->readNamesIncluded && !readName()) return false;
  r->mateLine = -1;
  r->mateRefId = -1;
  r->matePos = 0;
  if (r->cramFlags & kCramFlagDetached) {
    if (!getInt(kMF, &r->mateFlags)) return false;
    if (!h->readNamesIncluded && !readName()) return false;
    if (!getInt(kNS, &r->mateRefId) || !getInt(kNP, &r->matePos) || !getInt(kTS, &r->templateLength)) return false;
  } else if (r->cramFlags & kCramFlagMateDownstream) {
    int32_t nf = 0;
    if (!getInt(kNF, &nf)) return false;
    // The stored number counts the records in between: record 3 with 0 has its mate at 4, and with
    // 2 at 6. The clamp keeps a corrupt value in 32 bits, and linkMates checks the range.
    r->mateLine = static_cast<int32_t>(std::clamp<int64_t>(int64_t{nf} + i + 1, INT32_MIN, INT32_MAX));
    r->templateLength = kUnsetTemplateLength;
  } else {
    r->mateFlags = 0;
    r->templateLength = kUnsetTemplateLength;
  }
  if (!decodeTags(r)) return false;
  // Offsets are kept instead of pointers, because the blocks may move when a later record makes
  // them grow.
  r->seqOffset = static_cast<int32_t>(bases->byte);
  r->qualOffset = static_cast<int32_t>(quals->byte);
  if (cram_block_grow(bases, r->length) != 0 || cram_block_grow(quals, r->length) != 0) {
    cram_fail(fd, kCramErrMemory);
    fatal = true;
    return false;
  }
  // Later records store their offsets in 32 bits, so the blocks' used size must stay within that.
  if (bases->byte + r->length > INT32_MAX) {
    cram_fail(fd, kCramErrIo);
    fatal = true;
    return false;
  }
  bases->byte += r->length;
  quals->byte += r->length;
  if (s->refBases == nullptr && r->length > 0)
    memset(bases->data + r->seqOffset, '=', static_cast<size_t>(r->length));
  // Unmapped reads have no features: the bases are stored in full, the CIGAR is empty, and missing
  // qualities are 0xff.
  if (r->bamFlags & 4) {
    r->cigarOffset = static_cast<int32_t>(s->cigarUsed);
    r->cigarCount = 0;
    r->end = r->start;
    r->mapq = 0;
    if (r->length > 0 && !getBytes(kBA, bases->data + r->seqOffset, r->length)) return false;
    uint8_t* q = quals->data + r->qualOffset;
    if (r->cramFlags & kCramFlagQualsStored) {
      if (r->length > 0 && !getBytes(kQS, q, r->length)) return false;
    } else if (r->length > 0) {
      memset(q, 0xff, static_cast<size_t>(r->length));
    }
  } else if (!decodeSeq(r)) {
    return false;
  }
  if (r->refId != *lastRef) {
    // lastRef begins as the header's reference. In a slice marked -2 the first record with a real
    // reference makes one change, so a final count of 1 means that all records share it.
    ++*refChanges;
    *lastRef = r->refId;
  }
  return true;
}

// Runs after all records are decoded, as it needs the starts, ends and flags of mates further
// down. It closes each chain of downstream mates into a ring and fills in mate position, mate
// flags and template length.
void SliceDecoder::linkMates() {
  const int32_t n = s->header->records;
  CramRecord* recs = s->records;
  // The first record of each mate chain; the last record of a chain links
  // back to it.
  std::vector<int32_t> head(static_cast<size_t>(n), -1);
  for (int32_t i = 0; i < n; ++i) {
    CramRecord* r = &recs[i];
    if (head[i] < 0) head[i] = i;
    // No mate inside the slice: the mate flags stored with the record are turned into BAM flags.
    if (r->mateLine == -1) {
      if (r->mateFlags & 1) r->bamFlags |= 0x20 | 0x1;
      if (r->mateFlags & 2) r->bamFlags |= 0x8;
      if (!(r->bamFlags & 0x1)) r->mateRefId = -1;
    } else if (r->mateLine >= 0 && r->mateLine < n && r->mateLine != i) {
      const int32_t mi = r->mateLine;
      CramRecord* m = &recs[mi];
      // Hands the first record's index down the chain. For 2, 5 and 9 linked in turn, head of 5
      // and of 9 is 2, and 9 is then linked back to 2.
      if (mi > i && head[mi] < 0) head[mi] = head[i];
      if (m->mateLine == -1 && mi > i) m->mateLine = head[i];
      // The first record of a chain to get here sets the length for all its members, so later ones
      // skip the walk.
      if (r->templateLength == kUnsetTemplateLength) {
        // The template spans the whole chain: leftmost start to rightmost
        // end. Reads at the leftmost start take the positive length; when
        // several start there, only first-of-pair reads do.
        int64_t left = INT64_MAX, right = INT64_MIN;
        int leftCount = 0;
        bool sameRef = true;
        // The step limit ends the walk if damaged links form a loop that does not pass through i.
        for (int32_t steps = 0, k = i; steps <= n; ++steps) {
          const CramRecord* x = &recs[k];
          if (x->refId != r->refId) sameRef = false;
          if (x->start < left) {
            left = x->start;
            leftCount = 1;
          } else if (x->start == left) {
            ++leftCount;
          }
          right = std::max<int64_t>(right, x->end);
          k = x->mateLine;
          if (k < 0 || k >= n || k == i) break;
        }
        // Reads at 100..149 and 300..349 span 349 - 100 + 1 = 250, so the left one gets 250 and
        // the right one -250. A chain over several references gets 0.
        const auto t = static_cast<int32_t>(sameRef ? right - left + 1 : 0);
        for (int32_t steps = 0, k = i; steps <= n; ++steps) {
          CramRecord* x = &recs[k];
          const bool positive = x->start == left && (leftCount == 1 || (x->bamFlags & 0x40));
          x->templateLength = positive ? t : -t;
          k = x->mateLine;
          if (k < 0 || k >= n || k == i) break;
        }
      }
      r->matePos = m->start;
      r->mateRefId = m->refId;
      r->bamFlags |= 0x1;
      if (m->bamFlags & 4) {
        r->bamFlags |= 0x8;
        // A template with an unmapped end has no length, so the value set above is cleared.
        r->templateLength = 0;
      }
      if (r->bamFlags & 4) r->templateLength = 0;
      if (m->bamFlags & 0x10) r->bamFlags |= 0x20;
    } else {
      fprintf(stderr, "Mate line out of bounds: %d vs [0, %d]\n", r->mateLine, n - 1);
      r->mateLine = -1;
    }
  }
  // Clears the marker on records without a chain, so that it does not leave the decoder as a
  // length.
  for (int32_t i = 0; i < n; ++i)
    if (recs[i].templateLength == kUnsetTemplateLength) recs[i].templateLength = 0;
}

// Working block of a slot, emptied; created when the slice has none.
CramBlock* workBlock(CramSlice* s, int slot, int32_t contentId) {
  if (s->slots[slot] == nullptr) s->slots[slot] = cram_block_new(kCramExternal, contentId);
  // An existing block is rewound rather than replaced, so a slice decoded again writes over its
  // old contents.
  if (s->slots[slot] != nullptr) s->slots[slot]->byte = 0;
  return s->slots[slot];
}

}  // namespace

// Decompresses the blocks, resets the slice's working state, obtains and checks the reference,
// decodes the records in order and links the mates. The decoded data stays in the slice's records,
// CIGAR array and slots; the reference is given back before returning.
int cram_decode_slice_records(CramFd* fd, CramContainer* c, CramSlice* s, CramSamHeader* header) {
  CramCompressionHeader* h = c->compHeader;
  if (h == nullptr || s->header == nullptr) return cram_fail(fd, kCramErrIo);
  if (cram_slice_prepare_blocks(fd, h, s) != 0) return -1;
  // Block 0 must be the core block, because the bit-coded series are read from it.
  if (s->header->blockCount < 1 || s->blocks[0]->contentType != kCramCore) return cram_fail(fd, kCramErrIo);
  const int32_t records = s->header->records;
  int64_t bytes = 0;
  for (int32_t i = 0; i < s->header->blockCount; ++i) bytes += s->blocks[i]->uncompressedSize;
  // No record takes less than an eighth of a byte in practice; a count far
  // beyond the slice's bytes is corrupt data, not an allocation to make.
  if (records < 0 || records > 64 * (bytes + 1024)) return cram_fail(fd, kCramErrIo);
  auto dec = std::make_unique<SliceDecoder>();
  SliceDecoder& d = *dec;
  d.fd = fd;
  d.c = c;
  d.h = h;
  d.s = s;
  d.header = header;
  d.core = s->blocks[0];
  // Rewinds the bit reader to the top bit of the first byte; the external blocks are rewound
  // below, so that decoding starts afresh.
  d.core->byte = 0;
  d.core->bit = 7;
  for (int32_t i = 1; i < s->header->blockCount; ++i) s->blocks[i]->byte = 0;
  d.noRef = !h->referenceRequired;
  // -2 cannot be mistaken for -1, which already means no read group.
  d.unknownRg = -2;
  if (header != nullptr && header->rgCount > 0 && strcmp(header->rg[header->rgCount - 1].name, "UNKNOWN") == 0)
    d.unknownRg = header->rgCount - 1;
  free(s->records);
  // Allocates at least one record, so that null means lack of memory and not an empty slice.
  s->records = static_cast<CramRecord*>(calloc(records > 0 ? static_cast<size_t>(records) : 1, sizeof(CramRecord)));
  s->recordCapacity = records;
  if (s->records == nullptr) return cram_fail(fd, kCramErrMemory);
  s->cigarUsed = 0;
  d.names = workBlock(s, kSlotNames, 11);
  d.quals = workBlock(s, kSlotQuals, 12);
  d.tags = workBlock(s, kSlotTags, 1);
  d.bases = workBlock(s, kSlotBases, 30);
  if (d.names == nullptr || d.quals == nullptr || d.tags == nullptr || d.bases == nullptr)
    return cram_fail(fd, kCramErrMemory);
  cram_slice_presize(fd, s);
  s->refBases = nullptr;
  s->refFetched = 0;
  s->decodeFailed = 0;
  // The starting point for the first record's position delta.
  s->lastPosition = s->header->refStart;
  if (!d.setupReference() || !d.checkMd5()) {
    if (s->refFetched == 1) cram_release_ref(fd, nullptr, s->refBases);
    s->refBases = nullptr;
    s->refFetched = 0;
    return -1;
  }
  int32_t lastRef = s->header->refId;
  int refChanges = 0;
  // The result needs no test, as a false return comes with fatal set and the loop stops on that.
  for (int32_t i = 0; i < records && !d.fatal; ++i) d.decodeRecord(i, &lastRef, &refChanges);
  // Skipped after a fatal stop, when the records behind it have not been decoded.
  if (!d.fatal) d.linkMates();
  if (!d.fatal && s->header->refId == -2 && refChanges == 1 && records > 0 && fd->rangeRefId != -2 &&
      c->landmarkCount == 1) {
    // A multi-reference slice that holds one reference: the container is
    // summarised as that reference, so that region scans can step over it.
    int32_t last = s->records[0].end;
    // The largest end has to be searched for, since a long read may reach beyond those that start
    // after it. A first start of 1000 and a largest end of 1499 give a span of 500.
    for (int32_t i = 1; i < records; ++i) last = std::max(last, s->records[i].end);
    s->header->refId = c->refId = s->records[0].refId;
    s->header->refStart = c->refStart = s->records[0].start;
    s->header->refSpan = c->refSpan = last - s->records[0].start + 1;
    if (fd->cache == nullptr) fd->cache = cram_cache_new();
    if (fd->cache != nullptr) cram_cache_put(fd->cache, cram_container_summary(c));
  }
  // Only bases fetched for the whole slice are released; embedded ones belong to their block. The
  // pointer is cleared in both cases, so nothing can use it after this.
  if (s->refFetched == 1) cram_release_ref(fd, nullptr, s->refBases);
  s->refBases = nullptr;
  s->refFetched = 0;
  for (int k = 1; k <= kCramSliceSlots; ++k)
    if (s->slots[k] != nullptr) s->slots[k]->uncompressedSize = static_cast<int32_t>(s->slots[k]->byte);
  cram_totals_add(fd, s);
  cram_count_stat(fd, kStatSlices, 1);
  cram_count_stat(fd, kStatReads, records);
  // A slice with one bad value is reported as failed as a whole, even though its other records
  // were decoded.
  if (d.fatal || d.failed) {
    s->decodeFailed = 1;
    // Leaves an error flag that is already set alone, so lack of memory is not also reported as
    // bad data.
    if (!(fd->errorFlags & (kCramErrIo | kCramErrMemory))) cram_fail(fd, kCramErrIo);
    return -1;
  }
  return 0;
}
