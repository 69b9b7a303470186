/*
 * Computes a matrix of log10 likelihoods, one row per read and one column per allele. Factory
 * functions wrap a parameter model in a PairHMM, which computation only reads; the mutable engines
 * are thread-local and chosen once per thread. For each read the model loads the engine, the
 * alleles run in sorted order, very low results are repeated in double precision, and the model
 * finalizes the completed row.
 */
#include "algo/vcall/phmm/pair_hmm.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>

#include "algo/vcall/phmm/pair_hmm_engine.h"
#include "algo/vcall/phmm/pair_hmm_vector.h"
#include "base/cpu_features.h"
#include "algo/vcall/phmm/pair_hmm_model.h"
#include "base/exception.h"

PairHMM PairHMM::haplotype(int pcrModel) { return PairHMM(std::make_unique<HaploModel>(pcrModel)); }

PairHMM PairHMM::tumorNormal(int pcrModel, int normalSampleIndex) {
  return PairHMM(std::make_unique<TumorNormalModel>(pcrModel, normalSampleIndex));
}

PairHMM PairHMM::indel(uint8_t gapOpen, uint8_t gapContinuation) {
  return PairHMM(std::make_unique<IndelModel>(gapOpen, gapContinuation));
}

PairHMM::PairHMM(std::unique_ptr<Model> model) : model_(std::move(model)) { assert(model_); }
// The special members are defaulted here, where Model is a complete type; the header only declares
// it, and unique_ptr cannot destroy an incomplete type.
PairHMM::PairHMM(PairHMM&&) noexcept = default;
PairHMM& PairHMM::operator=(PairHMM&&) noexcept = default;
PairHMM::~PairHMM() = default;

bool PairHMM::setParams(const std::map<std::string, double>& params) {
  return model_->setParams(params);
}

namespace {

// One pair per thread; the double twin goes first at thread exit.
struct ThreadEngines {
  std::unique_ptr<PairHMM::Engine> first;
  std::unique_ptr<PairHMM::Engine> twin;
  ~ThreadEngines() {
    twin.reset();
    first.reset();
  }
};
thread_local ThreadEngines tEngines;

// Below this a single-precision result may have lost its digits.
constexpr double kFloatFloor = -64.12;

// The kernel the processor runs best: AVX, else SSE4.1, else scalar.
const char* defaultKernel() {
  const CpuFeatures f = cpuFeatures();
  if (f.avx) return "fhravx";
  return f.sse41 ? "frhsse" : "frh";
}

}  // namespace

// The first letter gives the precision, the next two the matrix layout, and an optional suffix the
// instruction set. selectPairHMMEngine relies on this scheme when it swaps the first letter.
std::unique_ptr<PairHMM::Engine> createEngine(const char* name) {
  if (std::strcmp(name, "drh") == 0) return std::make_unique<EngineRH<double>>();
  if (std::strcmp(name, "frh") == 0) return std::make_unique<EngineRH<float>>();
  if (std::strcmp(name, "dhr") == 0) return std::make_unique<EngineHR<double>>();
  if (std::strcmp(name, "fhr") == 0) return std::make_unique<EngineHR<float>>();
  // The vector engines throw when the processor lacks their instructions.
  if (std::strcmp(name, "drhsse") == 0) return std::make_unique<EngineRHSSE<double>>();
  if (std::strcmp(name, "frhsse") == 0) return std::make_unique<EngineRHSSE<float>>();
  if (std::strcmp(name, "dhrsse") == 0) return std::make_unique<EngineHRSSE<double>>();
  if (std::strcmp(name, "fhrsse") == 0) return std::make_unique<EngineHRSSE<float>>();
  if (std::strcmp(name, "drhavx") == 0) return std::make_unique<EngineRHAVX<double>>();
  if (std::strcmp(name, "frhavx") == 0) return std::make_unique<EngineRHAVX<float>>();
  if (std::strcmp(name, "dhravx") == 0) return std::make_unique<EngineHRAVX<double>>();
  if (std::strcmp(name, "fhravx") == 0) return std::make_unique<EngineHRAVX<float>>();
  return nullptr;
}

