/*
 * Fits a mixture of allele-fraction clusters to candidate variants by expectation-maximisation and
 * uses it to tell real variants from sequencing errors. accumulate gathers the data of a pass and
 * merge joins another model's. learn then lists the data in a fixed walk order, folds equal counts
 * and lengths together, looks for new clusters the first time, runs the EM steps and empties the
 * data. The queries between passes read the clusters and priors it leaves. shapeId_ guards the
 * per-thread answers: 0 while clusters move, a fresh id once they settle. Chunks only fill values
 * per item, and sums run in walk order on the calling thread.
 */
#include "algo/onco/tnfilter/somatic_clustering.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <atomic>
#include <bit>
#include <exception>
#include <future>
#include <map>
#include <memory>
#include <unordered_map>

#include <boost/math/special_functions/digamma.hpp>
#include <boost/math/special_functions/gamma.hpp>

#include "algo/onco/tnfilter/beta_binomial_walk.h"
#include "algo/onco/tnfilter/tn_filter.h"
#include "base/coop/thread_coop.h"
#include "base/exception.h"
#include "base/log10_math.h"
#include "base/output_file.h"

namespace {

constexpr double kLog10E = 0.4342944819032518;
constexpr double kLn3 = 1.0986122886681098;

// Double precision throughout; errors (poles, overflow) throw, as by default.
using MathPolicy = boost::math::policies::policy<boost::math::policies::promote_double<false>>;

double lnGamma(double x) { return boost::math::lgamma(x, MathPolicy()); }
double digamma(double x) { return boost::math::digamma(x, MathPolicy()); }

// Room for the usual number of clusters without allocating per datum.
class ClusterBuffer {
 public:
  // Up to 16 values live inside the object and data_ points there, so a copy would still point
  // into the original: build it where it is used. The inline values start unset, so a caller
  // writes each one before reading it.
  explicit ClusterBuffer(size_t n) {
    if (n > kInline) heap_.resize(n);
    data_ = n > kInline ? heap_.data() : inline_;
  }
  double* data() { return data_; }

 private:
  static constexpr size_t kInline = 16;
  double inline_[kInline];
  std::vector<double> heap_;
  double* data_;
};

// Ids of cluster sets that no longer change; 0 is none.
std::atomic<uint64_t> nextShapeId{1};

// Per thread, what depends on an alt count and a depth and a settled set of
// clusters alone: the mixture's log-likelihood and the sequencing-error
// parts. The filters ask for the same counts over and over, in every pass;
// an entry holds what the model computes, so answers stay the same.
class PairMemo {
 public:
  static constexpr size_t kMaxClusters = 8;
  struct Slot {
    uint64_t shape = 0;
    int32_t k = 0;
    int32_t n = 0;
    bool hasSomatic = false;
    bool hasParts = false;
    double somatic = 0;
    double parts[kMaxClusters];
  };

  // A direct-mapped table: a pair has one slot it can sit in, and a different pair, or the same
  // pair under another shape id, simply takes the slot over with both flags cleared. The reference
  // therefore holds its pair only until the thread's next call here. Fresh slots carry shape 0,
  // which callers keep out by asking only with a settled id.
  static Slot& at(uint64_t shape, int k, int n) {
    thread_local std::unique_ptr<PairMemo> memo;
    if (!memo) memo = std::make_unique<PairMemo>();
    // The casts through uint32_t keep a negative n from spreading its sign bits over k's half of
    // the key.
    const uint64_t key = static_cast<uint64_t>(static_cast<uint32_t>(k)) << 32 | static_cast<uint32_t>(n);
    // The multiplication mixes both counts into the high bits, and the shift by 52 keeps the top
    // 12 of them: an index from 0 to 4095.
    Slot& slot = memo->slots_[(key * 0x9E3779B97F4A7C15ULL) >> (64 - kBits)];
    if (slot.shape != shape || slot.k != k || slot.n != n) {
      slot.shape = shape;
      slot.k = k;
      slot.n = n;
      slot.hasSomatic = slot.hasParts = false;
    }
    return slot;
  }

 private:
  static constexpr int kBits = 12;
  std::vector<Slot> slots_ = std::vector<Slot>(size_t{1} << kBits);
};

}  // namespace

// lnGamma by its argument's bits: an argument met before gives the value
// computed then. The model asks for the same arguments over and over: the
// calls hold few distinct counts.
class SomaticClustering::LnGammaMemo {
 public:
  // Empties a memo grown past a few hundred kilobytes.
  void trim() {
    // The limit is 2^14 entries. Emptying costs only time, since a value depends on its argument
    // alone and is computed again when next asked for.
    if (size_ > kMaxKept) *this = LnGammaMemo();
  }

  // Open addressing with linear probing: the search starts at the hashed slot and wraps round by
  // the mask until it meets the key or an empty slot. It ends because add keeps at least half of
  // the slots empty. The empty slot it stops at is where add puts the new value.
  double operator()(double x) {
    const uint64_t key = std::bit_cast<uint64_t>(x);
    size_t i = slot(key);
    for (; slots_[i].key != kEmpty; i = (i + 1) & mask_)
      if (slots_[i].key == key) return slots_[i].value;
    return add(x, i);
  }

 private:
  static constexpr uint64_t kEmpty = ~uint64_t{0};  // a NaN lnGamma refuses
  struct Slot {
    uint64_t key;
    double value;
  };

  // The top bits of the product choose the slot, so shift_ must stay 64 less the base-2 logarithm
  // of the table's size: 54 for 1024 slots, 53 for 2048.
  size_t slot(uint64_t key) const { return (key * 0x9E3779B97F4A7C15ULL) >> shift_; }
  // Computes lnGamma(x) and keeps it in the empty slot i.
  [[gnu::noinline]] double add(double x, size_t i) {
    // Computed before the table is touched, so an argument that makes lnGamma throw leaves the
    // memo as it was.
    const double v = lnGamma(x);
    const uint64_t key = std::bit_cast<uint64_t>(x);
    if (key == kEmpty) return v;
    // Keeps the table at most half full. With 1024 slots the 512th entry still fits (2 * 512 =
    // 1024), and the 513th doubles the table first. Growing moves the entries, so the slot found
    // by the caller no longer counts and the probe is run again.
    if (2 * (size_ + 1) > slots_.size()) {
      grow();
      for (i = slot(key); slots_[i].key != kEmpty; i = (i + 1) & mask_) {
      }
    }
    slots_[i] = {key, v};
    ++size_;
    return v;
  }
  // The larger table is allocated under the name old and swapped in, so a failed allocation
  // changes nothing. The keys are distinct, so reinsertion looks only for an empty slot, and size_
  // stays as it is.
  void grow() {
    std::vector<Slot> old(slots_.size() * 2, Slot{kEmpty, 0});
    old.swap(slots_);
    mask_ = slots_.size() - 1;
    --shift_;
    for (const Slot& s : old) {
      if (s.key == kEmpty) continue;
      size_t i = slot(s.key);
      while (slots_[i].key != kEmpty) i = (i + 1) & mask_;
      slots_[i] = s;
    }
  }

