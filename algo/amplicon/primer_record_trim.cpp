/*
 * Removes primer bases from one alignment record, by lowering their qualities or by clipping them.
 * bam1_trim() first makes sure the amplicon tag is present, then asks primerQueryBases() how many
 * bases to take from each end of the read. For clipping it stages a new CIGAR in the spare
 * record's buffer, rebuilds the whole record behind it and swaps the buffers, so the caller's
 * record keeps its old CIGAR and bases until the new version is complete. A read left without
 * aligned bases goes to makeUnmapped() instead.
 */
#include "algo/amplicon/primer_record_trim.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "readdata/per_base_tags.h"

namespace {

// Counts how many of the n positions from g lie below limit: g 95, n 10 and limit 100 give 5. The
// clamp covers ranges wholly on one side.
int64_t below(int64_t g, int64_t n, int64_t limit) { return std::clamp<int64_t>(limit - g, 0, n); }
int64_t atOrAbove(int64_t g, int64_t n, int64_t limit) { return std::clamp<int64_t>(g + n - limit, 0, n); }

void appendOp(uint32_t* cigar, int& n, uint32_t op, uint32_t len) {
  if (len == 0) return;
  // BAM packs an operation as length in the upper 28 bits and code in the lower 4. The caller
  // provides the room in cigar.
  cigar[n++] = len << 4 | op;
}

void removeTag(BamRecord* b, const char name[2]) {
  if (uint8_t* t = bam1_aux_get(b, name)) bam1_aux_del(b, t);
}

}  // namespace

// Sets qs and qe to the number of bases to cut from the start and end of the read. Soft-clipped
// bases are laid out along the reference as if aligned. For 5S20M at position 100 with insert
// start 110, g begins at 95: the clip gives 5 and the match 10, so qs is 15. Since g never
// decreases, the counted bases form a prefix and a suffix.
void primerQueryBases(const PrimerTrimArgs& args, const BamRecord* b, int32_t& qs, int32_t& qe) {
  const int64_t E = args.insertStart;
  const int64_t H = args.insertEnd;
  const bool start = args.sides & kTrimStart;
  const bool end = args.sides & kTrimEnd;
  const uint32_t* cigar = bam1_cigar(b);
  int64_t g = args.position - args.leadingSoftClip;
  int64_t s = 0, e = 0;
  for (int i = 0; i < static_cast<int>(b->n_cigar); ++i) {
    const uint32_t op = bam1_cigar_op(cigar, i);
    const int64_t n = bam1_cigar_len(cigar, i);
    const bool aligned = op == kCigarS || op == kCigarM || op == kCigarEq || op == kCigarX;
    if (op == kCigarI) {
      // Inserted bases have no reference width, so the whole insertion is cut or kept by the
      // position where it sits.
      if (start && g < E) s += n;
      else if (end && g >= H) e += n;
    } else if (aligned) {
      if (start) s += below(g, n, E);
      if (end) e += atOrAbove(g, n, H);
    }
    if (op == kCigarS || cigarConsumesRef(op)) g += n;
  }
  qs = static_cast<int32_t>(s);
  qe = static_cast<int32_t>(e);
}

void makeUnmapped(BamRecord* b) {
  b->end = b->pos + 1;
  // An unmapped record is binned as one base long, in BAM's smallest 16 kb bins, which start at
  // 4681; position 20000 falls in bin 4682.
  b->bin = (4681u + (static_cast<uint32_t>(b->pos) >> 14)) & 0xffffu;
  b->mapq = 0;
  // Clears the proper-pair bit and sets the unmapped bit; the position stays, so the record keeps
  // its place in sorted output.
  b->flag = (b->flag & ~0x2u) | 0x4u;
  if (b->n_cigar > 0) {
    uint8_t* c = bam1_cigar_bytes(b);
    const int32_t bytes = 4 * static_cast<int32_t>(b->n_cigar);
    // Closes the gap left by the CIGAR. Source and destination may overlap, which is why memmove
    // is needed.
    std::memmove(c, c + bytes, static_cast<size_t>(b->data + b->data_len - (c + bytes)));
    b->data_len -= bytes;
    b->n_cigar = 0;
  }
}

