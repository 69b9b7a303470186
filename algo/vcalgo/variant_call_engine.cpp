// VariantCallAlgo::Engine: the per-site calling pipeline (allele counts,
// record filling, annotation, filters, dbSNP IDs) and the reference-
// confidence blocks of GVCF output.
#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "algo/annotator/annotator.h"
#include "algo/annotator/read_support.h"
#include "algo/vcalgo/variant_call_algo.h"
#include "base/coop/thread_coop.h"
#include "base/exception.h"
#include "base/tempfile.h"
#include "readdata/contig.h"
#include "readdata/read/read.h"
#include "readdata/read/read_clip.h"

namespace {

constexpr uint32_t kUnset = 0xFFFFFFFFu;  // head block not set yet

// Equal bit for bit: the same inputs give the same block values.
bool sameBits(const double* x, const double* y, size_t n) {
  for (size_t m = 0; m < n; ++m)
    if (std::bit_cast<uint64_t>(x[m]) != std::bit_cast<uint64_t>(y[m])) return false;
  return true;
}

int32_t phredOf(double log10Value) {
  const double v = std::round(-10.0 * log10Value);
  if (!(v >= static_cast<double>(INT32_MIN))) return std::isnan(v) ? INT32_MAX : INT32_MIN;
  if (v > static_cast<double>(INT32_MAX)) return INT32_MAX;
  return static_cast<int32_t>(v);
}

// Characters of the temporary part's suffix kept after "_<shard index>".
int partSuffixLength(const std::string& path) {
  auto ends = [&](const char* s) {
    const size_t n = strlen(s);
    return path.size() >= n && path.compare(path.size() - n, n, s) == 0;
  };
  if (ends(".vcf.gz")) return 7;
  if (ends(".vcf")) return 4;
  if (ends(".gz")) return 3;
  return 0;
}

void resetBlock(GQBlock& b, int32_t lo, int32_t hi, uint32_t start, uint32_t end) {
  b.lo = lo;
  b.hi = hi;
  b.start = start;
  b.end = end;
  b.minPL.clear();
  b.GQs.clear();
  b.DPs.clear();
  b.refs.clear();
}

// Whether the dbSNP ALT (against its REF) and the site ALT (against its REF)
// denote the same change.
bool sameChange(const char* dRef, int dRefLen, const char* dAlt, int dAltLen, const Allele& ref, const Allele& alt) {
  if (dAltLen - alt.length != dRefLen - ref.length) return false;
  const int common = std::min(dAltLen, alt.length);
  if (memcmp(dAlt, alt.bases, static_cast<size_t>(common)) != 0) return false;
  // The longer ALT's tail must be the longer REF's bases beyond the shorter REF.
  if (dAltLen > alt.length) {
    return memcmp(dAlt + common, dRef + ref.length, static_cast<size_t>(dAltLen - common)) == 0;
  }
  if (alt.length > dAltLen) {
    return memcmp(alt.bases + common, ref.bases + dRefLen, static_cast<size_t>(alt.length - common)) == 0;
  }
  return true;
}

}  // namespace

VariantCallAlgo::Engine::Engine(AlgoContext* context, VariantCallAlgo* algo)
    : Algo::Engine(context, algo),
      header_(&algo->header()),
      annotators_(&algo->annotators()),
      sampleNames_(&algo->sampleNames()),
      sampleInputIndex_(&algo->sampleInputIndex()),
      sampleOutputIndex_(&algo->sampleOutputIndex()),
      outputPath_(algo->outputPath()),
      callConf_(algo->callConf()),
      emitConf_(algo->emitConf()),
      emitMode_(algo->emitMode()),
      genotypeModel_(algo->genotypeModel()),
      variantTypes_(algo->variantTypes()),
      gqBands_(&algo->gqBands()),
      prior_(algo->prior()) {
  writer_ = algo->writer()->create();
  if (algo->dbsnp() != nullptr) dbsnp_ = new VCFCache(*algo->dbsnp());
  if (algo->given() != nullptr) given_ = new VCFCache(*algo->given());
}

VariantCallAlgo::Engine::~Engine() {
  if (writer_ != nullptr) {
    try {
      writer_->close();
    } catch (const std::exception&) {
      // An abandoned part; the run has failed already.
    }
    delete writer_;
  }
  delete dbsnp_;
  delete given_;
}