  static constexpr int kBits = 10;
  static constexpr size_t kMaxKept = size_t{1} << 14;
  std::vector<Slot> slots_ = std::vector<Slot>(size_t{1} << kBits, Slot{kEmpty, 0});
  size_t mask_ = (size_t{1} << kBits) - 1;
  int shift_ = 64 - kBits;
  size_t size_ = 0;  // slots in use
};

// The trim happens here, between uses, and never inside a lookup. The memo belongs to the thread
// and not to a model: lnGamma does not depend on the clusters, so it needs no clearing when they
// change.
SomaticClustering::LnGammaMemo& SomaticClustering::threadMemo() {
  thread_local LnGammaMemo memo;
  memo.trim();
  return memo;
}

AlleleFractionCluster AlleleFractionCluster::betaBinomial(double alpha, double beta, double logWeight) {
  AlleleFractionCluster c;
  c.kind = kBetaBinomialCluster;
  c.logWeight = logWeight;
  c.setShape(alpha, beta);
  return c;
}

AlleleFractionCluster AlleleFractionCluster::binomial(double mean, double logWeight) {
  AlleleFractionCluster c;
  c.kind = kBinomialCluster;
  c.logWeight = logWeight;
  c.setBinomialMean(mean);
  return c;
}

// Sets the shape and, with it, minus the log of the beta function at that shape, which
// clusterLogLikelihoods adds to its terms. Writing alpha or beta directly would leave
// logNormalizer at the old shape. For alpha = beta = 1 it is 0.
void AlleleFractionCluster::setShape(double newAlpha, double newBeta) {
  alpha = newAlpha;
  beta = newBeta;
  logNormalizer = lnGamma(alpha + beta) - lnGamma(alpha) - lnGamma(beta);
}

// Expresses a binomial cluster as a narrow beta-binomial whose fraction has the given mean and a
// standard deviation of mean * relativeStdDev. Were relativeStdDev 0.01, a mean of 0.5 would give
// total = 0.5 / (0.5 * 0.0001) - 1 = 9999 and both shapes 4999.5. The cap matters near 1: a mean
// of exactly 1 would make total -1 and the shape invalid, while at the cap beta stays at 1 or
// above. The mean must be above 0, as it is a divisor.
void AlleleFractionCluster::setBinomialMean(double newMean) {
  mean = std::min(newMean, 1 - relativeStdDev);
  const double total = (1 - mean) / (mean * relativeStdDev * relativeStdDev) - 1;
  const double a = mean * total;
  setShape(a, total - a);
}

// The default priors, given as natural logs: 0.1 for a variant against an artifact, 1e-6 for an
// SNV and 1e-7 for an indel of each length.
SomaticClustering::SomaticClustering(double callableSites)
    : SomaticClustering(callableSites, std::log(0.1), std::log(1e-6), std::log(1e-7)) {}

SomaticClustering::SomaticClustering(double callableSites, double logVariantVsArtifactPrior, double logSnvPrior,
                                     double logIndelPrior)
    : logVariantVsArtifactPrior_(logVariantVsArtifactPrior), callableSites_(callableSites) {
  for (int len = -maxIndelLength_; len <= maxIndelLength_; ++len)
    logVariantPriors_[len] = len == 0 ? logSnvPrior : logIndelPrior;
  // The background takes ln(1 + w), not ln(1 - w): the first EM step
  // normalises the weights.
  clusters_.push_back(AlleleFractionCluster::betaBinomial(1, 1, std::log(1 + initialHighAfWeight_)));
  // The positions carry meaning: learnClusters takes cluster 0 as the background and write_priors
  // labels clusters 0 and 1 by index. Later clusters are appended behind these two.
  clusters_.push_back(AlleleFractionCluster::betaBinomial(highAfAlpha_, highAfBeta_, std::log(initialHighAfWeight_)));
  shapeSettled();
}

// Sorts the record's alt alleles three ways: a probable artifact is only counted, a probable
// non-somatic allele is dropped without a count, and the rest become data for the fit. A record
// without AD or TLOD is passed over in silence, while field counts that disagree throw before
// anything is stored.
void SomaticClustering::accumulate(const VCFRecord& record, const std::string& tumorSample,
                                   const std::vector<double>& artifact_probs,
                                   const std::vector<double>& non_somatic_probs) {
  const std::vector<int> ad = formatInts(record, tumorSample, "AD", {});
  const std::vector<double> tlods = infoDoubles(record, "TLOD", {});
  if (ad.empty() || tlods.empty()) return;
  const size_t m = tlods.size();
  if (ad.size() != m + 1 || record.alt.size() != m)
    throw InvalidArgument(formatErrorMessage("Invalid VCF format with inconsistent number of fields at %s:%d",
                                             record.chrom.c_str(), record.pos));
  assert(artifact_probs.size() == tlods.size() && non_somatic_probs.size() == tlods.size());

  // The depth is the reference count plus the counts of the alts that are not symbolic. AD 90,10,5
  // with the second alt symbolic gives 100, and the alleles of the site share it.
  int depth = ad[0];
  for (size_t i = 0; i < m; ++i)
    if (!isSymbolicCode(record.alt[i])) depth += ad[i + 1];
  // Looked up at the first allele that is kept, so a site whose alleles are all refused leaves no
  // empty entry in the map.
  std::vector<SomaticDatum>* site = nullptr;
  for (size_t i = 0; i < m; ++i) {
    // A TLOD that is no finite number would turn every weight into NaN.
    if (isSymbolicCode(record.alt[i]) || !std::isfinite(tlods[i])) continue;
    if (artifact_probs[i] > probabilityThreshold_) {
      ++artifactCount_;
    } else if (non_somatic_probs[i] <= probabilityThreshold_) {
      if (!site) site = &data_[record.chrom][static_cast<uint32_t>(record.pos)];
      SomaticDatum d;
      // TLOD is a log10 value and the model works in natural logs: a TLOD of 2 becomes 4.605.
      d.tumorLogOdds = tlods[i] / kLog10E;
      d.altCount = ad[i + 1];
      d.depth = depth;
      d.artifactProb = artifact_probs[i];
      // 0 for a substitution, positive for an insertion, negative for a deletion; this is the key
      // into the length priors.
      d.indelLength = record.alt[i].length - record.ref.length;
      // The chance that at least one of the two holds, taken as independent: 0.2 and 0.1 give 1 -
      // 0.8 * 0.9 = 0.28.
      d.nonSomaticProb = 1 - (1 - non_somatic_probs[i]) * (1 - artifact_probs[i]);
      site->push_back(d);
    }
  }
}

