// Amplicon match statistics: per-amplicon match counts, unmatched and skipped
// reads and cross matches, counted per worker and added into the origin
// engine's block at the end of the run.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "algo/amplicon/amplicon_table.h"

struct AmpliconStat {
  int64_t total = 0;
  int64_t start = 0;
  int64_t end = 0;
  int64_t both = 0;
};

struct AmpliconStatBlock {
  std::vector<AmpliconStat> perAmplicon;  // index = amplicon id
  int64_t unmatched = 0;
  int64_t skipped = 0;
  std::map<std::pair<int32_t, int32_t>, int64_t> cross;  // (first id, second id) -> count
  AmpliconStatBlock* origin = nullptr;                   // set in a clone's block

  // Sizes the counters to count amplicons, all zero.
  void reset(size_t count);
};

// Counts one read's match; either match may be null.
void countMatch(AmpliconStatBlock& block, const Amplicon* first, const Amplicon* second, int sides);
// Adds clone's counts into origin. The caller holds ampliconStatMutex().
void mergeAmpliconStat(AmpliconStatBlock& origin, const AmpliconStatBlock& clone);
// Guards the merges of all clones into their origins.
std::mutex& ampliconStatMutex();
// "Amplicon stat:" and seven totals; with details the per-amplicon table and
// the cross matches.
void printAmpliconStat(const AmpliconStatBlock& block, const std::vector<Amplicon>& amplicons, FILE* out,
                       bool details);
