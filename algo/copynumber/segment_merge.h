// Joining the copy-ratio and SNP segmentations of a tumour into one list of
// joint segments, and folding spurious or small pieces into the neighbour
// whose allele fractions, copy ratios or distance are closest.
#pragma once

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "algo/copynumber/joint_segment.h"

class AllelicFraction;
class Segment;
class Segments;
struct HetSiteCount;

// One segment boundary; kind 0 copy number, 1 SNP.
struct BoundaryEvent {
  std::string contig;
  int position = 0;
  int kind = 0;
  bool opens = false;
  const Segment* segment = nullptr;  // the segment that starts here
};

// The boundaries of owner's segments in list order (kind 1: the probes are
// one-base sites): an opening event per segment, and a closing one unless
// the next segment of the contig starts right there. Kind 0 adds each
// segment's key to cnvKeys.
std::vector<BoundaryEvent> boundaryEvents(const Segments& owner, int kind, std::set<std::string>* cnvKeys);
// Contig (byte order), then position.
bool compareBoundaryEvents(const BoundaryEvent& a, const BoundaryEvent& b);
// "contig:start:end".
std::string jointSegmentKey(const std::string& contig, int64_t start, int64_t end);

// Overlays both segmentations (the model's SNP segments may be absent) and
// removes spurious middles; pieces in genome order.
std::vector<JointSegment> joinSegments(const AllelicFraction& model, const Segments& cnv);
// Folds every piece with fewer than minWidth targets into a neighbour of
// its contig; a contig's only piece stays.
std::vector<JointSegment> mergeSmallSegments(const AllelicFraction& model, std::vector<JointSegment> pieces,
                                             int minWidth);

// (left score, right score): the middle piece joins the higher side.
std::pair<double, double> chooseNeighbour(const AllelicFraction& model, const JointSegment& left,
                                          const JointSegment& middle, const JointSegment& right);
// True when the middle joins the left: the higher score, else a coin.
bool joinsLeft(std::pair<double, double> scores);
std::pair<double, double> alleleFractionScores(const AllelicFraction& model, const JointSegment& left,
                                               const JointSegment& middle, const JointSegment& right);
std::pair<double, double> copyRatioScores(const JointSegment& left, const JointSegment& middle,
                                          const JointSegment& right);
// From the medians of all pairwise differences a - b and b - c.
std::pair<double, double> medianShiftScores(const std::vector<double>& a, const std::vector<double>& b,
                                            const std::vector<double>& c);
// Two-sample Kolmogorov-Smirnov distance (ties searched by bit pattern).
double ksStatistic(std::vector<double> a, std::vector<double> b);
// Other reads over all reads; throws RuntimeError for a site without reads.
double altFraction(const HetSiteCount& site);
