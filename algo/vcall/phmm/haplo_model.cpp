/*
 * Turns reads into the per-base qualities a pair-HMM engine works with, and adjusts the row of
 * scores that results for a read. forEachPosition derives the qualities from the clipped arrays,
 * the caps and the PCR repeat table; setupRead feeds them to the engine and perfectScore adds them
 * up without one, so both see the same values. finalize runs on a read's scores afterwards: it
 * raises low ones to a floor and may mark the read as poorly modelled. TumorNormalModel holds two
 * such models and picks one by the read's sample.
 */
#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <vector>

#include "algo/vcall/phmm/pair_hmm_engine.h"
#include "algo/vcall/phmm/pair_hmm_internal.h"
#include "algo/vcall/phmm/pair_hmm_model.h"
#include "base/exception.h"
#include "base/phred_tables.h"

using phmm_detail::takeDouble;
using phmm_detail::takeInt;
using phmm_detail::takeUint8;

namespace {
constexpr double kPcrErrorRates[] = {0.0, 1.0, 2.0, 3.0};
constexpr int kMaxRepeat = 20;
constexpr uint8_t kQualFloor = 6;
// Set only by tests, before a run.
std::atomic<bool> fixedPoorlyModelledLimit{false};
}  // namespace

void HaploModel::setFixedPoorlyModelledLimit(bool on) { fixedPoorlyModelledLimit.store(on); }

HaploModel::HaploModel(int pcrModel) : pcrModel_(pcrModel) {
  if (pcrModel < 0 || pcrModel > 3) {
    throw InvalidArgument(formatErrorMessage("PCR indel model index %d is out of range 0-3\n", pcrModel));
  }
  pcrErrorRate_ = kPcrErrorRates[pcrModel];
  buildPcrTable();
}

void HaploModel::buildPcrTable() {
  pcrRepeatQuals_.clear();
  if (!(pcrErrorRate_ > 0)) return;
  pcrRepeatQuals_.resize(kMaxRepeat + 1);
  for (int k = 0; k <= kMaxRepeat; ++k) {
    // The limit falls as the repeat grows: at rate 1, k = 0 gives 40, k = 10 gives round(41 -
    // 24.1) = 17, and from k = 11 the floor of 10 holds. The floor is applied before the cast
    // because q goes far below 0. At rate 0 the table stays empty, which turns the repeat limit
    // off.
    const double q = std::round(40 - std::exp(k / (pcrErrorRate_ * std::numbers::pi)) + 1);
    pcrRepeatQuals_[k] = static_cast<uint8_t>(q < 10 ? 10 : q);
  }
}

bool HaploModel::setParams(const std::map<std::string, double>& params) {
  bool ok = true;
  ok &= takeUint8(params, "insQualCap", insQualCap_);
  ok &= takeUint8(params, "delQualCap", delQualCap_);
  ok &= takeUint8(params, "constantGCP", constantGCP_);
  ok &= takeUint8(params, "mapQualCap", mapQualCap_);
  ok &= takeUint8(params, "baseQualThresh", baseQualThresh_);
  ok &= takeDouble(params, "log10MismapRate", log10MismapRate_);
  ok &= takeDouble(params, "maxErrorRatePerBase", maxErrorRatePerBase_);
  ok &= takeDouble(params, "maxErrorsForRead", maxErrorsForRead_);
  ok &= takeDouble(params, "log10QualPerBase", log10QualPerBase_);
  const double rate = pcrErrorRate_;
  ok &= takeDouble(params, "pcrErrorRate", pcrErrorRate_);
  if (pcrErrorRate_ != rate) buildPcrTable();
  ok &= takeInt(params, "filterPoorlyModeledRead", filterPoorlyModeledRead_);
  ok &= takeInt(params, "useSymmetricalCap", useSymmetricalCap_);
  return ok;
}