void VariantCallAlgo::Engine::start() {
  Algo::Engine::start();
  tempPath_ = tempfile(outputPath_, partSuffixLength(outputPath_));
  writer_->open(tempPath_.c_str());
  writer_->setContig(context_->shard.contig);
  if (context_->pool != nullptr && context_->pool->threadCount() >= 2) writer_->setAsync(context_->pool);
  resetBlock(pending_, -1, -1, 0, 0);
  resetBlock(head_, -1, -1, kUnset, kUnset);
  knownSites_.clear();
  if (dbsnp_ != nullptr) dbsnp_->setContig(context_->shard.contig);
  if (given_ != nullptr) given_->setContig(context_->shard.contig);
}

Algo::Result* VariantCallAlgo::Engine::end() {
  const Shard& shard = context_->shard;
  uint32_t intervalEnd = kUnset;
  if (shard.interval != nullptr)
    intervalEnd = shard.interval->end;
  else if (context_->currentContig != nullptr)
    intervalEnd = context_->currentContig->end;
  // The last block of an interval is the engine's to write.
  if (pending_.start < pending_.end && shard.end == intervalEnd) flushGQBlock();
  if (head_.start == kUnset) {
    if (pending_.start >= pending_.end) pending_.start = pending_.end = emptyShardEnd();
    resetBlock(head_, -1, -1, pending_.start, pending_.start);
  }
  auto* result = new VariantCallAlgo::Result;
  result->tempPath = tempPath_;
  result->head = std::move(head_);
  result->tail = std::move(pending_);
  try {
    writer_->flush(result);
    writer_->close();
  } catch (...) {
    delete result;
    throw;
  }
  return result;
}

uint32_t VariantCallAlgo::Engine::emptyShardEnd() const { return context_->shard.end; }

void VariantCallAlgo::Engine::writeRecord(VCFRecord& record) {
  line_.clear();
  record.appendText(line_, *sampleNames_);
  writeLine(record.pos, record.end);
}

void VariantCallAlgo::Engine::writeLine(int32_t pos, int32_t end) {
  IOHandle* out = writer_->out();
  const int64_t n = out->write(line_.data(), static_cast<int64_t>(line_.size()));
  if (n != static_cast<int64_t>(line_.size()) || out->error() != 0) {
    const int cause = errno;
    // As perror would print it, with the handle's own cause: a compressed
    // part's error() holds kinds of failure, not an errno.
    std::fprintf(stderr, "%s: %s\n", tempPath_.c_str(), out->error() != 0 ? out->errorString() : std::strerror(cause));
    throw RuntimeError(algo_->name() + ": failed to write to temp file " + tempPath_ + partOfOutputText(outputPath_));
  }
  writer_->indexRecord(static_cast<uint32_t>(pos), static_cast<uint32_t>(end));
}

// --- Allele counts and the emit decision -----------------------------------------

int VariantCallAlgo::Engine::computeAlleleCounts(const Allele& ref, std::vector<Allele>& alts,
                                                 std::vector<SampleLikelihoods>& samples, double& qual,
                                                 int emitMode, double callConf, double emitConf, int genotypeModel,
                                                 bool isSnp) {
  int total = 0;
  int common = -1;
  bool any = false;
  for (const SampleLikelihoods& s : samples) {
    if (s.likelihoods.empty()) continue;
    total += s.ploidy;
    if (!any)
      common = s.ploidy;
    else if (common != s.ploidy)
      common = -1;
    any = true;
  }
  if (!any || total == 0 || alts.empty()) return 0;
  const int nAlts = static_cast<int>(alts.size());
  if (genotypeModel == kModelMultinomial) {
    std::vector<double> pseudo(nAlts + 1);
    pseudo[0] = prior_.refPseudoCount;
    for (int j = 0; j < nAlts; ++j)
      pseudo[j + 1] = alts[j].length == ref.length ? prior_.snpPseudoCount : prior_.indelPseudoCount;
    multinomial_compute(nAlts, samples, pseudo, alleleCount_);
  } else {
    const std::vector<double>& priors = prior_.getPriors(total, isSnp);
    if (common == 2)
      diploid::compute(nAlts, samples, priors, alleleCount_);
    else
      omniploid::compute(nAlts, samples, priors, alleleCount_);
  }
  const bool givenOpen = given_ != nullptr;
  int passed = 0;
  for (int j = 0; j < nAlts; ++j) {
    const double confidence = -10.0 * alleleCount_.log10NoCopy[j];
    if (confidence > emitConf) {
      ++passed;
    } else if (emitMode != kEmitGvcf && !givenOpen) {
      alts[j].length = 0;
    }
  }
  qual = (passed > 0 || givenOpen) ? -10.0 * alleleCount_.log10Posteriors[0] : -10.0 * alleleCount_.log10Posteriors[1];
  const bool low = qual < callConf && qual < emitConf && emitMode != kEmitAll;
  if (passed > 0) return low ? 0 : passed;
  if (low) return 0;
  return (emitMode == kEmitConfident || emitMode == kEmitAll) ? -1 : 0;
}

