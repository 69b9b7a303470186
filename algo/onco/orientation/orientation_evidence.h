// The evidence the orientation-bias learner collects: the trinucleotide
// context tables, one reference position's base counts split by read
// orientation, the depth histograms of positions with no or one alt read,
// their statistics files and folding onto the canonical strand, and the
// alt-site table of positions with two or more alt reads.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace orientation {

// The 64 trinucleotides over ACGT, first base slowest.
extern const std::vector<std::string> orientationContexts;
// Each context to the lesser of itself and its reverse complement.
extern const std::map<std::string, std::string> canonicalContextOf;
// The 32 canonical contexts in the order of orientationContexts.
extern const std::vector<std::string> canonicalContexts;
// context_base_F1R2 and context_base_F2R1 for each context and base other
// than its middle one: 384 names, and 192 over the canonical contexts.
extern const std::vector<std::string> altHistogramNames;
extern const std::vector<std::string> canonicalAltHistogramNames;
// Position in "ACGTND" of a letter of either case; 78 for any other.
extern const std::array<uint8_t, 256> baseIndex;

// "TGCANN"[baseIndex[c]]: N for N, D and every other letter.
char complementBase(char c);
std::string reverseComplement(const std::string& context);

// One reference position of a step.
struct OrientationSite {
  std::string context;
  int baseCounts[4] = {0, 0, 0, 0};  // A, C, G, T
  int f1r2Counts[4] = {0, 0, 0, 0};
  int refCount = 0;
  int altCount = 0;
  int refF1r2 = 0;
  int altF1r2 = 0;
  int depth = 0;
  int indelCount = 0;
  int medianMapQual = 0;
  std::vector<int> mapQuals;
  char altBase = 'N';
};

// Fills the summary fields from the counts and empties mapQuals. A context
// with an N, or whose middle base is no base, keeps depth 0.
void summarizeSite(OrientationSite& site);

// One bin per depth from lowest, the last one open upwards.
struct DepthBins {
  int lowest = 0;
  int limit = 0;
  int count = 0;
  std::vector<int> edges;
  // The bin of each depth from 0 to the last edge, -1 below the first edge.
  // 32-bit: a 16-bit table would wrap above 32,767.
  std::vector<int32_t> lookup;

  void build(int lowest, int limit, int count);
  int binOf(int depth) const;
};

struct DepthHistogram {
  std::vector<uint32_t> counts;  // one per edge
  int total = 0;
};

class DepthHistogramSet {
 public:
  void init(const std::vector<std::string>& names, const DepthBins* bins);
  // Adds the depth counts of the names the set holds; others are ignored.
  void addCounts(const std::map<std::string, std::map<int, int>>& counts);
  // The "depth" heading and one row per edge.
  void write(FILE* out) const;

  std::vector<std::string> names;
  const DepthBins* bins = nullptr;
  std::map<std::string, DepthHistogram> histograms;
};

// The statistics file of a set (four heading lines, then the set). The file
// is written under a temporary name; throws InvalidArgument "<algo>: cannot
// open file <path>, <error>" or RuntimeError on a failing close.
void writeHistogramFile(const DepthHistogramSet& set, const std::string& path, const std::string& tumorSample,
                        const std::string& algoName);
// The same into an open stream.
void writeHistogramFile(const DepthHistogramSet& set, FILE* out, const std::string& tumorSample);
// Adds each reverse-complement histogram into its canonical one and leaves
// the canonical names.
void foldRefHistograms(DepthHistogramSet& set);
void foldAltHistograms(DepthHistogramSet& set);

// The alt-site table: two heading lines, then one line per site.
void writeAltTableHeader(FILE* out, const std::string& tumorSample);
void writeAltSite(FILE* out, const OrientationSite& site);
// Turns a site of a non-canonical context to the other strand.
void canonicalizeAltSite(OrientationSite& site);
// The sites of the table by canonical context (all 32 present). Sites whose
// context is not a trinucleotide over ACGT go to the key "" of the map's
// apart list, never to a canonical one. Throws InvalidArgument "<algo>:
// cannot open file <path>, <error>".
struct AltSiteMap {
  std::map<std::string, std::vector<OrientationSite>> byContext;
  std::vector<OrientationSite> apart;
};
AltSiteMap readAltTable(const std::string& path, const std::string& algoName);

}  // namespace orientation
