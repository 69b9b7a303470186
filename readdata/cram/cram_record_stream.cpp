// The record stream of a reading CramFd: containers and slices walked in
// order under the region filter, and each record handed out as BAM.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "readdata/cram/cram_decode.h"
#include "readdata/cram/cram_io.h"
#include "readdata/cram/cram_seek.h"
#include "readdata/iohandle/ioh.h"

namespace {

// 4-bit BAM codes of ASCII bases (either case); 15 for every other byte.
struct BaseCodes {
  uint8_t code[256];
  BaseCodes() {
    memset(code, 15, sizeof code);
    const char* letters = "=ACMGRSVTWYHKDBN";
    // A letter's place in the string is its code: A is 1, C is 2, G is 4, T is 8 and N is 15, the
    // same as the default.
    for (int i = 0; i < 16; ++i) {
      code[static_cast<uint8_t>(letters[i])] = static_cast<uint8_t>(i);
      code[static_cast<uint8_t>(tolower(letters[i]))] = static_cast<uint8_t>(i);
    }
  }
};
const BaseCodes kBaseCodes;

}  // namespace

// pos, end and matePos come in 1-based and are stored 0-based. The tagBytes at the end are only
// reserved; cram_record_to_bam fills them afterwards.
int cram_build_bam_record(BamRecord* b, int32_t tagBytes, const char* name, int32_t nameLength, uint32_t flag,
                          int32_t refId, int32_t pos, int32_t end, int32_t mapq, int32_t cigarCount,
                          const uint32_t* cigar, int32_t mateRefId, int32_t matePos, int32_t templateLen,
                          int32_t length, const char* bases, const uint8_t* quals) {
  // With its NUL a name of 254 takes 255 bytes, the most an 8-bit length holds.
  if (nameLength < 0 || nameLength > 254 || cigarCount < 0 || length < 0 || tagBytes < 0) return -1;
  // More operations than the record's 16-bit count holds: the placeholder
  // "<length>S<reference length>N" here, the real ones in a CG:B,I tag that
  // cram_append_long_cigar adds after the other tags.
  const bool longCigar = cigarCount > 65535;
  const int32_t written = longCigar ? 2 : cigarCount;
  // Name and NUL, CIGAR, packed bases, qualities, tags. A 5-letter name, 2 operations, 5 bases and
  // 10 tag bytes make 6 + 8 + 3 + 5 + 10 = 32.
  const int64_t dataLen = int64_t{nameLength} + 1 + 4 * int64_t{written} + length + (int64_t{length} + 1) / 2 +
                          tagBytes;
  // Counts the later CG tag in advance: 2 bytes of name, the type, the element type and a 4-byte
  // count, then 4 per operation. The sums are 64-bit so that they cannot wrap before the
  // comparison.
  if (dataLen + (longCigar ? 8 + 4 * int64_t{cigarCount} : 0) > INT32_MAX) return -1;
  if (!bam1_reserve(b, dataLen)) return -1;
  b->data_len = static_cast<int32_t>(dataLen);
  b->l_aux = tagBytes;
  b->tid = refId;
  b->pos = pos - 1;
  // A position of 0 (unplaced) is binned as if at the first base, and the span is kept at least
  // one base long. Position 101 to 150 is binned as the half-open range 100 to 150.
  const int64_t beg0 = pos - 1 < 0 ? 0 : pos - 1;
  int64_t end0 = end - 1 < beg0 ? beg0 : end - 1;
  b->bin = static_cast<uint16_t>(bamReg2bin(static_cast<uint32_t>(beg0), static_cast<uint32_t>(end0 + 1)));
  b->mapq = static_cast<uint32_t>(mapq) & 0xff;
  b->l_qname = static_cast<uint32_t>(nameLength + 1);
  b->flag = flag & 0xffff;
  b->n_cigar = static_cast<uint32_t>(written);
  b->l_qseq = length;
  b->mtid = mateRefId;
  b->mpos = matePos - 1;
  b->isize = templateLen;
  uint8_t* p = b->data;
  memcpy(p, name, static_cast<size_t>(nameLength));
  p[nameLength] = 0;
  p += nameLength + 1;
  uint32_t refLength = 0;
  if (longCigar) {
    for (int32_t k = 0; k < cigarCount; ++k) {
      if (cigarConsumesRef(bam1_cigar_op(cigar, k))) refLength += bam1_cigar_len(cigar, k);
    }
    // S covers all the read's bases and N its whole reference span, so sequence length and end
    // still agree with the CIGAR for a reader that ignores the CG tag.
    const uint32_t placeholder[2] = {static_cast<uint32_t>(length) << 4 | kCigarS, refLength << 4 | kCigarN};
    memcpy(p, placeholder, sizeof placeholder);
  } else if (cigarCount > 0) {
    memcpy(p, cigar, 4 * static_cast<size_t>(cigarCount));
  }
  p += 4 * written;
  // The first base of a pair goes in the high half: "ACG" packs to 0x12, 0x40, with the low half
  // of an odd last byte zero.
  int32_t i = 0;
  for (; i + 1 < length; i += 2)
    *p++ = static_cast<uint8_t>(kBaseCodes.code[static_cast<uint8_t>(bases[i])] << 4 |
                                kBaseCodes.code[static_cast<uint8_t>(bases[i + 1])]);
  if (i < length) *p++ = static_cast<uint8_t>(kBaseCodes.code[static_cast<uint8_t>(bases[i])] << 4);
  // A run of 0xff is how BAM marks absent qualities.
  if (quals != nullptr)
    memcpy(p, quals, static_cast<size_t>(length));
  else
    memset(p, 0xff, static_cast<size_t>(length));
  // The end is 0-based and exclusive. Without a CIGAR it is pos, one past the 0-based start, so
  // the record spans one base.
  if (longCigar)
    b->end = static_cast<int32_t>(beg0 + refLength);
  else
    b->end = cigarCount == 0 ? pos : bam1_ref_end(b, bam1_cigar(b));
  return 0;
}

