// Container encoding: records are queued by cram_put_record, then encoded in
// two passes. The first pass turns every BAM record into a CRAM record
// (features against the reference, mates, tags straight into their blocks)
// and counts each data-series value; the second writes the values through
// the codecs the counts chose.
#include "readdata/cram/cram_encode.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/string_util.h"
#include "readdata/cram/cram_codecs.h"
#include "readdata/cram/cram_io.h"

namespace {



// CRAM flags of a record.
constexpr int32_t kFlagQualsStored = 1;
// The record carries its own mate fields: the second pass writes MF, NS, NP and TS for it.
// Unpaired records get this flag too, because they never find a partner.
constexpr int32_t kFlagDetached = 2;
// The mate follows later in the same slice, and NF tells how many records lie between the two. The
// later mate has neither this flag nor the detached one unless a third record links to it in turn.
constexpr int32_t kFlagMateDownstream = 4;
// Set from version 3.0 on when the BAM record has no sequence. The read length may still become
// non-zero from the CIGAR, so the length alone does not show that bases are absent.
constexpr int32_t kFlagNoSeq = 8;

// One entry of a read's difference list. Positions are absolute here and turned into deltas both
// when counted and when written, so the two places must compute the same delta.
struct EncFeature {
  int32_t pos;  // 1-based read position
  char code;
  int32_t a, b;
};

// What the second pass knows of a record, since the BAM records are freed between the passes. It
// is cleared with memset, so it must stay a plain struct without strings or vectors.
struct EncRecord {
  int32_t refId, bamFlags, cramFlags, length, start, end, readGroup, mapq;
  int32_t mateFlags, mateRefId, matePos, tlen, mateDistance;
  // tagLine is used from version 2.0 on; tagCount and firstKey, an index into the slice's keys,
  // are used by 1.x.
  int32_t tagLine, tagCount, firstKey;
  int32_t firstFeature, featureCount;
  // An offset rather than a pointer, because bases may be reallocated while later records are
  // appended.
  int64_t seqOffset;
};

// Working state of one slice of the container being encoded.
struct EncSlice {
  // Sized to the whole slice before the first record is converted, so that pointers to earlier
  // records stay valid while mates are linked.
  std::vector<EncRecord> recs;
  std::vector<EncFeature> feats;
  std::string bases;
  // Owned here until encodeSlice moves the blocks into the output and clears the slots; what is
  // left is freed by the destructor.
  CramBlock* work[kCramSliceSlots + 1] = {};  // ids 1..14 (10 unused)
  std::vector<int32_t> keys;                  // 1.x: tag keys of its records
  // Read name to the index of the latest linkable record of that name. Table 1 is for records with
  // flag 0x100, so that a secondary alignment is not paired with a primary one.
  std::unordered_map<std::string, int32_t> names[2];
  int32_t start = 0, end = 0;
  ~EncSlice() {
    for (CramBlock* b : work) cram_block_free(b);
  }
};

}  // namespace

// Everything a container needs between its first queued record and its finished blocks. It owns
// the records, statistics, slices and codecs, but not the reference bases: those have to go back
// through releaseRef, since the destructor has no CramFd to return them to.
struct CramEncodeState {
  std::vector<BamRecord*> records;
  int32_t firstBase = 0, lastBase = 0;  // of the open slice, while queueing
  // Counts run over all slices of the container, because the slices share one set of codecs and
  // one compression header.
  CramStats* stats[kCramContentIds] = {};
  // An ordered set: a key used by many records is declared once, and the tag encoding map comes
  // out in ascending key order.
  std::set<int32_t> tagKeys;
  // Distinct tag lines one after another, three bytes per tag (name and type), each line closed by
  // a NUL. A line's number is its place in this string, and tagLines maps the text of a line to
  // that number.
  std::string tagDict;
  std::unordered_map<std::string, int32_t> tagLines;
  // Reference bases loaded for the record run being converted.
  const char* ref = nullptr;
  // Positions are 1-based and inclusive. A refId of -3 means nothing has been looked up yet, which
  // differs from -1 (no reference) and from a lookup that gave no bases, where ref is null but
  // refId is set.
  int32_t refId = -3, refStart = 0, refEnd = 0;
  // Largest 1-based start seen, the upper bound of the AP codec when the container is not sorted.
  int32_t maxStart = 0;
  int64_t firstBase64 = INT64_MAX, lastBase64 = 0;
  // Same order and indexes as the container's own slices.
  std::vector<EncSlice*> slices;
  // A null entry means the series cannot be written: putInt and putByte fail on it, and the
  // compression header leaves it out.
  CramFullCodec* codecs[kCramContentIds] = {};
  ~CramEncodeState() {
    for (BamRecord* b : records) freeBamRecord(b);
    for (CramStats* s : stats) cram_stats_free(s);
    for (EncSlice* s : slices) delete s;
    for (CramFullCodec* c : codecs)
      if (c != nullptr) c->free(c);
  }
};

void cram_encode_state_free(CramEncodeState* state) { delete state; }

namespace {

// Creates the state on first use, so queueing and encoding can both call it without caring which
// came first.
CramEncodeState* stateOf(CramContainer* c) {
  if (c->encodeState == nullptr) {
    c->encodeState = new (std::nothrow) CramEncodeState();
    if (c->encodeState != nullptr)
      for (CramStats*& s : c->encodeState->stats)
        if ((s = cram_stats_new()) == nullptr) return nullptr;
  }
  return c->encodeState;
}

// Does nothing harmful when no bases are held. Setting refId back to -3 makes the next unforced
// load fetch again.
void releaseRef(CramFd* fd, CramEncodeState* st) {
  if (st->ref != nullptr) cram_release_ref(fd, nullptr, st->ref);
  st->ref = nullptr;
  st->refId = -3;
}

// Last reference position of a record. Without a CIGAR it counts as one base long: a pos of 99
// gives 100, which is also its 1-based start.
int32_t recordEnd(const BamRecord* b) {
  if (b->n_cigar == 0) return b->pos + 1;
  return bam1_ref_end(b, bam1_cigar(b));
}

}  // namespace

// Loads the reference bases under the run of consecutive records that starts at i and shares its
// reference id. Success does not mean there are bases: ref stays null without a reference id, in
// no-reference mode and for a run past the reference's end. Unless force is set, an earlier lookup
// is kept as it is.
int cram_load_container_ref(CramFd* fd, CramContainer* c, int32_t i, int force) {
  CramEncodeState* st = stateOf(c);
  if (st == nullptr) return cram_fail(fd, kCramErrMemory);
  if (i < 0 || static_cast<size_t>(i) >= st->records.size()) return cram_fail(fd, kCramErrUsage);
  if (st->refId != -3 && !force) return 0;
  releaseRef(fd, st);
  const int32_t refId = st->records[i]->tid;
  int64_t start = INT64_MAX, end = 0;
  // The scan stops at the first record of another reference. With ids 0, 0, 1, 0 and i = 0 it
  // covers two records; the last one needs a forced load of its own.
  for (size_t k = i; k < st->records.size() && st->records[k]->tid == refId; ++k) {
    // BAM positions are 0-based, while the loaded range is 1-based.
    start = std::min<int64_t>(start, st->records[k]->pos + 1);
    end = std::max<int64_t>(end, recordEnd(st->records[k]));
  }
  st->refId = refId;
  st->refStart = static_cast<int32_t>(start);
  // An empty range until the bases arrive, so that the early returns below leave a state in which
  // the whole run counts as past the reference.
  st->refEnd = static_cast<int32_t>(start) - 1;
  if (refId < 0 || fd->noRef) return 0;
  if (fd->refs == nullptr || refId >= fd->refs->count) {
    fprintf(stderr, "No reference for reference id %d\n", refId);
    return cram_fail(fd, kCramErrReference);
  }
  // Alignments may run over the end. On a reference of 1000 bases a run reaching 1050 loads up to
  // 1000, and the last 50 bases are stored as explicit base features.
  end = std::min<int64_t>(end, fd->refs->entries[refId]->length);
  if (end < start) return 0;  // the whole run lies past the reference's end
  const char* bases = cram_fetch_ref(fd, nullptr, refId, start, end, 0);
  if (bases == nullptr) {
    fprintf(stderr, "Failed to load reference %s:%lld-%lld: %s\n", fd->refs->entries[refId]->name,
            static_cast<long long>(start), static_cast<long long>(end), fd->refError);
    return -1;
  }
  st->ref = bases;
  st->refEnd = static_cast<int32_t>(end);
  return 0;
}

