// Per-position allele counts of a region, the feature selection, and the
// scaffolds: the allele vector each read carries over the features.
#include <algorithm>
#include <cstring>

#include "algo/assembler/feature_graph_assembler.h"

namespace {

// Qualities indexed by read offset. A clip linked to its mate has its overlap
// capped; the rest of the read keeps its own values.
const uint8_t* readQualities(const ReadClip& clip, std::vector<uint8_t>& buffer) {
  Read* read = clip.read;
  // Without a mate the read's own array is returned and buffer is left alone. Otherwise the result
  // points into buffer and lasts only until buffer is next filled.
  if (!clip.mate) return read->getQual();
  const size_t n = static_cast<size_t>(std::max(read->seqLen, 0));
  buffer.assign(read->getQual(), read->getQual() + n);
  if (clip.queryEnd > clip.queryStart) {
    std::vector<uint8_t> capped(static_cast<size_t>(clip.queryEnd - clip.queryStart));
    const uint8_t* q = ReadClip::getQuals(capped.data(), clip);
    std::memcpy(buffer.data() + clip.queryStart, q, capped.size());
  }
  return buffer.data();
}

// A soft clip is leading when only hard clips precede it.
bool leadingClip(const Read& read, uint32_t nextOp) {
  // The current operator sits at nextOp - 1, so only those before it are tested: for 5H10S80M the
  // S has nextOp 2 and just the H is checked.
  for (uint32_t i = 0; i + 1 < nextOp; ++i) {
    if (read.cigarOp(static_cast<int>(i)) != kCigarH) return false;
  }
  return true;
}

// The pending allele of a CIGAR walk and its position (-1: none).
struct Pending {
  std::string text;
  int64_t pos = -1;
};

// Walks one read over [w0, w1) along its match, insertion and deletion blocks
// (and soft clips when softClips is given), calling commit(pos, text) for
// every allele it completes.
template <typename Commit>
void walkAlleles(const ReadClip& clip, Locus start, Locus stop, Locus w0, Locus w1, const uint8_t* qual,
                 int minBaseQual, std::vector<SoftClipSite>* softClips, Commit commit) {
  Read& read = *clip.read;
  const char* seq = read.getSeq();
  CigarWalk walk;
  cigarWalkInit(read, walk, w0, w1, softClips ? 23u : 7u);
  Pending p;
  // An allele is held back until the walk reaches another position, because a later block at the
  // same position may still extend it. flush does not clear p, so inside the loop p must be set
  // anew after it.
  auto flush = [&]() {
    if (p.pos != -1) commit(static_cast<Locus>(p.pos), p.text);
  };
  while (cigarWalkNext(read, walk)) {
    const Locus s = walk.refStart;
    if (walk.kind == kCigarKindMatch) {
      for (Locus k = s; k < walk.refEnd && k < stop; ++k) {
        const uint32_t q = walk.queryStart + (k - s);
        // Text pending at this position, such as an insertion, takes the base on whatever its
        // quality: GT pending at 103 and a matched A at 103 give the single allele GTA.
        if (static_cast<int64_t>(k) == p.pos) {
          p.text += seq[q];
        } else {
          flush();
          if (qual[q] > minBaseQual) {
            p.text.assign(1, seq[q]);
            p.pos = k;
          } else {
            // A weak base leaves nothing pending, so the read adds neither an allele nor depth
            // here.
            p.pos = -1;
          }
        }
      }
    } else if (walk.kind == kCigarKindIns) {
      // Leaving the loop still reaches the last flush, so the allele pending before stop is
      // committed.
      if (s >= stop) break;
      if (static_cast<int64_t>(s) == p.pos) {
        p.text.append(seq + walk.queryStart, walk.queryEnd - walk.queryStart);
      } else {
        flush();
        p.text.assign(seq + walk.queryStart, walk.queryEnd - walk.queryStart);
        p.pos = s;
      }
    } else if (walk.kind == kCigarKindDel) {
      for (Locus k = s; k < walk.refEnd && k < stop; ++k) {
        // Each deleted position becomes an empty text of its own, except that text already pending
        // at the first one is kept: GT pending at 103 before a deletion of 103 and 104 gives GT at
        // 103 and an empty allele at 104.
        if (static_cast<int64_t>(k) != p.pos) {
          flush();
          p.text.clear();
        }
        p.pos = k;
      }
    } else if (walk.kind == kCigarKindSoft && softClips) {
      if (s < start) continue;
      if (s >= stop) break;
      const int32_t qs = std::max(0, clip.queryStart);
      if (leadingClip(read, walk.nextOp)) {
        const int32_t c = static_cast<int32_t>(walk.queryEnd);
        if (c > clip.queryEnd || c <= qs) continue;
        // The text grows from the alignment outwards and ends at the first weak base, even if good
        // ones follow. With c = 5, good qualities at 4 and 3 and a weak one at 2, b stops at 3 and
        // two bases are kept.
        int32_t b = c;
        while (b - 1 >= qs && qual[b - 1] > minBaseQual) --b;
        if (b == c) continue;
        std::string text(seq + b, static_cast<size_t>(c - b));
        std::reverse(text.begin(), text.end());
        (*softClips)[s - start].leading[text].push_back(&read);
      } else {
        const int32_t a = static_cast<int32_t>(walk.queryStart);
        const int32_t lim = std::min(static_cast<int32_t>(walk.queryEnd), clip.queryEnd);
        if (a < clip.queryStart || a >= lim) continue;
        int32_t e = a;
        while (e < lim && qual[e] > minBaseQual) ++e;
        if (e == a) continue;
        (*softClips)[s - start].trailing[std::string(seq + a, static_cast<size_t>(e - a))].push_back(&read);
      }
    }
  }
  flush();
}

}  // namespace

