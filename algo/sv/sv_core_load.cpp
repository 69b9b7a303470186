#include "algo/sv/sv_core_load.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string_view>

#include "algo/sv/sv_evidence_lines.h"
#include "base/exception.h"
#include "readdata/vcf_cache.h"

namespace sv {

namespace {

constexpr int32_t kWindow = 1000;

}  // namespace

SvLoadCounts loadBreakpoints(VCFCache& cache, const std::string& path, const std::vector<Contig>& contigs,
                             bool symbolic, float minMapQ, PackedWordArena& arena, SvRecordLists& lists) {
  SvLoadCounts counts;
  std::vector<VCFCache::Event*> events;
  DataEvidence e;
  for (const Contig& contig : contigs) {
    cache.setContig(contig.name);
    for (int64_t s = contig.start; s < contig.end; s += kWindow) {
      const int32_t from = static_cast<int32_t>(s);
      const int32_t to = static_cast<int32_t>(std::min<int64_t>(s + kWindow, INT32_MAX));
      cache.load(from, to);
      events.clear();
      cache.query(from, to, events);
      for (const VCFCache::Event* ev : events) {
        if (ev->pos < from) continue;  // taken from an earlier window
        ++counts.read;
        if (readDataEvidence(*ev, e) != kEvidenceUsable) {  // reported by the scan
          ++counts.skipped;
          continue;
        }
        PointMtStruct r;
        r.pos = static_cast<uint32_t>(ev->pos) + 1;
        r.end = static_cast<uint32_t>(ev->end) + 1;
        r.side = e.side;
        r.support = e.support;
        r.mapqSum = e.mapqSum;
        r.depth = e.depth;
        if (!symbolic &&
            !(static_cast<float>(r.mapqSum) / static_cast<float>(r.support) > minMapQ))  // 0 / 0 drops too
          continue;
        const bool packed = packPointSequence(r, e.alt, e.ref, arena);
        (void)packed;  // the reader checked the lengths
        lists[contig.name].push_back(r);
        ++counts.loaded;
      }
    }
  }
  counts.offReference = countOffReference(cache, path, contigs);
  return counts;
}

uint64_t countOffReference(VCFCache& cache, const std::string& path, const std::vector<Contig>& contigs) {
  std::set<std::string_view> known;
  for (const Contig& c : contigs) known.insert(c.name);
  // Whole contigs in bounded windows: the lines are only counted.
  constexpr int64_t kStep = int64_t{1} << 24;
  uint64_t count = 0;
  std::string first;
  std::vector<VCFCache::Event*> events;
  const std::vector<Contig> listed = cache.contigs();
  for (const Contig& c : listed) {
    if (known.count(c.name) != 0) continue;
    cache.setContig(c.name);
    for (int64_t s = 0; s < INT32_MAX; s += kStep) {
      const auto from = static_cast<int32_t>(s);
      const auto to = static_cast<int32_t>(std::min<int64_t>(s + kStep, INT32_MAX));
      cache.load(from, to);
      events.clear();
      cache.query(from, to, events);
      for (const VCFCache::Event* ev : events) count += ev->pos >= from;
    }
    if (count > 0 && first.empty()) first = c.name;
  }
  cache.setContig(nullptr);
  if (count > 0)
    fprintf(stderr, "Warning: %s: %llu evidence lines on contigs not in the reference are skipped (the first on %s)\n",
            path.c_str(), static_cast<unsigned long long>(count), first.c_str());
  return count;
}

void checkEvidenceContigs(const std::string& name, VCFCache& cache, const std::string& path,
                          const std::vector<Contig>& contigs) {
  if (contigs.empty()) return;  // a run over no contig loads nothing
  std::map<std::string, uint32_t> numbers;
  for (size_t i = 0; i < contigs.size(); ++i) numbers[contigs[i].name] = static_cast<uint32_t>(i);
  if (!cache.checkContigs(contigs, numbers, true))
    throw RuntimeError(formatErrorMessage(
        "%s: The contig lines of evidence file %s are not the reference's (\"chr20\" against \"20\"?)\n",
        name.c_str(), path.c_str()));
}

uint64_t countSupportAbove(const SvRecordLists& lists, uint32_t minSupport) {
  uint64_t n = 0;
  for (const auto& [name, records] : lists)
    for (const PointMtStruct& r : records) n += r.support > minSupport;
  return n;
}

int32_t autoMinReadSupport(uint64_t c3) {
  if (c3 > 1800000) return 12;
  if (c3 > 1500000) return 10;
  if (c3 > 1000000) return 7;
  if (c3 > 100000) return 5;
  return 3;
}

int32_t minSeedSupportFor(uint64_t c3) { return c3 > 1000000 ? 5 : 2; }

std::map<std::string, int32_t, std::less<>> buildContigTable(const std::vector<Contig>& contigs,
                                                             const SvRecordLists& lists, SvContigList& contigList) {
  std::map<std::string_view, const Contig*> byName;
  for (const Contig& c : contigs) byName[c.name] = &c;  // the last of a repeated name wins
  std::map<std::string, int32_t, std::less<>> numbers;
  contigList.clear();
  for (const auto& [name, records] : lists) {
    const auto it = byName.find(name);
    if (it == byName.end()) continue;
    numbers.emplace(name, static_cast<int32_t>(contigList.size()));
    contigList.push_back(it->second);
  }
  return numbers;
}

}  // namespace sv