// Counts copies of the repeat unit that starts at i + 1, forwards and then backwards from i; the
// shortest unit with two copies ahead wins. For ACACACT and i = 1, A alone does not repeat, AC at
// 2 and 4 gives two copies and AC at 0 a third, so the result is 3. i must be below length - 1, or
// the unit would start past the end.
int HaploModel::repeatLength(const char* s, int length, int i) {
  const char* unit = s + i + 1;
  int unitLength = 0;
  int forward = 0;
  const int maxUnit = std::min(8, length - 1 - i);
  for (int u = 1; u <= maxUnit; ++u) {
    if (i + u + 1 > length - u) continue;
    int copies = 1;
    for (int at = i + u + 1; at <= length - u; at += u) {
      if (std::memcmp(s + at, unit, u) != 0) break;
      ++copies;
    }
    if (copies >= 2) {
      unitLength = u;
      forward = copies;
      break;
    }
  }
  if (unitLength == 0) {
    unitLength = 1;
    forward = 1;
  }
  int backward = 0;
  for (int at = i - unitLength + 1; at >= 0; at -= unitLength) {
    if (std::memcmp(s + at, unit, unitLength) != 0) break;
    ++backward;
  }
  return std::min(forward + backward, kMaxRepeat);
}

template <typename F>
void HaploModel::forEachPosition(const PairHMMReads& reads, size_t j, uint8_t* scratch, bool debug,
                                 F&& f) const {
  const PairHMMRead read = reads.read(j);
  const int n = read.length;
  const uint8_t* quals = reads.clipQuals(j, scratch);
  const char* ins = reads.clipInsQuals(j, reinterpret_cast<char*>(scratch) + n);
  const char* del = reads.clipDelQuals(j, reinterpret_cast<char*>(scratch) + 2 * static_cast<size_t>(n));

  // A cap that is set replaces the read's mapping quality instead of joining it: with a cap of 60,
  // a base of quality 35 in a read of mapping quality 20 is not lowered to 20.
  const uint8_t cap = mapQualCap_ != 0 ? mapQualCap_ : read.mapQual;
  for (int i = 0; i < n; ++i) {
    const uint8_t q = quals[i] % 128;
    uint8_t insQual = static_cast<uint8_t>(ins[i] - 33) % 128;
    uint8_t delQual = static_cast<uint8_t>(del[i] - 33) % 128;
    if (i < n - 1 && !pcrRepeatQuals_.empty()) {
      const uint8_t limit = pcrRepeatQuals_[repeatLength(read.bases, n, i)];
      insQual = std::min(insQual, limit);
      delQual = std::min(delQual, limit);
    }
    // The floor comes last, so neither the cap nor the repeat limit can push a gap quality below
    // 6.
    insQual = std::max(std::min(insQual, insQualCap_), kQualFloor);
    delQual = std::max(std::min(delQual, delQualCap_), kQualFloor);
    uint8_t baseQual = std::min(q, cap);
    if (baseQual < baseQualThresh_) baseQual = kQualFloor;
    f(i, baseQual, insQual, delQual);
  }
  if (debug) phmm_detail::printReadLine(read, quals, ins, del);
}

void HaploModel::setupRead(const PairHMMReads& reads, size_t j, PairHMM::Engine& engine,
                           bool debug) const {
  const int n = reads.read(j).length;
  assert(engine.scratchSize() >= numStates(n));
  const uint8_t gcp = constantGCP_ % 128;
  // Positions arrive in rising order, so the engine meets position 0 first and drops what it kept
  // of the read before.
  forEachPosition(reads, j, engine.scratch(), debug,
                  [&](int i, uint8_t baseQual, uint8_t insQual, uint8_t delQual) {
                    engine.setRead(n, i, baseQual, insQual, delQual, gcp);
                  });
}

double HaploModel::perfectScore(const PairHMMReads& reads, size_t j, int hapLength) const {
  // log10(1 - e) by quality, made once.
  static const auto kLogMatch = [] {
    std::array<double, 128> t{};
    for (size_t q = 0; q < 128; ++q) t[q] = std::log10(1 - qualToErrorProbTable<double>[q]);
    return t;
  }();
  const int n = reads.read(j).length;
  thread_local std::vector<uint8_t> scratch;
  if (scratch.size() < numStates(n)) scratch.resize(numStates(n));
  const double* mm = matchToMatchProbTable<double>;
  double score = 0;
  // Gap qualities rarely change along a read: keep the last transition's log.
  unsigned lastPair = ~0u;
  double lastLog = 0;
  forEachPosition(reads, j, scratch.data(), false, [&](int i, uint8_t baseQual, uint8_t insQual, uint8_t delQual) {
    score += kLogMatch[baseQual];
    if (i == n - 1) return;
    const unsigned hi = std::max(insQual, delQual);
    const unsigned lo = std::min(insQual, delQual);
    // The engines use the same triangular index; it stays below 8256, so the ~0u start value never
    // matches.
    const unsigned pair = hi * (hi + 1) / 2 + lo;
    if (pair != lastPair) {
      lastPair = pair;
      lastLog = std::log10(mm[pair]);
    }
    score += lastLog;
  });
  // The alignment starts anywhere on the sequence and enters the first match
  // from a gap state.
  return score + std::log10(1 - qualToErrorProbTable<double>[constantGCP_ % 128]) -
         std::log10(std::max(hapLength, 1));
}