void selectPairHMMEngine() {
  if (tEngines.first) return;
  const char* env = std::getenv("phmm");
  const char* name = env != nullptr ? env : defaultKernel();
  std::unique_ptr<PairHMM::Engine> first = createEngine(name);
  if (!first) throw RuntimeError(formatErrorMessage("Unknown pair-HMM kernel '%s' (phmm)\n", name));
  std::unique_ptr<PairHMM::Engine> twin;
  if (name[0] != 'd') {
    // Same layout and instruction set in double: fhravx gets the twin dhravx.
    std::string twinName = std::string("d") + (name + 1);
    twin = createEngine(twinName.c_str());
    if (!twin) throw RuntimeError(formatErrorMessage("Unknown pair-HMM kernel '%s' (phmm)\n", twinName.c_str()));
  }
  // Installed only after both were created, so an exception leaves the thread without engines and
  // the next call tries again.
  tEngines.first = std::move(first);
  tEngines.twin = std::move(twin);
}

PairHMM::Engine* threadFirstPassEngine() { return tEngines.first.get(); }
PairHMM::Engine* threadDoubleEngine() { return tEngines.twin.get(); }

void computeReadLikelihoods(const PairHMM* hmm, const PairHMMReads& reads,
                            const std::vector<PairHMMAllele>& alleles, double* out, unsigned first,
                            unsigned last, int debug) {
  assert(hmm != nullptr);
  const size_t n = alleles.size();
  if (n == 0) return;
  assert(first >= last || last <= reads.size());

  std::vector<size_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  int maxHap = 0;
  int refIndex = -1;
  for (size_t a = 0; a < n; ++a) {
    maxHap = std::max(maxHap, alleles[a].length);
    // With several reference alleles the last one wins; the index stays -1 when there is none.
    if (alleles[a].isRef != 0) refIndex = static_cast<int>(a);
  }
  int maxRead = 0;
  for (unsigned j = first; j < last; ++j) maxRead = std::max(maxRead, reads.read(j).length);

  // Lexicographic order puts alleles that share prefixes next to each other.
  std::sort(order.begin(), order.end(), [&](size_t x, size_t y) {
    const PairHMMAllele& ax = alleles[x];
    const PairHMMAllele& ay = alleles[y];
    const int common = std::min(ax.length, ay.length);
    // An empty allele compares equal here without its bases being read, then sorts first by
    // length. Identical alleles fall through to their index, which keeps the order deterministic.
    const int c = common > 0 ? std::memcmp(ax.bases, ay.bases, common) : 0;
    if (c != 0) return c < 0;
    if (ax.length != ay.length) return ax.length < ay.length;
    return x < y;
  });

  if (!tEngines.first) selectPairHMMEngine();
  PairHMM::Engine& engine = *tEngines.first;
  PairHMM::Engine* twin = tEngines.twin.get();
  const PairHMM::Model& model = hmm->model();
  const size_t scratch = model.numStates(maxRead);
  // Sized once for the longest read and allele of the range, so the loop below never has to resize
  // this engine.
  engine.initialize(maxRead, maxHap, scratch);

  for (unsigned j = first; j < last; ++j) {
    // Rows are indexed by the absolute read number, not relative to first, so threads on disjoint
    // ranges can share one matrix.
    double* row = out + static_cast<size_t>(j) * n;
    if (std::isnan(row[0])) continue;
    // A positive debug counts cells from 1: with 3 alleles, 5 means cell 4, which is read 1,
    // allele 1.
    const bool readDebug = debug < 0 || (debug > 0 && static_cast<size_t>(debug - 1) / n == j);
    model.setupRead(reads, j, engine, readDebug);
    const PairHMMRead read = reads.read(j);
    for (size_t a : order) {
      const PairHMMAllele& allele = alleles[a];
      if (debug < 0 || (debug > 0 && static_cast<size_t>(j) * n + a == static_cast<size_t>(debug - 1))) {
        fprintf(stderr, "%s\t", allele.isRef != 0 ? "REF" : "HAP");
        for (int i = 0; i < allele.length; ++i) fputc(allele.bases[i], stderr);
        fputc('\n', stderr);
      }
      double like = engine.compute(read.length, read.bases, allele.length, allele.bases, readDebug);
      // The -infinity of an empty allele also lands here. When the first pass is already double
      // there is no twin and its value stands.
      if (like < kFloatFloor && twin != nullptr) {
        twin->initialize(maxRead, maxHap, scratch);
        // Loading the read makes the twin forget its previous haplotype, so each repeat starts
        // afresh, while the first engine keeps its stored columns for the next allele.
        model.setupRead(reads, j, *twin, readDebug);
        like = twin->compute(read.length, read.bases, allele.length, allele.bases, readDebug);
      }
      // Stored under the caller's index, although the alleles are visited in sorted order.
      row[a] = like;
    }
    model.finalize(reads, j, row, static_cast<int>(n), refIndex, alleles.data());
  }
}
