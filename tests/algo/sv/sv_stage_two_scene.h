// The second stage's settings in the SV tests and the stage benchmark:
// records in position order, contig numbers, the selection and the worker's
// arguments at minMatchLen 40, k 20, MinSVSize 150 and threshold 3.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "algo/sv/sv_stage_two.h"
#include "base/system_info.h"

namespace svtest {

using ContigNumbers = std::map<std::string, int32_t, std::less<>>;

// Sorts each contig's records by position, numbers the contigs of numbered in
// that order and seeds the records.
inline sv::StageTwoSelection seedStageTwoScene(sv::SvRecordLists& lists, const std::vector<std::string>& numbered,
                                               ContigNumbers& numbers) {
  for (auto& [name, records] : lists)
    std::stable_sort(records.begin(), records.end(), [](auto& x, auto& y) { return x.pos < y.pos; });
  int32_t n = 0;
  for (const std::string& c : numbered) numbers[c] = n++;
  return sv::seedStageTwo(lists, 40, 20, 3);
}

inline sv::SvStageTwoArgs stageTwoArgs(const sv::StageTwoSelection& selection, const std::vector<sv::PMUGroup>& groups,
                                       const ContigNumbers& numbers, sv::BndPairMap& results, uint64_t& progress,
                                       sv::StageWordBuffers& buffers) {
  sv::SvStageTwoArgs args;
  args.groups = &groups;
  args.minReadSupport = 3;
  args.minMatchLen = 40;
  args.kmerSize = 20;
  args.records = &selection.records;
  args.minSvSize = 150;
  args.results = &results;
  args.contigIndex = &numbers;
  args.totalPairs = selection.count * (selection.count > 0 ? selection.count - 1 : 0) / 2;
  args.progress = &progress;
  args.startTime = wallClockSeconds();
  args.bufferWords = selection.bufferWords;
  args.buffers = &buffers;
  return args;
}

}  // namespace svtest
