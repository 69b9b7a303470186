// The feature-graph assembler: candidate haplotypes of one active region built
// from the alleles single reads carry at the positions where reads disagree
// (the features), linked into scaffolds and merged into colours, without a
// k-mer graph. Positions are 0-based reference positions.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "algo/assembler/assembly_result_set.h"
#include "algo/assembler/haplotype.h"
#include "readdata/read/read_clip.h"

using Locus = uint32_t;

// Filled by the caller from its own options; read only, shared by threads.
struct FeatureGraphParam {
  int minReadLength = 0;
  int minMapQual = 0;
  int minBaseQual = 0;  // a base counts when its quality is strictly greater
  int minDepth = 0;
  int minIndelSupport = 0;
  double minIndelRatio = 0;
  int minSnpSupport = 0;
  double minSnpRatio = 0;
  int minScaffoldSupport = 0;
  int maxHaplotype = -1;  // compared as unsigned: negative keeps every colour
  bool realignHaplotype = false;
  bool extendSoftclip = false;
  int extendSoftclipThresh = 0;
};

struct FeatureAllele {
  std::string seq;  // one base; empty for a deleted base; inserted bases plus one base
  int count = 0;
};

// The observations of one reference position, or a selected feature.
struct Feature {
  Locus pos = 0;
  char refBase = 0;
  int depth = 0;
  std::vector<FeatureAllele> alleles;  // index = allele index
  std::map<std::string, int> alleleIndex;
};

// Adds n observations of allele text to feature; one call is one unit of depth.
void addAllele(Feature& feature, const std::string& text, int n);

// Longer texts first, equal lengths byte by byte.
struct ClipOrder {
  bool operator()(const std::string& a, const std::string& b) const {
    if (a.size() != b.size()) return a.size() > b.size();
    return a < b;
  }
};

using ClipReads = std::map<std::string, std::vector<Read*>, ClipOrder>;

// Soft clips starting at one position. Leading texts are stored reversed (the
// base next to the alignment first), trailing texts as read.
struct SoftClipSite {
  ClipReads leading;
  ClipReads trailing;
};

struct LocusAllele {
  Locus pos = 0;
  std::string allele;
};

struct SoftClipGroup {
  std::string clip;                    // orientation of SoftClipSite
  std::vector<Read*> reads;            // ascending by pointer value
  std::vector<LocusAllele> generated;  // empty when the alignment was not accepted
};

struct SoftClipExtension {
  std::vector<SoftClipGroup> leading;
  std::vector<SoftClipGroup> trailing;
};

// Element by element; at the first difference -1 is greater than any index.
struct ScaffoldKeyLess {
  bool operator()(const std::vector<int>& a, const std::vector<int>& b) const {
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
      if (a[i] == b[i]) continue;
      if (a[i] == -1) return false;
      if (b[i] == -1) return true;
      return a[i] < b[i];
    }
    return a.size() < b.size();
  }
};

// Allele index per feature (-1: open) -> number of reads.
using ScaffoldMap = std::map<std::vector<int>, int, ScaffoldKeyLess>;

struct Scaffold {
  struct {
    std::vector<int> scaffold;
  } vertexInfo;
  int support = 0;
  int first = 0;  // smallest feature index set
  int end = 0;    // one past the largest
};

struct Color {
  std::vector<int> alleles;  // one per feature; -1: not decided
  double score = 0;
};

// Built by the caller on its stack for one region; holds nothing between calls.
class FeatureGraphAssembler {
 public:
  virtual ~FeatureGraphAssembler() = default;

  const FeatureGraphParam* param = nullptr;  // not owned
  int debugFlags = 0;  // 4: verbose dumps on standard error; any: colour coverage
};

// Whether the clip's read is used: long enough, mapped well enough, mate on
// the same contig, and overlapping [start, stop).
bool featureReadUsable(const ReadClip& clip, Locus start, Locus stop, int minReadLength, int minMapQual);

// Fills observations (one per position of [start, stop)) and softClips (the
// same length; filled only with extendSoftclip). Both are passed empty.
void collectObservations(Locus start, Locus stop, const std::vector<ReadClip>& reads, const char* refBases,
                         std::vector<Feature>& observations, std::vector<SoftClipSite>& softClips,
                         int minBaseQual, bool extendSoftclip, int minReadLength, int minMapQual);

// Appends the positions with two or more kept alleles to features and those
// with one kept non-reference allele to singleFeatures.
void selectFeatures(const std::vector<Feature>& observations, std::vector<Feature>& features,
                    std::vector<Feature>& singleFeatures, const FeatureGraphParam& param);

// Groups the soft clips of each position, aligns each group to the reference
// next to its position and adds the accepted alignments' alleles, weighted by
// the group's reads, to observations.
void handleSoftClips(Locus start, Locus stop, const char* refBases, const std::vector<SoftClipSite>& softClips,
                     std::vector<Feature>& observations, std::vector<SoftClipExtension>& extensions,
                     int extendSoftclipThresh);

// Counts, per read, the allele vector it carries over the features.
void buildScaffolds(Locus start, Locus stop, const std::vector<ReadClip>& reads, int minBaseQual,
                    const std::vector<Feature>& features, const std::vector<SoftClipExtension>& extensions,
                    ScaffoldMap& scaffolds, int minScaffoldSupport, bool extendSoftclip, int minReadLength,
                    int minMapQual);

// Merges compatible scaffolds into colours, strongest first, orders them and
// keeps at most maxHaplotype (as unsigned). Undecided entries stay -1.
std::vector<Color> mergeScaffolds(const ScaffoldMap& scaffolds, size_t nFeatures, int maxHaplotype);

// Whether no feature has both entries decided and different.
bool colorCompatible(const std::vector<int>& color, const Scaffold& s);

// Gives every undecided entry its feature's highest allele index with a
// positive count.
void fillUndecided(std::vector<Color>& colors, const std::vector<Feature>& features);

// Appends allele index a of alleles to bases and its elements to cigar.
void appendAllele(const std::vector<FeatureAllele>& alleles, int a, std::string& bases, Cigar& cigar);

// A new haplotype (caller owns it): the reference of [start, stop) with each
// feature's colour allele (-1 or an empty colour: reference) and every single
// feature written in. genomeLoc and score are left for the caller.
Haplotype* createHaplotype(const std::vector<Feature>& features, const std::vector<int>& colorAlleles,
                           const std::vector<Feature>& singleFeatures, Locus start, Locus stop,
                           const char* refBases, bool realignHaplotype);

// "i:pos_allele+" for each decided entry ("-" for a deletion).
std::string scaffoldToString(const std::vector<int>& key, const std::vector<Feature>& features);

// One feature line: prefix "Features at" or "Single Features at".
void printFeature(FILE* out, const char* prefix, const char* contig, const Feature& f);
// The colour-coverage table.
void printColorCoverage(FILE* out, const char* contig, const std::vector<Feature>& features,
                        const ScaffoldMap& scaffolds, const std::vector<Color>& colors);

// Assembles the region of refHaplotype from reads and adds the distinct
// haplotypes found, reference first, to result (which copies them).
void colorScaffolds(const FeatureGraphAssembler& assembler, const Haplotype& refHaplotype,
                    const std::vector<ReadClip>& reads, AssemblyResultSet& result);