void HaploModel::finalize(const PairHMMReads& reads, size_t j, double* row, int numAlleles,
                          int refIndex, const PairHMMAllele* alleles) const {
  if (numAlleles <= 0) return;
  const int length = reads.read(j).length;
  double best = -std::numeric_limits<double>::infinity();
  int topAllele = -1;  // the first column holding best
  for (int a = 0; a < numAlleles; ++a) {
    // Unless the cap is symmetrical, the reference does not help to set the floor.
    if (a == refIndex && useSymmetricalCap_ == 0) continue;
    if (row[a] > best) {  // NaN is never the best
      best = row[a];
      topAllele = a;
    }
  }
  // With no score above minus infinity the floor is minus infinity too, and nothing is raised. NaN
  // entries fail the comparison and stay.
  const double floor = best + log10MismapRate_;
  for (int a = 0; a < numAlleles; ++a) {
    if (row[a] < floor) row[a] = floor;
  }
  if (filterPoorlyModeledRead_ == 0) return;
  double top = best;
  if (refIndex >= 0 && row[refIndex] > top) {
    top = row[refIndex];
    topAllele = refIndex;
  }
  // For example, 151 bases at 0.02 errors per base give 4, a maximum of 2 cuts that to 2, and at
  // -4 per error the limit is -8.
  const double usual =
      std::min(std::ceil(length * maxErrorRatePerBase_), maxErrorsForRead_) * log10QualPerBase_;
  if (!(top < usual)) return;
  // A read whose qualities (and a long sequence) keep it under the usual
  // limit even where it matches its sequence base for base would be marked
  // for its qualities alone: it is allowed the usual errors below that
  // perfect score instead. Every other read keeps the usual limit.
  double limit = usual;
  // Relaxed order is enough: the flag is set before a run and guards no other data.
  if (!fixedPoorlyModelledLimit.load(std::memory_order_relaxed)) {
    const int hapLength = topAllele >= 0 ? alleles[topAllele].length : 1;
    const double perfect = perfectScore(reads, j, hapLength);
    // With usual at -8 and a top score of -12, a read whose perfect score is -9 gets the limit -17
    // and is kept, while one with -5 stays at -8 and is marked.
    if (perfect < usual) limit = perfect + usual;
  }
  // NaN in the first column marks the whole read, so a caller has to test row[0] before it uses
  // the row.
  if (top < limit) row[0] = std::numeric_limits<double>::quiet_NaN();
}

TumorNormalModel::TumorNormalModel(int pcrModel, int normalSampleIndex)
    : normalSampleIndex_(normalSampleIndex), tumor_(pcrModel), normal_(pcrModel) {
  normal_.setParams({{"mapQualCap", 60}});
}

bool TumorNormalModel::setParams(const std::map<std::string, double>& params) {
  // Keys come in ascending byte order, so a prefixed key overrides a plain one.
  std::map<std::string, double> tumor, normal;
  for (const auto& [key, value] : params) {
    if (key.starts_with("normal:")) {
      normal[key.substr(7)] = value;
    } else if (key.starts_with("tumor:")) {
      tumor[key.substr(6)] = value;
    } else {
      tumor[key] = value;
      normal[key] = value;
    }
  }
  return tumor_.setParams(tumor) && normal_.setParams(normal);
}

// setupRead and finalize both choose here, so a read is judged by the parameters it was scored
// with, which perfectScore relies on. Samples other than the normal one count as tumor.
const HaploModel& TumorNormalModel::modelFor(const PairHMMReads& reads, size_t j) const {
  return reads.read(j).sampleIndex == normalSampleIndex_ ? normal_ : tumor_;
}

void TumorNormalModel::setupRead(const PairHMMReads& reads, size_t j, PairHMM::Engine& engine,
                                 bool debug) const {
  modelFor(reads, j).setupRead(reads, j, engine, debug);
}

void TumorNormalModel::finalize(const PairHMMReads& reads, size_t j, double* row, int numAlleles,
                                int refIndex, const PairHMMAllele* alleles) const {
  modelFor(reads, j).finalize(reads, j, row, numAlleles, refIndex, alleles);
}
