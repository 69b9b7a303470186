// The pair-HMM's view of a region's read clips: each clip's bases and
// qualities from its query start, and the clip quality getters that apply the
// mate caps. Shared by the region callers that score clips against haplotypes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "algo/vcall/phmm/pair_hmm_input.h"
#include "readdata/read/read_clip.h"

class ReadClipHmmReads final : public PairHMMReads {
 public:
  explicit ReadClipHmmReads(const std::vector<ReadClip>& clips) : clips_(clips) {}
  size_t size() const override { return clips_.size(); }
  PairHMMRead read(size_t j) const override;
  const uint8_t* clipQuals(size_t j, uint8_t* buffer) const override;
  const char* clipInsQuals(size_t j, char* buffer) const override;
  const char* clipDelQuals(size_t j, char* buffer) const override;

 private:
  const std::vector<ReadClip>& clips_;
};