namespace {

// --- First pass ------------------------------------------------------------------

int cram_add_feature(CramEncodeState* st, EncSlice* s, EncRecord* r, const EncFeature& f) {
  // Feature positions are counted as distances within the record, the first from 0: features at 5
  // and 9 count 5 and 4. The last entry of feats belongs to this record because records are
  // converted one at a time.
  const int32_t prev = r->featureCount > 0 ? s->feats.back().pos : 0;
  if (r->featureCount == 0) r->firstFeature = static_cast<int32_t>(s->feats.size());
  s->feats.push_back(f);
  ++r->featureCount;
  cram_stats_add(st->stats[kSeriesFP], f.pos - prev);
  cram_stats_add(st->stats[kSeriesFC], static_cast<uint8_t>(f.code));
  return 0;
}

// Stores a base that the reference cannot supply, together with its quality. pos is 0-based and
// the feature 1-based. The quality goes into the block at once, so the second pass writes only the
// base; calls must therefore follow read order.
int cram_add_base_feature(CramEncodeState* st, EncSlice* s, EncRecord* r, int32_t pos, char base, uint8_t q) {
  cram_stats_add(st->stats[kSeriesBA], static_cast<uint8_t>(base));
  cram_stats_add(st->stats[kSeriesQS], q);
  if (cram_block_append(s->work[kSeriesQS], &q, 1) != 0) return -1;
  return cram_add_feature(st, s, r, {pos + 1, 'B', static_cast<uint8_t>(base), q});
}

// Stores a quality without a base. The value is complete once it is in the block; the second pass
// adds just the feature's code and position.
int cram_add_qual_feature(CramEncodeState* st, EncSlice* s, EncRecord* r, int32_t pos, uint8_t q) {
  cram_stats_add(st->stats[kSeriesQS], q);
  if (cram_block_append(s->work[kSeriesQS], &q, 1) != 0) return -1;
  return cram_add_feature(st, s, r, {pos + 1, 'Q', q, 0});
}

// Size of a tag value at p (after the type letter), or -1 when malformed.
int64_t tagValueSize(uint8_t type, const uint8_t* p, const uint8_t* end) {
  // The negative results differ so that the caller can say what was wrong: -1 for a value cut
  // short, -2 for an unknown array element type, -3 for an unknown tag type.
  switch (type) {
    case 'A': case 'c': case 'C': return 1;
    case 's': case 'S': return 2;
    case 'i': case 'I': case 'f': return 4;
    case 'd': return 8;
    case 'Z': case 'H': {
      // The terminating NUL belongs to the value: the text abc has size 4. The search stops at the
      // end of the aux data, so an unterminated string is reported rather than overrun.
      const auto* nul = static_cast<const uint8_t*>(memchr(p, 0, static_cast<size_t>(end - p)));
      return nul == nullptr ? -1 : nul - p + 1;
    }
    case 'B': {
      // An array starts with one byte of element type and four bytes of count, which must be
      // present before they are read.
      if (end - p < 5) return -1;
      int32_t count;
      memcpy(&count, p + 1, 4);
      int size = 0;
      switch (p[0]) {
        case 'c': case 'C': size = 1; break;
        case 's': case 'S': size = 2; break;
        case 'i': case 'I': case 'f': size = 4; break;
        default: return -2;
      }
      // Computed in 64 bits from an unsigned count, so a huge count cannot wrap to a small size.
      // Three elements of type s give 5 + 2 * 3 = 11. Whether that many bytes exist is checked by
      // the caller.
      return 5 + int64_t{size} * static_cast<uint32_t>(count);
    }
    default: return -3;
  }
}

// Block of a Z or H tag (versions 2.0 on).
int32_t stringTagBlock(const uint8_t* t) {
  // t points at the two name bytes and the type. tagEncoding calls this function too, so that the
  // block a value goes to and the block the header declares for it cannot differ. H tags share
  // block 9 whatever their name.
  if (t[2] != 'Z') return 9;
  const std::string name(reinterpret_cast<const char*>(t), 2);
  if (name == "OQ") return 2;
  if (name == "BQ") return 3;
  if (name == "BD") return 4;
  if (name == "BI") return 5;
  if (name == "CQ" || name == "Q2" || name == "QT" || name == "U2") return 7;
  if (name == "BC" || name == "CS" || name == "E2" || name == "R2" || name == "RT") return 8;
  return 9;
}

// Creates the block on first use and returns null when memory runs out. The slice owns the block.
CramBlock* workBlock(EncSlice* s, int32_t id) {
  if (s->work[id] == nullptr) s->work[id] = cram_block_new(kCramExternal, id);
  return s->work[id];
}

// Packs name and type into 24 bits, the type lowest: NM of type i becomes 0x4E4D69. The same name
// with another type is another key, since its values are encoded differently.
int32_t tagKey(const uint8_t* t) { return t[0] << 16 | t[1] << 8 | t[2]; }

// What the decoder would regenerate: MD text and NM, or none.
struct Regenerated {
  // Stays false for unmapped reads, for reads without bases or a reference id and in no-reference
  // mode. MD and NM are then stored as ordinary tags.
  bool valid = false;
  std::string md;
  int64_t nm = 0;
};

// Tags into their blocks (every version; 1.x keeps the key list). Returns
// 0 and the read-group name, or -1 after printing why.
int encodeTags(CramFd* fd, CramContainer* c, EncSlice* s, EncRecord* r, const BamRecord* b,
               const Regenerated& regen, std::string* rgName) {
  CramEncodeState* st = c->encodeState;
  const bool v1 = fd->version < kCramV2;
  const uint8_t* p = bam1_aux(b);
  const uint8_t* end = p + b->l_aux;
  CramBlock* general = workBlock(s, 1);
  if (general == nullptr || cram_block_grow(general, static_cast<int64_t>(1.34 * b->l_aux) + 1) != 0)
    return cram_fail(fd, kCramErrMemory);
  // Marks where this record's line begins, so that the line can be cut off again if the dictionary
  // already has it.
  const int64_t dictBefore = static_cast<int64_t>(st->tagDict.size());
  r->tagCount = 0;
  r->firstKey = static_cast<int32_t>(s->keys.size());
  rgName->clear();
  std::vector<int32_t> lineKeys;
  while (p < end) {
    // Two name bytes and the type must be there before p[2] is read.
    if (end - p < 3) {
      fprintf(stderr, "Truncated aux data\n");
      return cram_fail(fd, kCramErrIo);
    }
    const uint8_t type = p[2];
    const int64_t n = tagValueSize(type, p + 3, end);
    if (n == -2) {
      fprintf(stderr, "Unknown sub-type '%c' for aux type 'B'\n", p[3]);
      return cram_fail(fd, kCramErrOther);
    }
    if (n == -3 || type == 'd') {
      // 'd' has no tag-map encoding: refused rather than cut.
      fprintf(stderr, "Unknown aux type '%c'\n", type);
      return cram_fail(fd, kCramErrOther);
    }
    // Catches both a value without its end and one whose stated size runs past the aux data,
    // before any byte of it is copied.
    if (n < 0 || p + 3 + n > end) {
      fprintf(stderr, "Truncated aux data\n");
      return cram_fail(fd, kCramErrIo);
    }
    const uint8_t* v = p + 3;
    const uint8_t* next = v + n;
    // An MD equal to the text worked out from the alignment is dropped, as the decoder can make it
    // again. One that differs in a single character is kept as given.
    if (p[0] == 'M' && p[1] == 'D' && type == 'Z' && regen.valid &&
        regen.md == reinterpret_cast<const char*>(v)) {
      p = next;
      continue;
    }
    if (p[0] == 'N' && p[1] == 'M') {
      if (strchr("AcCsSiIf", type) == nullptr) {
        fprintf(stderr, "Unhandled type code for NM tag\n");
        return cram_fail(fd, kCramErrOther);
      }
      // NM is dropped on the same terms, but compared only for integer types; as A or f it is
      // stored as it stands.
      if (regen.valid && type != 'A' && type != 'f' && bam1_aux_int(p + 2) == regen.nm) {
        p = next;
        continue;
      }
    }
    if (p[0] == 'R' && p[1] == 'G' && type == 'Z') {
      // Kept as an ordinary tag when it names no header read group.
      if (sam_hdr_lookup_rg(fd->header, reinterpret_cast<const char*>(v)) != nullptr) {
        // The name goes back to the caller, which stores the group's id in the RG series instead
        // of the tag.
        rgName->assign(reinterpret_cast<const char*>(v));
        p = next;
        continue;
      }
    }
    // Reached only by tags that are really stored. A dropped MD, NM or RG must not appear in the
    // dictionary line or the key set, or the decoder would look for a value that is not in the
    // blocks.
    const int32_t key = tagKey(p);
    st->tagKeys.insert(key);
    CramBlock* out = general;
    if (v1) {
      ++r->tagCount;
      s->keys.push_back(key);
      cram_stats_add(st->stats[kSeriesTN], key);
    } else {
      // The line keeps the tags in record order. Two records with the same tags in a different
      // order get different lines, because their values also lie in the blocks in different order.
      st->tagDict.append(reinterpret_cast<const char*>(p), 3);
      // Strings are spread over blocks by name, and the arrays FZ and ZM have a block of their
      // own. Other values share the general block. tagEncoding has to make the same choice.
      if (type == 'Z' || type == 'H') out = workBlock(s, stringTagBlock(p));
      else if (type == 'B' && ((p[0] == 'F' && p[1] == 'Z') || (p[0] == 'Z' && p[1] == 'M'))) out = workBlock(s, 6);
    }
    if (out == nullptr) return cram_fail(fd, kCramErrMemory);
    int ok = 0;
    if (type == 'Z' || type == 'H') {
      // The value is copied with its NUL, and the tab after it ends the entry.
      ok = cram_block_append(out, v, n);
      if (ok == 0) ok = cram_block_append(out, "\t", 1);
    } else if (type == 'B') {
      // Arrays are preceded by their size in bytes, including the five bytes of type and count:
      // three elements of type s are stored as 11 followed by 11 bytes.
      ok = itf8_append(out, static_cast<int32_t>(n)) > 0 ? 0 : -1;
      if (ok == 0) ok = cram_block_append(out, v, n);
    } else {
      // The remaining types have a fixed size that follows from the key, so no length is written.
      ok = cram_block_append(out, v, n);
    }
    if (ok != 0) return cram_fail(fd, kCramErrMemory);
    p = next;
  }
  if (v1) {
    cram_stats_add(st->stats[kSeriesTC], r->tagCount);
  } else {
    // Added even when the record has no stored tags. Its line is then a lone NUL, which gets a
    // number like the others.
    st->tagDict.push_back('\0');
    std::string line = st->tagDict.substr(static_cast<size_t>(dictBefore));
    // A new line is numbered with the count of lines before it: the first gets 0, the next
    // different one 1. That equals its place in the dictionary only because repeated lines are cut
    // off below.
    auto [it, added] = st->tagLines.emplace(line, static_cast<int32_t>(st->tagLines.size()));
    if (!added) st->tagDict.resize(static_cast<size_t>(dictBefore));
    r->tagLine = it->second;
    cram_stats_add(st->stats[kSeriesTL], r->tagLine);
  }
  return 0;
}

int differentLengths(CramFd* fd) {
  fprintf(stderr, "CIGAR and query sequence are of different length\n");
  return cram_fail(fd, kCramErrOther);
}

// Turns one BAM record into r and appends its name, bases, qualities and tags to the slice. index
// is the record's place in the slice. The reference under the record must be loaded first.
// Statistics choose the codecs, so a value counted here must be the one the second pass writes;
// changing one side means changing the other.
int process_one_read(CramFd* fd, CramContainer* c, EncSlice* s, EncRecord* r, const BamRecord* b,
                     int32_t index) {
  CramEncodeState* st = c->encodeState;
  const bool v3 = fd->version >= kCramV3;
  const bool v1 = fd->version < kCramV2;
  memset(r, 0, sizeof *r);
  r->length = b->l_qseq;
  r->refId = b->tid;
  r->bamFlags = b->flag;
  // A record without a CIGAR is handled as unmapped from here on, and the changed flags are also
  // the ones written.
  if (b->n_cigar == 0) r->bamFlags |= 4;
  const bool haveSeq = b->l_qseq > 0;
  // Qualities are normally stored as one string per read. In no-reference mode before 3.0 they
  // travel with the features instead, except for unmapped reads, which have no features and get
  // the flag back below.
  r->cramFlags = (fd->noRef && !v3) ? 0 : kFlagQualsStored;
  if (v3 && r->length == 0) r->cramFlags |= kFlagNoSeq;
  c->bases += r->length;
  r->start = b->pos + 1;
  // Taken before the record is known to be mapped, since an unmapped record has a start that AP
  // must hold as well.
  st->maxStart = std::max(st->maxStart, r->start);

  // Read name, with its NUL.
  r->mateRefId = b->mtid;
  const int32_t nameLength = b->l_qname;
  if (cram_block_append(workBlock(s, kSeriesRN), bam1_qname(b), nameLength) != 0) return cram_fail(fd, kCramErrMemory);
  cram_stats_add(st->stats[kSeriesRN], nameLength);

  // Bases as letters.
  r->seqOffset = static_cast<int64_t>(s->bases.size());
  const uint8_t* seq4 = bam1_seq(b);
  for (int32_t i = 0; i < b->l_qseq; ++i) s->bases.push_back(kBaseLetters[bam1_seqi(seq4, i)]);
  // Valid only because the bases of this record are all appended. Growing the vector further down
  // would leave this pointer dangling.
  const char* seq = s->bases.data() + r->seqOffset;
  const uint8_t* qual = bam1_qual(b);

  Regenerated regen;
  CramBlock* quals = workBlock(s, kSeriesQS);
  if (quals == nullptr) return cram_fail(fd, kCramErrMemory);
  if (r->bamFlags & 4) {
    r->cramFlags |= kFlagQualsStored;
    r->end = r->start;
    // An unmapped read has no features; its whole sequence goes through the BA codec, so its bases
    // are counted there.
    for (int32_t i = 0; i < r->length; ++i) cram_stats_add(st->stats[kSeriesBA], static_cast<uint8_t>(seq[i]));
  } else {
    const uint32_t* cigar = bam1_cigar(b);
    // The expected MD and NM can be worked out only where both the read's bases and a reference
    // are at hand.
    const bool wantRegen = !fd->noRef && haveSeq && r->refId >= 0;
    std::string md;
    int32_t mdDistance = 0;
    int64_t nm = 0;
    // Writes the current run of matches, even when it is 0, because MD needs a number between
    // letters. Ten matches, mismatches over A and C, then five matches give 10A0C5.
    auto mdNumber = [&]() {
      md += std::to_string(mdDistance);
      mdDistance = 0;
    };
    // Positions outside the loaded bases read as N, so a deletion that runs over the end still
    // gets its full length in MD.
    auto refAt = [&](int64_t pos) -> char {
      return st->ref != nullptr && pos >= st->refStart && pos <= st->refEnd ? st->ref[pos - st->refStart] : 'N';
    };
    int32_t readPos = 0;
    // Kept one before the next base to use, hence the + 1 wherever a reference position is formed.
    int64_t refPos = r->start - 1;  // last reference position consumed
    for (uint32_t k = 0; k < b->n_cigar; ++k) {
      const uint32_t op = bam1_cigar_op(cigar, static_cast<int>(k));
      const int32_t len = static_cast<int32_t>(bam1_cigar_len(cigar, static_cast<int>(k)));
      switch (op) {
        case kCigarM:
        case kCigarEq:
        case kCigarX: {
          // Checked before the loop, which reads seq and qual without looking at the length again.
          if (haveSeq && readPos + len > r->length) return differentLengths(fd);
          if (haveSeq && !fd->noRef) {
            for (int32_t i = 0; i < len; ++i) {
              const int64_t rp = refPos + 1 + i;
              const char base = seq[readPos + i];
              // Nothing to compare with here, so the read's own base is stored. It must come
              // before the lookup of rb, which would index past the loaded bases.
              if (rp > st->refEnd || st->ref == nullptr) {
                if (cram_add_base_feature(st, s, r, readPos + i, base, qual[readPos + i]) != 0)
                  return cram_fail(fd, kCramErrMemory);
                continue;  // past the reference: the decoder counts nothing
              }
              // Reference sequences may hold lower-case letters; without this they would all count
              // as mismatches.
              const char rb = asciiUpper(st->ref[rp - st->refStart]);
              if (rb == base) {
                // N against N needs no feature, since the decoder copies the reference, yet MD and
                // NM treat it as a mismatch.
                if (rb == 'N') {
                  mdNumber();
                  md += rb;
                  ++nm;
                } else {
                  ++mdDistance;
                }
                continue;
              }
              // The low five bits of a letter are its place in the alphabet, whatever its case: A
              // is 1, C is 3.
              const uint8_t code = fd->substitution[rb & 31][base & 31];
              const bool acgt = base == 'A' || base == 'C' || base == 'G' || base == 'T';
              const bool refAcgt = rb == 'A' || rb == 'C' || rb == 'G' || rb == 'T';
              // A substitution code exists only between the letters A, C, G, T and N. Ambiguity
              // letters on either side fall through to an explicit base feature.
              if ((acgt || (base == 'N' && refAcgt)) && code < 4 && strchr("ACGTN", rb) != nullptr) {
                cram_stats_add(st->stats[kSeriesBS], code);
                if (cram_add_feature(st, s, r, {readPos + i + 1, 'X', code, 0}) != 0) return -1;
              } else if (cram_add_base_feature(st, s, r, readPos + i, base, qual[readPos + i]) != 0) {
                return cram_fail(fd, kCramErrMemory);
              }
              // A mismatch counts alike in MD and NM whether it was stored as a code or as a base,
              // and MD names the reference base, not the read's.
              mdNumber();
              md += rb;
              ++nm;
            }
          } else if (haveSeq && fd->noRef) {
            if (v3) {
              // One feature covers the whole run and points into the slice's bases, which is far
              // shorter than one feature per base. The qualities are already covered by the stored
              // string.
              if (cram_add_feature(st, s, r, {readPos + 1, 'b', static_cast<int32_t>(r->seqOffset + readPos), len}) != 0)
                return -1;
            } else {
              for (int32_t i = 0; i < len; ++i)
                if (cram_add_base_feature(st, s, r, readPos + i, seq[readPos + i], qual[readPos + i]) != 0)
                  return cram_fail(fd, kCramErrMemory);
            }
          }
          // Advances for reads without bases too: the total becomes their length after the loop.
          readPos += len;
          refPos += len;
          break;
        }
        case kCigarI: {
          if (haveSeq && readPos + len > r->length) return differentLengths(fd);
          // A single inserted base fits in its feature through the BA series; longer insertions go
          // as strings into the IN block.
          if (len == 1) {
            const char base = haveSeq ? seq[readPos] : 'N';
            cram_stats_add(st->stats[kSeriesBA], static_cast<uint8_t>(base));
            if (cram_add_feature(st, s, r, {readPos + 1, 'i', static_cast<uint8_t>(base), 0}) != 0) return -1;
          } else {
            CramBlock* in = workBlock(s, kSeriesIN);
            if (in == nullptr) return cram_fail(fd, kCramErrMemory);
            const int32_t offset = static_cast<int32_t>(in->byte);
            int ok = haveSeq ? cram_block_append(in, seq + readPos, len) : 0;
            // A read without bases gets N for each inserted base, so that the string still has the
            // length the CIGAR states.
            for (int32_t i = 0; !haveSeq && ok == 0 && i < len; ++i) ok = cram_block_append(in, "N", 1);
            if (ok != 0 || cram_block_append(in, "", 1) != 0) return cram_fail(fd, kCramErrMemory);
            if (cram_add_feature(st, s, r, {readPos + 1, 'I', len, offset}) != 0) return -1;
          }
          if (fd->noRef && haveSeq)
            for (int32_t i = 0; i < len; ++i)
              if (cram_add_qual_feature(st, s, r, readPos + i, qual[readPos + i]) != 0)
                return cram_fail(fd, kCramErrMemory);
          // Insertions add their length to NM but leave no mark in MD, whose run of matches
          // continues across them.
          nm += len;
          readPos += len;
          break;
        }
        case kCigarS: {
          if (haveSeq && readPos + len > r->length) return differentLengths(fd);
          // Version 1.x has no series for soft clips, so they share the insertion block there.
          CramBlock* out = workBlock(s, v1 ? kSeriesIN : kSeriesSC);
          if (out == nullptr) return cram_fail(fd, kCramErrMemory);
          const int32_t offset = static_cast<int32_t>(out->byte);
          int ok = haveSeq ? cram_block_append(out, seq + readPos, len) : 0;
          for (int32_t i = 0; !haveSeq && ok == 0 && i < len; ++i) ok = cram_block_append(out, "N", 1);
          if (ok != 0 || cram_block_append(out, "", 1) != 0) return cram_fail(fd, kCramErrMemory);
          if (cram_add_feature(st, s, r, {readPos + 1, 'S', len, offset}) != 0) return -1;
          if (fd->noRef && !(r->cramFlags & kFlagQualsStored))
            for (int32_t i = 0; i < len; ++i)
              if (cram_add_qual_feature(st, s, r, readPos + i, haveSeq ? qual[readPos + i] : 255) != 0)
                return cram_fail(fd, kCramErrMemory);
          // Clipped bases use up the read but not the reference, and count in neither MD nor NM.
          readPos += len;
          break;
        }
        case kCigarD:
        case kCigarN: {
          const char code = op == kCigarD ? 'D' : 'N';
          cram_stats_add(st->stats[op == kCigarD ? kSeriesDL : kSeriesRS], len);
          if (cram_add_feature(st, s, r, {readPos + 1, code, len, 0}) != 0) return -1;
          // Only a deletion shows in MD and NM. A skipped region moves the reference position and
          // nothing else. 10M2D5M over the deleted bases AC gives 10^AC5.
          if (op == kCigarD) {
            mdNumber();
            md += '^';
            for (int32_t i = 1; i <= len; ++i) md += refAt(refPos + i);
            nm += len;
          }
          refPos += len;
          break;
        }
        case kCigarH:
        case kCigarP: {
          // Hard clips and padding use up neither read nor reference, so neither position moves.
          cram_stats_add(st->stats[op == kCigarH ? kSeriesHC : kSeriesPD], len);
          if (cram_add_feature(st, s, r, {readPos + 1, op == kCigarH ? 'H' : 'P', len, 0}) != 0) return -1;
          break;
        }
        default: break;
      }
    }
    // The CIGAR must use up the sequence exactly; a shorter one is refused here, a longer one
    // inside the loop.
    if (haveSeq && readPos != r->length) return differentLengths(fd);
    // Closes the text with the last run of matches, which is written even when it is 0.
    mdNumber();
    if (wantRegen) {
      regen.valid = true;
      regen.md = md;
      regen.nm = nm;
    }
    // The end is cut at the loaded bases: with refEnd at 1000, an alignment to 1010 ends at 1000.
    // The slice's span is built from this value.
    r->end = static_cast<int32_t>(std::min<int64_t>(refPos, st->ref != nullptr ? st->refEnd : refPos));
    // Without bases the length comes from the CIGAR: 50M gives 50. This has to happen before the
    // qualities and the RL count below, which use it.
    if (!haveSeq) r->length = readPos;
    cram_stats_add(st->stats[kSeriesFN], r->featureCount);
  }

  // Qualities.
  if (r->cramFlags & kFlagQualsStored) {
    if (haveSeq) {
      if (cram_block_append(quals, qual, r->length) != 0) return cram_fail(fd, kCramErrMemory);
    } else {
      // Missing qualities are stored as 0xff, one per base of the length taken from the CIGAR.
      for (int32_t i = 0; i < r->length; ++i)
        if (cram_block_append(quals, "\xff", 1) != 0) return cram_fail(fd, kCramErrMemory);
    }
    if (haveSeq)
      for (int32_t i = 0; i < r->length; ++i) cram_stats_add(st->stats[kSeriesQS], qual[i]);
  } else if (!haveSeq && r->length < 0) {
    r->length = r->end - r->start + 1;
  }
  cram_stats_add(st->stats[kSeriesRL], r->length);

  // Tags, then the read group they name.
  std::string rgName;
  // Comes after the CIGAR walk, since MD and NM can be dropped only when the expected values are
  // known.
  if (encodeTags(fd, c, s, r, b, regen, &rgName) != 0) return -1;
  r->readGroup = -1;
  if (!rgName.empty()) {
    const CramRgEntry* rg = sam_hdr_lookup_rg(fd->header, rgName.c_str());
    r->readGroup = rg != nullptr ? rg->id : -1;
  } else if (v1) {
    const CramRgEntry* rg = sam_hdr_lookup_rg(fd->header, "UNKNOWN");
    if (rg == nullptr) {
      fprintf(stderr, "No read group named UNKNOWN for a record without RG tag\n");
      return cram_fail(fd, kCramErrOther);
    }
    r->readGroup = rg->id;
  }
  cram_stats_add(st->stats[kSeriesRG], r->readGroup);
  // Counted in every version: the number of different ids later decides whether the container
  // holds several references.
  cram_stats_add(st->stats[kSeriesRI], r->refId);
  cram_stats_add(st->stats[kSeriesBF], fd->flagEncode[r->bamFlags & 0xfff]);

  // Mates: attach to an earlier record of the same name in the slice.
  bool detached = true;
  if (r->bamFlags & 1) {
    auto& table = s->names[(r->bamFlags & 0x100) ? 1 : 0];
    const std::string name(bam1_qname(b), nameLength > 0 ? static_cast<size_t>(nameLength - 1) : 0);
    // The first record of a name just enters itself. Later ones find it and try to link.
    auto [it, added] = table.emplace(name, index);
    if (!added) {
      EncRecord* p = &s->recs[static_cast<size_t>(it->second)];
      const int32_t pIndex = it->second;
      const int32_t lo = std::min(r->start, p->start);
      const int32_t hi = std::max(r->end, p->end);
      // The leftmost read has the positive template length; with equal starts the read flagged
      // 0x40 has it. Mates at 100-199 and 300-399 span 300 bases, so the first must state 300 and
      // the second -300.
      int32_t sign = r->start < p->start ? 1 : r->start > p->start ? -1 : (r->bamFlags & 0x40) ? 1 : -1;
      const int32_t matePos = b->mpos < 0 ? 0 : b->mpos + 1;
      const bool pMateUnmapped = (p->mateFlags & 2) != 0, pMateReverse = (p->mateFlags & 1) != 0;
      // The decoder works out the mate fields of linked records from each other. They are linked
      // only when that gives back exactly what both BAM records say; otherwise this one stays
      // detached and keeps its own values. Supplementary records (0x800) are never linked.
      const bool ok = b->isize == sign * (hi - lo + 1) && matePos == p->start &&
                      ((r->bamFlags & 8) != 0) == ((p->bamFlags & 4) != 0) &&
                      ((r->bamFlags & 0x20) != 0) == ((p->bamFlags & 0x10) != 0) && p->tlen == -b->isize &&
                      p->matePos == r->start && pMateUnmapped == ((p->bamFlags & 8) != 0) &&
                      pMateReverse == ((p->bamFlags & 0x20) != 0) && !(r->bamFlags & 0x800) &&
                      !(p->bamFlags & 0x800) && b->mtid == p->refId && p->mateRefId == r->refId;
      if (ok) {
        detached = false;
        r->matePos = p->start;
        r->tlen = b->isize;
        r->mateRefId = b->mtid;
        r->mateFlags = (p->bamFlags & 0x10 ? 1 : 0) | (p->bamFlags & 4 ? 2 : 0);
        // The earlier record was counted as detached when it was converted. Its four mate values
        // will not be written now, so they are taken out of the statistics.
        if (p->cramFlags & kFlagDetached) {
          cram_stats_del(st->stats[kSeriesMF], p->mateFlags);
          cram_stats_del(st->stats[kSeriesNP], p->matePos);
          cram_stats_del(st->stats[kSeriesTS], p->tlen);
          cram_stats_del(st->stats[kSeriesNS], p->mateRefId);
        }
        cram_stats_add(st->stats[kSeriesCF], r->cramFlags);
        cram_stats_del(st->stats[kSeriesCF], p->cramFlags);
        // The CF value of the earlier record changes, so its old count is removed before this line
        // and the new one added after it.
        p->cramFlags = (p->cramFlags & ~kFlagDetached) | kFlagMateDownstream;
        cram_stats_add(st->stats[kSeriesCF], p->cramFlags);
        // Counts the records in between: mates at 3 and 7 give 3, neighbours give 0.
        p->mateDistance = index - pIndex - 1;
        cram_stats_add(st->stats[kSeriesNF], p->mateDistance);
        // The name now leads to this record, so a third one of that name would link to it and form
        // a chain. When linking fails, the table keeps the earlier record.
        it->second = index;
      }
    }
  }
  // Covers unpaired records, the first of each name and pairs whose fields do not agree. If a mate
  // turns up later, the counts added here are taken back.
  if (detached) {
    r->mateFlags = (r->bamFlags & 8 ? 2 : 0) | (r->bamFlags & 0x20 ? 1 : 0);
    cram_stats_add(st->stats[kSeriesMF], r->mateFlags);
    r->matePos = b->mpos < 0 ? 0 : b->mpos + 1;
    cram_stats_add(st->stats[kSeriesNP], r->matePos);
    r->tlen = b->isize;
    cram_stats_add(st->stats[kSeriesTS], r->tlen);
    r->cramFlags |= kFlagDetached;
    cram_stats_add(st->stats[kSeriesCF], r->cramFlags);
    r->mateRefId = b->mtid;
    cram_stats_add(st->stats[kSeriesNS], r->mateRefId);
  }
  r->mapq = b->mapq;
  cram_stats_add(st->stats[kSeriesMQ], r->mapq);
  if (!(r->bamFlags & 4)) {
    st->firstBase64 = std::min<int64_t>(st->firstBase64, r->start);
    st->lastBase64 = std::max<int64_t>(st->lastBase64, r->end);
  }
  return 0;
}

// --- Second pass -------------------------------------------------------------------

int putInt(CramFullCodec* codec, CramSlice* s, int32_t v) {
  // A missing codec is a failure, not a skipped value. Callers combine the results with |=, so a
  // failure stays visible until it is tested.
  return codec == nullptr ? -1 : codec->encode(s, codec, &v, 1);
}
int putByte(CramFullCodec* codec, CramSlice* s, uint8_t v) {
  return codec == nullptr ? -1 : codec->encode(s, codec, &v, 1);
}

// Writes the records of one slice through the codecs. Series coded in bits share the core block,
// where nothing separates their values, so the order of the calls here is part of the format.
// Names, qualities, tag values and the strings of insertions and soft clips are missing because
// the first pass already put them into their blocks.
int encodeSliceRecords(CramFd* fd, CramContainer* c, CramSlice* cs, EncSlice* s) {
  CramEncodeState* st = c->encodeState;
  CramFullCodec** k = st->codecs;
  const bool v1 = fd->version < kCramV2;
  // Must be the same starting point as in the AP count, or a delta could appear that its codec has
  // no code for.
  int32_t prevStart = cs->header->refStart;
  int r = 0;
  for (EncRecord& rec : s->recs) {
    r |= putInt(k[kSeriesBF], cs, fd->flagEncode[rec.bamFlags & 0xfff]);
    r |= putInt(k[kSeriesCF], cs, rec.cramFlags);
    // In a slice of one reference the slice header names it; a refId of -2 means each record has
    // to.
    if (!v1 && cs->header->refId == -2) r |= putInt(k[kSeriesRI], cs, rec.refId);
    r |= putInt(k[kSeriesRL], cs, rec.length);
    if (c->positionSorted) {
      // With a slice start of 100, records at 100, 105 and 105 are written as 0, 5 and 0.
      r |= putInt(k[kSeriesAP], cs, rec.start - prevStart);
      prevStart = rec.start;
    } else {
      r |= putInt(k[kSeriesAP], cs, rec.start);
    }
    r |= putInt(k[kSeriesRG], cs, rec.readGroup);
    if (rec.cramFlags & kFlagDetached) {
      r |= putInt(k[kSeriesMF], cs, rec.mateFlags);
      r |= putInt(k[kSeriesNS], cs, rec.mateRefId);
      r |= putInt(k[kSeriesNP], cs, rec.matePos);
      r |= putInt(k[kSeriesTS], cs, rec.tlen);
    } else if (rec.cramFlags & kFlagMateDownstream) {
      r |= putInt(k[kSeriesNF], cs, rec.mateDistance);
    }
    if (v1) {
      r |= putByte(k[kSeriesTC], cs, static_cast<uint8_t>(rec.tagCount));
      for (int32_t t = 0; t < rec.tagCount; ++t) r |= putInt(k[kSeriesTN], cs, s->keys[rec.firstKey + t]);
    } else {
      r |= putInt(k[kSeriesTL], cs, rec.tagLine);
    }
    // Unmapped records end here: bases as one run, then no features and no mapping quality.
    if (rec.bamFlags & 4) {
      if (rec.length > 0 && !(rec.cramFlags & kFlagNoSeq) &&
          static_cast<int64_t>(s->bases.size()) >= rec.seqOffset + rec.length)
        r |= k[kSeriesBA] == nullptr ? -1 : k[kSeriesBA]->encode(cs, k[kSeriesBA], s->bases.data() + rec.seqOffset, rec.length);
      if (r != 0) return -1;
      continue;
    }
    r |= putInt(k[kSeriesFN], cs, rec.featureCount);
    int32_t prev = 0;
    for (int32_t f = 0; f < rec.featureCount; ++f) {
      const EncFeature& e = s->feats[static_cast<size_t>(rec.firstFeature + f)];
      r |= putByte(k[kSeriesFC], cs, static_cast<uint8_t>(e.code));
      r |= putInt(k[kSeriesFP], cs, e.pos - prev);
      prev = e.pos;
      switch (e.code) {
        case 'B': case 'i': r |= putByte(k[kSeriesBA], cs, static_cast<uint8_t>(e.a)); break;
        case 'X': r |= putByte(k[kSeriesBS], cs, static_cast<uint8_t>(e.a)); break;
        case 'D': r |= putInt(k[kSeriesDL], cs, e.a); break;
        case 'N': r |= putInt(k[kSeriesRS], cs, e.a); break;
        case 'P': r |= putInt(k[kSeriesPD], cs, e.a); break;
        case 'H': r |= putInt(k[kSeriesHC], cs, e.a); break;
        case 'b':
          r |= k[kSeriesBB] == nullptr ? -1 : k[kSeriesBB]->encode(cs, k[kSeriesBB], s->bases.data() + e.a, e.b);
          break;
        // Their strings and qualities are already in the working blocks, in the same order as the
        // features.
        case 'I': case 'S': case 'Q': break;
        default:
          fprintf(stderr, "unhandled feature code %c\n", e.code);
          return cram_fail(fd, kCramErrOther);
      }
    }
    r |= putInt(k[kSeriesMQ], cs, rec.mapq);
    if (r != 0) return cram_fail(fd, kCramErrMemory);
  }
  return r == 0 ? 0 : cram_fail(fd, kCramErrMemory);
}

// --- Codec choice -------------------------------------------------------------------

int buildCodecs(CramFd* fd, CramContainer* c) {
  // Runs after both the first pass and the AP count, because a codec built from statistics can
  // write only values that were counted.
  CramEncodeState* st = c->encodeState;
  CramFullCodec** k = st->codecs;
  const int32_t v = fd->version;
  auto stat = [&](int id, int32_t kind) {
    CramStats* s = st->stats[id];
    const int32_t codec = cram_stats_encoding(fd, s);
    // An external codec takes its content id through the pointer parameter; the series id doubles
    // as the id of its block.
    const void* param = codec == kCodecExternal ? reinterpret_cast<const void*>(static_cast<intptr_t>(id)) : nullptr;
    k[id] = cram_codec_encoder_new(codec, s, kind, param, v);
  };
  for (int id : {kSeriesBF, kSeriesCF, kSeriesRG, kSeriesMQ, kSeriesNS, kSeriesMF, kSeriesTS, kSeriesNP, kSeriesNF,
                 kSeriesRL, kSeriesFN, kSeriesFP, kSeriesDL})
    stat(id, kValueInt);
  if (c->positionSorted) {
    stat(kSeriesAP, kValueInt);
  } else {
    (void)cram_stats_encoding(fd, st->stats[kSeriesAP]);
    // Unsorted starts are written as absolute values, so the codec must span the range from 0 to
    // the largest start of the container.
    const CramBetaRange range{0, st->maxStart};
    k[kSeriesAP] = st->stats[kSeriesAP]->nvals == 0 ? nullptr
                                                   : cram_codec_encoder_new(kCodecBeta, nullptr, kValueInt, &range, v);
  }
  for (int id : {kSeriesFC, kSeriesBA, kSeriesBS}) stat(id, kValueByte);
  if (v >= kCramV2) {
    for (int id : {kSeriesTL, kSeriesRI, kSeriesRS, kSeriesPD, kSeriesHC}) stat(id, kValueInt);
  } else {
    stat(kSeriesTN, kValueInt);
    stat(kSeriesTC, kValueByte);
  }
  if (v >= kCramV3) {
    // Base runs have no fixed length, so lengths and bases go to two separate external blocks.
    const CramByteArrayLenParam p{kCodecExternal, kCodecExternal,
                                  reinterpret_cast<const void*>(static_cast<intptr_t>(kSeriesBBLength)),
                                  reinterpret_cast<const void*>(static_cast<intptr_t>(kSeriesBB))};
    k[kSeriesBB] = cram_codec_encoder_new(kCodecByteArrayLen, nullptr, kValueByteArray, &p, v);
    if (k[kSeriesBB] == nullptr) return cram_fail(fd, kCramErrMemory);
  }
  // The first pass has filled the blocks of these series. Their codecs are never asked to encode;
  // they exist so that the compression header can describe the blocks.
  const CramByteArrayStopParam in{0, kSeriesIN}, rn{0, kSeriesRN}, sc{0, kSeriesSC};
  k[kSeriesIN] = cram_codec_encoder_new(kCodecByteArrayStop, nullptr, kValueByteArray, &in, v);
  if (v >= kCramV2) k[kSeriesSC] = cram_codec_encoder_new(kCodecByteArrayStop, nullptr, kValueByteArray, &sc, v);
  k[kSeriesQS] = cram_codec_encoder_new(kCodecExternal, nullptr, kValueByte,
                                        reinterpret_cast<const void*>(static_cast<intptr_t>(kSeriesQS)), v);
  k[kSeriesRN] = cram_codec_encoder_new(kCodecByteArrayStop, nullptr, kValueByteArray, &rn, v);
  if (k[kSeriesIN] == nullptr || k[kSeriesQS] == nullptr || k[kSeriesRN] == nullptr ||
      (v >= kCramV2 && k[kSeriesSC] == nullptr))
    return cram_fail(fd, kCramErrMemory);
  return 0;
}

// --- Compression header -----------------------------------------------------------

const uint8_t* tagEncoding(int32_t key, int32_t version, size_t* n) {
  static const uint8_t len1[] = {4, 9, 3, 4, 1, 1, 1, 0, 1, 1, 1};
  static const uint8_t len2[] = {4, 9, 3, 4, 1, 2, 1, 0, 1, 1, 1};
  static const uint8_t len4[] = {4, 9, 3, 4, 1, 4, 1, 0, 1, 1, 1};
  static const uint8_t arr6[] = {4, 6, 1, 1, 6, 1, 1, 6};
  static const uint8_t arr1[] = {4, 6, 1, 1, 1, 1, 1, 1};
  static const uint8_t stop1[] = {5, 5, 9, 1, 0, 0, 0};
  // Built once: containers are encoded on several threads at a time.
  static const std::array<std::array<uint8_t, 4>, 10> stops = [] {
    std::array<std::array<uint8_t, 4>, 10> t{};
    for (uint8_t i = 1; i <= 9; ++i) t[i] = {5, 2, 9, i};
    return t;
  }();
  const char type = static_cast<char>(key & 0xff);
  // Undoes tagKey, so that the name and type can be tested as in encodeTags.
  const uint8_t t[3] = {static_cast<uint8_t>(key >> 16), static_cast<uint8_t>(key >> 8), static_cast<uint8_t>(key)};
  switch (type) {
    case 'A': case 'c': case 'C': *n = sizeof len1; return len1;
    case 's': case 'S': *n = sizeof len2; return len2;
    case 'i': case 'I': case 'f': *n = sizeof len4; return len4;
    case 'B':
      *n = 8;
      // Must name the same tags that encodeTags sends to block 6, and only from 2.0 on, since 1.x
      // puts all values into the general block.
      return version >= kCramV2 && ((t[0] == 'F' && t[1] == 'Z') || (t[0] == 'Z' && t[1] == 'M')) ? arr6 : arr1;
    case 'Z': case 'H':
      if (version < kCramV2) {
        *n = sizeof stop1;
        return stop1;
      }
      *n = 4;
      // The table is indexed by block, and the last byte of an entry is that block's id. The
      // result points to static data and must not be freed.
      return stops[static_cast<size_t>(stringTagBlock(t))].data();
    default: *n = 0; return nullptr;
  }
}

}  // namespace