// alleleIndex holds each text's place in alleles, so the two must grow together. Counts can exceed
// depth when n is above 1: A with 1, then A with 5, gives count 6 at depth 2.
void addAllele(Feature& feature, const std::string& text, int n) {
  auto it = feature.alleleIndex.find(text);
  if (it == feature.alleleIndex.end()) {
    feature.alleleIndex.emplace(text, static_cast<int>(feature.alleles.size()));
    feature.alleles.push_back(FeatureAllele{text, n});
  } else {
    feature.alleles[static_cast<size_t>(it->second)].count += n;
  }
  ++feature.depth;
}

bool featureReadUsable(const ReadClip& clip, Locus start, Locus stop, int minReadLength, int minMapQual) {
  if (clip.queryEnd - clip.queryStart < minReadLength) return false;
  if (static_cast<int>(clip.read->mapq) < minMapQual) return false;
  if (clip.read->extraFlags & 1) return false;  // badmate: mate on another contig
  // Both intervals are half-open, so a read ending exactly at start does not overlap.
  return clip.refStart < stop && start < clip.refEnd;
}

void collectObservations(Locus start, Locus stop, const std::vector<ReadClip>& reads, const char* refBases,
                         std::vector<Feature>& observations, std::vector<SoftClipSite>& softClips,
                         int minBaseQual, bool extendSoftclip, int minReadLength, int minMapQual) {
  // Locus is unsigned: with start past stop the size below would wrap to a huge number.
  if (start >= stop) return;
  const size_t n = stop - start;
  observations.resize(n);
  for (size_t i = 0; i < n; ++i) {
    observations[i].pos = start + static_cast<Locus>(i);
    observations[i].refBase = refBases[i];
  }
  softClips.resize(n);
  std::vector<uint8_t> qualBuffer;
  for (const ReadClip& clip : reads) {
    if (!featureReadUsable(clip, start, stop, minReadLength, minMapQual)) continue;
    const uint8_t* qual = readQualities(clip, qualBuffer);
    // The window is cut to the region because the callback indexes observations by pos - start
    // without a check.
    walkAlleles(clip, start, stop, std::max(start, clip.refStart), std::min(clip.refEnd, stop), qual,
                minBaseQual, extendSoftclip ? &softClips : nullptr,
                [&](Locus pos, const std::string& text) { addAllele(observations[pos - start], text, 1); });
  }
}

