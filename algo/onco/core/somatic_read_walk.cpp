/*
 * Narrows reads to their insert-clipped span and reads reference positions off their CIGARs.
 * insertSizeClip only tightens the span its caller passes in, so that span must be set first;
 * deletedPositions does this before it walks the CIGAR. dumpRead stands apart and writes a trace
 * line.
 */
#include "algo/onco/core/somatic_read_walk.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "readdata/bam_record.h"
#include "readdata/read/read.h"

void insertSizeClip(const Read& read, uint32_t& spanStart, uint32_t& spanEnd) {
  const int64_t isize = read.isize;
  const uint16_t f = read.flag;
  if (isize == 0 || isize > 100) return;
  if (!(f & 0x1) || (f & 0x4) || (f & 0x8)) return;
  if (((f & 0x10) != 0) == ((f & 0x20) != 0)) return;
  // Read as signed, a stored 0xffffffff becomes -1 and cannot raise spanStart in the reverse
  // branch.
  const int64_t mate = static_cast<int32_t>(read.mpos);
  if (!(f & 0x10)) {
    // 64 bits: an insert size of -2^31 has no 32-bit magnitude.
    if (mate + isize >= static_cast<int64_t>(read.pos)) {
      // A forward read at 100 with insert size 60 and its mate at 120 ends at 160 at the latest; a
      // shorter span stays.
      const int64_t end = static_cast<int64_t>(read.pos) + std::llabs(isize);
      if (end < spanEnd) spanEnd = static_cast<uint32_t>(end);
    }
  } else if (static_cast<int64_t>(read.end) > mate + 1 && mate > static_cast<int64_t>(spanStart)) {
    spanStart = static_cast<uint32_t>(mate);
  }
}

bool cigarHasIndel(int32_t count, const uint32_t* cigar) {
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t op = cigar[i] & 0xf;
    if (op == kCigarI || op == kCigarD) return true;
  }
  return false;
}

void deletedPositions(const Read& read, std::vector<uint32_t>& out) {
  out.clear();
  uint32_t from = read.pos, to = read.end;
  insertSizeClip(read, from, to);
  // Clipping alone cannot empty a span: a forward end lands past pos, a reverse start below end -
  // 1. This catches reads covering no reference.
  if (from >= to) return;
  CigarWalk w;
  cigarWalkInit(read, w, from, to, kCigarKindDel);
  while (cigarWalkNext(read, w))
    for (uint32_t p = w.refStart; p < w.refEnd; ++p) out.push_back(p);
}

void dumpRead(FILE* out, Read& read, const char* contig) {
  const std::string cigar = read.cigarString();
  fprintf(out, "%s\t%d\t%s\t%d\t", read.name, read.flag & 0xff, contig, static_cast<int>(read.pos) + 1);
  fprintf(out, "%d\t%s\t", read.mapq, cigar.c_str());
  fprintf(out, "%s\t%d\t%d\t", contig, static_cast<int>(read.mpos) + 1, read.isize);
  const char* seq = read.seqLen > 0 ? read.getSeq() : nullptr;
  const uint8_t* qual = read.seqLen > 0 ? read.getQual() : nullptr;
  if (seq != nullptr) fwrite(seq, 1, static_cast<size_t>(read.seqLen), out);
  fputc('\t', out);
  for (int32_t i = 0; qual != nullptr && i < read.seqLen; ++i) fputc(qual[i] + 33, out);
  fputc('\n', out);
}
