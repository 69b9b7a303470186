// DNAModelTrain's training against python3-xgboost's xgb.train on the files
// a --out_mat 2 run kept: per model, our load and boosting (early stopping
// on) and then xgb.train for as many rounds with the same parameters,
// alternating round by round; sklearn's oracle error and time once.
// Usage: bench_vmodel_train BASE HYPER.json [THREADS]
//   BASE: the model file of the --out_mat 2 run (its matrices beside it).
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_set>

#include "algo/vcalgo/model_file.h"
#include "algo/vmodel/booster_trainer.h"
#include "algo/vmodel/dna_model_data.h"
#include "algo/vmodel/dna_model_train.h"
#include "peer_timing.h"

namespace {

// Adds user and system time of the whole process, so the work of every trainer thread counts;
// child processes are left out. For example, 2 s + 1 s and 300000 µs + 200000 µs give 3.5.
double selfCpu() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: bench_vmodel_train BASE HYPER.json [THREADS]\n");
    return 2;
  }
  const std::string base = argv[1], hyperPath = argv[2];
  const int threads = argc > 3 ? std::atoi(argv[3]) : 8;
  const int rounds = benchRounds("QV_BENCH_ROUNDS", 3);
  std::string header, text;
  // Only the text part is parsed as JSON below; it supplies the feature lists of both models.
  if (!readModelFile(base, header, text)) {
    fprintf(stderr, "cannot read %s\n", base.c_str());
    return 1;
  }
  const nlohmann::json doc = nlohmann::json::parse(text);
  nlohmann::json hyper;
  std::ifstream(hyperPath) >> hyper;
  DNAModelTraining::HyperParams snp, indel;
  DNAModelTraining::splitHyperParams(hyper, snp, indel);
  const std::unordered_set<std::string> categorical(DNAModelData::categoricalFeatureNames.begin(),
                                                    DNAModelData::categoricalFeatureNames.end());
  const std::string peer = std::string("/usr/bin/python3 ") + QV_BENCH_DIR + "/vmodel/train_peer.py";
  for (const bool isIndel : {false, true}) {
    const char* group = isIndel ? "INDEL" : "SNP";
    std::vector<int> kinds;
    // One flag per feature, in the order the model file lists them: 1 when the name is in the
    // categorical set, otherwise 0. The order matters because the flags carry no names.
    for (const auto& name : doc[std::string(group) + "_features"]) kinds.push_back(categorical.count(name) ? 1 : 0);
    BoosterTraining::ParamMap dataset;
    const BoosterTraining::ParamMap booster = DNAModelTraining::trainingParams(
        isIndel, isIndel ? indel : snp, DNAModelTraining::categoricalList(kinds), threads, dataset);
    BoosterTrainer::Paths paths;
    // A model's six matrices have consecutive indices, so its first index plus k reaches each of
    // them.
    for (int k = 0; k < 6; ++k)
      paths.files[k] = base + DNAModelTraining::matrixSuffix(DNAModelTraining::matrixIndex(isIndel, 0) + k);
    std::vector<RunCost> ours, theirs;
    int kept = 0;
    std::string model;
    for (int r = 0; r < rounds; ++r) {
      const double c0 = selfCpu();
      const auto t0 = std::chrono::steady_clock::now();
      // The trainer is built inside the timed span, after both clocks are read, so that loading
      // the matrices counts as well as boosting.
      BoosterTrainer trainer(booster, dataset, paths);
      trainer.train();
      kept = trainer.rounds();
      model = trainer.modelText();
      ours.push_back({std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), selfCpu() - c0});
      // As many rounds as ours ran, early stopping included.
      const int numTrees = std::atoi(booster.at("num_trees").c_str());
      // When fewer rounds than num_trees were kept, the early stopping rounds are added back. With
      // num_trees 500 and early_stopping_round 20, 120 kept gives 140, while 500 kept stays 500.
      const int ran = kept + (kept < numTrees ? std::atoi(booster.at("early_stopping_round").c_str()) : 0);
      theirs.push_back(costOf(peer + " xgb " + base + " " + group + " " + std::to_string(ran) + " " +
                              std::to_string(threads) + " " + hyperPath + " >/dev/null"));
    }
    const RunCost o = medianCost(ours), t = medianCost(theirs);
    printf("%s: %d rounds kept; DNAModelTrain %.2f s wall %.2f s CPU; xgb.train %.2f s wall %.2f s CPU; "
           "ratio wall %.2f CPU %.2f\n",
           group, kept, o.wall, o.cpu, t.wall, t.cpu, o.wall / t.wall, o.cpu / t.cpu);
    // The oracle below writes to the same stdout from another process; without the flush, a piped
    // or redirected log could show its output before this line.
    fflush(stdout);
    const std::string modelPath = base + "." + group + ".bench.json";
    // The temporary stream closes at the end of this statement, so the model of the last round is
    // on disk before the oracle reads it.
    std::ofstream(modelPath) << model;
    // A failed oracle is only reported: the next model still runs and the exit status stays 0.
    if (std::system((peer + " oracle " + base + " " + group + " " + modelPath).c_str()) != 0)
      fprintf(stderr, "%s: the sklearn oracle failed\n", group);
  }
  return 0;
}
