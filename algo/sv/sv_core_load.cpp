#include "algo/sv/sv_core_load.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string_view>

#include "base/exception.h"

#include "readdata/vcf_cache.h"
#include "readdata/vcf_field_iterator.h"

namespace sv {

namespace {

constexpr int32_t kWindow = 1000;

enum EvidenceKey { kType, kRef, kAlt, kRct, kTmapq, kRd, kKeyCount };
constexpr std::string_view kKeys[kKeyCount] = {"type", "ref", "alt", "rct", "tmapq", "rd"};

// Kinds of lines that are skipped, each reported once with its count.
enum SkipKind { kMissingKey, kEmptyText, kTooLong, kSkipKinds };

struct Skipped {
  uint64_t count = 0;
  std::string contig;
  int32_t pos = 0;
};

void warnSkipped(const std::string& path, SkipKind kind, const Skipped& skipped) {
  static constexpr const char* kWhat[kSkipKinds] = {
      "without one of the keys type, ref, alt, rct, tmapq and rd",
      "with an empty type, ref or alt",
      "with a ref or alt too long for a breakpoint record",
  };
  fprintf(stderr, "Warning: %s: %llu evidence lines %s are skipped (the first at %s:%d)\n", path.c_str(),
          static_cast<unsigned long long>(skipped.count), kWhat[kind], skipped.contig.c_str(), skipped.pos + 1);
}

}  // namespace

SvLoadCounts loadBreakpoints(VCFCache& cache, const std::string& path, const std::vector<Contig>& contigs,
                             bool symbolic, float minMapQ, PackedWordArena& arena, SvRecordLists& lists) {
  SvLoadCounts counts;
  Skipped skipped[kSkipKinds];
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
            // A key without "=" (a flag) reads as empty text, never as a null the number readers would take.
            text[k] = it.value != nullptr ? std::string_view(it.value, static_cast<size_t>(it.valueLength))
                                          : std::string_view("", 0);
          }
        }
        SkipKind skip = kSkipKinds;
        for (bool s0 : seen)
          if (!s0) skip = kMissingKey;
        if (skip == kSkipKinds && (text[kType].empty() || text[kRef].empty() || text[kAlt].empty()))
          skip = kEmptyText;
        if (skip == kSkipKinds && !fitsPointRecord(text[kAlt].size(), text[kRef].size())) skip = kTooLong;
        if (skip != kSkipKinds) {
          if (skipped[skip].count++ == 0) skipped[skip].contig = contig.name, skipped[skip].pos = ev->pos;
          ++counts.skipped;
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
  for (int k = 0; k < kSkipKinds; ++k)
    if (skipped[k].count > 0) warnSkipped(path, static_cast<SkipKind>(k), skipped[k]);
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
