/*
 * Collects intervals per contig and reshapes them in place for later export. Contigs get
 * consecutive numbers in order of first appearance, and that number indexes both contigs_ and
 * intervals_, while each record's contig pointer refers to a key in contigNumbers_. The reshaping
 * steps work on the current list order, and only merge() sorts it, so calling merge() before
 * splitOverlaps() gives neighbours in position order. The export methods copy records but not the
 * contig names they point to.
 */
#include "readdata/interval_list.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/exception.h"
#include "base/string_util.h"

namespace {

bool byStartThenEnd(const IntervalRecord& a, const IntervalRecord& b) {
  return a.start != b.start ? a.start < b.start : a.end < b.end;
}

}  // namespace

uint32_t IntervalList::contigNumber(const std::string& name, uint32_t length) {
  // Map nodes don't move when other keys are added, so the key's c_str() can be stored in contigs_
  // and in records. For a contig already known, the length passed in is ignored.
  auto [it, added] = contigNumbers_.try_emplace(name, static_cast<uint32_t>(contigs_.size()));
  if (added) contigs_.push_back({it->first.c_str(), 0, length});
  return it->second;
}

int64_t IntervalList::findContig(const std::string& name) const {
  auto it = contigNumbers_.find(name);
  return it == contigNumbers_.end() ? int64_t{-1} : int64_t{it->second};
}

std::vector<IntervalRecord>& IntervalList::intervalsOf(uint32_t contig) {
  // Growing here may relocate the inner vectors, so don't hold an earlier returned reference
  // across a call for a new contig.
  if (intervals_.size() <= contig) intervals_.resize(contig + 1);
  return intervals_[contig];
}

void IntervalList::add(uint32_t contig, uint32_t start, uint32_t end, bool negative,
                       std::string name) {
  // contigs_ is indexed unchecked: the number must come from contigNumber().
  intervalsOf(contig).push_back({contigs_[contig].name, start, end, negative, std::move(name)});
}

bool IntervalList::addRegions(const char* text, bool whole, const ContigNameTest& isContig) {
  std::string copy = text;
  std::vector<char*> items;
  splitInPlace(copy.data(), ",", items);
  for (char* item : items) {
    Contig region;
    // Regions added before a bad item stay in the list.
    if (!parseRegionItem(region, item, whole, isContig)) return false;
    if (*region.name == '\0') continue;
    add(contigNumber(region.name, kContigToEnd), region.start, region.end, false, {});
  }
  return true;
}

void IntervalList::pad(int32_t n) {
  if (n == 0) return;
  // 64-bit arithmetic keeps the sums from wrapping and makes -m valid even for the lowest int32_t.
  int64_t m = n;
  for (auto& recs : intervals_) {
    for (IntervalRecord& r : recs) {
      if (r.end <= r.start) continue;
      if (m > 0) {
        r.start = r.start < m ? 0 : static_cast<uint32_t>(r.start - m);
        r.end = static_cast<uint32_t>(std::min<int64_t>(int64_t{r.end} + m, kContigToEnd));
      } else {
        r.start = static_cast<uint32_t>(std::min<int64_t>(int64_t{r.start} - m, kContigToEnd));
        // Narrowing may cross the ends: with n = -10, [100,115) becomes [110,105), which counts as
        // empty and stays until merge() drops it.
        r.end = r.end < -m ? 0 : static_cast<uint32_t>(r.end + m);
      }
    }
  }
}

void IntervalList::merge() {
  for (auto& recs : intervals_) {
    if (recs.empty()) continue;
    // Stable, so identical intervals join their names in list order.
    std::stable_sort(recs.begin(), recs.end(), byStartThenEnd);
    std::vector<IntervalRecord> merged;
    for (IntervalRecord& r : recs) {
      if (r.end <= r.start) continue;
      // Strictly greater, so touching intervals fold too: [10,20) and [20,30) become [10,30).
      if (merged.empty() || r.start > merged.back().end) {
        merged.push_back(std::move(r));
        continue;
      }
      IntervalRecord& kept = merged.back();
      kept.end = std::max(kept.end, r.end);
      if (kept.name.empty()) {
        kept.name = std::move(r.name);
      } else if (!r.name.empty()) {
        kept.name += '|';
        kept.name += r.name;
      }
    }
    recs = std::move(merged);
  }
}

void IntervalList::splitIntervals(uint64_t bin) {
  if (bin == 0) throw InvalidArgument(formatErrorMessage("Interval bin size must be at least 1\n"));
  for (auto& recs : intervals_) {
    std::vector<IntervalRecord> chunks;
    for (IntervalRecord& r : recs) {
      uint64_t length = r.end > r.start ? r.end - r.start : 0;
      if (length < 2 * bin) {
        chunks.push_back(std::move(r));
        continue;
      }
      // Spreads the remainder over the chunks. Length 11 with bin 3 gives step 11 / 3 = 3 and
      // chunks of 3, 3 and 5, the last taken once fewer than 6 bases remain.
      uint64_t step = length / (length / bin);
      uint64_t s = r.start;
      for (uint64_t i = 0; s < r.end; ++i) {
        uint64_t e = r.end - s < 2 * bin ? r.end : s + step;
        IntervalRecord chunk{r.contig, static_cast<uint32_t>(s), static_cast<uint32_t>(e),
                             r.negativeStrand, {}};
        if (!r.name.empty()) chunk.name = r.name + "_" + std::to_string(i);
        chunks.push_back(std::move(chunk));
        s = e;
      }
    }
    recs = std::move(chunks);
  }
}

void IntervalList::splitOverlaps() {
  for (auto& recs : intervals_) {
    for (size_t i = 1; i < recs.size(); ++i) {
      IntervalRecord& a = recs[i - 1];
      IntervalRecord& b = recs[i];
      if (a.end <= b.start) continue;
      // A contained or out-of-order pair may come out with end < start: its
      // users refuse such intervals by name.
      auto mid = static_cast<uint32_t>((uint64_t{a.end} + b.start + 1) / 2);
      a.end = mid;
      b.start = mid;
    }
  }
}

int IntervalList::checkContigs(const std::vector<Contig>& reference) const {
  std::vector<bool> seen(contigs_.size(), false);
  bool mismatch = false;
  for (const Contig& ref : reference) {
    int64_t k = findContig(ref.name);
    if (k < 0) continue;
    seen[k] = true;
    uint32_t length = contigs_[k].end;
    if (length != kContigToEnd && length != ref.end) {
      std::fprintf(stderr, "Contig %s from the interval list has an unexpected size %u != %u\n",
                   ref.name, length, ref.end);
      // Keeps going so that every differing contig is printed.
      mismatch = true;
    }
  }
  if (mismatch) return -1;
  return std::all_of(seen.begin(), seen.end(), [](bool s) { return s; }) ? 1 : 0;
}

bool IntervalList::getTargets(TargetMap& targets) const {
  // The test covers the whole list: one such file makes intervals from other sources targets as
  // well.
  if ((sourceKinds_ & (kPicardFile | kBedFile)) == 0) return false;
  for (const auto& recs : intervals_) {
    if (recs.empty()) continue;
    // A contig already in targets keeps its intervals; this list's are not added to them.
    auto it = targets.try_emplace(recs.front().contig, recs).first;
    std::sort(it->second.begin(), it->second.end(), byStartThenEnd);
  }
  return true;
}

void IntervalList::getRegions(RegionMap& map) const {
  for (const auto& recs : intervals_) {
    for (const IntervalRecord& r : recs) map[r.contig].push_back({r.contig, r.start, r.end});
  }
}