// Builds the block that tells a reader how the container is coded: preservation map, series
// encodings, tag encodings. Each map is first collected in a scratch block, because its size and
// entry count stand in front of it. The caller owns the result; on failure both blocks are freed
// and null is returned.
CramBlock* cram_encode_compression_header(CramFd* fd, CramContainer* c, CramCompressionHeader* h) {
  CramEncodeState* st = c->encodeState;
  CramBlock* b = cram_block_new(kCramCompressionHeader, 0);
  CramBlock* map = cram_block_new(kCramExternal, 0);
  auto fail = [&]() -> CramBlock* {
    cram_block_free(b);
    cram_block_free(map);
    cram_fail(fd, kCramErrMemory);
    return nullptr;
  };
  if (b == nullptr || map == nullptr) return fail();
  const bool v1 = fd->version < kCramV2;
  if (v1) {
    if (itf8_append(b, c->refId) < 0 || itf8_append(b, c->refStart) < 0 || itf8_append(b, c->refSpan) < 0 ||
        itf8_append(b, c->records) < 0 || itf8_append(b, 0) < 0)
      return fail();
  }
  // Preservation map.
  int32_t entries = 0;
  auto one = [&](const char* key, uint8_t value) {
    ++entries;
    return cram_block_append(map, key, 2) == 0 && cram_block_append(map, &value, 1) == 0;
  };
  bool ok = true;
  if (!v1) {
    ++entries;
    ok = cram_block_append(map, "TD", 2) == 0 && itf8_append(map, static_cast<int32_t>(st->tagDict.size())) > 0 &&
         cram_block_append(map, st->tagDict.data(), static_cast<int64_t>(st->tagDict.size())) == 0;
    // Tells the reader that it can decode without fetching a reference.
    if (ok && (fd->embedRef || fd->noRef)) ok = one("RR", 0);
    if (ok) {
      ++entries;
      uint8_t sm[5];
      static const char bases[] = "ACGTN";
      for (int row = 0; row < 5; ++row) {
        uint8_t byte = 0;
        int shift = 6;
        for (int x = 0; x < 5; ++x) {
          if (x == row) continue;
          // Packs the codes of the four other bases into one byte, the first in the top bits. If
          // C, G, T and N had codes 0, 1, 2 and 3 for A, the row would be 0x1B.
          byte |= static_cast<uint8_t>((fd->substitution[bases[row] & 31][bases[x] & 31] & 3) << shift);
          shift -= 2;
        }
        sm[row] = byte;
        // The matrix as the header keeps it: per reference base, the base of each code.
        for (int x = 0; x < 5; ++x)
          if (x != row) h->substitution[row][fd->substitution[bases[row] & 31][bases[x] & 31] & 3] = bases[x];
      }
      ok = cram_block_append(map, "SM", 2) == 0 && cram_block_append(map, sm, 5) == 0;
    }
    // AP must agree with how the second pass wrote positions: 1 for deltas, 0 for absolute starts.
    ok = ok && one("RN", 1) && one("AP", c->positionSorted ? 1 : 0);
  } else {
    ok = one("PI", 0) && one("UI", 1) && one("RN", 1) && one("MI", 1);
  }
  if (!ok) return fail();
  // The stated size includes the bytes of the entry count. A map of 100 bytes with three entries
  // is announced as 101.
  if (itf8_append(b, static_cast<int32_t>(map->byte) + itf8_size(entries)) < 0 || itf8_append(b, entries) < 0 ||
      cram_block_append(b, map->data, map->byte) != 0)
    return fail();

  // Data-series encoding map.
  static const int kOrder[] = {kSeriesBF, kSeriesCF, kSeriesRL, kSeriesAP, kSeriesRG, kSeriesMF, kSeriesNS,
                               kSeriesNP, kSeriesTS, kSeriesNF, kSeriesTC, kSeriesTN, kSeriesTL, kSeriesFN,
                               kSeriesFC, kSeriesFP, kSeriesBS, kSeriesIN, kSeriesDL, kSeriesBA, kSeriesBB,
                               kSeriesMQ, kSeriesRN, kSeriesQS, kSeriesQQ, kSeriesRI, kSeriesSC, kSeriesRS,
                               kSeriesPD, kSeriesHC, kSeriesTM, kSeriesTV};
  // Indexed by series id. A new series needs its key here and its id in the order list above,
  // which alone decides what is written.
  static const char* const kNames[kCramContentIds] = {
      "", "", "", "", "", "", "", "", "", "", "", "RN", "QS", "IN", "SC", "BF", "CF", "AP", "RG", "MQ", "NS",
      "MF", "TS", "NP", "NF", "RL", "FN", "FC", "FP", "DL", "BA", "BS", "TL", "RI", "RS", "PD", "HC", "BB", "QQ",
      "TN", "", "", "", "", "TC", "TM", "TV"};
  // Rewinds the scratch block so that its buffer can be used for the next map.
  map->byte = 0;
  entries = 0;
  for (int id : kOrder) {
    if (v1 && (id == kSeriesSC || id == kSeriesRS || id == kSeriesPD || id == kSeriesHC)) continue;
    CramFullCodec* codec = st->codecs[id];
    // Series without a codec are left out and not counted, so the entry count always matches what
    // was stored.
    if (codec == nullptr) continue;
    if (codec->store(codec, map, kNames[id], fd->version) < 0) return fail();
    ++entries;
  }
  if (itf8_append(b, static_cast<int32_t>(map->byte) + itf8_size(entries)) < 0 || itf8_append(b, entries) < 0 ||
      cram_block_append(b, map->data, map->byte) != 0)
    return fail();

  // Tag encoding map.
  map->byte = 0;
  entries = 0;
  for (int32_t key : st->tagKeys) {
    size_t n = 0;
    const uint8_t* enc = tagEncoding(key, fd->version, &n);
    if (enc == nullptr) {
      fprintf(stderr, "Unknown aux type '%c'\n", static_cast<char>(key & 0xff));
      cram_block_free(b);
      cram_block_free(map);
      cram_fail(fd, kCramErrOther);
      return nullptr;
    }
    if (itf8_append(map, key) < 0 || cram_block_append(map, enc, static_cast<int64_t>(n)) != 0) return fail();
    ++entries;
  }
  if (itf8_append(b, static_cast<int32_t>(map->byte) + itf8_size(entries)) < 0 || itf8_append(b, entries) < 0 ||
      cram_block_append(b, map->data, map->byte) != 0)
    return fail();
  cram_block_free(map);
  b->uncompressedSize = b->compressedSize = static_cast<int32_t>(b->byte);
  if (fd->verbose) fprintf(stderr, "Wrote compression block header in %d bytes\n", b->uncompressedSize);
  return b;
}

