#include "algo/sv/sv_core_load.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "readdata/vcf_cache.h"
#include "readdata/vcf_field_iterator.h"

namespace sv {

namespace {

constexpr int32_t kWindow = 1000;

enum EvidenceKey { kType, kRef, kAlt, kRct, kTmapq, kRd, kKeyCount };
constexpr std::string_view kKeys[kKeyCount] = {"type", "ref", "alt", "rct", "tmapq", "rd"};

// Kinds of lines that are skipped, each reported once.
enum SkipKind { kMissingKey, kEmptyText, kTooLong, kSkipKinds };

void warnSkipped(const std::string& path, SkipKind kind, const char* contig, int32_t pos) {
  static constexpr const char* kWhat[kSkipKinds] = {
      "without one of the keys type, ref, alt, rct, tmapq and rd",
      "with an empty type, ref or alt",
      "with a ref or alt too long for a breakpoint record",
  };
  fprintf(stderr, "Warning: %s: evidence lines %s are skipped (the first at %s:%d)\n", path.c_str(), kWhat[kind],
          contig, pos + 1);
}

}  // namespace

SvLoadCounts loadBreakpoints(VCFCache& cache, const std::string& path, const std::vector<Contig>& contigs,
                             bool symbolic, float minMapQ, PackedWordArena& arena, SvRecordLists& lists) {
  SvLoadCounts counts;
  bool warned[kSkipKinds] = {};
  std::vector<VCFCache::Event*> events;
  std::string value;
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
        std::string_view text[kKeyCount];
        bool seen[kKeyCount] = {};
        for (VCFFieldIterator it(ev, -1); it.state >= 0; it.next()) {
          const std::string_view key(it.key, static_cast<size_t>(it.keyLength));
          for (int k = 0; k < kKeyCount; ++k) {
            if (key != kKeys[k]) continue;
            seen[k] = true;
            text[k] = it.value != nullptr ? std::string_view(it.value, static_cast<size_t>(it.valueLength))
                                          : std::string_view();
          }
        }
        SkipKind skip = kSkipKinds;
        for (bool s0 : seen)
          if (!s0) skip = kMissingKey;
        if (skip == kSkipKinds && (text[kType].empty() || text[kRef].empty() || text[kAlt].empty()))
          skip = kEmptyText;
        if (skip == kSkipKinds && !fitsPointRecord(text[kAlt].size(), text[kRef].size())) skip = kTooLong;
        if (skip != kSkipKinds) {
          if (!warned[skip]) warnSkipped(path, skip, contig.name, ev->pos);
          warned[skip] = true;
          continue;
        }
        // Values end at ';' or at the end of INFO, where atoi and atoll stop.
        PointMtStruct r;
        r.pos = static_cast<uint32_t>(ev->pos) + 1;
        r.end = static_cast<uint32_t>(ev->end) + 1;
        r.side = text[kType][0];
        r.support = static_cast<uint32_t>(std::atoi(text[kRct].data()));
        r.mapqSum = static_cast<uint32_t>(std::atoll(text[kTmapq].data()));
        r.depth = static_cast<int32_t>(std::atoll(text[kRd].data()));
        if (!symbolic &&
            !(static_cast<float>(r.mapqSum) / static_cast<float>(r.support) > minMapQ))  // 0 / 0 drops too
          continue;
        const bool packed = packPointSequence(r, text[kAlt], text[kRef], arena);
        (void)packed;  // the lengths were checked above
        lists[contig.name].push_back(r);
        ++counts.loaded;
      }
    }
  }
  return counts;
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