// The other model's data go behind this one's at a shared position. The order of merging thus
// enters the walk order, and with it the beta-binomial refits, where each datum's step starts from
// the shape the last one left. Merge in a fixed order for repeatable results.
void SomaticClustering::merge(const SomaticClustering& other) {
  for (const auto& [contig, positions] : other.data_) {
    auto& mine = data_[contig];
    for (const auto& [pos, data] : positions) {
      auto& at = mine[pos];
      at.insert(at.end(), data.begin(), data.end());
    }
  }
  merge_priors(other);
  artifactCount_ += other.artifactCount_;
}

// Where both models have a length the other's prior wins; a length known only here keeps its own.
void SomaticClustering::merge_priors(const SomaticClustering& other) {
  for (const auto& [len, prior] : other.logVariantPriors_) logVariantPriors_[len] = prior;
}

// Scratch space kept from one EM step to the next, so that the large vectors are allocated once
// per learn.
struct SomaticClustering::Buffers {
  std::vector<WalkCounts> counts;  // per datum, for the walks; filled once
  std::vector<std::vector<double>> responsibilities;  // per cluster, per datum
  std::vector<double> errors;  // per datum
  ErrorParts parts;
  std::vector<double> normalized;
  // The data's counts side by side: the data lie scattered in the map's
  // nodes, and each walk reads them all ten times over.
  const WalkCounts* countsOf(const Walk& data) {
    // The size alone tells whether the counts are filled, so one Buffers must serve one walk: a
    // different walk of equal length would get the earlier counts.
    if (counts.size() != data.size()) {
      counts.resize(data.size());
      for (size_t i = 0; i < data.size(); ++i) counts[i] = {data[i]->altCount, data[i]->depth};
    }
    return counts.data();
  }
};

// One pass of learning. The contig list fixes the walk order, and data on a contig it lacks are
// not walked but are still cleared at the end. Without data the clusters, priors and shape id stay
// as they are, so the memoised answers remain valid.
void SomaticClustering::learn(const std::vector<Contig>& contigs, thread_coop* pool) {
  contigOrder_.clear();
  for (const Contig& c : contigs) contigOrder_.emplace_back(c.name);
  if (data_.empty()) return;
  pool_ = pool != nullptr && pool->threadCount() > 1 ? pool : nullptr;
  // Drops the borrowed pool on every way out, an exception included, so that a later call cannot
  // submit to it.
  struct Unset {
    thread_coop*& pool;
    ~Unset() { pool = nullptr; }
  } unset{pool_};
  shapeId_ = 0;  // the clusters change: no memo until they settle
  const Walk data = walk();
  const Pairs pairs = pairsOf(data);
  Buffers buffers;
  if (!learned_) learnClusters(data, pairs, buffers);
  // The search for clusters holds the priors still; they are updated only in these closing steps,
  // which run in every pass.
  for (int i = 0; i < emIterations_; ++i) emStep(data, pairs, true, buffers);
  // Must follow the EM steps, which start their artifact total from this count. Clearing data_
  // next leaves the pointers in data dangling, so nothing may read the walk from there on.
  artifactCount_ = 0;
  data_.clear();
  shapeSettled();
}

template <class Fn>
void SomaticClustering::forEachDatum(Fn&& fn) const {
  for (const std::string& contig : contigOrder_) {
    auto it = data_.find(contig);
    if (it == data_.end()) continue;
    for (const auto& [pos, data] : it->second)
      for (const SomaticDatum& d : data) fn(contig, pos, d);
  }
}

// Pointers into data_, valid only while data_ is left unchanged. The index of a datum here is its
// index in the per-datum vectors throughout.
SomaticClustering::Walk SomaticClustering::walk() const {
  Walk out;
  forEachDatum([&out](const std::string&, uint32_t, const SomaticDatum& d) { out.push_back(&d); });
  return out;
}

// Lets costly terms be computed once per distinct (alt count, depth) and once per distinct length.
// Data with counts (3,100), (5,80), (3,100) give counts {(3,100), (5,80)} and of = {0, 1, 0}.
// lengthHasDepth notes whether some datum of a length has a depth, so that sequencingErrors can
// leave a length's prior alone when none has.
SomaticClustering::Pairs SomaticClustering::pairsOf(const Walk& data) {
  Pairs pairs;
  pairs.of.reserve(data.size());
  std::unordered_map<uint64_t, uint32_t> seen;
  for (const SomaticDatum* d : data) {
    const uint64_t key = static_cast<uint64_t>(static_cast<uint32_t>(d->altCount)) << 32 |
                         static_cast<uint32_t>(d->depth);
    auto [it, added] = seen.emplace(key, static_cast<uint32_t>(pairs.counts.size()));
    if (added) pairs.counts.emplace_back(d->altCount, d->depth);
    pairs.of.push_back(it->second);
  }
  pairs.lengthOf.reserve(data.size());
  std::unordered_map<int, uint32_t> lengths;
  for (const SomaticDatum* d : data) {
    auto [it, added] = lengths.emplace(d->indelLength, static_cast<uint32_t>(pairs.lengths.size()));
    if (added) {
      pairs.lengths.push_back(d->indelLength);
      pairs.lengthHasDepth.push_back(false);
    }
    if (d->depth > 0) pairs.lengthHasDepth[it->second] = true;
    pairs.lengthOf.push_back(it->second);
  }
  return pairs;
}

namespace {

// lnBeta with its log-gammas looked up.
template <class Memo>
double lnBeta(Memo& lnGammaOf, double a, double b) {
  return lnGammaOf(a) + lnGammaOf(b) - lnGammaOf(a + b);
}

}  // namespace

// Writes one value more than there are clusters: the last is the flat shape (1, 1), whose log-beta
// is 0. These terms do not depend on the counts, so they are computed once for many pairs.
void SomaticClustering::shapeTerms(double* out, LnGammaMemo& memo) const {
  const size_t m = clusters_.size();
  for (size_t c = 0; c < m; ++c) out[c] = lnBeta(memo, clusters_[c].alpha, clusters_[c].beta);
  out[m] = lnBeta(memo, 1, 1);
}

// For each cluster, the natural log of how much likelier the counts are under its shape than under
// a flat distribution of the fraction. The binomial coefficient is in both and cancels, so it is
// left out. A cluster of shape (1, 1) gives 0. The weights are not included; errorBase adds them.
void SomaticClustering::errorParts(int k, int n, const double* shapes, double* out, LnGammaMemo& memo) const {
  const size_t m = clusters_.size();
  const double flat = lnBeta(memo, 1 + k, 1 + n - k) - shapes[m];
  for (size_t c = 0; c < m; ++c) {
    const AlleleFractionCluster& cl = clusters_[c];
    out[c] = (lnBeta(memo, cl.alpha + k, cl.beta + n - k) - shapes[c]) - flat;
  }
}

