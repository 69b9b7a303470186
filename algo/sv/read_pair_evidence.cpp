#include "algo/sv/read_pair_evidence.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "readdata/read/read.h"
#include "readdata/sam_header.h"
#include "readdata/vcf_field_iterator.h"

namespace sv {

namespace {

constexpr int64_t kAbsent = 2147483647;

// Values end at ';' or at the end of INFO, where atoll stops.
int64_t leadingInt(const char* value) { return value != nullptr ? std::atoll(value) : 0; }

struct MateInfo {
  int64_t ar = 4;
  int64_t tn = -1;
  std::string_view contig;
  int64_t pos = kAbsent;
  int64_t mapq = -1;
  int64_t end = kAbsent;
};

MateInfo readMateInfo(const VCFCacheEvent& ev) {
  MateInfo m;
  for (VCFFieldIterator it(&ev, -1); it.state >= 0; it.next()) {
    const std::string_view key(it.key, static_cast<size_t>(it.keyLength));
    if (key == "AR") {
      m.ar = leadingInt(it.value);
    } else if (key == "TN") {
      m.tn = leadingInt(it.value);
    } else if (key == "aprrname") {
      m.contig =
          it.value != nullptr ? std::string_view(it.value, static_cast<size_t>(it.valueLength)) : std::string_view();
    } else if (key == "aprpos") {
      m.pos = leadingInt(it.value);
    } else if (key == "aprmapq") {
      m.mapq = leadingInt(it.value);
    } else if (key == "aprend") {
      m.end = leadingInt(it.value);
    }
  }
  return m;
}

}  // namespace

bool classifyPairRead(const Read& read, uint32_t windowStart, uint32_t windowEnd, const std::string& contigName,
                      const ReadFlagMap& readFlags, const EvidenceByName& mateRecords, int32_t tumorSample,
                      uint8_t minMapq, PairRead* out) {
  if (read.mapq < minMapq || read.mapq == 255) return false;
  if ((read.flag & 0x1) == 0 || (read.flag & 0x4) != 0) return false;
  const uint32_t j = read.pos;
  if (j < windowStart || j >= windowEnd || (read.flag & 0x900) != 0) return false;
  const std::string name = read.name != nullptr ? read.name : "";
  if (readFlags.count(name) != 0) return false;
  PairRead p;
  p.side = (read.flag & 0x10) == 0 ? 1 : 0;
  // A read without a read group counts as normal.
  p.tumor = read.readGroup != nullptr && read.readGroup->sampleIndex == tumorSample;
  p.j = j;
  if ((read.flag & 0x8) != 0) {
    p.kind = ReadPairRanges::kInsertion;
    *out = std::move(p);
    return true;
  }
  p.i = read.mpos;
  const auto named = mateRecords.find(name);
  if (named == mateRecords.end()) return false;
  const VCFCacheEvent* mate = nullptr;
  int found = 0;
  for (const VCFCacheEvent* ev : named->second) {
    if (ev->pos < 0 || static_cast<uint32_t>(ev->pos) != j || contigName != ev->line) continue;
    mate = ev;
    ++found;
  }
  if (found != 1) return false;
  const bool mateForward = (std::atoi(mate->column(VCFCacheEvent::kQual)) & 0x10) == 0;
  p.kind = mateForward == (p.side == 1) ? ReadPairRanges::kSameSide : ReadPairRanges::kOppositeSides;
  const MateInfo m = readMateInfo(*mate);
  if (m.ar != p.kind || m.end == kAbsent || m.pos == kAbsent || m.mapq < 0 || m.tn != (p.tumor ? 1 : 0) ||
      m.pos != static_cast<int64_t>(p.i))
    return false;
  // Each pair counts once, at its earlier read.
  const int order = m.contig.compare(contigName);
  if (order < 0 || (order == 0 && p.i <= j)) return false;
  p.mateContig.assign(m.contig);
  *out = std::move(p);
  return true;
}

void countPairRead(const RangeWindow& ranges, int32_t mateContigNumber, uint32_t j, int32_t kind, bool tumor,
                   int32_t side, uint32_t i) {
  const RangeSlice& slice = ranges[static_cast<size_t>(kind)][static_cast<size_t>(side)];
  if (!slice.set) return;
  for (auto it = slice.first; it != slice.last && it->first <= j; ++it) {
    for (const RPRangeStruct& e : it->second) {
      if (e.ownUp <= j) continue;
      BNDIndex& pair = *e.pair;
      if (kind == ReadPairRanges::kInsertion) {
        if (tumor)
          ++(side == 1 ? pair.extentA : pair.extentB);
        else
          ++(side == 1 ? pair.countA : pair.countB);
      } else if (pair.contigSecond == mateContigNumber && e.partnerLo <= i && i < e.partnerUp) {
        ++(tumor ? pair.countA : pair.countB);
      }
    }
  }
}

}  // namespace sv
