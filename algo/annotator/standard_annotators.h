// The standard annotator classes and their header-line tables. Each class
// writes only the IDs the run enabled for it.
#pragma once

#include <map>
#include <vector>

#include "algo/annotator/annotator.h"

class Read;

extern const AnnotationDescriptor kAlleleCountDescriptors[];
extern const AnnotationDescriptor kCoverageDescriptors[];
extern const AnnotationDescriptor kGQStatDescriptors[];
extern const AnnotationDescriptor kInbreedingDescriptors[];
extern const AnnotationDescriptor kMQZeroDescriptors[];
extern const AnnotationDescriptor kRankSumDescriptors[];
extern const AnnotationDescriptor kStrandBiasDescriptors[];
extern const AnnotationDescriptor kTandemRepeatDescriptors[];
extern const AnnotationDescriptor kGCContentDescriptors[];
extern const AnnotationDescriptor kMedianMetricsDescriptors[];
extern const AnnotationDescriptor kPhaserDescriptors[];
extern const AnnotationDescriptor kEntropyDescriptors[];

// AN, AC, AF, MLEAC, MLEAF.
class AlleleCountAnnotator : public Annotator {
 public:
  using Annotator::Annotator;
  void annotate(VCFRecord& record, const AnnotationContext& ctx) const override;
};

// DP, UDP, MQ / RAW_MQ, QD and their allele-specific forms; declares MIN_DP.
class CoverageAnnotator : public Annotator {
 public:
  using Annotator::Annotator;
  void annotate(VCFRecord& record, const AnnotationContext& ctx) const override;
  void addHeaderLines(VCFHeader& header) override;
  static RawData* makeRawData(const char* id);
};

// NCC, GQ_MEAN, GQ_STDDEV (CCC is declared only).
class GQStatAnnotator : public Annotator {
 public:
  using Annotator::Annotator;
  void annotate(VCFRecord& record, const AnnotationContext& ctx) const override;
};

// InbreedingCoeff, AS_InbreedingCoeff, ExcessHet.
class InbreedingAnnotator : public Annotator {
 public:
  using Annotator::Annotator;
  void annotate(VCFRecord& record, const AnnotationContext& ctx) const override;
};

// MQ0.
class MQZeroAnnotator : public Annotator {
 public:
  using Annotator::Annotator;
  void annotate(VCFRecord& record, const AnnotationContext& ctx) const override;
  static RawData* makeRawData(const char* id);
};

// The rank-sum z-scores, ReadPosEndDist and NBQ.
class RankSumAnnotator : public Annotator {
 public:
  using Annotator::Annotator;
  void annotate(VCFRecord& record, const AnnotationContext& ctx) const override;
  void addHeaderLines(VCFHeader& header) override;
  static RawData* makeRawData(const char* id);

 private:
  int32_t rankSumTail_ = -1;
};

// FS, SOR, their allele-specific forms and the raw tables SB, SAC, AS_SB_TABLE.
class StrandBiasAnnotator : public Annotator {
 public:
  using Annotator::Annotator;
  void annotate(VCFRecord& record, const AnnotationContext& ctx) const override;
  void addHeaderLines(VCFHeader& header) override;
  static RawData* makeRawData(const char* id);

 private:
  int32_t fisherCap_ = 200;
};

// RU, STR, RPA.
class TandemRepeatAnnotator : public Annotator {
 public:
  using Annotator::Annotator;
  void annotate(VCFRecord& record, const AnnotationContext& ctx) const override;
};

// GC.
class GCContentAnnotator : public Annotator {
 public:
  using Annotator::Annotator;
  void annotate(VCFRecord& record, const AnnotationContext& ctx) const override;
};

// FORMAT MBQ, MPOS, MFRL, MMQ.
class MedianMetricsAnnotator : public Annotator {
 public:
  using Annotator::Annotator;
  void annotate(VCFRecord& record, const AnnotationContext& ctx) const override;
  static RawData* makeRawData(const char* id);
};

// Declares FORMAT PGT and PID; the phasing step writes their values.
class PhaserAnnotator : public Annotator {
 public:
  using Annotator::Annotator;
  void annotate(VCFRecord& record, const AnnotationContext& ctx) const override;
  static RawData* makeRawData(const char* id);
};

// Entropy of the reads' haplotype assignment.
class EntropyAnnotator : public Annotator {
 public:
  using Annotator::Annotator;
  void annotate(VCFRecord& record, const AnnotationContext& ctx) const override;
  static RawData* makeRawData(const char* id);
};

// The haplotype index of a read realigned to an assembled haplotype, or -1.
// The haplotype-read type lives in a higher layer, which installs its lookup
// here; until then every read counts as on no haplotype.
using HaplotypeIndexLookup = int (*)(const Read* read);
void setHaplotypeIndexLookup(HaplotypeIndexLookup lookup);

// One-sided mid-p exact test of heterozygote excess over genotype counts.
double excessHetPValue(int homRefCount, int hetCount, int homVarCount);
// Fisher exact test of a 2x2 table (rows {table[0], table[1]} and {table[2],
// table[3]}, e.g. REF fwd, REF rev, ALT fwd, ALT rev), scaled down in place
// when its total exceeds 2 * cap; returns the p-value, at most 1. Two-sided:
// the tables no likelier than the observed one. One-sided: the observed
// table's probability plus the smaller of its two tails.
double fisherExactTest(int cap, int table[4], bool oneSided = false);
// -10 log10(p), 0 when that is not positive.
double phredStrandBias(double pValue);
// Symmetric odds ratio of a strand table (each cell plus one).
double symmetricOddsRatio(const int table[4]);
// Mann-Whitney z-score of alt against ref (NaN when either is empty).
double rankSumOfValues(int tail, const std::vector<int>& alt, const std::vector<int>& ref);
// The same over value -> count histograms.
double rankSumOfHistograms(int tail, const std::map<int, int>& alt, const std::map<int, int>& ref);