// Runs fn over [0, count) in adjoining ranges, the last on the calling thread. With 4 threads and
// 1000 items chunks is min(4, 1000 / 256) = 3, and the ranges are 0-333, 333-666 and 666-1000.
// Below 512 items it is a single call. fn may run on several threads at once, so it may write only
// to places that belong to its own range.
template <class Fn>
void SomaticClustering::inChunks(size_t count, Fn&& fn) const {
  // Below a few hundred items a task costs more than it saves.
  const size_t chunks = pool_ ? std::min<size_t>(pool_->threadCount(), count / 256) : 0;
  if (chunks < 2) {
    fn(size_t{0}, count);
    return;
  }
  std::vector<std::future<void>> tasks;
  for (size_t c = 0; c + 1 < chunks; ++c)
    tasks.push_back(pool_->submit([&fn, c, chunks, count] { fn(count * c / chunks, count * (c + 1) / chunks); }));
  // The tasks hold fn by reference, so none of them may outlive this call.
  finishWithTasks(tasks, [&] { fn(count * (chunks - 1) / chunks, count); });
}

// Fills, for each distinct pair, a row of one value per cluster: pair p and cluster c sit at p * m
// + c. Either output may be null and is then not computed. The clusters must stay unchanged while
// the chunks read them.
void SomaticClustering::pairTerms(const Pairs& pairs, ErrorParts* parts, std::vector<double>* normalized) const {
  const size_t m = clusters_.size();
  if (parts) parts->resize(pairs.counts.size() * m);
  if (normalized) normalized->resize(pairs.counts.size() * m);
  // Each chunk with its own memo: the values do not depend on the chunks.
  inChunks(pairs.counts.size(), [&](size_t begin, size_t end) {
    LnGammaMemo memo;
    std::vector<double> shapes(m + 1);
    shapeTerms(shapes.data(), memo);
    for (size_t p = begin; p < end; ++p) {
      const auto [k, n] = pairs.counts[p];
      if (parts) errorParts(k, n, shapes.data(), &(*parts)[p * m], memo);
      if (normalized) clusterLogLikelihoods(k, n, true, false, &(*normalized)[p * m], memo);
    }
  });
}

SomaticClustering::ErrorParts SomaticClustering::errorParts(const Pairs& pairs) const {
  ErrorParts out;
  pairTerms(pairs, &out, nullptr);
  return out;
}

// The counter is shared by the whole process, so two models on one thread cannot take each other's
// entries in the thread's PairMemo, and entries of an earlier cluster set no longer match.
void SomaticClustering::shapeSettled() { shapeId_ = nextShapeId.fetch_add(1); }

// Leaves shapeId_ at 0, as em_step does: queries then compute their answers afresh until learn
// settles the clusters.
void SomaticClustering::learn_clusters() {
  shapeId_ = 0;
  const Walk data = walk();
  Buffers buffers;
  learnClusters(data, pairsOf(data), buffers);
}

std::vector<double> SomaticClustering::weighted_af_quantiles(int count) { return weightedAfQuantiles(walk(), count); }

void SomaticClustering::em_step(bool updatePriors) {
  shapeId_ = 0;
  emStep(walk(), updatePriors);
}

void SomaticClustering::fit_binomial(AlleleFractionCluster& cluster, const std::vector<double>& responsibilities) const {
  fitBinomial(walk(), cluster, responsibilities);
}

void SomaticClustering::fit_beta_binomial(AlleleFractionCluster& cluster,
                                          const std::vector<double>& responsibilities) const {
  fitBetaBinomial(walk(), cluster, responsibilities);
}

double SomaticClustering::somaticWeight(const SomaticDatum& d) {
  return (1 - probability_of_sequencing_error(d)) * (1 - d.nonSomaticProb) * (1 - d.artifactProb);
}