// --- Emitting a record ------------------------------------------------------------

char VariantCallAlgo::Engine::refBaseAt(int32_t pos) const {
  if (pos < refStart_ || pos >= refEnd_) return '.';
  const size_t i = static_cast<size_t>(pos - refStart_);
  return i < refBases_.size() ? refBases_[i] : '.';
}

void VariantCallAlgo::Engine::emitVariant(int32_t pos, const Allele& ref, const std::vector<Allele>& alts,
                                          std::vector<SampleLikelihoods>& samples, const std::list<Read*>* pileup,
                                          double qual, const std::vector<ReadClip>* reads,
                                          const double* readLikelihoods) {
  AnnotationContext ctx;
  fillSiteContext(ctx, pos, ref, alts, qual);
  ctx.samples = &samples;
  ctx.pileup = pileup;
  ctx.reads = reads;
  ctx.readLikelihoods = readLikelihoods;

  // INFO values the caller added before emission stay.
  std::map<std::string, VCFRecord::Values> added;
  added.swap(record_.info);
  record_.clear();
  record_.info.swap(added);
  fillRecordColumns(ctx);
  fillGenotypes(ctx, samples);
  for (const Annotator* a : *annotators_) a->annotate(record_, ctx);
  if (qual < callConf_) record_.filter.insert("LowQual");  // never for NaN
  matchKnownSites(pos, ref, alts);

  if (pending_.start < pending_.end) {
    flushGQBlock();
  } else if (head_.start == kUnset) {
    resetBlock(head_, -1, -1, static_cast<uint32_t>(pos), static_cast<uint32_t>(pos));
  }
  writeRecord(record_);
  const int32_t recordEnd = record_.end;
  resetBlock(pending_, -1, -1, static_cast<uint32_t>(recordEnd), static_cast<uint32_t>(pos));
  pending_.refs.push_back(refBaseAt(recordEnd));
  record_.clear();
}

void VariantCallAlgo::Engine::fillSiteContext(AnnotationContext& ctx, int32_t pos, const Allele& ref,
                                              const std::vector<Allele>& alts, double qual) const {
  ctx.pos = pos;
  ctx.ref = &ref;
  ctx.alts = &alts;
  ctx.qual = qual;
  ctx.alleleCount = &alleleCount_;
  ctx.refStart = refStart_;
  ctx.refEnd = refEnd_;
  ctx.refBases = &refBases_;
  ctx.sampleNames = sampleNames_;
  ctx.sampleInputIndex = sampleInputIndex_;
  ctx.sampleOutputIndex = sampleOutputIndex_;
  ctx.variantType = getVariantType(ref, alts);
  ctx.gqMean = std::numeric_limits<double>::quiet_NaN();
  ctx.gqStddev = std::numeric_limits<double>::quiet_NaN();
  ctx.header = const_cast<VCFHeader*>(header_);
  ctx.context = context_;
}

void VariantCallAlgo::Engine::fillRecordColumns(const AnnotationContext& ctx) {
  record_.chrom = context_->shard.contig ? context_->shard.contig : "";
  record_.pos = ctx.pos;
  record_.end = ctx.pos + ctx.ref->length;
  record_.ref = *ctx.ref;
  record_.alt.clear();
  for (const Allele& a : *ctx.alts)
    if (a.length > 0) record_.alt.push_back(a);
  record_.qual = ctx.qual;
  if (ctx.variantType & kVariantBreakend) record_.addInfof("SVTYPE", "%s", "BND");
}

