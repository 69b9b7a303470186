// Read depth of the SV core's samples from coverage files, and the ratios of
// the two samples' depths that candidates carry and partner choices use.
//
// A coverage file is "<prefix>_<contig>.bpu", relative to the working
// directory: unsigned 32-bit counts in the machine's byte order, the count of
// 1-based position p at byte offset (p - 1) * 4, no header. The core only
// reads them; a file that does not exist stands for zero coverage.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "algo/sv/sv_candidate.h"

namespace sv {

// One sample's open coverage files, by contig; an entry (and its stream) is
// kept from its first use until the cache goes.
class CoverageFileCache {
 public:
  struct Entry {
    uint64_t size = 0;       // bytes; 0 when the file does not exist
    FILE* stream = nullptr;  // open read-only, or none
    std::string path;
  };

  CoverageFileCache() = default;
  CoverageFileCache(const CoverageFileCache&) = delete;
  CoverageFileCache& operator=(const CoverageFileCache&) = delete;
  CoverageFileCache(CoverageFileCache&& other) noexcept : files_(std::move(other.files_)) { other.files_.clear(); }
  ~CoverageFileCache() { closeAll(); }

  // The contig's entry, opened on first use. A contig name that would leave
  // the prefix's directory ('/' in it, "." or "..") gets no file, with one
  // warning. Throws RuntimeError "Failed to process coverage file %s: %s\n"
  // when the file's size cannot be taken.
  Entry& entry(const std::string& prefix, std::string_view contig);
  // Closes every stream opened so far.
  void closeAll() noexcept;

 private:
  std::map<std::string, Entry, std::less<>> files_;
};

// The coverage file name of a sample prefix and a contig.
std::string coverageFilePath(std::string_view prefix, std::string_view contig);

// Mean count over the 1-based positions [a, b) of the contig's file: the
// counts of positions a to min(b, N) - 1 (N = size / 4; position 0 counts as
// 0), summed in unsigned 32-bit arithmetic, over b - a. 0 when a >= b or
// a >= N. Throws RuntimeError "Failed to read coverage file %s,
// corrupted/truncated file at offset %ld\n" when the file holds fewer counts
// than its size promised, and "Failed to process coverage file %s: %s\n" when
// a seek fails.
float meanCoverage(CoverageFileCache& cache, const std::string& prefix, uint32_t a, uint32_t b,
                   std::string_view contig);

// One mean per sample over the window between a and b (either order) when
// otherContig is contig or "=", else -1 per sample.
std::vector<float> coverageVector(std::vector<CoverageFileCache>& caches, const std::vector<std::string>& prefixes,
                                  uint32_t a, uint32_t b, std::string_view contig, std::string_view otherContig);

// Second sample over first for a two-sample vector, else -1.
inline float coverageRatio(const std::vector<float>& v) { return v.size() == 2 ? v[1] / v[0] : -1.0f; }

// Partner positions by contig, one list per side (0 and 1).
using PartnerPositionLists = std::map<std::string, std::array<std::vector<uint32_t>, 2>, std::less<>>;

// Moves the candidate to the nearest position x of the contig's side list
// (first in list order on ties) closer to b than |posB - posA|, passing over
// x where the ratio between b and x says the depth changes the wrong way:
// r > 1 with x on the side's far side of b (x > b for side 0, x < b for side
// 1), r < 1 with x on the near side. Side 0 sets (posA, posB) = (b, x), side 1
// (x, b).
void choosePartnerByDistance(SvCandidate& candidate, const PartnerPositionLists& positions, uint32_t b, int side,
                             std::vector<CoverageFileCache>& caches, const std::vector<std::string>& prefixes,
                             const std::string& contig);

// A partner by coverage, per contig and side; pos kNoPartner when none.
struct PartnerEntry {
  std::vector<float> coverage;
  uint32_t pos = kNoPartner;
  static constexpr uint32_t kNoPartner = 2147483647;
};
using PartnerEntries = std::map<std::string, std::array<PartnerEntry, 2>, std::less<>>;

// When the candidate's own ratio x (of coverage) is below its ratioB and the
// side's partner lies on the far side of a, takes the partner if x plus the
// partner's ratio (x - 1 without two samples) is below best, which it lowers:
// posA = the partner's pos, posB = a, orientation = side, the contig and
// both coverage vectors.
void choosePartnerByRatio(SvCandidate& candidate, const PartnerEntries& partners, float& best,
                          const std::vector<float>& coverage, uint32_t a, int side, const std::string& contig);

}  // namespace sv