// Adds one binomial cluster per round where the background cluster explains the data by a peak,
// refits all clusters, and stops when no peak qualifies or the penalised score falls. The weights
// are worked out once, from the clusters as they are at the start, so that the scores of the
// rounds are comparable.
void SomaticClustering::learnClusters(const Walk& data, const Pairs& pairs, Buffers& buffers) {
  std::vector<double> weights(data.size());
  double total = 0;
  {
    // Shared with weightedAfQuantiles and emStep, which overwrite it; hence the weights are taken
    // out of it before the first round.
    std::vector<double>& errors = buffers.errors;
    sequencingErrors(data, pairs, errorParts(pairs), errors);
    for (size_t i = 0; i < data.size(); ++i) {
      const SomaticDatum& d = *data[i];
      weights[i] = (1 - errors[i]) * (1 - d.nonSomaticProb) * (1 - d.artifactProb);
      total += weights[i];
    }
  }
  double best = -1e10;
  std::vector<double> saved, density, responsibilities, binomials;
  for (int round = 0; round < maxClusterRounds_; ++round) {
    const std::vector<double> quantiles = weightedAfQuantiles(data, pairs, numQuantiles_, buffers);
    saved.clear();
    for (const AlleleFractionCluster& c : clusters_) saved.push_back(c.logWeight);

    // Density of the background cluster's share of the data at each quantile.
    const size_t q = quantiles.size(), m = clusters_.size();
    density.assign(q, 0.0);
    // Each quantile's log10(1 - q) once, not once per pair.
    std::vector<double> log10Quantiles(q), log10Rest(q);
    for (size_t j = 0; j < q; ++j) {
      log10Quantiles[j] = std::log10(quantiles[j]);
      log10Rest[j] = log10OneMinusPowerOfTen(log10Quantiles[j]);
    }
    pairTerms(pairs, nullptr, &responsibilities);
    // One row per distinct pair, one column per quantile. A pair holds the alt count first and the
    // depth second, the reverse of the order the binomial function is given.
    binomials.resize(pairs.counts.size() * q);
    inChunks(pairs.counts.size(), [&](size_t begin, size_t end) {
      for (size_t p = begin; p < end; ++p)
        for (size_t j = 0; j < q; ++j)
          binomials[p * q + j] =
              powerOfTen(log10BinomialProbability(pairs.counts[p].second, pairs.counts[p].first, log10Quantiles[j],
                                                 log10Rest[j]));
    });
    for (size_t i = 0; i < data.size(); ++i) {
      const size_t p = pairs.of[i];
      // Column 0 is the background's responsibility. The factor depth + 1 turns the binomial
      // probability into a density over the fraction: the integral of C(n, k) q^k (1 - q)^(n - k)
      // over 0 to 1 is 1 / (n + 1).
      const double scale = weights[i] * responsibilities[p * m] * (data[i]->depth + 1);
      for (size_t j = 0; j < q; ++j) density[j] += scale * binomials[p * q + j];
    }

    const std::vector<std::pair<double, double>> peaks = identify_peaks(quantiles, density);
    if (peaks.empty()) break;
    double peakFraction = 0, peakWeight = 0, peakSum = 0;
    for (const auto& [fraction, weight] : peaks) {
      peakSum += weight;
      if (weight > peakWeight) {
        peakWeight = weight;
        peakFraction = fraction;
      }
    }
    // The heaviest peak must not lie below this low quantile of the fractions. The cap is needed
    // because equal fractions are merged, so there can be fewer quantiles than were asked for.
    const int index = std::min(static_cast<int>(std::floor(numQuantiles_ * peakQuantileFraction_)),
                               static_cast<int>(quantiles.size()) - 1);
    // Without a peak of positive weight the fraction is 0, below any later
    // quantile; the weight test only keeps a log of 0 out of the clusters.
    if (quantiles[index] > peakFraction || !(peakWeight > 0)) break;

    const double f = std::min(peakWeight / peakSum, maxNewClusterWeight_);
    // The new cluster starts with the share f of the background's weight. It reads that weight
    // before the next statement changes it, so the two must stay in this order.
    clusters_.push_back(
        AlleleFractionCluster::binomial(std::min(peakFraction, 0.99), std::log(f) + clusters_[0].logWeight));
    clusters_[0].logWeight += std::log(1 + f);  // not ln(1 - f): the EM steps normalise
    for (int i = 0; i < emIterations_; ++i) emStep(data, pairs, false, buffers);

    std::vector<double> likelihoods(pairs.counts.size());
    inChunks(pairs.counts.size(), [&](size_t begin, size_t end) {
      LnGammaMemo memo;
      for (size_t p = begin; p < end; ++p)
        likelihoods[p] = logLikelihoodGivenSomatic(pairs.counts[p].first, pairs.counts[p].second, memo);
    });
    double score = 0;
    for (size_t i = 0; i < data.size(); ++i) score += weights[i] * likelihoods[pairs.of[i]];
    // Charges each cluster the log of the total weight. With a total of 1000 that is 6.9, so a
    // further cluster has to raise the weighted log-likelihood by about that much over the round
    // before.
    score -= static_cast<double>(clusters_.size()) * std::log(total);
    // Takes back the last cluster and restores the older weights; an equal score keeps the
    // cluster. The first round is compared only with the starting value of -1e10, so its cluster
    // stays unless the score is lower still.
    if (best > score) {
      // Shapes refitted by this round's EM steps stay.
      clusters_.pop_back();
      for (size_t c = 0; c < clusters_.size(); ++c) clusters_[c].logWeight = saved[c];
      break;
    }
    best = score;
  }
  learned_ = true;
}

std::vector<double> SomaticClustering::weightedAfQuantiles(const Walk& data, int count) {
  Buffers buffers;
  return weightedAfQuantiles(data, pairsOf(data), count, buffers);
}

// The allele fractions at which the running somatic weight passes each multiple of total / count,
// with the largest fraction added at the end. Fractions 0.1, 0.2, 0.3, 0.4 of weight 1 and count 2
// give a step of 2: the sum first exceeds 2 at 0.3, never exceeds 4, and the result is {0.3, 0.4}.
std::vector<double> SomaticClustering::weightedAfQuantiles(const Walk& data, const Pairs& pairs, int count,
                                                           Buffers& buffers) {
  // No allele fraction without a depth (0 / 0): those data's errors are
  // never read.
  std::vector<double>& errors = buffers.errors;
  sequencingErrors(data, pairs, errorParts(pairs), errors, true);
  // By fraction, equal fractions in walk order (a stable sort, not a tree of
  // nodes per call).
  std::vector<std::pair<double, double>> byFraction;
  byFraction.reserve(data.size());
  double total = 0;
  for (size_t i = 0; i < data.size(); ++i) {
    const SomaticDatum* d = data[i];
    if (d->depth <= 0) continue;
    const double w = (1 - errors[i]) * (1 - d->nonSomaticProb) * (1 - d->artifactProb);
    byFraction.emplace_back(static_cast<double>(d->altCount) / d->depth, w);
    total += w;
  }
  std::stable_sort(byFraction.begin(), byFraction.end(),
                   [](const std::pair<double, double>& a, const std::pair<double, double>& b) { return a.first < b.first; });
  std::vector<double> out;
  // All weights zero (or not numbers): no quantiles, hence no peaks.
  if (!(total > 0)) return out;
  const double step = total / count;
  double cumulative = 0, next = step;
  for (const auto& [fraction, weight] : byFraction) {
    cumulative += weight;
    if (cumulative > next) {
      // A heavy datum may pass several steps at once but gives one fraction, and fractions within
      // 1e-10 of the last are left out, so the points do not repeat.
      if (out.empty() || std::fabs(fraction - out.back()) > 1e-10) out.push_back(fraction);
      while (cumulative > next) next += step;
    }
  }
  const double largest = byFraction.back().first;
  if (out.empty() || std::fabs(largest - out.back()) > 1e-10) out.push_back(largest);
  // A fraction of 1 would make the log of 1 - q infinite in the binomial terms that follow.
  if (out.back() >= 1) out.back() = 0.9999999999;
  return out;
}

// Cuts the curve at its local minima and returns, for each piece, the fraction of its highest
// point and its area by trapezoids. For x = 0.1, 0.2, 0.3, 0.4 and y = 1, 3, 1, 2 the cut falls at
// 0.3: the first piece is (0.2, 0.05 + 0.2 + 0.2 = 0.45), the second (0.4, 0.15). A single point
// gives no peak.
std::vector<std::pair<double, double>> SomaticClustering::identify_peaks(
    const std::vector<double>& af_quantiles, const std::vector<double>& background_quantiles) {
  assert(af_quantiles.size() == background_quantiles.size());
  std::vector<std::pair<double, double>> peaks;
  const size_t n = af_quantiles.size();
  double top = 0, topFraction = 0, area = 0;
  for (size_t i = 0; i < n; ++i) {
    const double x = af_quantiles[i], y = background_quantiles[i];
    const double prev = i == 0 ? 0 : background_quantiles[i - 1];
    const double next = i + 1 == n ? 0 : background_quantiles[i + 1];
    const double prevX = i == 0 ? 0 : af_quantiles[i - 1];
    area += (prev + y) * (x - prevX) / 2;
    const double candidate = y > top ? y : top;
    const double candidateFraction = y > top ? x : topFraction;
    // Pairing a strict with a non-strict comparison finds both ends of a flat valley, so the flat
    // stretch between them comes out as an entry of its own. The last point closes whatever piece
    // is open.
    if (i > 0 && (i + 1 == n || (prev >= y && next > y) || (prev > y && next >= y))) {
      peaks.emplace_back(candidateFraction, area);
      area = 0;
      top = y;
      topFraction = x;
    } else {
      top = candidate;
      topFraction = candidateFraction;
    }
  }
  return peaks;
}