void selectFeatures(const std::vector<Feature>& observations, std::vector<Feature>& features,
                    std::vector<Feature>& singleFeatures, const FeatureGraphParam& param) {
  for (const Feature& r : observations) {
    if (r.depth < param.minDepth) continue;
    Feature f;
    f.pos = r.pos;
    f.refBase = r.refBase;
    f.depth = r.depth;
    const double depth = r.depth;
    for (const FeatureAllele& a : r.alleles) {
      // Text length alone picks the limits: one base takes the SNP ones, empty or longer text the
      // indel ones. With depth 20 and a ratio of 0.25, a count of 5 passes the ratio test and 4
      // does not.
      const bool snp = a.seq.size() == 1;
      const int support = snp ? param.minSnpSupport : param.minIndelSupport;
      const double ratio = snp ? param.minSnpRatio : param.minIndelRatio;
      if (a.count < support || static_cast<double>(a.count) < depth * ratio) continue;
      // Kept alleles are renumbered from 0, so an index may differ from the one in observations;
      // scaffolds use the numbers given here.
      f.alleleIndex.emplace(a.seq, static_cast<int>(f.alleles.size()));
      f.alleles.push_back(a);
    }
    if (f.alleles.size() >= 2) {
      features.push_back(std::move(f));
    } else if (f.alleles.size() == 1 && !(f.alleles[0].seq.size() == 1 && f.alleles[0].seq[0] == r.refBase)) {
      singleFeatures.push_back(std::move(f));
    }
  }
}

namespace {

// The first group of the list whose reads hold read.
const SoftClipGroup* groupOf(const std::vector<SoftClipGroup>& groups, Read* read) {
  for (const SoftClipGroup& g : groups) {
    if (std::binary_search(g.reads.begin(), g.reads.end(), read)) return &g;
  }
  return nullptr;
}

}  // namespace

void buildScaffolds(Locus start, Locus stop, const std::vector<ReadClip>& reads, int minBaseQual,
                    const std::vector<Feature>& features, const std::vector<SoftClipExtension>& extensions,
                    ScaffoldMap& scaffolds, int minScaffoldSupport, bool extendSoftclip, int minReadLength,
                    int minMapQual) {
  if (start >= stop) return;
  std::vector<int> featureAt(stop - start, -1);
  for (size_t i = 0; i < features.size(); ++i) featureAt[features[i].pos - start] = static_cast<int>(i);
  std::vector<int> alleles(features.size(), -1);
  // Closes the vector of one read. A vector of nothing but -1 is not counted, so no key is
  // entirely open, and alleles is clear for the next read either way.
  auto countVector = [&]() {
    if (std::any_of(alleles.begin(), alleles.end(), [](int a) { return a != -1; })) {
      ++scaffolds[alleles];
      std::fill(alleles.begin(), alleles.end(), -1);
    }
  };
  auto setAllele = [&](Locus pos, const std::string& text) {
    if (pos < start || pos >= stop) return;
    const int l = featureAt[pos - start];
    if (l < 0) return;
    const auto& index = features[static_cast<size_t>(l)].alleleIndex;
    auto it = index.find(text);
    // Text that was not kept as an allele leaves the entry unchanged; a later hit at the same
    // feature overwrites an earlier one.
    if (it != index.end()) alleles[static_cast<size_t>(l)] = it->second;
  };
  auto credit = [&](const SoftClipGroup* g) {
    if (!g) return;
    for (const LocusAllele& la : g->generated) setAllele(la.pos, la.allele);
  };
  std::vector<uint8_t> qualBuffer;
  const Read* previous = nullptr;
  for (const ReadClip& clip : reads) {
    if (!featureReadUsable(clip, start, stop, minReadLength, minMapQual)) continue;
    // Consecutive clips of one read fill the same vector and count once, so the clips of a read
    // must be adjacent in reads.
    if (previous && previous != clip.read) countVector();
    const uint8_t* qual = readQualities(clip, qualBuffer);
    const Locus w0 = std::max(start, clip.refStart);
    const Locus w1 = std::min(clip.refEnd, stop);
    const Locus a = clip.read->pos;
    const Locus b = clip.read->end;
    // The clip's range must reach left of the aligned part. As w0 is at least start, a - start
    // then stays in the region: start 100, refStart 110 and pos 115 give w0 110 and entry 15.
    if (extendSoftclip && !extensions.empty() && a < stop && w0 < a) {
      credit(groupOf(extensions[a - start].leading, clip.read));
    }
    walkAlleles(clip, start, stop, w0, w1, qual, minBaseQual, nullptr, setAllele);
    const Locus c = std::max(b, start);
    if (extendSoftclip && !extensions.empty() && c < w1) {
      credit(groupOf(extensions[c - start].trailing, clip.read));
    }
    previous = clip.read;
  }
  // The last read has no successor to trigger its count.
  countVector();
  for (auto it = scaffolds.begin(); it != scaffolds.end();) {
    if (it->second < minScaffoldSupport) {
      it = scaffolds.erase(it);
    } else {
      ++it;
    }
  }
}
