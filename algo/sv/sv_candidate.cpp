/*
 * Sums the reads behind a set of breakpoint records, counting groups as a whole, and dumps
 * candidate flanks as FASTQ for the read mapper.
 */
#include "algo/sv/sv_candidate.h"

#include <algorithm>

namespace sv {

int32_t groupSupport(const std::vector<PMUGroup>& groups, const SvRecordLists& lists,
                     std::initializer_list<const PointMtStruct*> records) {
  uint32_t sum = 0;
  std::vector<int16_t> noted;
  for (const PointMtStruct* r : records) {
    if (r == nullptr) continue;
    if (r->group < 0) {
      sum += r->support;
    } else {
      noted.push_back(r->group);
    }
  }
  std::sort(noted.begin(), noted.end());
  // Keeps a group from counting twice: an ungrouped record with support 3 and two records of one
  // group whose members have 4 and 6 give 13.
  noted.erase(std::unique(noted.begin(), noted.end()), noted.end());
  for (int16_t g : noted) {
    for (const GroupMember& m : groups[static_cast<size_t>(g)].members) {
      const auto it = lists.find(m.contig);
      // The index is a position in the contig's list, so that list must keep its order once
      // members are noted.
      if (it == lists.end() || m.index < 0 || static_cast<size_t>(m.index) >= it->second.size()) continue;
      sum += it->second[static_cast<size_t>(m.index)].support;
    }
  }
  return static_cast<int32_t>(sum);
}

void writeCandidateFastq(const std::vector<SvCandidate>& candidates, FILE* stream, std::string_view prefix) {
  const std::string p(prefix);
  for (size_t i = 0; i < candidates.size(); ++i) {
    const SvCandidate& c = candidates[i];
    for (const auto& [half, flank] : {std::pair{"L", &c.flankL}, std::pair{"R", &c.flankR}}) {
      // The name identifies a candidate only by its position in the vector.
      const std::string name = p + "_" + half + "_" + std::to_string(i);
      std::fprintf(stream, "@%s\n%s\n+\n%s\n", name.c_str(), flank->c_str(), flank->c_str());
    }
  }
}

}  // namespace sv