void SomaticClustering::emStep(const Walk& data, bool updatePriors) {
  Buffers buffers;
  emStep(data, pairsOf(data), updatePriors, buffers);
}

// One round of expectation and maximisation. The terms, errors and responsibilities are all
// computed from the old clusters and priors before any of them is changed. The weights and shapes
// are then refitted, and the priors too if asked.
void SomaticClustering::emStep(const Walk& data, const Pairs& pairs, bool updatePriors, Buffers& buffers) {
  const size_t numClusters = clusters_.size();
  // Starting at 1 keeps the log of a weight finite for a cluster that no datum supports.
  std::vector<double> totals(numClusters, 1.0);  // pseudocounts
  // Every datum's responsibility is written below: no need to clear them.
  std::vector<std::vector<double>>& responsibilities = buffers.responsibilities;
  responsibilities.resize(numClusters);
  for (std::vector<double>& r : responsibilities) r.resize(data.size());
  std::map<int, double> counts;
  for (int len = -maxIndelLength_; len <= maxIndelLength_; ++len) counts[len] = 0;
  double artifacts = artifactCount_;
  ErrorParts& parts = buffers.parts;
  std::vector<double>& normalized = buffers.normalized;
  pairTerms(pairs, &parts, &normalized);
  std::vector<double>& errors = buffers.errors;
  sequencingErrors(data, pairs, parts, errors);
  // Each length's sum in walk order, as the map's would be, without a
  // lookup per datum.
  std::vector<double> byLength(pairs.lengths.size(), 0.0);
  for (size_t i = 0; i < data.size(); ++i) {
    const SomaticDatum& d = *data[i];
    const size_t p = pairs.of[i];
    const double s = (1 - d.artifactProb) * (1 - d.nonSomaticProb) * (1 - errors[i]);
    byLength[pairs.lengthOf[i]] += s;
    const double* r = &normalized[p * numClusters];
    for (size_t c = 0; c < numClusters; ++c) {
      const double v = r[c] * s;
      totals[c] += v;
      responsibilities[c][i] = v;
    }
    artifacts += d.artifactProb;
  }
  // Lengths beyond maxIndelLength_ are added to the map here. They count towards the variants
  // below, but their own priors are not updated.
  for (size_t j = 0; j < byLength.size(); ++j) counts[pairs.lengths[j]] += byLength[j];

  double sum = 0;
  for (double t : totals) sum += t;
  // Each cluster is refitted from its own responsibilities alone, so the
  // beta-binomial refits, the long ones, may run at once: each on its own
  // task but the last, which this thread walks meanwhile. Without a pool
  // they are walked together instead. The binomial refits come first, so
  // that nothing raises while a task still reads what this call owns.
  std::vector<AlleleFractionCluster*> walked;
  std::vector<const std::vector<double>*> theirs;
  for (size_t c = 0; c < numClusters; ++c) {
    AlleleFractionCluster& cluster = clusters_[c];
    cluster.logWeight = std::log(totals[c] / sum);
    if (cluster.kind == kBinomialCluster) {
      fitBinomial(data, cluster, responsibilities[c]);
    } else {
      walked.push_back(&cluster);
      theirs.push_back(&responsibilities[c]);
    }
  }
  // Filled on this thread before a task starts, because the tasks share the pointer and only read.
  const WalkCounts* walkCounts = buffers.countsOf(data);
  if (!pool_) {
    fitBetaBinomials(data, walked.data(), theirs.data(), walked.size(), walkCounts);
  } else if (!walked.empty()) {
    const size_t last = walked.size() - 1;
    std::vector<std::future<void>> fits;
    for (size_t f = 0; f < last; ++f)
      fits.push_back(pool_->submit([&, f] { fitBetaBinomials(data, &walked[f], &theirs[f], 1, walkCounts); }));
    finishWithTasks(fits, [&] { fitBetaBinomials(data, &walked[last], &theirs[last], 1, walkCounts); });
  }

  if (!updatePriors) return;
  double variants = 0;
  for (const auto& [len, count] : counts) variants += count;
  // The share of variants among variants and artifacts, with one added to each side: 8 variants
  // and 10 artifacts give 9 / 20 = 0.45.
  logVariantVsArtifactPrior_ = std::log((variants + 1) / (2 + artifacts + variants));
  // Without a number of callable sites there is no rate per site, so the length priors keep their
  // values.
  if (callableSites_ == 0) return;
  for (int len = -maxIndelLength_; len <= maxIndelLength_; ++len) {
    // The floor keeps the log finite for a length that was not seen. Three SNVs over a million
    // sites give ln(3e-6) = -12.7.
    const double floor = len == 0 ? 1e-8 : 1e-9;
    logVariantPriors_[len] = std::log(std::max(floor, counts[len] / callableSites_));
  }
}

// The weighted alt reads over the weighted depth. The small starting amounts keep the mean above 0
// and the division defined; a cluster without any weight gets a ratio of 1, which setBinomialMean
// caps.
void SomaticClustering::fitBinomial(const Walk& data, AlleleFractionCluster& cluster,
                                    const std::vector<double>& responsibilities) const {
  double depths = 1e-4, alts = 1e-4;
  for (size_t i = 0; i < data.size(); ++i) {
    depths += data[i]->depth * responsibilities[i];
    alts += data[i]->altCount * responsibilities[i];
  }
  cluster.setBinomialMean(alts / depths);
}

// The two shape parameters are compared apart, so one held at its floor (1 for alpha, 0.5 for
// beta) keeps its digamma while the other moves; the digamma of the sum is redone when either
// changes. The starting shape of -1 matches no shape the floors allow, so the first call computes
// all three.
std::pair<double, double> digammaStep(BetaBinomialWalk& w, double alpha, double beta, double c, int k, int n) {
  if (alpha != w.shapeAlpha || beta != w.shapeBeta) {
    if (alpha != w.shapeAlpha) w.psiAlpha = digamma(alpha);
    if (beta != w.shapeBeta) w.psiBeta = digamma(beta);
    w.psiSum = digamma(alpha + beta);
    w.shapeAlpha = alpha;
    w.shapeBeta = beta;
  }
  const double g = digamma(n + alpha + beta) - w.psiSum;
  const double nextAlpha = std::max(1.0, alpha + w.rate * c * (digamma(k + alpha) - w.psiAlpha - g));
  const double nextBeta = std::max(0.5, beta + w.rate * c * (digamma(n - k + beta) - w.psiBeta - g));
  return {nextAlpha, nextBeta};
}

