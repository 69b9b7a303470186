// Somavix: the tumor/normal caller that runs the small-variant caller
// (RErovivududaNovo) and the structural-variant read pass (TNsv) over the
// same reads in one pass, then resolves the structural variants and merges
// both call sets into one VCF. Sharded jobs run as shard runs, merge runs
// and one solver run.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "algo/algo.h"
#include "algo/onco/somavix/somavix_algo.h"
#include "algo/onco/somavix/somavix_finish.h"
#include "algo/sv/tnsv.h"

class Somavix : public Algo {
 public:
  class Engine;
  class Result;

  // mergeMode_ values: which partial files a merge run joins.
  enum MergeMode { kNoMerge = 0, kMergeCalls = 1, kMergeSvData = 2, kMergeSvMate = 3 };

  // Parses the options of one --algo Somavix group (argv[0] is the name as
  // typed), checks detectors, mode and positional arguments, names the side
  // files and builds the sub-algos, both named "Somavix". A merge run merges
  // its partial files here. Throws InvalidArgument (options, inputs) or
  // RuntimeError (numbers out of range, files).
  Somavix(AlgoContext* context, int argc, char** argv);
  ~Somavix() override;

  // Nothing in non-traversal and help runs; else each sub-algo's init.
  void init() override;
  // The sub-algos' finishes; outside shard runs, then the SV step and the
  // output merge.
  void finish() override;
  // Hands each half of a Somavix::Result to its sub-algo, in genome order.
  void merge(const Shard& shard, Algo::Result* result) override;
  Algo::Engine* createEngine(AlgoContext* context) override;
  // Appends "output file size" (-1 when the output cannot be opened).
  void reportStats(StatsMap& stats) override;
  // The solver run's engines fetch nothing: its walk reads no reads.
  bool readsNeeded() const override { return !svSolver_; }

  // The option rows, in table order (151 rows and the end row).
  static const OptionSpec* optionTable();

 protected:
  // The sub-engines of one walker; null when there is none. Overridable so
  // that tests can put doubles in.
  virtual Algo::Engine* createSnvIndelEngine(AlgoContext* context);
  virtual Algo::Engine* createSvEngine(AlgoContext* context);

  // Finish steps after the sub-algos: the SV calls from the evidence files
  // (sets svCallsPath_), the merge of both call sets into outputPath_, and a
  // merge run's join of partial files into outputPath_.
  virtual void runSvStep(int32_t tumorSampleIndex, const TNsv::OncoSVAlgoParam& svParamCopy);
  virtual void mergeOutputs();
  virtual void mergePartialOutputs(const std::vector<std::string>& files);

  RErovivududaNovo* snvIndelAlgo_ = nullptr;  // null with --sv_solver, in merge and help runs
  TNsv* svAlgo_ = nullptr;                    // also null when svDisabled_
  std::string outputPath_;
  std::string snvIndelOutputPath_;
  std::string svDataTmpOutputPath_;
  std::string svMateTmpOutputPath_;
  std::string svCallsPath_;
  int32_t svMaskExt_ = 1000;
  bool svMaskExtGiven_ = false;
  const char* svMapCmd_ = nullptr;  // points into argv
  bool outputSvPileup_ = false;
  bool svDebug_ = false;
  bool svSolver_ = false;
  bool keepTmpOutput_ = false;
  int32_t mergeMode_ = kNoMerge;
  bool svDisabled_ = false;
  bool snvIndelDisabled_ = false;
  RErovivududaNovo::Param snvIndelParam_;
  RErovivududaNovoBase::Inputs snvIndelInputs_;
  TNsv::OncoSVAlgoParam svParam_;
  // Normal sample, tumor sample, svDataPath (output + "_sv.data"), the data
  // and the mate temporary outputs.
  std::array<std::string, 5> svNames_;
  // Options the parse loop does not handle itself: name -> last text ("" for
  // a flag).
  std::map<std::string, std::string> optionMap_;
  // This group's syn-mode thresholds (the process-wide ones in syn mode).
  SynThresholdTable synThresholds_;

 private:
  // --disable_detector / --enable_detector: comma-separated names.
  void setDetectors(const char* names, bool disable);
  void checkDetectors();
  // The options of optionMap_ in table order.
  void applyOptionMap();
  // Where the small-variant VCF and the evidence go, by run mode.
  void routeOutputs();
  void releaseSubAlgos();
  // The fields the finishing steps (somavix_finish.h) read.
  SomavixFiles finishFiles() const;
};

// One walker's engine: one sub-engine of each sub-algo on the same thread,
// reporting the union of their read windows.
class Somavix::Engine : public Algo::Engine {
 public:
  Engine(AlgoContext* context, Somavix* algo);
  ~Engine() override;

  // The window spans both sub-engines' windows (start 0xFFFFFFFF, end 0
  // with none); a solver run's is the shard.
  void start() override;
  // The lowest needed position is the smallest of end and the sub-engines'
  // (start in a solver run).
  void process(uint32_t start, uint32_t end) override;
  // Both halves paired. Throws RuntimeError (internal error) when a
  // sub-engine returns a result of another type.
  Algo::Result* end() override;

  Algo::Engine* snvIndelEngine() const { return snvIndelEngine_; }
  Algo::Engine* svEngine() const { return svEngine_; }

 private:
  Algo::Engine* snvIndelEngine_ = nullptr;
  Algo::Engine* svEngine_ = nullptr;
  int32_t svMaskExt_;
  const char* svMapCmd_;
  bool outputSvPileup_;
  bool svDebug_;
  int32_t mergeMode_;
  bool svSolver_;
  bool svDisabled_;
  bool snvIndelDisabled_;
  bool keepTmpOutput_;
};

// One shard's halves. Merge hands each to its sub-algo's merge, which takes
// it over; a pair dropped before its merge (a failed run) frees them.
class Somavix::Result : public Algo::Result {
 public:
  Result() = default;
  ~Result() override;
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;

  RErovivududaNovoBase::Result* snvIndelResult = nullptr;
  TNsv::Result* svResult = nullptr;
};
