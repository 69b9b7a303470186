#include "algo/assembler/multi_kmer_read_input.h"

#include <algorithm>
#include <cstring>

#include "algo/assembler/haplotype.h"
#include "readdata/read/read.h"
#include "readdata/sam_header.h"

uint32_t DownsampleRandom::below(uint32_t s) {
  // state - 1 takes 2^31 - 2 values; dropping the lowest (2^31 - 2) mod s of
  // them leaves a multiple of s.
  const uint32_t threshold = 2147483646u % s;
  uint32_t v;
  do v = next() - 1;
  while (v < threshold);
  return v % s;
}

void downsampleReadClips(const std::vector<ReadClip>& clips, std::vector<ReadClip>& out, int refLength, int depth) {
  out.clear();
  if (clips.empty()) return;
  int maxLen = 0;
  uint32_t minStart = clips.front().read->pos;
  for (const ReadClip& c : clips) {
    maxLen = std::max(maxLen, c.read->seqLen);
    minStart = std::min(minStart, c.read->pos);
  }
  if (maxLen == 0) return;
  // 64 bits: a deep target over a long window overflows 32.
  const int64_t target = static_cast<int64_t>(depth) * (static_cast<int64_t>(refLength) + maxLen) / maxLen;
  if (target >= static_cast<int64_t>(clips.size())) {
    out = clips;
    return;
  }

  const int64_t nb = std::max<int64_t>(static_cast<int64_t>(refLength) + maxLen, 1);
  std::vector<std::vector<const ReadClip*>> bins(static_cast<size_t>(nb));
  for (const ReadClip& c : clips) {
    const int64_t b = std::clamp<int64_t>(static_cast<int64_t>(c.read->pos) - minStart, 0, nb - 1);
    bins[static_cast<size_t>(b)].push_back(&c);
  }

  // Water filling over the occupied start positions. Empty ones take no
  // share: counted, they hold the cap at 0 whenever the target is below the
  // number of positions, and every clip would be dropped.
  std::vector<int64_t> counts;
  counts.reserve(bins.size());
  for (const auto& b : bins)
    if (!b.empty()) counts.push_back(static_cast<int64_t>(b.size()));
  std::sort(counts.begin(), counts.end());
  int64_t remaining = target;
  int64_t n = static_cast<int64_t>(counts.size());
  int64_t c = remaining / n;
  for (size_t i = 0; i < counts.size() && counts[i] < c; ++i) {
    remaining -= counts[i];
    if (--n == 0) break;
    c = remaining / n;
  }
  // More start positions than the target allows: one clip per position
  // rather than none at all.
  if (c == 0 && target > 0) c = 1;

  DownsampleRandom rng(1);
  for (auto& bin : bins) {
    const int64_t size = static_cast<int64_t>(bin.size());
    if (size <= c) {
      for (const ReadClip* p : bin) out.push_back(*p);
      continue;
    }
    if (size >= 2)
      for (int64_t i = size - 1; i >= 1; --i) {
        const uint32_t j = rng.below(static_cast<uint32_t>(i + 1));
        std::swap(bin[static_cast<size_t>(i)], bin[j]);
      }
    for (int64_t i = 0; i < c; ++i) out.push_back(*bin[static_cast<size_t>(i)]);
  }
}

namespace {

const char* sampleOf(const Read& read) { return read.readGroup ? read.readGroup->sample : nullptr; }

// Zeroes the quality (quals indexed by query position) of every aligned base
// of the clip that differs from the reference where activity says the
// position is not active.
void maskMismatches(const ReadClip& clip, const Haplotype& ref, const std::vector<double>& activity,
                    double threshold, uint8_t* quals) {
  Read& read = *clip.read;
  const char* seq = read.getSeq();
  const int64_t regionStart = ref.genomeLoc.start;
  const int64_t limit = std::min<int64_t>(static_cast<int64_t>(activity.size()), static_cast<int64_t>(ref.len));
  CigarWalk walk;
  cigarWalkInit(read, walk, clip.refStart, clip.refEnd, kCigarKindMatch);
  while (cigarWalkNext(read, walk)) {
    uint32_t q = walk.queryStart;
    for (uint32_t r = walk.refStart; r < walk.refEnd; ++r, ++q) {
      const int64_t i = static_cast<int64_t>(r) - regionStart;
      if (i < 0 || i >= limit) continue;
      if (static_cast<int32_t>(q) < clip.queryStart || static_cast<int32_t>(q) >= clip.queryEnd) continue;
      if (seq[q] != ref.bases[i] && activity[static_cast<size_t>(i)] >= threshold) quals[q] = 0;
    }
  }
}

}  // namespace

ReadSequenceSet buildMaskedReadSequenceSet(int minBaseQuality, double activityThreshold, bool mask,
                                           const std::vector<ReadClip>& clips, const Haplotype& refHaplotype,
                                           const std::vector<Haplotype*>& activeAlleles, FILE* debugFile,
                                           int minKmerSize, const std::vector<double>& activity) {
  ReadSequenceSet set;
  set.minKmerSize = minKmerSize;
  set.minBaseQuality = static_cast<int8_t>(minBaseQuality);
  addReferenceAndAlleles(set, refHaplotype, activeAlleles);
  if (debugFile) {
    std::fputs("sorted read clips : \n", debugFile);
    std::fputs("active locus in active region:\n", debugFile);
    for (size_t i = 0; i < activity.size(); ++i)
      if (activity[i] < activityThreshold)
        std::fprintf(debugFile, "%lu:%f ", static_cast<unsigned long>(refHaplotype.genomeLoc.start + i),
                     activity[i]);
    std::fputc('\n', debugFile);
  }

  // Indexed by query position, so the run splitter reads it like the read's
  // own qualities; reused from clip to clip.
  std::vector<uint8_t> scratch;
  for (size_t i = 0; i < clips.size(); ++i) {
    const ReadClip& clip = clips[i];
    Read& read = *clip.read;
    const int n = std::max(clip.queryEnd - clip.queryStart, 0);
    const uint8_t* quals = read.getQual();  // indexed by query position
    if (clip.mate || mask) {
      const size_t size = static_cast<size_t>(std::max(clip.queryEnd, 0)) + 1;
      if (scratch.size() < size) scratch.resize(size);
      uint8_t* local = scratch.data() + std::max(clip.queryStart, 0);
      if (clip.mate) {
        ReadClip::getQuals(local, clip);
      } else if (n > 0) {
        std::memcpy(local, read.getQual() + clip.queryStart, static_cast<size_t>(n));
      }
      if (mask) maskMismatches(clip, refHaplotype, activity, activityThreshold, scratch.data());
      quals = scratch.data();
    }
    if (debugFile) {
      const char* sample = sampleOf(read);
      std::fprintf(debugFile, "%s %d:%u:%s\n", sample ? sample : "", static_cast<int>(i), clip.refStart + 1,
                   read.name ? read.name : "");
      std::fwrite(read.getSeq() + clip.queryStart, 1, static_cast<size_t>(n), debugFile);
      std::fputs(" Q:", debugFile);
      for (int j = 0; j < n; ++j) std::fputc(quals[clip.queryStart + j] + 33, debugFile);
      std::fputc('\n', debugFile);
    }
    addReadRuns(set, read, clip.queryStart, clip.queryEnd, quals);
  }
  return set;
}
