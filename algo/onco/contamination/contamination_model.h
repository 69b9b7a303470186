// ContaminationModel: base counts of the tumor (and a matched normal) at the
// biallelic SNVs of a population VCF inside an allele-frequency band,
// collected per shard; finish segments the tumor's minor-allele fraction,
// fits the per-sample models and estimates the tumor's contamination from
// confidently homozygous sites. Writes the contamination table, and on
// request the segmentation table and the raw pileup tables.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/algo.h"
#include "algo/onco/contamination/kernel_segmentation.h"
#include "algo/text_output.h"
#include "readdata/vcf_header.h"
#include "readdata/vcf_record.h"

class Read;
class VCFCache;

class ContaminationModel : public Algo {
 public:
  class Engine;
  class Result;
  class ContaminationSegmentation;
  class Contamination;

  // One sample's counts at one population site.
  struct PileupRecord {
    std::string contig;
    uint32_t position = 0;  // 0-based
    double allele_frequency = 0;
    int ref_count = 0;
    int alt_count = 0;
    int other_alt_count = 0;  // neither allele, not 'N'
    int depth = 0;            // set by filterByDepth
    int filtered_count = 0;   // low mapping quality or a deletion at the site
  };
  using Records = std::vector<PileupRecord>;

  ContaminationModel(AlgoContext* context, int argc, char** argv);
  ~ContaminationModel() override;

  void finish() override;
  void merge(const Shard& shard, Algo::Result* result) override;
  Algo::Engine* createEngine(AlgoContext* context) override;

  const Records& tumorRecords() const { return tumorRecords_; }
  const Records& normalRecords() const { return normalRecords_; }

 private:
  friend class Engine;

  void printUsage() const;
  void applyOption(const std::string& option, const char* value);
  void findSamples();
  void openOutput(TextOutput& output, const std::string& path);
  void openPopulation();

  std::string outputPath_, tumorPileupPath_, normalPileupPath_, segmentsPath_, vcfPath_;
  Records tumorRecords_, normalRecords_;
  TextOutput tumorPileup_, normalPileup_, contaminationTable_, segmentationTable_;
  int minDepth_ = 10;
  double meanDepthFactor_ = 3.0;
  double medianDepthFactor_ = 0.5;
  uint32_t readFlagMask_ = 0x7F0F04;
  int minBaseQual_ = 0;
  int minMapQual_ = 50;
  std::unique_ptr<VCFCache> population_;
  VCFHeader populationHeader_;
  std::string tumorSample_, normalSample_;
  double minAF_ = 0.01;
  double maxAF_ = 0.2;
};

class ContaminationModel::Engine : public Algo::Engine {
 public:
  Engine(AlgoContext* context, ContaminationModel* algo);
  ~Engine() override;

  void start() override;
  // Collects the records of the kept sites of [start, end).
  void process(uint32_t start, uint32_t end) override;
  Algo::Result* end() override;

  // Counts one read at the step's sites (exposed for tests).
  void countRead(Read& read, uint32_t start, uint32_t windowEnd);

 private:
  // The first AF value of a site: 0 without one ("." counts as none);
  // InvalidArgument naming the site and the file when it is no number.
  double alleleFrequency(const VCFRecord& record) const;

  ContaminationModel* model_;
  std::unique_ptr<VCFCache> population_;
  VCFHeader header_;
  VCFRecord record_;
  std::vector<VCFCacheEvent*> events_;
  std::vector<Read*> reads_;
  Records tumor_, normal_;
  // The step's kept sites: position -> {REF base, ALT base, record per sample}.
  struct Site {
    char ref;
    char alt;
    PileupRecord records[2];
  };
  std::map<uint32_t, Site> sites_;
  std::vector<std::string> samples_;  // tumor, then the normal when named
};

class ContaminationModel::Result : public Algo::Result {
 public:
  Records tumor, normal;
};

// Kernel segmentation of one sample's heterozygous-looking sites by contig;
// each segment is mapped back to every site between its first and last
// heterozygous-looking site.
class ContaminationModel::ContaminationSegmentation : public KernelSegmentation<PileupRecord> {
 public:
  ContaminationSegmentation();
  double kernel(const PileupRecord& a, const PileupRecord& b) const override;
  // records: depth-filtered, in genome order. Fills segments.
  void segmentByContig(const Records& records);

  double hetLow = 0.1;
  double hetHigh = 0.9;
  double kernelVariance = 0.025;
  std::vector<Records> segmentList;

 private:
  void closeContig(const Records& het, const Records& all);
};

// The model of one sample's pileups: segments with their minor-allele
// fractions, the fitted contamination and, after estimate, its error.
class ContaminationModel::Contamination {
 public:
  explicit Contamination(const Records& records);

  void fitSegments();
  // Four genotype terms: hom ref, het at b, het at 1 - b, hom alt.
  void genotypeLikelihoods(const PileupRecord& r, double c, double b, double out[4]) const;
  double segmentLogLikelihood(const Records& segment, double c, double b) const;
  double totalLogLikelihood(double c, const std::vector<int>& segments) const;
  double fitMinorAlleleFraction(const Records& segment) const;
  double fitContamination() const;
  // The segments the contamination is fitted over: those whose fraction lies
  // above the first threshold from 0.4 down that more than a quarter exceed.
  std::vector<int> selectSegments() const;

  // The homozygous-site estimate with this model as the genotype source and
  // counts as the count source; sets contamination and error here.
  void estimate(const Contamination& counts);
  std::vector<std::vector<int>> selectGenotypeSites(int genotype, double threshold) const;
  double genotypePosterior(const PileupRecord& r, int genotype, double c, double b) const;
  std::vector<int> matchSites(const std::vector<std::vector<int>>& selected, const Contamination& counts) const;

  Records pileups;
  double errorRate = 0;
  int iterations = 3;
  std::vector<double> startPoints{0.02, 0.05, 0.1, 0.2};
  ContaminationSegmentation segmentation;
  std::vector<double> minorAlleleFractions;
  double contamination = 0;
  double error = 1;
};

// Sets every record's depth and keeps those of acceptable depth (strictly
// between max(medianFactor x median, minDepth) and meanFactor x mean of the
// depths above minDepth).
void filterByDepth(ContaminationModel::Records& records, int minDepth, double meanFactor, double medianFactor);
// The pileup table of one sample (sites whose counts are all 0 left out),
// left complete and closed for the commit of every output together. Nothing
// when it is not open. Throws RuntimeError when it cannot be closed.
void writePileupTable(TextOutput& output, const std::string& owner, const std::string& sample,
                      const ContaminationModel::Records& records);
void writeContaminationTable(FILE* out, const std::string& sample, double contamination, double error);
void writeSegmentationTable(FILE* out, const std::string& sample,
                            const std::vector<ContaminationModel::Records>& segments,
                            const std::vector<double>& fractions);

// What an estimate says of the samples: nothing (empty text) for a
// contamination; a refusal for a figure outside [0, 1), and a warning for a
// tumor/normal figure above one half, each naming the samples, the figure
// and the likely cause (a normal from another individual).
struct EstimateCheck {
  bool refuse = false;
  std::string text;
};
EstimateCheck checkEstimate(const std::string& algo, const std::string& tumor, const std::string& normal,
                            double contamination);

// Exactly one positional argument after the options (at optind); the
// population-site algos share this check.
void requireOneOutput(const std::string& algo, int argc);
