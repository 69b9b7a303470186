// Calls made by hand for the somatic clustering tests: tumor AD and TLOD on
// one contig, and the fixed-seed recovery data.
#pragma once

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "algo/onco/tnfilter/somatic_clustering.h"

namespace somatic_clustering_test {

inline const std::string kTumor = "TUMOR";
inline const std::vector<Contig> kContigs = {{"chr1", 0, 250000000}};

// A call with the tumor's AD (none: no AD) and TLOD values (none: no TLOD);
// a null ALT is the symbolic <NON_REF>. Allele texts must outlive the record.
inline VCFRecord makeCall(const char* chrom, int pos, const char* ref, const std::vector<const char*>& alts,
                          const std::vector<std::string>& ad, const std::vector<std::string>& tlod) {
  VCFRecord r;
  r.chrom = chrom;
  r.pos = pos;
  r.ref = {ref, static_cast<int32_t>(std::strlen(ref))};
  for (const char* a : alts) r.alt.push_back(a ? Allele{a, static_cast<int32_t>(std::strlen(a))} : NON_REF_ALLELE);
  if (!ad.empty()) r.format[kTumor]["AD"] = ad;
  if (!tlod.empty()) r.info["TLOD"] = tlod;
  return r;
}

// An SNV with k alt reads of n on chr1 at pos, neither artifact nor
// non-somatic.
inline void addCall(SomaticClustering& m, int pos, int k, int n, double tlod) {
  char text[64];
  snprintf(text, sizeof text, "%.17g", tlod);
  m.accumulate(makeCall("chr1", pos, "A", {"C"}, {std::to_string(n - k), std::to_string(k)}, {text}), kTumor, {0.0},
               {0.0});
}

// For each (count, fraction) group, count SNVs with k ~ Binomial(100,
// fraction); then low SNVs with k uniform in 0..2; all with TLOD 20.
inline void addRecoveryData(SomaticClustering& m, const std::vector<std::pair<int, double>>& groups, int low,
                            unsigned seed) {
  std::mt19937 rng(seed);
  int pos = 1000;
  for (const auto& [count, fraction] : groups) {
    std::binomial_distribution<int> draw(100, fraction);
    for (int i = 0; i < count; ++i) addCall(m, pos += 10, draw(rng), 100, 20.0);
  }
  std::uniform_int_distribution<int> lowDraw(0, 2);
  for (int i = 0; i < low; ++i) addCall(m, pos += 10, lowDraw(rng), 100, 20.0);
}

}  // namespace somatic_clustering_test
