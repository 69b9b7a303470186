// Indel discovery from the reads' CIGARs and pair-HMM genotyping of indel sites.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>

#include "algo/annotator/read_support.h"
#include "algo/vcall/phmm/pair_hmm.h"
#include "algo/vcall/zurudurev/zurudurev_engine.h"
#include "base/log10_math.h"
#include "readdata/read/read.h"

namespace {

constexpr int kMinSupport = 5;
constexpr uint32_t kEdge = 80;  // candidates this close to the window ends are dropped

bool usesRef(uint32_t op) { return op == 0 || op == 2 || op == 3 || op == 7 || op == 8; }
bool usesQuery(uint32_t op) { return op == 0 || op == 1 || op == 4 || op == 7 || op == 8; }

bool plainBases(const std::string& s) {
  for (char c : s)
    if (c != 'A' && c != 'C' && c != 'G' && c != 'T') return false;
  return true;
}

// One indel block of a read: reference start o (the base after the anchor),
// op, query start and length.
struct IndelBlock {
  uint32_t o;
  uint32_t op;
  uint32_t query;
  uint32_t len;
  bool afterDeletion;
  bool atSpanEnd;
};

template <class F>
void forEachIndel(const Read& read, uint32_t spanStart, uint32_t spanEnd, F&& f) {
  uint32_t ref = read.pos, query = 0, prev = 0xF;
  for (int i = 0; i < read.nCigar; ++i) {
    const uint32_t op = read.cigarOp(i), len = read.cigarLen(i);
    if ((op == 1 || op == 2) && ref > spanStart && ref <= spanEnd) {
      // An insertion with no aligned base after it may be cut short by the read end.
      bool last = true;
      for (int k = i + 1; k < read.nCigar && last; ++k) last = !usesRef(read.cigarOp(k));
      f(IndelBlock{ref, op, query, len, prev == 2, op == 1 && (ref == spanEnd || last)});
    }
    if (usesRef(op)) ref += len;
    if (usesQuery(op)) query += len;
    if (ref > spanEnd) break;
    prev = op;
  }
}

}  // namespace

void Zurudurev::Engine::findIndelCandidates(const std::list<Read*>& reads, uint32_t start, uint32_t end) {
  indels_.clear();
  const uint32_t n = end - start;
  coverage_.assign(n, 0);
  events_.assign(n, 0);
  std::vector<int> insCount(n, 0), delCount(n, 0);
  // Per anchor position: (deleted, inserted) -> support.
  std::map<uint32_t, std::map<std::pair<std::string, std::string>, int>> found;
  for (int s = 0; s < nSamples_; ++s) {
    const int input = (*sampleInputIndex_)[static_cast<size_t>(s)];
    auto mine = [&](const Read& r) { return readSampleNumber(r) == input && r.mapq >= min_base_qual; };
    for (Read* read : reads) {
      if (!mine(*read)) continue;
      uint32_t spanStart, spanEnd;
      clippedSpan(*read, spanStart, spanEnd);
      for (uint32_t p = std::max(spanStart, start); p < std::min(spanEnd, end); ++p) ++coverage_[p - start];
      forEachIndel(*read, spanStart, spanEnd, [&](const IndelBlock& b) {
        if (b.o > start && b.o <= end) ++events_[b.o - 1 - start];
      });
    }
    for (Read* read : reads) {
      if (!mine(*read)) continue;
      uint32_t spanStart, spanEnd;
      clippedSpan(*read, spanStart, spanEnd);
      forEachIndel(*read, spanStart, spanEnd, [&](const IndelBlock& b) {
        if (b.o <= start || b.o > end) return;
        const uint32_t c = b.o - 1 - start;
        ++(b.op == 1 ? insCount : delCount)[c];
        if (coverage_[c] * 0.25 > events_[c]) return;
        auto& set = found[b.o - 1];
        if (b.op == 2) {
          const int64_t at = int64_t{b.o} - refStart_;
          if (at < 0 || at + b.len > static_cast<int64_t>(refBases_.size())) return;
          ++set[{std::string(&refBases_[static_cast<size_t>(at)], b.len), std::string()}];
          return;
        }
        if (b.afterDeletion) return;
        if (b.query + b.len > static_cast<uint32_t>(read->seqLen)) return;
        const std::string ins(read->getSeq() + b.query, b.len);
        int w = 1;
        if (b.atSpanEnd) {
          for (auto it = set.begin(); it != set.end() && it->first.first.empty();) {
            const std::string& other = it->first.second;
            const size_t k = std::min(other.size(), ins.size());
            if (other.compare(0, k, ins, 0, k) != 0) {
              ++it;
              continue;
            }
            if (other.size() >= ins.size()) {
              ++it->second;
              w = 0;
              ++it;
              continue;
            }
            w += it->second;
            set.erase(it);
            break;
          }
        }
        if (w > 0) set[{std::string(), ins}] += w;
      });
    }
    std::fill(coverage_.begin(), coverage_.end(), 0);
    std::fill(events_.begin(), events_.end(), 0);
  }
  for (const auto& [c, set] : found) {
    if (c < kEdge || int64_t{c} >= int64_t{refEnd_} - kEdge) continue;
    if (insCount[c - start] < kMinSupport && delCount[c - start] < kMinSupport) continue;
    for (const auto& [key, support] : set) {
      if (support < kMinSupport || !plainBases(key.first) || !plainBases(key.second)) continue;
      indels_[c].push_back(IndelCandidate{key.first, key.second, INT32_MIN});
    }
  }
}

