#include "algo/sv/sv_facing_clips.h"

#include <algorithm>
#include <cstring>

namespace sv {

int32_t facingClipShift(std::string_view readA, std::string_view readB, int32_t diff) {
  const int64_t la = static_cast<int64_t>(readA.size());
  const int64_t lb = static_cast<int64_t>(readB.size());
  for (int32_t s = 0; s >= -10; --s) {
    const int64_t d = int64_t{diff} + s;
    const int64_t fromA = std::max<int64_t>(d, 0);
    const int64_t fromB = std::max<int64_t>(-d, 0);
    const int64_t n = std::min(lb - fromB, la - fromA);
    if (n > 0 && std::memcmp(readA.data() + fromA, readB.data() + fromB, static_cast<size_t>(n)) == 0) return s;
  }
  return 1;
}

bool testFacingClipPair(PointMtStruct& a, PointMtStruct& b, std::string_view contig,
                        [[maybe_unused]] std::string_view secondContig, SvOutput& out,
                        std::vector<JunctionSequence>& junctions, std::vector<PMUGroup>& groups,
                        const SvRecordLists& lists, int32_t* counter, std::vector<SvCandidate>& candidatesOne,
                        std::vector<SvCandidate>& candidatesTwo, bool candidateMode, uint32_t minSvSize,
                        uint32_t maxSvSize) {
  if (a.side != 'R' || b.side != 'L' || !isActive(a, groups) || !isActive(b, groups)) return false;
  // The stages offer every later record to each 'R' record: reads are decoded
  // into reused texts.
  thread_local std::string readA, readB;
  decodeRead(a, readA);  // anchor, clip
  decodeRead(b, readB);  // clip, anchor
  const int32_t s = facingClipShift(readA, readB, int32_t{a.anchorLen} - int32_t{b.clipLen});
  if (s > 0) return false;
  retireRecord(a, groups);
  retireRecord(b, groups);
  std::string anchorB = decodeAnchor(b);
  junctions.push_back({decodeAnchor(a) + anchorB, a.anchorLen});
  const char refBase = anchorB.empty() ? 'N' : anchorB[0];
  const int32_t support = groupSupport(groups, lists, {&a});
  if (candidateMode) {
    const double ma = meanMappingQuality(a);
    const double mb = meanMappingQuality(b);
    if (!(ma >= 5 && mb >= 5)) {
      SvCandidate c;
      c.contig = std::string(contig);
      c.support = support;
      c.refBase = refBase;
      c.mapqA = ma;
      c.mapqC = mb;
      c.junctionA = s;
      if (ma >= 5) {  // only B maps poorly
        c.flankL = std::move(anchorB);
        c.posA = a.pos;
        c.posB = b.pos;
        c.orientation = 1;
        candidatesOne.push_back(std::move(c));
      } else if (mb >= 5) {  // only A
        c.flankL = decodeAnchor(a);
        c.posA = b.pos;
        c.posB = a.pos;
        c.orientation = -1;
        candidatesOne.push_back(std::move(c));
      } else {
        c.flankL = decodeAnchor(a);
        c.flankR = std::move(anchorB);
        c.posA = a.pos;
        c.posB = b.pos;
        c.orientation = 1;
        candidatesTwo.push_back(std::move(c));
      }
      return true;
    }
  }
  const int64_t far = int64_t{b.pos} + 1 - s;
  const int64_t size = far > a.pos ? far - a.pos : a.pos - far;
  if (size < minSvSize || size > maxSvSize) return true;
  const char* type = SvTypeName[a.pos < b.pos ? kSvDel : kSvDup];
  const uint32_t p2 = static_cast<uint32_t>(far);
  writeSvRecord(out, type, contig, std::min(a.pos, p2), std::max(a.pos, p2) - 1, counter, refBase);
  return true;
}

}  // namespace sv
