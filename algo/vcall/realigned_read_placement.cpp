#include "algo/vcall/realigned_read_placement.h"

#include <string>

#include "algo/assembler/haplotype.h"
#include "algo/vcall/hap_bam_writer.h"
#include "base/exception.h"

RealignedRead* placeRealignedRead(ReadClip& clip, const Haplotype& hap, int hapIndex, const Cigar& swCigar,
                                  int32_t swOffset, const Haplotype& refHap, const RealignedReadStyle& style,
                                  bool checkLengths) {
  const int32_t len = clip.length();
  const char* bases = clip.read->getSeq() + clip.queryStart;
  auto check = [&](const Cigar& c, const char* what) {
    if (checkLengths && c.getReadLength() != len) throw RuntimeError(std::string("realign: internal error: ") + what);
  };
  check(swCigar, "swCigar.getReadLength() == len");
  Cigar projected;
  const int32_t start = composeCigars(swCigar, hap.cigar, projected, swOffset) + hap.genomeLoc.start;
  check(projected, "cigar1.getReadLength() == len");
  int indels = 0;
  for (uint32_t e : projected) indels += (cigarOp(e) == kCigarI || cigarOp(e) == kCigarD) ? 1 : 0;
  const int64_t refIndex = static_cast<int64_t>(start) - refHap.genomeLoc.start;
  const bool inside =
      refIndex >= 0 && refIndex + projected.getReferenceLength() <= static_cast<int64_t>(refHap.len);
  Cigar cigar;
  if (inside && (!style.leftAlignSingleIndelOnly || indels == 1))
    leftAlignCigarSequentially(projected, refHap.bases, bases, static_cast<int32_t>(refIndex), 0, cigar, false);
  else
    cigar = projected;
  check(cigar, "cigar2.getReadLength() == len");
  // A leading deletion stays: RealignedRead moves the start past it, so the
  // first base lands where the haplotype puts it.
  if (style.hardClipOutsideClip) {
    if (clip.queryStart > 0) cigar.insert(cigar.begin(), cigarElement(kCigarH, static_cast<uint32_t>(clip.queryStart)));
    if (clip.queryEnd < clip.read->seqLen)
      mergeCigarElement(cigar, cigarElement(kCigarH, static_cast<uint32_t>(clip.read->seqLen - clip.queryEnd)));
  }
  return new RealignedRead(clip, start, cigar, hapIndex, style.softClipEndInsertions);
}
