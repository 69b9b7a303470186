/*
 * Feeds the pair-HMM engine one read's gap qualities, taken from the read or, when either array is
 * absent, derived for both from its homopolymer runs. The constructor and setParams rebuild a
 * penalty table from the gap-open value, and setupRead looks run lengths up in it. Derived
 * qualities go into the engine's scratch, so the engine must be initialized first.
 */
#include <algorithm>
#include <cassert>

#include "algo/vcall/phmm/pair_hmm_engine.h"
#include "algo/vcall/phmm/pair_hmm_internal.h"
#include "algo/vcall/phmm/pair_hmm_model.h"

namespace {
constexpr int kRunEntries = 20;
constexpr int kMinGapOpen = 30;
}  // namespace

IndelModel::IndelModel(uint8_t gapOpen, uint8_t gapContinuation)
    : indelGOP_(gapOpen), indelGCP_(gapContinuation) {
  buildTable();
}

void IndelModel::buildTable() {
  gapOpenByRun_.assign(kRunEntries, indelGOP_);
  // Runs of up to 3 bases keep the full penalty; from 4 on, each further base takes off one, down
  // to the floor. With indelGOP_ at 45, a run of 4 gets 44 and a run of 18 gets 30.
  for (int i = 4; i < kRunEntries; ++i) {
    gapOpenByRun_[i] = static_cast<uint8_t>(std::max(indelGOP_ - (i - 3), kMinGapOpen));
  }
}

bool IndelModel::setParams(const std::map<std::string, double>& params) {
  bool ok = phmm_detail::takeUint8(params, "indelGOP", indelGOP_);
  ok &= phmm_detail::takeUint8(params, "indelGCP", indelGCP_);
  buildTable();
  return ok;
}

void IndelModel::setupRead(const PairHMMReads& reads, size_t j, PairHMM::Engine& engine,
                           bool debug) const {
  const PairHMMRead read = reads.read(j);
  const int n = read.length;
  const char* ins = read.bi;
  const char* del = read.bd;
  if (ins == nullptr || del == nullptr) {
    // One array from the homopolymer runs serves both gap kinds.
    assert(engine.scratchSize() >= numStates(n));
    char* runs = reinterpret_cast<char*>(engine.scratch());
    for (int start = 0; start < n;) {
      int end = start + 1;
      while (end < n && read.bases[end] == read.bases[start]) ++end;
      // Runs of 19 or more share the last entry. The offset of 33 is taken off again in the loop
      // below, which decodes the read's own arrays the same way.
      const char c = static_cast<char>(gapOpenByRun_[std::min(end - start, kRunEntries - 1)] + 33);
      std::fill(runs + start, runs + end, c);
      start = end;
    }
    ins = del = runs;
  }
  const uint8_t gcp = indelGCP_ % 128;
  for (int i = 0; i < n; ++i) {
    engine.setRead(n, i, read.quals[i] % 128, static_cast<uint8_t>(ins[i] - 33) % 128,
                   static_cast<uint8_t>(del[i] - 33) % 128, gcp);
  }
  if (debug) phmm_detail::printReadLine(read, read.quals, ins, del);
}