// Serialises the header into a new block owned by the caller, or returns null. It is called again
// when a container is renumbered, so it must depend on nothing but the slice header and the
// version.
CramBlock* cram_encode_slice_header(CramFd* fd, CramSlice* s) {
  CramSliceHeader* h = s->header;
  CramBlock* b = cram_block_new(kCramMappedSlice, 0);
  if (b == nullptr) return nullptr;
  uint8_t buffer[16 + 5 * 8];
  bool ok = true;
  auto itf8 = [&](int32_t v) {
    const int n = itf8_encode(buffer, v);
    ok = ok && cram_block_append(b, buffer, n) == 0;
  };
  itf8(h->refId);
  itf8(h->refStart);
  itf8(h->refSpan);
  itf8(h->records);
  if (fd->version >= kCramV3) {
    // The counter has a variable length and is 64 bits wide from 3.0 on, 32 bits in 2.x and absent
    // in 1.x. Renumbering can therefore change the size of the block.
    const int n = ltf8_encode(buffer, h->recordCounter);
    ok = ok && cram_block_append(b, buffer, n) == 0;
  } else if (fd->version >= kCramV2) {
    itf8(static_cast<int32_t>(h->recordCounter));
  }
  itf8(h->blockCount);
  itf8(h->contentIdCount);
  for (int32_t i = 0; i < h->contentIdCount; ++i) itf8(h->contentIds[i]);
  itf8(h->embeddedRefId);
  if (fd->version >= kCramV2) ok = ok && cram_block_append(b, h->md5, 16) == 0;
  if (!ok) {
    cram_block_free(b);
    return nullptr;
  }
  b->uncompressedSize = b->compressedSize = static_cast<int32_t>(b->byte);
  return b;
}

