// An interval of one contig tied to the copy-ratio targets and the het sites
// it covers in the two segmentations of a tumour.
#pragma once

#include <cstdint>
#include <string>

class Segment;
class Segments;

struct JointSegment {
  // Covers the probes of cr (targets overlapping [start, end)) and of af
  // (sites whose position lies in [start, end)); either may be null.
  JointSegment(std::string contigName, uint32_t first, uint32_t last, const Segment* cr, const Segment* af);
  JointSegment() = default;

  // Left then right of one contig: start of left, end of right, each index
  // range from left's first to right's end (or the one that has entries).
  // Throws RuntimeError for two contigs.
  static JointSegment merge(const JointSegment& left, const JointSegment& right);
  // Moves start and end to the covered data (targets clipped to the span,
  // sites widening it); unchanged without either.
  void updateBounds();

  std::string contig;
  uint32_t start = 0, end = 0;
  int length = 0;
  const Segments* crOwner = nullptr;
  const Segments* afOwner = nullptr;
  int targetCount = 0, siteCount = 0;
  int firstTarget = -1, endTarget = -1;
  int firstSite = -1, endSite = -1;
};
