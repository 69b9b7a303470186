// RErovivududa's decision at one event site and at the end of a region,
// without an engine: the confident allele of a read, the tumor fraction and
// the genotype likelihoods of both samples, the candidate test, the strand
// values, the per-call filters and the region's event counts, distances and
// multi-event filters. The reads come as LocusReads arrays (column 0 the
// reference); the counted reads carry CLIP_ALLELE_PASS_OVERLAP.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "algo/onco/core/somatic_locus_model.h"
#include "algo/onco/rerovivududa/rerovivududa.h"

class StrandArtifactPowerTable;
class VCFRecord;

// A read's row of likelihoods in a trace: "\t%f" per value (NaN as "nan")
// and a newline.
void printLikelihoodRow(FILE* out, const double* row, size_t n);

// The allele a row of n values is confident for: the best column (columns
// compared with tolerance 1e-6) when it leads the runner-up by more than
// 0.2; -1 otherwise.
int confidentAllele(const double* row, size_t n);

// The genotyping of one site of nAllele - 1 alternates.
struct SiteGenotype {
  std::vector<int32_t> count;   // confident tumor reads of MAPQ > 0 per allele
  std::vector<double> f;        // tumor fraction per alternate
  std::vector<double> tumorGLs;   // log10, [0] the reference
  std::vector<double> normalGLs;  // log10, the normal as a heterozygous site
  int numPass = 0;
  int callAlt = -1;  // the called alternate (0-based), -1 for none

  double tlod(int a) const { return tumorGLs[static_cast<size_t>(a) + 1] - tumorGLs[0]; }
  double nlod(int a) const { return normalGLs[0] - normalGLs[static_cast<size_t>(a) + 1]; }
};

// Counts, fractions and likelihoods over the counted reads. mates: the mate
// of each read (-1 for none): a normal read's MAPQ test reads its later mate
// when that mate was scored (CLIP_PASS_BASE_FILTER).
void genotypeSite(const LocusReads& in, const std::vector<int>& mates, SiteGenotype& out);

// The candidate test of every alternate: TLOD >= minInitTumorLod and, with a
// normal, NLOD >= minInitNormalLod; the called one is the first passing one
// of the highest TLOD. Sets numPass and callAlt.
void chooseCalledAlt(SiteGenotype& g, double minInitTumorLod, double minInitNormalLod, bool hasNormal);

// The strand values of called alternate alt with tumor fraction f.
struct StrandValues {
  int32_t depthFwd = 0, depthRev = 0;
  int32_t refFwd = 0, refRev = 0, altFwd = 0, altRev = 0;
  double afFwd = 0, afRev = 0;
  double tlodFwd = 0, tlodRev = 0;
  double powerFwd = 0, powerRev = 0;
};
// reverse: per read, nonzero for a read on the reverse strand.
void strandValues(const LocusReads& in, const std::vector<uint8_t>& reverse, int alt, double f,
                  const StrandArtifactPowerTable& power, StrandValues& out);
bool isStrandArtifact(const StrandValues& s, double minStrandBiasPower, double minStrandBiasLod);

// Confident normal reads (counted, any MAPQ) for the reference and for alt.
void normalAlleleCounts(const LocusReads& in, int alt, int32_t& refCount, int32_t& altCount, FILE* debug);

// The per-call FILTER ids after annotation: "t_lod_fstar", "low_t_alt_frac"
// and, unless detect_pon, "panel_of_normals" (panelHit), "alt_allele_in_normal",
// "str_contraction" and "clustered_read_position".
void addCallFilters(const RErovivududa::Param& p, double tlod, bool panelHit, SomaticCallInfo& info);

// The end of a region of records in position order: INFO ECNT, MIN_ED and
// MAX_ED ("." for one record), the multi-event filters unless detectPon, and
// the FILTER column ("PASS" without ids).
void finishRegionRecords(std::vector<VCFRecord>& records, std::vector<SomaticCallInfo>& infos, bool detectPon);