namespace {

// Leaves out untouched when a step fails, so the caller's zeros remain.
bool md5Of(const char* bytes, int64_t n, uint8_t out[16]) {
  unsigned int size = 0;
  uint8_t digest[EVP_MAX_MD_SIZE];
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const bool ok = ctx != nullptr && EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) == 1 &&
                  EVP_DigestUpdate(ctx, bytes, static_cast<size_t>(n)) == 1 &&
                  EVP_DigestFinal_ex(ctx, digest, &size) == 1 && size == 16;
  EVP_MD_CTX_free(ctx);
  if (ok) memcpy(out, digest, 16);
  return ok;
}

// Compresses a slice's blocks by the plan of its level.
int compressSlice(CramFd* fd, CramContainer* c, CramBlock** blocks, bool baInCore) {
  // The calls below work by precedence: a block is handled at most once, so the series with
  // special treatment come first and the closing loop takes what is left. Moving a call changes
  // which methods a block gets. Level 0 leaves the blocks uncompressed.
  const int level = fd->level;
  if (level == 0) return 0;
  constexpr int gz = 1 << kCramGzip, rle = 1 << kCramGzipRle, bz = 1 << kCramBzip2, xz = 1 << kCramLzma,
                r0 = 1 << kCramRans0, r1 = 1 << kCramRans1;
  int all = gz | rle;
  if (fd->useBzip2) all |= bz;
  if (fd->useLzma) all |= xz;
  if (fd->useRans) all |= r0 | r1;
  // Up to level 5 this keeps just the rANS and run-length methods, the smaller choice for blocks
  // without a rule of their own.
  const int reduced = level <= 5 ? all & (r0 | r1 | rle) : all;
  bool done[kCramContentIds] = {};
  auto run = [&](int id, int methods, int lvl, CramBlockMetrics* m) -> int {
    CramBlock* b = blocks[id];
    // Absent, finished and empty blocks are no error, so callers need not know which series the
    // container uses.
    if (b == nullptr || done[id] || b->uncompressedSize == 0) return 0;
    done[id] = true;
    return cram_block_compress(fd, b, m, methods, lvl);
  };
  bool coreDone = false;
  // From level 6 on, a core block above 500 bytes gets gzip at level 1, and the base rule below
  // then leaves it alone.
  if (level >= 6 && blocks[0]->uncompressedSize > 500) {
    if (run(0, gz, 1, nullptr) != 0) return -1;
    coreDone = true;
  }
  if (run(kSeriesIN, all, level, c->metrics[kSeriesIN]) != 0) return -1;
  auto baRow = [&](int lvl) -> int {
    // Bases coded in bits have no block of their own. The core block is then compressed in their
    // place, with the metrics of the base series.
    if (baInCore) {
      if (coreDone) return 0;
      coreDone = true;
      return run(0, all, lvl, c->metrics[kSeriesBA]);
    }
    return run(kSeriesBA, all, lvl, c->metrics[kSeriesBA]);
  };
  if (level == 1) {
    if (run(kSeriesQS, reduced, 1, c->metrics[kSeriesQS]) != 0) return -1;
    for (int id = 1; id <= 9; ++id)
      if (run(id, all, 1, c->metrics[id]) != 0) return -1;
  } else if (level == 2) {
    if (run(kSeriesQS, all, 1, c->metrics[kSeriesQS]) != 0 || baRow(1) != 0 ||
        run(kSeriesBB, all, 1, c->metrics[kSeriesBB]) != 0)
      return -1;
    for (int id = 1; id <= 9; ++id)
      if (run(id, all, 2, c->metrics[id]) != 0) return -1;
  } else {
    if (run(kSeriesQS, all, level, c->metrics[kSeriesQS]) != 0 || baRow(level) != 0 ||
        run(kSeriesBB, all, level, c->metrics[kSeriesBB]) != 0)
      return -1;
    for (int id = 1; id <= 9; ++id)
      if (run(id, all, level, c->metrics[id]) != 0) return -1;
  }
  if (run(kSeriesRN, all & (gz | bz | xz | r1), std::min(level, 9), c->metrics[kSeriesRN]) != 0) return -1;
  if (run(kSeriesNS, all, level, c->metrics[kSeriesNS]) != 0) return -1;
  // Starts at 1: the core block is compressed by the rules above or stays as it is.
  for (int id = 1; id < kCramContentIds; ++id)
    if (run(id, reduced != 0 ? reduced : gz, level, c->metrics[id]) != 0) return -1;
  return 0;
}