void Zurudurev::Engine::callIndel(uint32_t pos, uint32_t stepStart, const std::list<Read*>& pileup) {
  (void)stepStart;
  const std::vector<IndelCandidate>& cands = indels_[pos];
  if (cands.empty()) return;
  const int64_t L = refStart_, H = refEnd_, N = pos;
  int64_t b = 0;
  for (const IndelCandidate& c : cands) {
    const int64_t e = c.anchored == INT32_MIN ? N + 1 : N;
    const int64_t r = static_cast<int64_t>(c.ref.size()), a = static_cast<int64_t>(c.alt.size());
    if (H < e + r || e < L) return;
    if (std::llabs(a - r) > std::llabs(b)) b = a - r;
  }
  haplotypes_.clear();
  for (const IndelCandidate& c : cands) {
    const int64_t e = c.anchored == INT32_MIN ? N + 1 : N;
    std::string h(refBases_.data(), static_cast<size_t>(e - L));
    h += c.alt;
    h.append(refBases_.data() + (e + static_cast<int64_t>(c.ref.size()) - L),
             static_cast<size_t>(H - e - static_cast<int64_t>(c.ref.size())));
    haplotypes_.push_back(std::move(h));
  }
  if (given_ == nullptr) std::sort(haplotypes_.begin(), haplotypes_.end());
  const int nAlts = static_cast<int>(haplotypes_.size());
  std::vector<int> eventLength(static_cast<size_t>(nAlts));
  for (int j = 0; j < nAlts; ++j) eventLength[j] = static_cast<int>(int64_t(haplotypes_[j].size()) - (H - L));

  const int64_t Y = std::max<int64_t>(N < 200 ? 0 : N - 200, L), Z = std::min<int64_t>(H, N + 201);
  const size_t cols = static_cast<size_t>(nAlts) + 1;
  std::vector<ReadClip> clips;
  std::vector<int> clipSample;
  matrix_.clear();
  std::vector<PairHMMAllele> alleles(cols);
  for (Read* read : pileup) {
    if (!(read->pos <= pos && pos < read->end) || read->mapq < min_base_qual) continue;
    uint32_t spanStart, spanEnd;
    clippedSpan(*read, spanStart, spanEnd);
    if (!(spanStart <= pos && pos < spanEnd)) continue;
    const int s = outputColumn(*read);
    if (s < 0) continue;
    matrix_.resize(matrix_.size() + cols, 0.0);
    ReadClip clip{};
    clip.read = read;
    clip.queryStart = 0;
    clip.queryEnd = read->seqLen;
    clip.refStart = spanStart;
    clip.refEnd = spanEnd;
    clips.push_back(clip);
    clipSample.push_back(s);
    ReadClip work{};
    if (!makeReadClipInRegion(*read, static_cast<uint32_t>(Y + 4), static_cast<uint32_t>(Z - 3), pos,
                              static_cast<int32_t>(b), 20, work))
      continue;
    const int64_t lo = std::max<int64_t>({Y, int64_t{work.refStart} - 3, 0});
    int64_t hi = std::min<int64_t>(Z, int64_t{work.refEnd} + 3);
    const int64_t q = work.length();
    if (hi < lo + q + 2) hi = lo + q;
    const int64_t stop = std::min<int64_t>(Z - std::llabs(b) - 1, hi);
    const int64_t len = stop - lo - 1;
    if (len <= 0 || q <= 0) continue;  // no window: the read stays uninformative
    alleles[0] = PairHMMAllele{refBases_.data() + (lo - L), static_cast<int>(len), 1};
    for (int j = 0; j < nAlts; ++j)
      alleles[j + 1] = PairHMMAllele{haplotypes_[j].data() + (lo - L), static_cast<int>(len), 0};
    PairHMMRead one;
    one.name = read->name != nullptr ? read->name : "";
    one.bases = read->getSeq() + work.queryStart;
    one.quals = read->getQual() + work.queryStart;
    const char* bi = read->getBI();
    const char* bd = read->getBD();
    one.bi = bi != nullptr ? bi + work.queryStart : nullptr;
    one.bd = bd != nullptr ? bd + work.queryStart : nullptr;
    one.length = static_cast<int>(q);
    one.refStart = work.refStart;
    one.refEnd = work.refEnd;
    one.mapQual = read->mapq;
    one.sampleIndex = readSampleNumber(*read);
    PairHMMReadList list(&one, 1);
    computeReadLikelihoods(hmm, list, alleles, &matrix_[matrix_.size() - cols], 0, 1, 0);
  }

  bool any = false;
  const double log10Ploidy = log10OfInt(ploidy);
  for (int s = 0; s < nSamples_; ++s) {
    std::vector<double>& out = samples_[static_cast<size_t>(s)].likelihoods;
    out.clear();
    bool has = false;
    for (size_t i = 0; i < clips.size(); ++i) {
      if (clipSample[i] != s) continue;
      const double* l = &matrix_[i * cols];
      if (std::isnan(l[0])) continue;
      if (!has) {
        out.assign(static_cast<size_t>(ploidy == 1 ? nAlts + 1 : genotypeCount(ploidy, nAlts + 1)), 0.0);
        has = true;
      }
      if (ploidy == 1) {
        for (size_t j = 0; j < cols; ++j) out[j] += l[j];
      } else if (ploidy == 2) {
        size_t g = 0;
        for (size_t k = 0; k < cols; ++k)
          for (size_t j = 0; j <= k; ++j) out[g++] += approxLog10SumLog10(l[j], l[k]) - log10OfInt(2);
      } else {
        for (GenotypeAlleleCounts gt(nAlts, ploidy); gt.index >= 0; gt.advance()) {
          double sum = -std::numeric_limits<double>::infinity();
          for (size_t j = 0; j < cols; ++j)
            if (gt.counts[j] > 0) sum = approxLog10SumLog10(sum, l[j] + log10OfInt(gt.counts[j]));
          out[static_cast<size_t>(gt.index)] += sum - log10Ploidy;
        }
      }
    }
    if (has) {
      const double m = *std::max_element(out.begin(), out.end());
      for (double& x : out) x = -0.1 * std::round(-10.0 * (x - m));
      any = true;
    }
  }

  siteAlleles_.clear();
  for (const std::string& h : haplotypes_) siteAlleles_.push_back(Allele{h.data(), static_cast<int32_t>(h.size()), 0});
  double qual = std::numeric_limits<double>::quiet_NaN();
  int result = -1;
  if (!any) {
    if (!(emitMode_ == kEmitAll && given_ != nullptr && givenSnps_.count(pos) == 0)) return;
    for (SampleLikelihoods& s : samples_) s.likelihoods.clear();
  } else {
    const Allele window{refBases_.data(), static_cast<int32_t>(H - L), 1};
    result = computeAlleleCounts(window, siteAlleles_, samples_, qual, emitMode_, callConf_, emitConf_,
                                 genotypeModel_, false);
    if (result == 0) return;
  }
  int c = 0;
  for (int j = 0; j < nAlts; ++j)
    if (result < 0 || siteAlleles_[j].length > 0) c = std::min(c, eventLength[j]);
  const int d = 1 - c;
  if (N - L + d > H - L) return;
  const Allele ref{refBases_.data() + (N - L), d, 1};
  for (int j = 0; j < nAlts; ++j) {
    if (siteAlleles_[j].length == 0) continue;
    siteAlleles_[j] = Allele{haplotypes_[j].data() + (N - L), d + eventLength[j], 0};
  }
  emitVariant(static_cast<int32_t>(pos), ref, siteAlleles_, samples_, &pileup, qual, &clips,
              clips.empty() ? nullptr : matrix_.data());
}