// The three features are those named in the target attribute of walkBetaBinomialsAvx512; the two
// lists must stay equal, or the walk could meet an instruction the processor lacks. The answer is
// looked up once per process.
bool avx512Walks() {
  static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
                          __builtin_cpu_supports("avx512vl");
  return has;
}

void SomaticClustering::fitBetaBinomial(const Walk& data, AlleleFractionCluster& cluster,
                                        const std::vector<double>& responsibilities) const {
  AlleleFractionCluster* one[] = {&cluster};
  const std::vector<double>* theirs[] = {&responsibilities};
  Buffers buffers;
  fitBetaBinomials(data, one, theirs, 1, buffers.countsOf(data));
}

// Refits count clusters independently, clusters[f] from responsibilities[f], which must hold one
// value per datum in walk order. The shapes are worked on in the local walks and written back at
// the end, so concurrent calls are fine as long as they are given different clusters.
void SomaticClustering::fitBetaBinomials(const Walk& data, AlleleFractionCluster* const* clusters,
                                         const std::vector<double>* const* responsibilities, size_t count,
                                         const WalkCounts* counts) const {
  if (count == 0) return;
  std::vector<BetaBinomialWalk> walks;
  for (size_t f = 0; f < count; ++f) {
    const AlleleFractionCluster& cl = *clusters[f];
    walks.push_back({cl.alpha, cl.beta, cl.learningRate, responsibilities[f]->data(), cl.iterations});
  }
  // Each step waits for the one before it in its own fit; the steps of two
  // fits taken in turn overlap. The fits are apart, so each pair walks
  // together for the rounds both take.
  const bool wide = avx512Walks();
  auto run = [&](BetaBinomialWalk* w, size_t n, int iterations) {
    if (iterations <= 0) return;
    if (wide)
      walkBetaBinomialsAvx512(w, n, counts, data.size(), iterations);
    else if (n == 2)
      walkBetaBinomials<false, 2>(w, counts, data.size(), iterations);
    else
      walkBetaBinomials<false, 1>(w, counts, data.size(), iterations);
  };
  for (size_t f = 0; f < count; f += 2) {
    if (f + 1 == count) {
      run(&walks[f], 1, walks[f].iterations);
      continue;
    }
    // Fits of 10 and 7 iterations walk together for 7 rounds, then the first goes on alone for 3
    // and the second for none. The max with 0 keeps a negative count in one fit from lengthening
    // the other's remainder.
    const int both = std::min(walks[f].iterations, walks[f + 1].iterations);
    run(&walks[f], 2, both);
    for (size_t g = f; g < f + 2; ++g) run(&walks[g], 1, walks[g].iterations - std::max(both, 0));
  }
  for (size_t f = 0; f < count; ++f) clusters[f]->setShape(walks[f].alpha, walks[f].beta);
}

// The log of each cluster's weight times its beta-binomial probability of k alt reads in n.
// Without flags the results are natural logs; toLog10 scales them to log10; normalize turns them
// into the clusters' shares, used as plain probabilities, whatever toLog10 says. The scaling comes
// first because the normalising works on log10 values.
void SomaticClustering::clusterLogLikelihoods(int k, int n, bool normalize, bool toLog10, double* out,
                                              LnGammaMemo& lnGammaOf) const {
  const double lnChoose = log10BinomialCoefficient(n, k) / kLog10E;
  const size_t numClusters = clusters_.size();
  for (size_t c = 0; c < numClusters; ++c) {
    const AlleleFractionCluster& cl = clusters_[c];
    out[c] = cl.logWeight + lnChoose + lnGammaOf(cl.alpha + k) + lnGammaOf(cl.beta + n - k) -
             lnGammaOf(cl.alpha + cl.beta + n) + cl.logNormalizer;
  }
  if (normalize || toLog10)
    for (size_t c = 0; c < numClusters; ++c) out[c] *= kLog10E;
  if (normalize) normalizeFromLog10(out, out + numClusters, false, false);
}

std::vector<double> SomaticClustering::cluster_log_likelihoods(int k, int n, bool normalize, bool toLog10) const {
  std::vector<double> out(clusters_.size());
  clusterLogLikelihoods(k, n, normalize, toLog10, out.data(), threadMemo());
  return out;
}

// The memo is used only for a settled cluster set. The count must also fit PairMemo's limit, since
// a slot has room for the parts of eight clusters.
double SomaticClustering::log_likelihood_given_somatic(int k, int n) const {
  const bool memo = shapeId_ != 0 && clusters_.size() <= PairMemo::kMaxClusters;
  PairMemo::Slot* slot = memo ? &PairMemo::at(shapeId_, k, n) : nullptr;
  if (slot && slot->hasSomatic) return slot->somatic;
  const double v = logLikelihoodGivenSomatic(k, n, threadMemo());
  if (slot) {
    slot->somatic = v;
    slot->hasSomatic = true;
  }
  return v;
}

double SomaticClustering::logLikelihoodGivenSomatic(int k, int n, LnGammaMemo& memo) const {
  ClusterBuffer x(clusters_.size());
  clusterLogLikelihoods(k, n, false, true, x.data(), memo);
  return log10SumLog10(x.data(), x.data() + clusters_.size()) / kLog10E;
}

// Only the parts are memoised. The tumor odds and the indel length differ between data of equal
// counts and are no part of the slot's key, so the last step is done for each datum.
double SomaticClustering::probability_of_sequencing_error(const SomaticDatum& d) {
  const bool kept = shapeId_ != 0 && clusters_.size() <= PairMemo::kMaxClusters;
  PairMemo::Slot* slot = kept ? &PairMemo::at(shapeId_, d.altCount, d.depth) : nullptr;
  if (slot && slot->hasParts) return sequencingError(slot->parts, d);
  ClusterBuffer parts(clusters_.size());
  LnGammaMemo& memo = threadMemo();
  ClusterBuffer shapes(clusters_.size() + 1);
  shapeTerms(shapes.data(), memo);
  errorParts(d.altCount, d.depth, shapes.data(), parts.data(), memo);
  if (slot) {
    std::copy(parts.data(), parts.data() + clusters_.size(), slot->parts);
    slot->hasParts = true;
  }
  return sequencingError(parts.data(), d);
}

double SomaticClustering::sequencingError(const double* parts, const SomaticDatum& d) {
  const double p = log_variant_prior(d.indelLength);
  return sequencingError(errorBase(parts), d.tumorLogOdds, p, std::log10(1 - std::exp(p)));
}

