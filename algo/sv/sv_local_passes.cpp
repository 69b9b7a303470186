/*
 * Offers each contig's records to the inversion, facing-clip and insertion tests in a fixed order,
 * and ends a search at the first test that succeeds. The passes share state through the records
 * and their groups: a retired record fails the activity checks made here, so what one pass joins
 * is gone from the next. The loops fix the list size beforehand or hold references into the lists,
 * so no list may grow or shrink while a pass runs.
 */
#include "algo/sv/sv_local_passes.h"

#include "algo/sv/sv_insertion_calls.h"

namespace sv {

namespace {
constexpr uint32_t kTightGap = 10;
}  // namespace

// Needs i + 1 to be a valid index. The unsigned subtraction also enforces order: positions 105 and
// 100 give a difference near 2^32, which exceeds a small limit, so the pair is refused.
bool isClipPair(const std::vector<PointMtStruct>& records, size_t i, uint32_t limit,
                const std::vector<PMUGroup>& groups) {
  const PointMtStruct& a = records[i];
  const PointMtStruct& b = records[i + 1];
  return isActive(a, groups) && isActive(b, groups) && a.side != b.side && b.pos - a.pos <= limit;
}

void runInversionPasses(SvRecordLists& lists, InversionContext ctx, int32_t gaptolinit) {
  const std::vector<PMUGroup>& groups = *ctx.groups;
  const uint32_t limit = static_cast<uint32_t>(gaptolinit);
  for (auto& [name, records] : lists) {
    ctx.contig = name;
    const size_t n = records.size();
    if (n >= 4) {
      for (size_t i = 0; i + 3 < n; ++i) {
        if (!isClipPair(records, i, limit, groups)) continue;
        // Starting at i + 2 keeps the two clip pairs from sharing a record: for i = 0 the first
        // pair offered is records 2 and 3.
        for (size_t idx = i + 2; idx + 1 < n; ++idx)
          if (isClipPair(records, idx, limit, groups) &&
              testInversionPairs(records, i, idx, ctx, false, false, gaptolinit))
            break;
      }
    }
    if (n < 3) continue;
    for (size_t i = 0; i + 3 <= n; ++i) {
      if (!isActive(records[i], groups)) continue;
      // m is the second record of the tight pair, so m = i + 2 offers records i + 1 and i + 2,
      // right after the lone one.
      for (size_t m = i + 2; m < n; ++m)
        if (isClipPair(records, m - 1, kTightGap, groups) &&
            testInversionPairs(records, i, m - 1, ctx, true, false, kTightGap))
          break;
    }
    for (size_t i = 0; i + 3 <= n; ++i) {
      if (!isClipPair(records, i, kTightGap, groups)) continue;
      for (size_t k = i + 2; k < n; ++k)
        if (testInversionPairs(records, i, k, ctx, false, true, kTightGap)) break;
    }
  }
}

void runFacingClipPasses(SvRecordLists& lists, const FacingClipContext& ctx) {
  const std::vector<PMUGroup>& groups = *ctx.groups;
  const auto test = [&](const std::string& contig, PointMtStruct& a, PointMtStruct& b) {
    return testFacingClipPair(a, b, contig, "=", *ctx.out, *ctx.junctions, *ctx.groups, lists, ctx.counter,
                              *ctx.candidatesOne, *ctx.candidatesTwo, true, ctx.minSvSize, ctx.maxSvSize);
  };
  for (auto& [name, records] : lists) {
    const size_t n = records.size();
    for (size_t i = 0; i + 1 < n; ++i) {
      if (!isActive(records[i], groups)) continue;
      for (size_t j = i + 1; j < n; ++j)
        if (test(name, records[i], records[j])) break;
    }
  }
  for (auto& [name, records] : lists) {
    const size_t n = records.size();
    for (size_t k = 1; k < n; ++k) {
      if (!isActive(records[k], groups)) continue;
      // Decrementing inside the condition lets the unsigned index reach 0 without wrapping: k = 2
      // visits 1, then 0.
      for (size_t m = k; m-- > 0;)
        if (test(name, records[k], records[m])) break;
    }
  }
}

void makeInsertionPairs(SvRecordLists& lists, const std::map<std::string, int32_t, std::less<>>& contigNumbers,
                        int32_t minReadSupport, const std::vector<PMUGroup>& groups, InsertionPairMap& pairs) {
  for (auto& [name, records] : lists) {
    const auto number = contigNumbers.find(name);
    if (number == contigNumbers.end()) continue;
    // Written as k + 1 < size() because size() - 1 would wrap on an empty list.
    for (size_t k = 0; k + 1 < records.size(); ++k) {
      if (!isClipPair(records, k, kTightGap, groups)) continue;
      std::vector<BNDIndex> found;
      if (makeInsertionPair(&records[k], &records[k + 1], number->second, minReadSupport, found))
        pairs[name][static_cast<uint32_t>(k)] = std::move(found);
    }
  }
}

}  // namespace sv