void VariantCallAlgo::Engine::fillGenotypes(AnnotationContext& ctx, std::vector<SampleLikelihoods>& samples) {
  const std::vector<Allele>& alts = *ctx.alts;
  const int nAlts = static_cast<int>(alts.size());
  const size_t nSamples = sampleNames_->size();
  ctx.genotypeCounts.assign(nSamples, std::vector<int>());
  // Kept-allele number of each allele (-1 for a dropped ALT).
  std::vector<int> keptNumber(nAlts + 1, 0);
  int kept = 1;
  for (int a = 0; a < nAlts; ++a) keptNumber[a + 1] = alts[a].length > 0 ? kept++ : -1;
  double sumD = 0, sumD2 = 0;
  int nGq = 0;
  std::vector<int32_t> pls;
  std::vector<int> bestCounts;
  for (size_t s = 0; s < nSamples && s < samples.size(); ++s) {
    const std::string& name = (*sampleNames_)[s];
    SampleLikelihoods& sample = samples[s];
    auto noCall = [&]() {
      std::string gt;
      for (int i = 0; i < sample.ploidy; ++i) gt += i ? "/." : ".";
      record_.addFormatf(name, "GT", "%s", gt.c_str());
    };
    if (sample.likelihoods.empty()) {
      noCall();
      continue;
    }
    pls.clear();
    int32_t best = INT32_MAX, second = INT32_MAX;
    bool haveBest = false;
    int64_t sum = 0;
    int count = 0;
    for (GenotypeAlleleCounts g(nAlts, sample.ploidy); g.index >= 0; g.advance()) {
      if (g.index >= static_cast<int>(sample.likelihoods.size())) break;
      bool dropped = false;
      for (int a = 1; a <= nAlts; ++a) dropped |= g.counts[a] > 0 && keptNumber[a] < 0;
      if (dropped) continue;
      const int32_t pl = phredOf(sample.likelihoods[g.index]);
      pls.push_back(pl);
      if (!haveBest || pl < best) {
        if (haveBest) second = best;
        best = pl;
        bestCounts = g.counts;
        haveBest = true;
      } else if (pl < second) {
        second = pl;
      }
      sum += pl;
      ++count;
    }
    if (!haveBest) {
      noCall();
      continue;
    }
    ctx.genotypeCounts[s] = bestCounts;
    const int64_t spread =
        count < static_cast<int>(sample.likelihoods.size()) ? sum - static_cast<int64_t>(count) * best : sum;
    if (spread == 0 && ctx.variantType != 0) {
      sample.likelihoods.clear();
      noCall();
      continue;
    }
    if (ctx.variantType != 0 &&
        (count <= 100 || (sample.ploidy == 2 && (ctx.pileup != nullptr || ctx.reads != nullptr)))) {
      for (int32_t pl : pls) record_.addFormatInt(name, "PL", pl - best);
    }
    std::string gt;
    for (int a = 0; a <= nAlts; ++a) {
      if (keptNumber[a] < 0) continue;
      for (int c = 0; c < bestCounts[a]; ++c) gt += "/" + std::to_string(keptNumber[a]);
    }
    record_.addFormatf(name, "GT", "%s", gt.empty() ? "" : gt.c_str() + 1);
    if (ctx.variantType != 0) {
      const int64_t d = second == INT32_MAX ? INT32_MAX : static_cast<int64_t>(second) - best;
      record_.addFormatInt(name, "GQ", static_cast<int>(std::min<int64_t>(d, 99)));
      sumD += static_cast<double>(d);
      sumD2 += static_cast<double>(d) * static_cast<double>(d);
      ++nGq;
    }

    // AD and DP from the evidence at hand.
    const int t = (*sampleInputIndex_)[s];
    std::vector<int> ad(nAlts + 1, 0);
    int dp = 0;
    const bool haveEvidence = ctx.reads != nullptr || ctx.pileup != nullptr;
    if (ctx.reads != nullptr) {
      const bool dpPerRead = ctx.pileup != nullptr && sample.ploidy == 2;
      for (size_t r = 0; r < ctx.reads->size(); ++r) {
        const Read* read = (*ctx.reads)[r].read;
        if (readSampleNumber(*read) != t) continue;
        if (dpPerRead) ++dp;
        const double* row = ctx.readRow(r);
        if (std::isnan(row[0])) continue;
        const int a = supportedAllele(row, alts, true);
        if (a >= 0) {
          ++ad[a];
          if (ctx.pileup == nullptr) ++dp;
        }
      }
    }
    if (ctx.pileup != nullptr && (ctx.reads == nullptr || sample.ploidy != 2)) {
      // First base of each allele -> its index (later alleles win).
      int byBase[256];
      std::fill(std::begin(byBase), std::end(byBase), -1);
      if (ctx.reads == nullptr) {
        byBase[static_cast<unsigned char>(ctx.ref->bases[0])] = 0;
        for (int a = 0; a < nAlts; ++a)
          if (alts[a].length > 0) byBase[static_cast<unsigned char>(alts[a].bases[0])] = a + 1;
      }
      for (Read* read : *ctx.pileup) {
        if (read->pos > static_cast<uint32_t>(ctx.pos)) break;
        if (read->end <= static_cast<uint32_t>(ctx.pos) || readSampleNumber(*read) != t) continue;
        uint32_t ws, we;
        adaptorWindow(*read, ws, we);
        if (static_cast<uint32_t>(ctx.pos) < ws || static_cast<uint32_t>(ctx.pos) >= we) continue;
        CigarWalk walk;
        cigarWalkInit(*read, walk, static_cast<uint32_t>(ctx.pos), static_cast<uint32_t>(ctx.pos) + 1,
                      kCigarKindMatch);
        if (!cigarWalkNext(*read, walk)) continue;
        const char base = read->getSeq()[walk.queryStart];
        if (ctx.reads == nullptr) {
          const int a = byBase[static_cast<unsigned char>(base)];
          if (a >= 0) ++ad[a];
        }
        if ((base == 'A' || base == 'C' || base == 'G' || base == 'T')) ++dp;
      }
    }
    if (haveEvidence) {
      if (ctx.variantType != 0)
        for (int a = 0; a <= nAlts; ++a)
          if (keptNumber[a] >= 0) record_.addFormatInt(name, "AD", ad[a]);
      record_.addFormatInt(name, "DP", dp);
    } else if (sample.ploidy == 2 && bestCounts[0] == 0) {
      auto f = record_.format.find(name);
      if (f != record_.format.end()) {
        auto pgt = f->second.find("PGT");
        bool homAlt = false;
        for (int a = 1; a <= nAlts; ++a) homAlt |= bestCounts[a] == 2 && keptNumber[a] >= 0;
        if (pgt != f->second.end() && homAlt) pgt->second = {"1|1"};
      }
    }
  }
  if (nGq > 0) {
    ctx.gqMean = sumD / nGq;
    if (nGq >= 2) ctx.gqStddev = std::sqrt((sumD2 - ctx.gqMean * sumD) / (nGq - 1));
  }
}

