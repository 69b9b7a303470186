// Learning the orientation model's priors from the evidence of a tumor
// sample, and writing them as the orientation prior table.
#include <cerrno>
#include <cmath>
#include <cstring>

#include "algo/onco/orientation/orientation_bias_model.h"
#include "algo/onco/orientation/orientation_evidence.h"
#include "algo/text_output.h"
#include "base/exception.h"

using orientation::AltSiteMap;
using orientation::DepthHistogramSet;

namespace {

constexpr double kNoPriorLog = -1000000.0;

void addScaled(std::vector<double>& to, const std::vector<double>& posteriors, double weight) {
  for (int s = 0; s < OrientationBiasModel::kStates; ++s) to[s] += posteriors[s] * weight;
}

}  // namespace

// The starting priors double as pseudocounts. Ten states of 0.1 add up to one pseudo-example per
// context, so learn never divides by zero, and a context without evidence keeps its starting
// priors.
void OrientationBiasModel::initPriors() {
  for (const std::string& c : contexts) {
    // For ACT the middle base C gives r = 1, so states 1 (f1r2_c) and 5 (f2r1_c) get prior 0: an
    // artifact cannot lead to the reference base itself.
    const int r = orientation::baseIndex[static_cast<unsigned char>(c[1])];
    std::vector<double> prior(kStates, 0.1), logs(kStates, std::log(0.1));
    prior[r] = prior[r + 4] = 0;
    logs[r] = logs[r + 4] = kNoPriorLog;
    pseudoCounts[c] = prior;
    priors[c] = prior;
    logPriors[c] = logs;
  }
}

// Call once per model: initStateDistributions appends, and stateLog10Scores throws unless there
// are exactly 12 distributions of each kind. contexts must be set first because initPriors loops
// over it.
void OrientationBiasModel::initialize() {
  contexts = orientation::canonicalContexts;
  initPriors();
  initStateDistributions();
  for (const std::string& c : contexts) altExamples[c] = refExamples[c] = totalExamples[c] = 0;
}

// Sites of one bin share the posterior taken at the bin's edge depth, so 500 sites in a bin cost
// one evaluation weighted by 500.
std::map<std::string, std::vector<double>> OrientationBiasModel::refHistogramResponsibilities(
    const DepthHistogramSet& set) const {
  std::map<std::string, std::vector<double>> out;
  for (const std::string& c : contexts) {
    auto h = set.histograms.find(c);
    if (h == set.histograms.end()) continue;
    std::vector<double>& sum = out[c];
    sum.assign(kStates, 0.0);
    for (const int e : set.bins->edges) {
      const size_t bin = static_cast<size_t>(set.bins->binOf(e));
      // An empty bin adds exactly nothing.
      if (bin >= h->second.counts.size() || h->second.counts[bin] == 0) continue;
      // Passing the reference base as alt, with zero alt reads, makes the model score only the
      // four genotype states, so these sites add nothing to the artifact states.
      addScaled(sum, statePosteriors(c, c[1], 0, 0, e, false), h->second.counts[bin]);
    }
  }
  return out;
}

std::map<std::string, std::vector<double>> OrientationBiasModel::altHistogramResponsibilities(
    const DepthHistogramSet& set) const {
  std::map<std::string, std::vector<double>> out;
  for (const std::string& c : contexts) {
    std::vector<double>& sum = out[c];
    sum.assign(kStates, 0.0);
    for (const std::string& name : set.names) {
      // A name holds the context in characters 0 to 2, the alt base at 4 and the orientation digit
      // at 7, where '1' means F1R2. The size test guards both lookups.
      if (name.compare(0, 3, c) != 0 || name.size() < 8 || name[4] == c[1]) continue;
      auto h = set.histograms.find(name);
      if (h == set.histograms.end()) continue;
      const int altF1r2 = name[7] == '1' ? 1 : 0;
      for (const int e : set.bins->edges) {
        const size_t bin = static_cast<size_t>(set.bins->binOf(e));
        if (bin >= h->second.counts.size() || h->second.counts[bin] == 0) continue;
        addScaled(sum, statePosteriors(c, name[4], 1, altF1r2, e, false), h->second.counts[bin]);
      }
    }
  }
  return out;
}

// Unlike the histograms, each site here is scored with its own depth and allele counts and weighs
// 1.
std::map<std::string, std::vector<double>> OrientationBiasModel::altSiteResponsibilities(
    const AltSiteMap& sites) const {
  std::map<std::string, std::vector<double>> out;
  for (const std::string& c : contexts) {
    auto list = sites.byContext.find(c);
    if (list == sites.byContext.end()) continue;
    std::vector<double>& sum = out[c];
    sum.assign(kStates, 0.0);
    for (const orientation::OrientationSite& s : list->second)
      addScaled(sum, statePosteriors(s.context, s.altBase, s.altCount, s.altF1r2, s.depth, false), 1.0);
  }
  return out;
}