// Second pass of one slice: its blocks, compressed, and its header.
int encodeSlice(CramFd* fd, CramContainer* c, int32_t n, int64_t counter, bool multiRef) {
  CramEncodeState* st = c->encodeState;
  EncSlice* s = st->slices[static_cast<size_t>(n)];
  CramSlice* cs = c->slices[n];
  CramSliceHeader* h = cs->header;
  if (fd->verbose) fprintf(stderr, "Encode slice %d\n", n);
  // Number of the slice's first record, counted on from the container's counter.
  h->recordCounter = counter;
  CramBlock* blocks[kCramContentIds] = {};
  auto cleanup = [&]() {
    for (CramBlock*& b : blocks) {
      cram_block_free(b);
      b = nullptr;
    }
  };
  blocks[0] = cram_block_new(kCramCore, 0);
  if (blocks[0] == nullptr) return cram_fail(fd, kCramErrMemory);
  // Embedded reference.
  h->embeddedRefId = -1;
  // Bases are embedded for a slice of a single reference with loaded bases; otherwise the id stays
  // at -1.
  if (fd->embedRef && h->refId >= 0 && !multiRef && st->ref != nullptr && h->refSpan > 0) {
    blocks[kSeriesEmbeddedRef] = cram_block_new(kCramExternal, kSeriesEmbeddedRef);
    // Index of the slice's start in the loaded bases: start 1500 with bases from 1001 gives 499.
    const int64_t from = h->refStart - st->refStart;
    if (blocks[kSeriesEmbeddedRef] == nullptr ||
        cram_block_append(blocks[kSeriesEmbeddedRef], st->ref + from, h->refSpan) != 0)
      return cleanup(), cram_fail(fd, kCramErrMemory);
    h->embeddedRefId = kSeriesEmbeddedRef;
  }
  // Output blocks of the codecs.
  auto external = [&](int32_t id) -> CramBlock* {
    if (blocks[id] == nullptr) blocks[id] = cram_block_new(kCramExternal, id);
    return blocks[id];
  };
  for (int id = kSeriesBF; id < kCramContentIds; ++id) {
    CramFullCodec* codec = st->codecs[id];
    // These four series have working blocks from the first pass, which take their slots further
    // down.
    if (codec == nullptr || id == kSeriesRN || id == kSeriesQS || id == kSeriesIN || id == kSeriesSC) continue;
    if (codec->codecId == kCodecExternal || codec->codecId == kCodecByteArrayStop) {
      // The codecs are shared by the container's slices, so their output must be set anew for each
      // slice, or values would land in the blocks of the one before.
      codec->out = external(id);
    } else if (codec->codecId == kCodecByteArrayLen) {
      CramFullCodec* l = codec->byteArrayLen.length;
      CramFullCodec* v = codec->byteArrayLen.value;
      // Length and value have codecs of their own and may go to different blocks.
      l->out = l->codecId == kCodecExternal ? external(l->external.contentId) : blocks[0];
      v->out = v->codecId == kCodecExternal ? external(v->external.contentId) : blocks[0];
      codec->out = blocks[0];
    } else {
      codec->out = blocks[0];
    }
    if (codec->out == nullptr) return cleanup(), cram_fail(fd, kCramErrMemory);
  }
  if (encodeSliceRecords(fd, c, cs, s) != 0) return cleanup(), -1;
  // Working blocks take their slots.
  for (int id = 1; id <= kCramSliceSlots; ++id) {
    if (s->work[id] == nullptr) continue;
    cram_block_free(blocks[id]);
    // Ownership moves to the output. The slot is cleared so that the slice's destructor does not
    // free the block a second time.
    blocks[id] = s->work[id];
    s->work[id] = nullptr;
  }
  CramBlock* core = blocks[0];
  // A started byte counts as a whole one; bit is 7 on a byte boundary. With byte at 10 and bit at
  // 3 the size is 11.
  core->uncompressedSize = static_cast<int32_t>(core->byte + (core->bit != 7 ? 1 : 0));
  core->byte = core->uncompressedSize;
  for (int id = 1; id < kCramContentIds; ++id)
    if (blocks[id] != nullptr) blocks[id]->uncompressedSize = static_cast<int32_t>(blocks[id]->byte);
  // Blocks that compression skips are written as they are, so their compressed size has to be
  // right beforehand.
  for (CramBlock* b : blocks)
    if (b != nullptr) b->compressedSize = b->uncompressedSize;
  const bool baInCore = st->codecs[kSeriesBA] != nullptr && st->codecs[kSeriesBA]->out == core;
  if (compressSlice(fd, c, blocks, baInCore) != 0) return cleanup(), -1;
  // Non-empty blocks, core first, then by content id.
  std::vector<CramBlock*> kept{core};
  // Blocks move to kept and leave null behind, so cleanup frees just the empty ones. The core
  // block is kept even when it is empty.
  blocks[0] = nullptr;
  for (int id = 1; id < kCramContentIds; ++id) {
    if (blocks[id] != nullptr && blocks[id]->uncompressedSize > 0) {
      kept.push_back(blocks[id]);
      blocks[id] = nullptr;
    }
  }
  cleanup();
  cs->blocks = static_cast<CramBlock**>(calloc(kept.size(), sizeof(CramBlock*)));
  free(h->contentIds);
  // One entry more than needed, because the core block has no content id; the allocation is thus
  // never of size zero.
  h->contentIds = static_cast<int32_t*>(calloc(kept.size(), sizeof(int32_t)));
  if (cs->blocks == nullptr || h->contentIds == nullptr) {
    for (CramBlock* b : kept) cram_block_free(b);
    return cram_fail(fd, kCramErrMemory);
  }
  for (size_t i = 0; i < kept.size(); ++i) {
    cs->blocks[i] = kept[i];
    if (i > 0) h->contentIds[i - 1] = kept[i]->contentId;
  }
  // The count includes the core block: core and six external blocks give 7 blocks and 6 content
  // ids.
  h->blockCount = static_cast<int32_t>(kept.size());
  h->contentIdCount = h->blockCount - 1;
  cram_block_free(cs->headerBlock);
  // Comes last, as it records the counts and ids set just above.
  cs->headerBlock = cram_encode_slice_header(fd, cs);
  return cs->headerBlock != nullptr ? 0 : cram_fail(fd, kCramErrMemory);
}

}  // namespace

