// Soft clips as allele evidence: clips of one position are grouped (a clip
// that is a prefix of a longer one joins it), each group is aligned to the
// reference beside its position, and an accepted alignment adds its alleles
// to the position counts.
#include <algorithm>
#include <cassert>

#include "algo/assembler/feature_graph_assembler.h"
#include "algo/assembler/sw/sw_align.h"

namespace {

// Fixed block of the clip alignments.
const SMITHWATERMAN::SWParameters kClipSwParameters = {25, -50, -110, -6, nullptr, nullptr, nullptr, 0};

void groupClips(const ClipReads& clips, std::vector<SoftClipGroup>& out) {
  const size_t first = out.size();
  for (const auto& [text, reads] : clips) {
    SoftClipGroup* into = nullptr;
    for (size_t i = first; i < out.size(); ++i) {
      const std::string& g = out[i].clip;
      if (g.size() > text.size() && g.compare(0, text.size(), text) == 0) {
        into = &out[i];
        break;
      }
    }
    if (into) {
      into->reads.insert(into->reads.end(), reads.begin(), reads.end());
    } else {
      out.push_back(SoftClipGroup{text, reads, {}});
    }
  }
  for (size_t i = first; i < out.size(); ++i) std::sort(out[i].reads.begin(), out[i].reads.end());
}

// Aligns clip to ref in the leading-gap mode; true with cigar filled when the
// score reaches the clip length times thresh.
bool alignClip(const char* ref, int32_t refLen, const std::string& clip, int thresh, Cigar& cigar) {
  cigar.clear();
  SMITHWATERMAN::SWResult result;
  result.cigar = &cigar;
  const int32_t mode = SMITHWATERMAN::SW_MODE_LEADING_GAP;
  SMITHWATERMAN::align(&mode, result, ref, refLen, clip.data(), static_cast<int32_t>(clip.size()),
                       kClipSwParameters);
  return !cigar.empty() && result.score >= static_cast<int32_t>(clip.size()) * thresh;
}

// Turns an accepted alignment into alleles of group, starting at reference
// position p and visiting the elements in reference order.
Locus generate(SoftClipGroup& group, const std::string& forwardClip, const Cigar& cigar, bool reversed, Locus p,
               Locus start, const char* refBases, std::vector<Feature>& observations) {
  const int n = static_cast<int>(group.reads.size());
  std::string text;
  int64_t j = -1;
  size_t cursor = 0;
  auto commit = [&]() {
    if (j == -1) return;
    addAllele(observations[static_cast<size_t>(j) - start], text, n);
    group.generated.push_back(LocusAllele{static_cast<Locus>(j), text});
  };
  const size_t m = cigar.size();
  for (size_t e = 0; e < m; ++e) {
    const uint32_t element = cigar[reversed ? m - 1 - e : e];
    const uint32_t len = cigarLen(element);
    switch (cigarOp(element)) {
      case kCigarI:
        if (j == -1) {
          if (p > start) {
            text.assign(1, refBases[p - 1 - start]);
            j = p - 1;
          } else {
            text.clear();
            j = p;
          }
        }
        text.append(forwardClip, cursor, len);
        cursor += len;
        break;
      case kCigarM:
      case kCigarD:
        for (uint32_t i = 0; i < len; ++i) {
          commit();
          text.clear();
          j = p;
          if (cigarOp(element) == kCigarM) text += forwardClip[cursor++];
          ++p;
        }
        break;
      default:
        assert(0);
    }
  }
  commit();
  return p;
}

}  // namespace

void handleSoftClips(Locus start, Locus stop, const char* refBases, const std::vector<SoftClipSite>& softClips,
                     std::vector<Feature>& observations, std::vector<SoftClipExtension>& extensions,
                     int extendSoftclipThresh) {
  extensions.clear();
  if (start >= stop) return;
  const size_t n = stop - start;
  extensions.resize(n);
  std::string reversedRef(refBases, n);
  std::reverse(reversedRef.begin(), reversedRef.end());
  Cigar cigar;
  const Locus s = start;
  for (size_t k = 0; k < n; ++k) {
    const Locus i = static_cast<Locus>(k);
    const Locus c = s + i;
    if (!softClips[k].leading.empty()) {
      std::vector<SoftClipGroup>& groups = extensions[k].leading;
      groupClips(softClips[k].leading, groups);
      for (SoftClipGroup& g : groups) {
        // Nothing of the region lies left of its first position: the group
        // stays, without alleles.
        if (k == 0) continue;
        if (!alignClip(reversedRef.data() + (n - k), static_cast<int32_t>(k), g.clip, extendSoftclipThresh,
                       cigar)) {
          continue;
        }
        const Locus left = c - static_cast<Locus>(cigar.getReferenceLength());
        const std::string forward(g.clip.rbegin(), g.clip.rend());
        const Locus pos = generate(g, forward, cigar, true, left, start, refBases, observations);
        assert((Locus)pos == s + i);
        (void)pos;
      }
    }
    if (!softClips[k].trailing.empty()) {
      std::vector<SoftClipGroup>& groups = extensions[k].trailing;
      groupClips(softClips[k].trailing, groups);
      for (SoftClipGroup& g : groups) {
        if (!alignClip(refBases + k, static_cast<int32_t>(n - k), g.clip, extendSoftclipThresh, cigar)) continue;
        generate(g, g.clip, cigar, false, c, start, refBases, observations);
      }
    }
  }
}