void OrientationBiasModel::learn(const DepthHistogramSet& refHistograms, const DepthHistogramSet& altHistograms,
                                 const AltSiteMap& altSites) {
  // Reference names are the contexts themselves, so this assigns, while several alt names share a
  // context and must be summed.
  for (const std::string& name : refHistograms.names) refExamples[name] = refHistograms.histograms.at(name).total;
  for (const std::string& name : altHistograms.names)
    altExamples[name.substr(0, 3)] += altHistograms.histograms.at(name).total;
  for (const auto& [c, list] : altSites.byContext) altExamples[c] += static_cast<int>(list.size());
  for (const std::string& c : contexts) totalExamples[c] = altExamples[c] + refExamples[c];

  // The example counts are already set here, so the prior table still reports them when no
  // iteration runs.
  if (maxIterations <= 0) return;
  const std::vector<double> none(kStates, 0.0);
  auto of = [&none](const std::map<std::string, std::vector<double>>& m, const std::string& c)
      -> const std::vector<double>& {
    auto it = m.find(c);
    return it == m.end() ? none : it->second;
  };
  // A context's posteriors depend on its own priors only, so converged contexts can drop out with
  // their priors frozen while the rest go on.
  for (int iteration = 1; iteration <= maxIterations && !contexts.empty(); ++iteration) {
    const auto fromRef = refHistogramResponsibilities(refHistograms);
    const auto fromAlt = altHistogramResponsibilities(altHistograms);
    const auto fromSites = altSiteResponsibilities(altSites);
    std::vector<std::string> stay;
    for (const std::string& c : contexts) {
      const std::vector<double>& a = of(fromRef, c);
      const std::vector<double>& b = of(fromAlt, c);
      const std::vector<double>& d = of(fromSites, c);
      const std::vector<double>& pseudo = pseudoCounts.at(c);
      std::vector<double> sums(kStates);
      double total = 0;
      for (int s = 0; s < kStates; ++s) {
        sums[s] = a[s] + b[s] + d[s] + pseudo[s];
        total += sums[s];
      }
      std::vector<double>& prior = priors[c];
      std::vector<double>& logs = logPriors[c];
      double change = 0;
      for (int s = 0; s < kStates; ++s) {
        // If 99 sites fell wholly to hom_ref, its sum would be 99.1 of a total of 100: prior
        // 0.991, and 0.001 for each other state with a pseudocount.
        const double v = sums[s] / total;
        // Must come before prior[s] is overwritten; change gathers the squared distance between
        // the old and new priors.
        change += (v - prior[s]) * (v - prior[s]);
        prior[s] = v;
        logs[s] = std::log(v);
      }
      if (std::sqrt(change) > convergenceThreshold) stay.push_back(c);
    }
    // Replaced only after the loop, which is still iterating over contexts.
    contexts = std::move(stay);
  }
}

void OrientationBiasModel::writePriorTable(FILE* out, const std::string& tumorSample) const {
  // Seen from the other strand, the base is complemented and the orientation flips: f1r2_a (0)
  // becomes f2r1_t (7), f1r2_c (1) becomes f2r1_g (6). Genotype states stay put.
  static const int kOtherStrand[kStates] = {7, 6, 5, 4, 3, 2, 1, 0, 8, 9, 10, 11};
  // readPriorTable compares everything after SAMPLE= with the sample name, so nothing may follow
  // it on this line, and it skips the heading by the word "context".
  fprintf(out, "#<METADATA>SAMPLE=%s\ncontext\trev_comp", tumorSample.c_str());
  for (const char* name : kStateNames) fprintf(out, "\t%s", name);
  fputs("\tnum_examples\tnum_alt_examples\n", out);
  auto count = [](const std::map<std::string, int>& m, const std::string& c) {
    auto it = m.find(c);
    return it == m.end() ? 0 : it->second;
  };
  for (const std::string& w : orientation::orientationContexts) {
    fprintf(out, "%s\t%s", w.c_str(), orientation::reverseComplement(w).c_str());
    const std::string& c = orientation::canonicalContextOf.at(w);
    const std::vector<double>& p = priors.at(c);
    // %g keeps six significant digits, so priors read back may differ slightly from the learned
    // ones.
    for (int s = 0; s < kStates; ++s) fprintf(out, "\t%g", p[c == w ? s : kOtherStrand[s]]);
    fprintf(out, "\t%d\t%d\n", count(totalExamples, c), count(altExamples, c));
  }
}

void OrientationBiasModel::writePriorTable(const std::string& path, const std::string& tumorSample,
                                           const std::string& algoName) const {
  TextOutput out;
  if (int err = out.tryOpen(path)) throw InvalidArgument(algoName + ": cannot open file " + path + ", " + strerror(err));
  writePriorTable(out.stream(), tumorSample);
  out.finish(algoName);
}