namespace {

int encodeContainer(CramFd* fd, CramContainer* c);

}  // namespace

// Gives one place to return the reference bases, so that the many error exits of encodeContainer
// need not do it. After success the state is gone and there is nothing to release.
int cram_encode_container(CramFd* fd, CramContainer* c) {
  const int r = encodeContainer(fd, c);
  // A failed container gives its reference bases back too.
  if (r != 0 && c->encodeState != nullptr) releaseRef(fd, c->encodeState);
  return r;
}

namespace {

// Order matters throughout: convert all records, settle whether the container is sorted and of one
// reference, count AP, build the codecs, encode the slices, then fix sizes and landmarks. The
// state is freed at the end; on failure it stays with the container.
int encodeContainer(CramFd* fd, CramContainer* c) {
  CramEncodeState* st = stateOf(c);
  if (st == nullptr) return cram_fail(fd, kCramErrMemory);
  const bool v2 = fd->version >= kCramV2;
  if (st->records.empty() || c->slicesUsed == 0) {
    // Nothing queued: an empty container is never written.
    return cram_fail(fd, kCramErrUsage);
  }
  if (cram_load_container_ref(fd, c, 0, 0) != 0) return -1;
  // First pass, slice by slice.
  size_t next = 0;
  for (int32_t n = 0; n < c->slicesUsed; ++n) {
    CramSlice* cs = c->slices[n];
    auto* s = new (std::nothrow) EncSlice();
    if (s == nullptr) return cram_fail(fd, kCramErrMemory);
    // Handed to the state at once, which frees it on every later error exit.
    st->slices.push_back(s);
    // Buffers sized up front (grown record by record they would be copied
    // over and over): names and qualities from the records themselves, the
    // rest from what earlier slices held.
    const size_t end = std::min(st->records.size(), next + static_cast<size_t>(cs->header->records));
    int64_t bases = 0, names = 0;
    for (size_t i = next; i < end; ++i) {
      bases += std::max(st->records[i]->l_qseq, 0);
      names += st->records[i]->l_qname;
    }
    s->bases.reserve(static_cast<size_t>(bases));
    const int64_t total = fd->totals.records.load();
    // This slice's share of the records seen so far, with a quarter on top. For 10,000 records
    // after 1,000,000, a slot that has taken 50,000,000 bytes gets 625,000. With no records seen
    // yet the share is 0.
    const double share = total > 0 ? static_cast<double>(cs->header->records) / static_cast<double>(total) * 1.25 : 0;
    for (int id = 1; id <= kCramSliceSlots; ++id) {
      auto want = static_cast<int64_t>(static_cast<double>(fd->totals.slotBytes[id - 1].load()) * share);
      if (id == kSeriesRN) want = std::max(want, names);
      if (id == kSeriesQS) want = std::max(want, bases);
      // Other blocks without an estimate are created when a value first needs them.
      if (want <= 0 && id != kSeriesRN && id != kSeriesQS) continue;
      if (workBlock(s, id) == nullptr) return cram_fail(fd, kCramErrMemory);
      if (want > 0 && cram_block_grow(s->work[id], want) != 0) return cram_fail(fd, kCramErrMemory);
    }
    // Done once before the loop: converting a record changes earlier ones in this vector through
    // their index.
    s->recs.resize(end - next);
    int32_t lo = INT32_MAX, hi = 0;
    for (size_t i = next; i < end; ++i) {
      const BamRecord* b = st->records[i];
      EncRecord* r = &s->recs[i - next];
      // Another reference inside the container: load it from this record on.
      if (!fd->noRef && !(b->flag & 4) && b->n_cigar > 0 && b->tid >= 0 && b->tid != st->refId &&
          cram_load_container_ref(fd, c, static_cast<int32_t>(i), 1) != 0)
        return -1;
      if (process_one_read(fd, c, s, r, b, static_cast<int32_t>(i - next)) != 0) return -1;
      if (i == next) s->start = r->start;
      lo = std::min(lo, r->start);
      hi = std::max(hi, r->end);
      // One record out of order makes the whole container unsorted, since there is one setting per
      // container. Only neighbours within a slice are compared, because the deltas start afresh in
      // each slice.
      if (c->positionSorted && i > next && r->start < s->recs[i - next - 1].start) c->positionSorted = 0;
    }
    // Taken from the slice's first record; replaced below if the container turns out to hold
    // several references.
    cs->header->refId = end > next ? st->records[next]->tid : -1;
    cs->header->refStart = end > next ? lo : 0;
    cs->header->refSpan = end > next ? hi - lo + 1 : 0;
    cs->header->records = static_cast<int32_t>(end - next);
    next = end;
    // Feeds the size estimates of later slices and containers.
    fd->totals.records += cs->header->records;
    fd->totals.features += static_cast<int64_t>(s->feats.size());
    for (int id = 1; id <= kCramSliceSlots; ++id)
      if (s->work[id] != nullptr) fd->totals.slotBytes[id - 1] += s->work[id]->byte;
  }
  // Frees the BAM records before the output is built, which keeps the peak memory down. From here
  // on only the slices' own records may be used.
  for (BamRecord* b : st->records) freeBamRecord(b);
  st->records.clear();
  st->records.shrink_to_fit();

  (void)cram_stats_encoding(fd, st->stats[kSeriesRI]);
  const bool multiRef = st->stats[kSeriesRI]->nvals > 1 || c->multiRef;
  if (multiRef) {
    if (fd->verbose) fprintf(stderr, "Multi-ref container\n");
    c->multiRef = 1;
    for (int32_t n = 0; n < c->slicesUsed; ++n) {
      // The id -2 stands for several references. Start and span have no meaning then and are set
      // to 0.
      c->slices[n]->header->refId = -2;
      c->slices[n]->header->refStart = 0;
      c->slices[n]->header->refSpan = 0;
    }
    // The index entries of such a slice follow its runs of one reference,
    // which the encoded slice no longer shows.
    for (int32_t n = 0; n < c->slicesUsed; ++n) {
      const std::vector<EncRecord>& recs = st->slices[static_cast<size_t>(n)]->recs;
      CramSlice* cs = c->slices[n];
      free(cs->runs);
      cs->runs = nullptr;
      cs->runCount = 0;
      if (recs.empty()) continue;
      // Sized for the worst case, in which each record is on another reference than the one
      // before.
      cs->runs = static_cast<CramSliceRun*>(malloc(recs.size() * sizeof(CramSliceRun)));
      if (cs->runs == nullptr) return cram_fail(fd, kCramErrMemory);
      for (size_t i = 0; i < recs.size();) {
        // Reference ids 0, 0, 1 give two runs. A run starts at its first record and reaches to the
        // furthest end among its records.
        CramSliceRun run{recs[i].refId, recs[i].start, recs[i].end};
        size_t k = i;
        while (k < recs.size() && recs[k].refId == run.refId) run.end = std::max(run.end, recs[k++].end);
        cs->runs[cs->runCount++] = run;
        i = k;
      }
    }
  }
  // AP: deltas within the slice while sorted (the first from the slice start).
  // 1.x has no AP preservation key: its readers always add deltas.
  if (!v2) c->positionSorted = 1;
  // AP can be counted only now, because any record may have changed whether deltas or absolute
  // starts are written.
  if (c->positionSorted) {
    for (int32_t n = 0; n < c->slicesUsed; ++n) {
      int32_t prev = c->slices[n]->header->refStart;
      for (const EncRecord& r : st->slices[static_cast<size_t>(n)]->recs) {
        cram_stats_add(st->stats[kSeriesAP], r.start - prev);
        prev = r.start;
      }
    }
  } else {
    for (EncSlice* s : st->slices)
      for (const EncRecord& r : s->recs) cram_stats_add(st->stats[kSeriesAP], r.start);
  }
  // Reference MD5 of every slice.
  for (int32_t n = 0; n < c->slicesUsed && v2; ++n) {
    CramSliceHeader* h = c->slices[n]->header;
    // Zeros stay for slices without one loaded reference, as there are no bases to take a digest
    // of.
    memset(h->md5, 0, 16);
    if (h->refId < 0 || multiRef || fd->noRef || st->ref == nullptr || h->refSpan <= 0) continue;
    const int64_t from = h->refStart - st->refStart;
    // The digest covers only bases that exist. A slice from 901 with span 150 and bases up to 1000
    // is cut to 100, and the header takes over that span below.
    const int64_t span = std::min<int64_t>(h->refSpan, st->refEnd - h->refStart + 1);
    if (from < 0 || span <= 0 || !md5Of(st->ref + from, span, h->md5)) {
      fprintf(stderr, "Slice outside the loaded reference\n");
      return cram_fail(fd, kCramErrOther);
    }
    h->refSpan = static_cast<int32_t>(span);
  }
  if (buildCodecs(fd, c) != 0) return -1;

  // Second pass.
  int64_t counter = c->recordCounter;
  for (int32_t n = 0; n < c->slicesUsed; ++n) {
    if (encodeSlice(fd, c, n, counter, multiRef) != 0) return -1;
    counter += c->slices[n]->header->records;
  }

  // Container header fields, compression header, landmarks.
  const CramSliceHeader* first = c->slices[0]->header;
  c->refId = first->refId;
  c->refStart = first->refStart;
  // One past the last position. Slices from 100 with span 50 and from 140 with span 80 give 220,
  // so the container spans 120.
  int64_t last = int64_t{first->refStart} + first->refSpan;
  for (int32_t n = 1; n < c->slicesUsed; ++n)
    last = std::max<int64_t>(last, int64_t{c->slices[n]->header->refStart} + c->slices[n]->header->refSpan);
  c->refSpan = static_cast<int32_t>(last - c->refStart);
  c->records = 0;
  for (int32_t n = 0; n < c->slicesUsed; ++n) c->records += c->slices[n]->header->records;
  cram_block_free(c->compHeaderBlock);
  c->compHeaderBlock = cram_encode_compression_header(fd, c, c->compHeader);
  if (c->compHeaderBlock == nullptr) return -1;
  free(c->landmarks);
  c->landmarkCount = c->slicesUsed;
  c->landmarks = static_cast<int32_t*>(calloc(static_cast<size_t>(c->slicesUsed), sizeof(int32_t)));
  if (c->landmarks == nullptr) return cram_fail(fd, kCramErrMemory);
  // Landmarks count from the end of the container header, and the compression header comes first.
  // If it takes 300 bytes and the first slice 5000, the landmarks are 300 and 5300.
  int64_t offset = cram_block_size_on_disk(fd->version, c->compHeaderBlock);
  c->blocks = 1;
  for (int32_t n = 0; n < c->slicesUsed; ++n) {
    CramSlice* s = c->slices[n];
    c->landmarks[n] = static_cast<int32_t>(offset);
    offset += cram_block_size_on_disk(fd->version, s->headerBlock);
    for (int32_t j = 0; j < s->header->blockCount; ++j) offset += cram_block_size_on_disk(fd->version, s->blocks[j]);
    // A slice counts its header block besides its data blocks; the 1 set before the loop is the
    // compression header.
    c->blocks += 1 + s->header->blockCount;
  }
  c->length = static_cast<int32_t>(offset);
  // Must come before the state is freed, which would lose the pointer without giving the bases
  // back.
  releaseRef(fd, st);
  // The statistics and working slices are done with.
  cram_encode_state_free(st);
  // Cleared so that neither the wrapper nor the container's owner touches the freed state.
  c->encodeState = nullptr;
  cram_count_stat(fd, kStatContainers, 1);
  return 0;
}

}  // namespace