// Does nothing for a CIGAR that fits the record, so it can be called for every record. The tag
// value is the element type I, the count, then the operations as they are.
int cram_append_long_cigar(BamRecord* b, int32_t cigarCount, const uint32_t* cigar) {
  if (cigarCount <= 65535) return 0;
  std::vector<uint8_t> value(5 + 4 * static_cast<size_t>(cigarCount));
  value[0] = 'I';
  const uint32_t count = static_cast<uint32_t>(cigarCount);
  memcpy(value.data() + 1, &count, 4);
  memcpy(value.data() + 5, cigar, 4 * static_cast<size_t>(cigarCount));
  return bam1_aux_append(b, "CG", 'B', static_cast<int>(value.size()), value.data());
}

// Each turn of the loop either settles one record of the current slice or gets the next slice
// ready, opening a container when none is current. The result points into the slice and is good
// only until a later call moves past that slice. Null means the end (atEnd set) or a failure.
CramRecord* cram_next_record(CramFd* fd) {
  for (;;) {
    CramContainer* c = fd->ctr;
    if (c != nullptr && c->slice != nullptr && c->recordCursor < c->slice->header->records) {
      CramSlice* s = c->slice;
      CramRecord* r = &s->records[c->recordCursor];
      // A rangeRefId of -2 means no region: records go out unfiltered and their order is not
      // checked.
      if (fd->rangeRefId == -2) {
        ++c->recordCursor;
        return r;
      }
      const int32_t q = fd->rangeRefId, ref = r->refId;
      // A region is read as coordinate-sorted: a record before its
      // predecessor on the same reference would be filtered out unseen.
      if (ref >= 0 && ref == fd->orderRefId && r->start < fd->orderStart) {
        fd->disorderStart = r->start;
        cram_fail_because(fd, kCramErrIo, "records out of order");
        return nullptr;
      }
      if (ref >= 0) {
        fd->orderRefId = ref;
        fd->orderStart = r->start;
      }
      bool give = false, stop = false;
      // For a region on reference 2, a record on 3 ends the reading, one on 1 is skipped, and one
      // on 2 is given if its end reaches rangeStart: with 1000, a record ending at 1000 passes and
      // one ending at 999 does not. For a region of unplaced records (-1), placed ones are
      // skipped.
      if (ref >= 0 && q >= 0) {
        if (ref > q) stop = true;
        else if (ref == q) give = r->end >= fd->rangeStart;
      } else if (ref < 0) {
        if (ref != q) stop = true;
        else give = true;
      }
      if (stop) {
        fd->eofState = 1;
        fd->atEnd = 1;
        return nullptr;
      }
      // Moves on before the decision, so a skipped record is not looked at again.
      ++c->recordCursor;
      if (give) return r;
      cram_count_stat(fd, kStatSkipped, 1);
      continue;
    }
    if (c != nullptr) {
      // The slice is used up or absent. After the last slice the container goes to
      // cram_keep_container and leaves fd->ctr; otherwise only the slice is freed, and the
      // container stays for its next one.
      if (c->slicesUsed >= c->landmarkCount) {
        cram_keep_container(fd, c);
        fd->ctr = nullptr;
      } else if (c->slice != nullptr) {
        cram_slice_free(c->slice, 0);
        c->slice = nullptr;
      }
    }
    if (fd->atEnd) return nullptr;
    c = fd->ctr;
    if (c == nullptr) {
      int done = 0;
      c = cram_container_next_in_range(fd, &done);
      if (c == nullptr) {
        if (fd->errorFlags != 0) return nullptr;
        fd->atEnd = 1;
        // A cut end (2) stays visible even under a region; otherwise a region that runs out of
        // containers reports a clean end (1).
        if (fd->eofState == 0 || fd->rangeRefId != -2) fd->eofState = fd->eofState == 2 ? 2 : 1;
        return nullptr;
      }
      // A container whose single reference is not the region's ends the reading, and the file
      // position goes back to its offset. A refId of -2 means several references, so the decision
      // is left to the slice and its records.
      if (fd->rangeRefId != -2 && c->refId != -2 && c->refId != fd->rangeRefId) {
        (void)cram_seek_bytes(fd, c->offset, SEEK_SET);
        cram_container_free(c);
        fd->atEnd = 1;
        fd->eofState = 1;
        return nullptr;
      }
      // Attached to the fd before anything more is read, so the failure returns below leave the
      // container there and do not free it.
      fd->ctr = c;
      if (c->compHeader == nullptr) {
        CramBlock* b = cram_block_read(fd);
        if (b == nullptr) return nullptr;
        // The first block after the container header has to be the compression header, as the
        // slices cannot be decoded without it.
        if (b->contentType != kCramCompressionHeader) {
          cram_block_free(b);
          cram_fail(fd, kCramErrIo);
          return nullptr;
        }
        c->compHeader = cram_read_compression_header(fd, b);
        // Stored even when parsing failed, so the block stays with the container and is not lost
        // on the return below.
        c->compHeaderBlock = b;
        if (c->compHeader == nullptr) return nullptr;
      }
    }
    // A container without records or slices has nothing to give; the loop goes on to the next.
    if (c->records == 0 || c->slicesUsed >= c->landmarkCount) {
      cram_container_free(c);
      fd->ctr = nullptr;
      continue;
    }
    // Noted before the read, so that after a failure they name the slice that was being read.
    fd->readContainer = c->offset;
    fd->readSlice = c->slicesUsed;
    CramSlice* s = cram_slice_read(fd);
    if (s == nullptr) return nullptr;
    ++c->slicesUsed;
    c->slice = s;
    cram_cursor_reset(c, s);
    s->lastPosition = s->header->refStart;
    // The same test as for the container, now on the slice's own reference. All its records count
    // as dropped, undecoded. The pointer is cleared because the slice has just been freed.
    if (fd->rangeRefId != -2 && s->header->refId != -2 && s->header->refId != fd->rangeRefId) {
      fd->eofState = 1;
      cram_count_stat(fd, kStatDropped, s->header->records);
      cram_slice_free(s, 0);
      c->slice = nullptr;
      fd->atEnd = 1;
      return nullptr;
    }
    if (cram_decode_slice_records(fd, c, s, fd->header) != 0) {
      fprintf(stderr, "Failure to decode slice\n");
      // A cause set deeper in the decoder is more exact, so the general one only fills a gap.
      if (fd->failCause == nullptr) fd->failCause = "a record does not decode";
      cram_slice_free(s, 0);
      c->slice = nullptr;
      return nullptr;
    }
  }
}

