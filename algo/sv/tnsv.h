// TNsv: the read-pass half of the tumor/normal structural-variant caller.
// Its engines collect breakpoint evidence (abnormal read pairs, consensus soft
// clips) shard by shard; the output thread feeds each shard's parts to two
// external sorters, and finish writes the data and the mate evidence files,
// which the SV core reads back. Registered as "TNsv" but not listed.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/algo.h"
#include "algo/sv/tnsv_evidence.h"
#include "algo/sv/tnsv_param.h"
#include "readdata/contig.h"

class VcfSorter;

class TNsv : public Algo {
 public:
  class Engine;
  class Result;

  // What the SV core receives: the block and two texts.
  struct OncoSVAlgoParam {
    TNsvParamBlock block;
    std::string read_flag_mask_text;  // the read_flag_mask option, empty by default
    std::string sv_type;
  };

  // From the command line; argv[0] is the algo name. Throws InvalidArgument
  // on bad options, samples or inputs.
  TNsv(AlgoContext* context, int argc, char** argv);
  // From ready settings (the composite caller): names are the normal sample,
  // the tumor sample, the output, the data and the mate evidence paths. The
  // block's two mask fields are ignored: read_flag_mask_text decides.
  TNsv(AlgoContext* context, const std::string& name, const OncoSVAlgoParam& param,
       const std::array<std::string, 5>& names);
  // Discards the evidence of sorters that finish did not complete, so that
  // an unfinished run never replaces the files at the evidence paths.
  ~TNsv() override;

  // Without an output, makes no sorters. Otherwise picks the default evidence
  // paths and creates the data and the mate sorter.
  void init() override;
  // Writes both evidence files; standalone, removes those of names init made.
  void finish() override;
  void merge(const Shard& shard, Algo::Result* result) override;
  Algo::Engine* createEngine(AlgoContext* context) override;

  // Applies the parsed options (name -> value) and the positional arguments.
  void applyOptions(const std::map<std::string, std::string>& options, int count, char** positional);
  // Read flag mask, reference and input, and the tumor and normal sample ids.
  void checkSamples();

  const OncoSVAlgoParam& param() const { return param_; }
  const std::string& tumorSample() const { return tumorSample_; }
  const std::string& normalSample() const { return normalSample_; }
  int32_t tumorSampleId() const { return tumorId_; }
  int32_t normalSampleId() const { return normalId_; }
  const std::string& output() const { return output_; }
  const std::string& dataPath() const { return dataPath_; }
  const std::string& matePath() const { return matePath_; }

 private:
  // Removes an evidence file and its index. Throws RuntimeError.
  void removeEvidence(const std::string& path);

  OncoSVAlgoParam param_;
  std::string tumorSample_;
  std::string normalSample_;
  int32_t tumorId_ = -1;
  int32_t normalId_ = -1;
  std::string output_;
  std::string matePath_;
  std::string dataPath_;
  // The evidence paths init made (no option named them).
  bool dataMade_ = false;
  bool mateMade_ = false;
  bool fromCommandLine_ = false;
  std::vector<Contig> contigs_;  // the sorters' contig list
  std::unique_ptr<VcfSorter> dataSorter_;
  std::unique_ptr<VcfSorter> mateSorter_;
};

// One walker's engine: per shard, two part files written step by step.
class TNsv::Engine : public Algo::Engine {
 public:
  Engine(AlgoContext* context, TNsv* algo);
  ~Engine() override;

  // Widens the read window by 150 on both sides and opens the shard's parts.
  void start() override;
  void process(uint32_t start, uint32_t end) override;
  // Closes the parts; the result holds their paths.
  Algo::Result* end() override;

 private:
  void write(FILE* file, const std::string& path, const std::string& text);
  void closePart(FILE*& file, const std::string& path);

  TNsv* tnsv_;
  TnsvEvidence evidence_;
  std::string dataPart_;
  std::string matePart_;
  FILE* dataFile_ = nullptr;
  FILE* mateFile_ = nullptr;
  std::vector<Read*> reads_;
  std::string dataLines_;
  std::string mateLines_;
};

// The part paths of one shard; either may be empty.
class TNsv::Result : public Algo::Result {
 public:
  Result(std::string dataPart, std::string matePart) : dataPart(std::move(dataPart)), matePart(std::move(matePart)) {}
  std::string dataPart;
  std::string matePart;
};