// Gives an encoded container its final record numbers from the file's running counter and rebuilds
// the slice headers. It advances that counter, so it has to be called once per container and in
// file order.
int cram_renumber_container(CramFd* fd, CramContainer* c) {
  c->recordCounter = fd->recordCounter;
  int64_t growth = 0;
  for (int32_t n = 0; n < c->slicesUsed; ++n) {
    CramSlice* s = c->slices[n];
    // Moved by the growth of the slices before this one; its own header changes only what follows.
    // If the first header grows by 2 bytes, the second landmark and the container length grow by
    // 2.
    if (c->landmarks != nullptr && n < c->landmarkCount) c->landmarks[n] += static_cast<int32_t>(growth);
    s->header->recordCounter = fd->recordCounter;
    fd->recordCounter += s->header->records;
    CramBlock* b = cram_encode_slice_header(fd, s);
    if (b == nullptr) return cram_fail(fd, kCramErrMemory);
    const int64_t before = s->headerBlock != nullptr ? cram_block_size_on_disk(fd->version, s->headerBlock) : 0;
    const int64_t after = cram_block_size_on_disk(fd->version, b);
    cram_block_free(s->headerBlock);
    s->headerBlock = b;
    s->headerSize += after - before;
    growth += after - before;
  }
  c->length += static_cast<int32_t>(growth);
  return 0;
}

// Queues a copy of b and leaves b to the caller. Slices and containers are cut before the record
// is added, so a record that does not fit the open one starts the next. Encoding is left to the
// flush, so an error returned here may concern records queued earlier.
int cram_put_record(CramFd* fd, const BamRecord* b) {
  CramContainer* c = fd->ctr;
  auto newContainer = [&]() -> CramContainer* {
    CramContainer* n = cram_container_new(fd->readsPerSlice, fd->slicesPerContainer);
    if (n == nullptr || stateOf(n) == nullptr) {
      cram_container_free(n);
      cram_fail(fd, kCramErrMemory);
      return nullptr;
    }
    n->recordCounter = fd->recordCounter;
    return n;
  };
  if (c == nullptr) {
    if ((c = fd->ctr = newContainer()) == nullptr) return -1;
  }
  CramEncodeState* st = stateOf(c);
  if (st == nullptr) return cram_fail(fd, kCramErrMemory);
  // A slice ends when it is full or when the reference changes, unless the current id is already
  // -2.
  const bool needSlice = c->slice == nullptr || c->slice->header->records >= c->sliceRecords ||
                         (b->tid != c->currentRefId && c->currentRefId != -2);
  if (needSlice) {
    // Runs shorter than this count as short: a slice size of 10,000 gives 2510.
    const int32_t bound = fd->readsPerSlice / 4 + 10;
    // With the mode at -1, two short runs in a row turn on slices of several references, which
    // spares a container for each of many small references. Requiring a previous run of at least
    // one record keeps the very first cut from triggering it.
    const bool switchOn = fd->version >= kCramV2 && fd->multiRefMode == -1 && fd->sinceCut < bound && fd->lastSliceRecords >= 1 &&
                          fd->lastSliceRecords < bound && !fd->embedRef;
    if (switchOn && fd->verbose && !c->multiRef) fprintf(stderr, "Multi-ref enabled for this container\n");
    // Once the mode is 1, a change of reference no longer cuts a slice that has room. This is
    // worked out before the mode is switched below, so the switching record itself still starts a
    // new slice.
    const bool continueSlice = fd->version >= kCramV2 && fd->multiRefMode == 1 && c->slice != nullptr &&
                               c->slice->header->records < c->sliceRecords;
    if (!continueSlice) {
      if (c->slice != nullptr) {
        CramSliceHeader* h = c->slice->header;
        if (c->multiRef) {
          h->refId = -2;
          h->refStart = h->refSpan = 0;
        } else {
          // Taken from the queued positions, for the time until the container is encoded; the
          // first pass then sets these fields from the converted records.
          h->refId = c->currentRefId;
          h->refStart = st->firstBase;
          h->refSpan = st->lastBase - st->firstBase + 1;
        }
        if (c->slicesUsed == 0) {
          c->refId = h->refId;
          c->refStart = h->refStart;
        }
        ++c->slicesUsed;
        c->slice = nullptr;
      }
      // A container of one reference is also flushed when the reference changes, even if it has
      // room for more slices.
      if (c->slicesUsed > 0 && (c->slicesUsed >= c->sliceCapacity || (b->tid != c->currentRefId && !c->multiRef))) {
        if (fd->verbose)
          fprintf(stderr, "Flush container %d/%d..%d\n", c->currentRefId, c->refStart, st->lastBase);
        const int r = cram_container_flush(fd, c);
        cram_container_free(c);
        fd->ctr = nullptr;
        if (r != 0) {
          fd->eofState = 2;  // no end-of-file container after a lost one
          return -1;
        }
        if ((c = fd->ctr = newContainer()) == nullptr) return -1;
        c->currentRefId = b->tid;
        // The old state went away with its container, so the pointer has to be taken from the new
        // one.
        st = c->encodeState;
      }
      CramSlice* s = cram_slice_new(kCramMappedSlice, 0);
      if (s == nullptr) return cram_fail(fd, kCramErrMemory);
      // Within bounds, because a container with no free slice has just been replaced above.
      c->slices[c->slicesUsed] = s;
      c->slice = s;
      st->firstBase = st->lastBase = b->pos + 1;
      s->header->refId = c->multiRef ? -2 : b->tid;
      s->header->refStart = c->multiRef ? 0 : b->pos + 1;
      s->lastPosition = c->multiRef ? 1 : b->pos + 1;
    }
    if (switchOn) {
      fd->multiRefMode = 1;
      // Set only after a possible flush, so the mark falls on the new container and not on the
      // finished one. Starts may fall back where the reference changes, so the container is not
      // treated as sorted.
      c->multiRef = 1;
      c->positionSorted = 0;
    }
    // Also done when the slice goes on: these counters measure runs between changes, not slices.
    fd->lastSliceRecords = fd->sinceCut;
    fd->sinceCut = 0;
    c->currentRefId = b->tid;
  }
  // The caller may reuse its record for the next read. The copy belongs to the state, which frees
  // it after the first pass or on destruction.
  BamRecord* copy = bam1_dup(b);
  if (copy == nullptr) return cram_fail(fd, kCramErrMemory);
  st->records.push_back(copy);
  st->lastBase = std::max(st->lastBase, recordEnd(b));
  ++c->slice->header->records;
  ++c->records;
  ++fd->recordCounter;
  ++fd->sinceCut;
  return 0;
}