void VariantCallAlgo::Engine::matchKnownSites(int32_t pos, const Allele& ref, const std::vector<Allele>& alts) {
  const VCFCache::Event* bestEvent = nullptr;
  int bestPairs = 0, bestUnmatched = 0;
  for (const VCFCache::Event*& e : knownSites_) {
    if (e == nullptr) continue;
    if (e->pos > pos) break;
    if (e->pos < pos) {
      e = nullptr;
      continue;
    }
    const char* dRef = e->column(VCFCache::Event::kRef);
    const int dRefLen = static_cast<int>(e->columnOffset[VCFCache::Event::kAlt] - e->columnOffset[VCFCache::Event::kRef]) - 1;
    const char* altText = e->column(VCFCache::Event::kAlt);
    const int altTextLen = static_cast<int>(strlen(altText));
    int pairs = 0, unmatched = 0;
    for (int from = 0; from <= altTextLen;) {
      const char* comma = static_cast<const char*>(memchr(altText + from, ',', static_cast<size_t>(altTextLen - from)));
      const int to = comma ? static_cast<int>(comma - altText) : altTextLen;
      const char* dAlt = altText + from;
      int dAltLen = to - from;
      if (dAltLen > 0 && dAlt[0] == '<') {
        dAlt = lookupSymbolicAllele(dAlt, dAltLen);
        dAltLen = 1;
      }
      int matches = 0;
      for (const Allele& a : alts)
        if (a.length > 0 && sameChange(dRef, dRefLen, dAlt, dAltLen, ref, a)) ++matches;
      if (matches == 0) ++unmatched;
      pairs += matches;
      from = to + 1;
    }
    if (pairs > 0 && (pairs > bestPairs || (pairs == bestPairs && unmatched < bestUnmatched))) {
      bestEvent = e;
      bestPairs = pairs;
      bestUnmatched = unmatched;
    }
  }
  if (bestEvent == nullptr) return;
  record_.id = bestEvent->column(VCFCache::Event::kId);
  record_.setInfoFlag("DB", true);
}