// The weighted sum of the clusters' likelihood ratios, as a log10. It depends on the counts alone,
// so data with equal counts share it.
double SomaticClustering::errorBase(const double* parts) const {
  ClusterBuffer x(clusters_.size());
  for (size_t c = 0; c < clusters_.size(); ++c) x.data()[c] = (parts[c] + clusters_[c].logWeight) * kLog10E;
  return log10SumLog10(x.data(), x.data() + clusters_.size());
}

// Higher odds lower the result. With base 0, a prior of 1e-6 and odds of ln(1e6) the two sides
// balance and the error is 0.5; ten times the odds give 1 / 11 = 0.09.
double SomaticClustering::sequencingError(double base, double tumorLogOdds, double logPrior, double log10NotPrior) {
  // The normalised second of the two log10 values {base + (tumorLogOdds +
  // logPrior) log10 e, log10NotPrior}: the odds enter every cluster's term
  // alike, so they leave the pair's sum.
  return 1 / (1 + powerOfTen(base + (tumorLogOdds + logPrior) * kLog10E - log10NotPrior));
}

// The same result per datum as probability_of_sequencing_error, with the sum over clusters done
// once per distinct pair. With positiveDepth, entries of data without a depth are left unwritten
// and may hold values of an earlier call, so a caller must skip them.
void SomaticClustering::sequencingErrors(const Walk& data, const Pairs& pairs, const ErrorParts& parts,
                                         std::vector<double>& out, bool positiveDepth) {
  // An unknown length takes the smallest prior, which its insertion keeps
  // the smallest: inserting them all first gives each datum what the walk
  // gives it. Then the priors stay, and the chunks only read them.
  struct Prior {
    double log, log10Not;
  };
  std::vector<Prior> priors(pairs.lengths.size());
  // Kept on the calling thread, as looking up a prior can insert into the map that the lookups
  // share.
  for (size_t j = 0; j < priors.size(); ++j) {
    if (positiveDepth && !pairs.lengthHasDepth[j]) continue;
    const double p = log_variant_prior(pairs.lengths[j]);
    priors[j] = {p, std::log10(1 - std::exp(p))};
  }
  const size_t m = clusters_.size();
  std::vector<double> bases(pairs.counts.size());
  inChunks(bases.size(), [&](size_t begin, size_t end) {
    for (size_t p = begin; p < end; ++p) bases[p] = errorBase(&parts[p * m]);
  });
  out.resize(data.size());
  inChunks(data.size(), [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      const SomaticDatum& d = *data[i];
      if (positiveDepth && d.depth <= 0) continue;
      const Prior& p = priors[pairs.lengthOf[i]];
      out[i] = sequencingError(bases[pairs.of[i]], d.tumorLogOdds, p.log, p.log10Not);
    }
  });
}

// Returns the natural-log prior of one allele of this length. The search for the smallest starts
// at 1, above any log of a probability.
double SomaticClustering::log_variant_prior(int indelLength) {
  auto it = logVariantPriors_.find(indelLength);
  double v = 1.0;
  if (it != logVariantPriors_.end()) {
    v = it->second;
  } else {
    for (const auto& [len, prior] : logVariantPriors_) v = std::min(v, prior);
    // Shared: walkers read at once; the priors no longer change, so the
    // value is the one an insertion would have kept.
    if (!shared_.on) logVariantPriors_.emplace(indelLength, v);
  }
  // The stored SNV prior covers the three possible substitutions together, so one allele gets a
  // third: ln(1e-6) - ln 3 = -14.91. The division is made on return only; the map, and what
  // write_priors prints, keep the undivided value.
  return indelLength == 0 ? v - kLn3 : v;
}

// Weighs the variant (odds times prior) against the error (1 - prior) and returns the error's
// normalised share. Even odds with a prior of 0.1 give 0.9.
double SomaticClustering::posterior_probability_of_error(double logOdds, double logPrior) {
  // Infinite odds for the variant leave no chance of an error; normalising
  // them would give infinity minus infinity.
  if (logOdds + logPrior == INFINITY) return 0;
  const double v[2] = {(logOdds + logPrior) * kLog10E, std::log10(1 - std::exp(logPrior))};
  return normalizedFromLog10At(v, v + 2, 1);
}

void SomaticClustering::write_priors(FILE* out) {
  for (int len = -maxIndelLength_; len <= maxIndelLength_; ++len) {
    const double v = logVariantPriors_[len];
    if (len < 0) {
      fprintf(out, "#<METADATA>Ln prior of deletion of length %d=%.10g\n", len, v);
    } else if (len == 0) {
      fprintf(out, "#<METADATA>Ln prior of SNV=%.10g\n", v);
    } else {
      fprintf(out, "#<METADATA>Ln prior of insertion of length %d=%.10g\n", len, v);
    }
  }
  for (size_t c = 0; c < clusters_.size(); ++c) {
    const AlleleFractionCluster& cl = clusters_[c];
    const double weight = std::exp(cl.logWeight);
    if (c == 0) {
      fprintf(out, "#<METADATA>Background beta-binomial cluster=weight = %.4f, alpha = %.2f, beta = %.2f\n", weight,
              cl.alpha, cl.beta);
    } else if (c == 1) {
      fprintf(out, "#<METADATA>High-AF beta-binomial cluster=weight = %.4f, alpha = %.2f, beta = %.2f\n", weight,
              cl.alpha, cl.beta);
    } else {
      fprintf(out, "#<METADATA>Binomial cluster=weight = %.4f, mean = %.3f\n", weight, cl.mean);
    }
  }
}

// Writes the data gathered since the last learn, which both empties the data and sets the contig
// order used here. The tlod column holds the natural-log odds, so a record's TLOD of 2 appears as
// 4.605. The rows go to the pending path and are committed only after they are written in full;
// failures to open, write or commit return false.
bool SomaticClustering::write_data(const std::string& path) const {
  PendingOutput output;
  try {
    output = PendingOutput(path);
  } catch (const RuntimeError&) {
    return false;
  }
  FILE* f = fopen(output.path().c_str(), "w");
  if (!f) return false;
  fprintf(f, "contig,pos,tlod,artifact_prob,non_somatic_prob\n");
  forEachDatum([f](const std::string& contig, uint32_t pos, const SomaticDatum& d) {
    fprintf(f, "%s,%u,%.10g,%g,%.10g\n", contig.c_str(), pos, d.tumorLogOdds, d.artifactProb, d.nonSomaticProb);
  });
  // Read before fclose, after which f may no longer be used. The close can fail as well, since it
  // flushes the last rows, so both are checked before the commit.
  const bool ok = !ferror(f);
  if (fclose(f) != 0 || !ok) return false;
  try {
    output.commit();
  } catch (const RuntimeError&) {
    return false;
  }
  return true;
}