// Returns the tag length, so 0 is a success for a record without tags. -1 covers both the end and
// a failure, which the fd's error flags tell apart. *bam is reused when set and created when null,
// and stays with the caller even on failure.
int cram_record_to_bam(CramFd* fd, BamRecord** bam) {
  CramRecord* r = cram_next_record(fd);
  if (r == nullptr) return -1;
  CramContainer* c = fd->ctr;
  CramSlice* s = c->slice;
  const int32_t index = static_cast<int32_t>(r - s->records);
  char generated[1024];
  const char* name;
  int32_t nameLength;
  if (r->nameLength > 0) {
    name = reinterpret_cast<const char*>(s->slots[kSlotNames]->data) + r->nameOffset;
    nameLength = r->nameLength;
  } else {
    // prefix:number, the prefix cut so that the name fits a BAM record.
    const int64_t number = s->header->recordCounter +
                           (r->mateLine >= 0 && r->mateLine < index ? r->mateLine : index) + 1;
    char digits[24];
    const int n = snprintf(digits, sizeof digits, "%lld", static_cast<long long>(number));
    const char* prefix = fd->prefix != nullptr ? fd->prefix : "";
    size_t keep = strlen(prefix);
    // For a 4-digit number at most 249 prefix bytes stay: 249 + 1 + 4 = 254, the longest name
    // cram_build_bam_record accepts.
    if (keep > static_cast<size_t>(254 - 1 - n)) keep = static_cast<size_t>(254 - 1 - n);
    memcpy(generated, prefix, keep);
    generated[keep] = ':';
    memcpy(generated + keep + 1, digits, static_cast<size_t>(n));
    name = generated;
    nameLength = static_cast<int32_t>(keep + 1 + static_cast<size_t>(n));
  }
  const CramSamHeader* h = fd->header;
  // -1 means no read group; any other value must index the header's list, since the name is copied
  // from there below.
  if (r->readGroup != -1 && (h == nullptr || r->readGroup < 0 || r->readGroup >= h->rgCount)) {
    cram_fail(fd, kCramErrIo);
    return -1;
  }
  // Two bytes of tag name, the type Z and the closing NUL, plus the name: "grp1" takes 8.
  const int32_t rgBytes = r->readGroup >= 0 ? 4 + h->rg[r->readGroup].nameLength : 0;
  CramBlock* bases = s->slots[kSlotBases];
  CramBlock* quals = s->slots[kSlotQuals];
  // A record of length 0 needs neither block, so their absence matters only when there are bases
  // to copy.
  if (r->length > 0 && (bases == nullptr || bases->data == nullptr || quals == nullptr || quals->data == nullptr)) {
    cram_fail(fd, kCramErrIo);
    return -1;
  }
  const char* seq = r->length > 0 ? reinterpret_cast<const char*>(bases->data) + r->seqOffset : "";
  const uint8_t* qual = r->length > 0 ? quals->data + r->qualOffset : nullptr;
  if (*bam == nullptr) *bam = newBamRecord();
  if (*bam == nullptr) return cram_fail(fd, kCramErrMemory);
  if (cram_build_bam_record(*bam, r->tagSize + rgBytes, name, nameLength, static_cast<uint32_t>(r->bamFlags),
                            r->refId, r->start, r->end, r->mapq, r->cigarCount, s->cigar + r->cigarOffset,
                            r->mateRefId, r->matePos, r->templateLength, r->length, seq, qual) != 0)
    return cram_fail(fd, kCramErrMemory);
  uint8_t* aux = bam1_aux(*bam);
  if (r->tagSize > 0) memcpy(aux, s->slots[kSlotTags]->data + r->tagOffset, static_cast<size_t>(r->tagSize));
  // The read group is not among the stored tag bytes; it is written into the reserved space right
  // behind them.
  if (rgBytes > 0) {
    uint8_t* p = aux + r->tagSize;
    p[0] = 'R';
    p[1] = 'G';
    p[2] = 'Z';
    memcpy(p + 3, h->rg[r->readGroup].name, static_cast<size_t>(h->rg[r->readGroup].nameLength));
    p[3 + h->rg[r->readGroup].nameLength] = 0;
  }
  // Comes last so that CG follows the finished tags; aux is not used again after the record has
  // grown.
  if (cram_append_long_cigar(*bam, r->cigarCount, s->cigar + r->cigarOffset) != 0)
    return cram_fail(fd, kCramErrMemory);
  return (*bam)->l_aux;
}