// Returns 0 when done and -1 when the tag cannot be added or the spare buffer cannot grow.
// Whatever spare held before is lost once clipping starts.
int bam1_trim(const PrimerTrimArgs& args, BamRecord* b, BamRecord* spare) {
  if (!bam1_aux_get(b, args.tag)) {
    char id[16];
    const int len = snprintf(id, sizeof id, "%d", args.ampliconId);
    // The length includes the terminating zero that a Z tag stores.
    if (bam1_aux_append(b, args.tag, 'Z', len + 1, id) != 0) return -1;
  }
  int32_t qs = 0, qe = 0;
  primerQueryBases(args, b, qs, qe);
  const int32_t L = b->l_qseq;
  if (args.clip == kClipLowBq) {
    uint8_t* q = bam1_qual(b);
    if (L > 0 && q[0] == 0xff) return 0;  // no qualities stored
    for (int32_t i = 0; i < qs && i < L; ++i) q[i] = args.trimBaseQual;
    for (int32_t i = std::max(0, L - qe); i < L; ++i) q[i] = args.trimBaseQual;
    return 0;
  }
  if (qs == 0 && qe == 0) return 0;
  // The two cuts meet or overlap: with 100 bases, 60 from the start and 45 from the end leave
  // nothing.
  if (qs + qe >= L) {
    makeUnmapped(b);
    return 0;
  }

  // The new CIGAR over the kept query range [qs, L - qe), at most two clip
  // operations longer than the old one.
  const uint32_t* cigar = bam1_cigar(b);
  const int nOld = static_cast<int>(b->n_cigar);
  if (!bam1_reserve(spare, int64_t{4} * (nOld + 2))) return -1;
  uint32_t* out = reinterpret_cast<uint32_t*>(spare->data);  // spare's buffer as a staging area
  int n = 0;
  const int32_t keepEnd = L - qe;
  // P becomes the new start and m is the offset in the read. For 10S40M at 1000 with qs 15, the
  // clip is dropped, the match shrinks to 35M and P moves by 5 to 1005; with soft clipping the
  // result is 15S35M.
  int64_t P = b->pos;
  int32_t m = 0;
  for (int i = 0; i < nOld; ++i) {
    const uint32_t op = bam1_cigar_op(cigar, i);
    const int32_t len = static_cast<int32_t>(bam1_cigar_len(cigar, i));
    if (cigarConsumesQuery(op)) {
      const int32_t from = std::max(m, qs), to = std::min(m + len, keepEnd);
      if (to > from) appendOp(out, n, op, static_cast<uint32_t>(to - from));
      if (cigarConsumesRef(op)) P += std::clamp(qs - m, 0, len);
      m += len;
    } else if (m < qs) {
      // A deletion or skip inside the cut prefix is dropped from the CIGAR, but the new start must
      // still move past it.
      if (cigarConsumesRef(op)) P += len;
    } else if (m < keepEnd) {
      appendOp(out, n, op, static_cast<uint32_t>(len));
    }
  }
  const uint32_t clipOp = args.clip == kClipHard ? kCigarH : kCigarS;
  if (qs > 0 && n > 0) {
    if ((out[0] & 0xf) == clipOp) {
      // Adding to the upper bits lengthens the clip without touching its code. In 20S80M with qs
      // 8, the loop leaves 12S and this restores 20S.
      out[0] += static_cast<uint32_t>(qs) << 4;
    } else {
      std::memmove(out + 1, out, 4 * static_cast<size_t>(n));
      out[0] = static_cast<uint32_t>(qs) << 4 | clipOp;
      ++n;
    }
  }
  if (qe > 0 && n > 0) {
    if ((out[n - 1] & 0xf) == clipOp) out[n - 1] += static_cast<uint32_t>(qe) << 4;
    else out[n++] = static_cast<uint32_t>(qe) << 4 | clipOp;
  }
  bool aligned = false;
  int64_t refLen = 0;
  for (int i = 0; i < n; ++i) {
    const uint32_t op = out[i] & 0xf;
    if (op == kCigarM || op == kCigarI || op == kCigarD || op == kCigarN || op == kCigarEq || op == kCigarX)
      aligned = true;
    if (cigarConsumesRef(op)) refLen += out[i] >> 4;
  }
  // Only clips remain. The work so far is in spare, so b still has its old layout for
  // makeUnmapped() to edit.
  if (!aligned) {
    makeUnmapped(b);
    return 0;
  }

  // Rebuild behind the staged CIGAR: name, CIGAR, bases, qualities, tags.
  const bool hard = args.clip == kClipHard;
  const int32_t newL = hard ? keepEnd - qs : L;
  const int64_t size = int64_t{b->l_qname} + 4 * n + (newL + 1) / 2 + newL + b->l_aux;
  const int64_t cigarAt = int64_t{4} * (nOld + 2);  // staging stays in front
  if (!bam1_reserve(spare, cigarAt + size)) return -1;
  // Growing the buffer may move it, so the pointer to the staged CIGAR is taken again.
  out = reinterpret_cast<uint32_t*>(spare->data);
  uint8_t* d = spare->data + cigarAt;
  std::memcpy(d, b->data, b->l_qname);
  std::memcpy(d + b->l_qname, out, 4 * static_cast<size_t>(n));
  uint8_t* seq = d + b->l_qname + 4 * n;
  uint8_t* qual = seq + (newL + 1) / 2;
  const uint8_t* oldSeq = bam1_seq(b);
  const uint8_t* oldQual = bam1_qual(b);
  if (!hard) {
    std::memcpy(seq, oldSeq, static_cast<size_t>((L + 1) / 2));
    std::memcpy(qual, oldQual, static_cast<size_t>(L));
  } else {
    if (qs % 2 == 0) {
      std::memcpy(seq, oldSeq + qs / 2, static_cast<size_t>((newL + 1) / 2));
      // Two bases share a byte, so an odd length leaves a cut base in the last low half, which is
      // cleared.
      if (newL % 2) seq[newL / 2] &= 0xf0;
    } else {
      // An odd qs puts each base in the other half of its byte, so bases are repacked one at a
      // time. Even i goes to the high half, odd i to the low half; the buffer must be zero first
      // because the values are ORed in.
      std::memset(seq, 0, static_cast<size_t>((newL + 1) / 2));
      for (int32_t i = 0; i < newL; ++i)
        seq[i >> 1] |= static_cast<uint8_t>(bam1_seqi(oldSeq, qs + i) << ((~i & 1) << 2));
    }
    std::memcpy(qual, oldQual + qs, static_cast<size_t>(newL));
  }
  std::memcpy(qual + newL, bam1_aux(b), static_cast<size_t>(b->l_aux));
  // Move the built record to the front of spare's buffer.
  std::memmove(spare->data, d, static_cast<size_t>(size));
  // Copying the core first carries over the fields that are not set below.
  std::memcpy(spare, b, kBamCoreSize);
  spare->pos = static_cast<int32_t>(P);
  spare->end = static_cast<int32_t>(P + refLen);
  spare->bin = bamReg2bin(static_cast<uint32_t>(P), static_cast<uint32_t>(P + refLen)) & 0xffffu;
  spare->n_cigar = static_cast<uint32_t>(n);
  spare->l_qseq = newL;
  spare->l_aux = b->l_aux;
  spare->data_len = static_cast<int32_t>(size);
  // b takes the rebuilt data and spare keeps the old buffer for reuse. The core copied next must
  // go with it, since its lengths locate the parts of the data.
  std::swap(b->data, spare->data);
  std::swap(b->m_data, spare->m_data);
  std::memcpy(b, spare, kBamCoreSize);
  b->l_aux = spare->l_aux;
  b->data_len = spare->data_len;
  b->end = spare->end;

  // NM and MD describe the alignment before clipping and no longer fit the new CIGAR.
  removeTag(b, "NM");
  removeTag(b, "MD");
  // Only hard clipping shortens the read, so only then must tags with one value per base be cut to
  // the same range.
  if (hard) cutPerBaseTags(b, qs, keepEnd, L);
  return 0;
}