// --- Reference confidence -------------------------------------------------------

void VariantCallAlgo::Engine::emitRefConfidence(int32_t start, int32_t end, const char* refBases, const int* depths,
                                                const double* likelihoods, int count, bool uniform) {
  uint32_t a = static_cast<uint32_t>(start);
  const uint32_t b = static_cast<uint32_t>(end);
  if (pending_.start > pending_.end) {
    if (pending_.start >= b) return;  // inside the last variant
    pending_.end = pending_.start;
    pending_.refs.clear();
  }
  if (pending_.end >= b) return;
  size_t skip = 0;
  if (pending_.end < a) {
    if (pending_.start < pending_.end) flushGQBlock();
    pending_.start = pending_.end = a;
  } else if (a < pending_.end) {
    skip = pending_.end - a;
    a = pending_.end;
  }
  const int n = count + 1;
  const size_t w = static_cast<size_t>(n);
  for (uint32_t i = a; i < b;) {
    const size_t k = skip + (i - a);
    const double* row = uniform ? likelihoods : likelihoods + k * w;
    const int depth = uniform ? depths[0] : depths[k];
    // The following positions with the same likelihoods and depth give the
    // same values: one computation and one run for all of them (a stretch
    // without reads is one such run).
    uint32_t j = uniform ? b : i + 1;
    for (const double* next = row + w; j < b && depths[k + (j - i)] == depth && sameBits(next, row, w);
         ++j, next += w) {
    }
    const uint32_t len = j - i;
    double best = 0, second = 0;
    topTwoValues(row, w, best, second);
    const double diff = std::trunc(10.0 * (best - second));
    const int gq = diff >= 99 ? 99 : static_cast<int>(diff);
    if (gq < pending_.lo || gq >= pending_.hi) {
      pending_.end = i;
      if (pending_.start < pending_.end) flushGQBlock();
      const auto it = std::upper_bound(gqBands_->begin(), gqBands_->end(), gq);
      pending_.hi = *it;
      pending_.lo = it == gqBands_->begin() ? 0 : *(it - 1);
      pending_.start = i;
    }
    pending_.GQs.append(gq, len);
    pending_.DPs.append(depth, len);
    pending_.refs.insert(pending_.refs.end(), refBases + k, refBases + k + len);
    if (pending_.minPL.empty()) pending_.minPL.assign(w, INT32_MAX);
    for (size_t m = 0; m < w; ++m) pending_.minPL[m] = std::min(pending_.minPL[m], phredOf(row[m] - best));
    i = j;
  }
  pending_.end = b;
}

void VariantCallAlgo::Engine::flushGQBlock() {
  const uint32_t oldEnd = pending_.end;
  if (head_.start == kUnset) {
    head_ = pending_;
  } else {
    line_.clear();
    // GVCF blocks are most of the lines: written straight from the block
    // unless the caller holds records back.
    if (sampleNames_->size() == 1 && !holdsBlocks() && appendGQBlockText(line_, pending_, context_->shard.contig)) {
      writeLine(static_cast<int32_t>(pending_.start), static_cast<int32_t>(pending_.end));
    } else {
      const std::string sample = sampleNames_->empty() ? std::string() : (*sampleNames_)[0];
      // Not record_: a variant record may be half filled while its block is flushed.
      VCFRecord::setGQBlock(blockRecord_, pending_, context_->shard.contig, sample);
      writeRecord(blockRecord_);
      blockRecord_.clear();
    }
  }
  resetBlock(pending_, -1, -1, oldEnd, oldEnd);
}
