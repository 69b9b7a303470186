// RErovivududaNovo::Engine::finishRegion: a region's calls after its last
// locus (phasing, the synthetic-mode screen and Fisher tests, event counts
// and distances, the mode-4 filter chain and the FILTER column), written in
// creation order.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "algo/annotator/standard_annotators.h"
#include "algo/onco/somavix/somavix_algo.h"

namespace {

// Turns the calls collected for one region into finished records. finishRegion drives the work
// over two parallel vectors, where index j must mean the same call in both, so whatever drops or
// moves a record must do the same to its info. The order of steps matters: phasing needs the
// records at their original positions, event counts are taken over the calls that survive the
// screen, and the filter chain reads those counts along with the p-values. Both vectors are
// emptied at the end, ready for the next region.
double fisher(int32_t a, int32_t b, int32_t c, int32_t d) {
  int table[4] = {a, b, c, d};
  return fisherExactTest(2000, table, true);
}

// Rebuilds a read count from a fraction: depth 37 at 0.1 gives 3.7, hence 4.
int32_t roundedCount(int32_t depth, double af) { return static_cast<int32_t>(std::lround(depth * af)); }

}  // namespace

// A deletion on chrX gives 1 + 2 = 3, the "indel:chrx" row. Equal-length substitutions longer than
// one base use the SNV rows.
int synThresholdSet(const std::string& chrom, const Allele& ref, const Allele& alt) {
  const bool chrx = chrom == "X" || chrom == "x" || chrom == "chrX" || chrom == "chrx";
  return (ref.length == alt.length ? 0 : 1) + (chrx ? 2 : 0);
}

// Returns the first filter that applies, or null if none does, so the order of the tests decides
// which name is reported.
const char* synChainFilter(const CallInfo& c, const SynThresholds& t, bool hasNormal) {
  if (c.tlodLowmq < t.syn_min_tlod_lowmq || c.afLowmq < t.syn_min_taf_lowmq) return "t_lod_fstar";
  if (hasNormal) {
    // germlineRisk picks the limit, not the measured value: with the default SNV row, 3 passes the
    // ordinary 0.45 but fails the 6.95.
    if (c.germlineRisk ? c.nlodfLowmq < t.syn_min_nlod_lowmq_db : c.nlodfLowmq < t.syn_min_nlodf_lowmq)
      return "germline_risk";
    if (c.pv > t.syn_max_pv || c.pv2 > t.syn_max_pv2) return "germline_risk";
    // The quality sum must exceed its limit and the count must be high either relative to depth or
    // outright. With the default SNV row, 2 reads at depth 300 stay under 300 * 0.01 = 3 but
    // exceed 1.5.
    if (c.normalQss > t.syn_alt_in_normal_qss &&
        (c.normalAlthcLowmq > std::max(1, c.normalAfdpLowmq) * t.syn_alt_in_normal_nafhc_lowmq ||
         c.normalAlthcLowmq > t.syn_alt_in_normal_nhc_lowmq))
      return "alt_allele_in_normal";
  }
  // A distance of 0, as between two records at one position, is exempt. The default SNV limit of
  // 12.5 catches 12 but not 13.
  if (c.ecnt > t.syn_cluster_ecnt && c.minEd != 0 && c.minEd < t.syn_cluster_min_ed) return "clustered_events";
  if (c.ecnt >= t.syn_homologuous_ecnt) return "homologous_mapping_event";
  if (hasNormal && c.ecnt > t.syn_multievents_alt_in_normal_ecnt &&
      c.normalAlthcLowmq > t.syn_multievents_alt_in_normal_nhc_lowmq)
    return "multi_event_alt_allele_in_normal";
  return nullptr;
}

// Expects records in ascending position. Positions 100, 110 and 150 give minimum distances 10, 10
// and 40, and a maximum of 50 for all three.
void setEventDistances(std::vector<VCFRecord>& records, std::vector<CallInfo>& infos) {
  const size_t n = records.size();
  for (size_t j = 0; j < n; ++j) {
    VCFRecord& r = records[j];
    r.addInfoInt("ECNT", static_cast<int>(n));
    infos[j].ecnt = static_cast<int32_t>(n);
    if (n == 1) {
      r.addInfof("MIN_ED", "%s", ".");
      r.addInfof("MAX_ED", "%s", ".");
      continue;
    }
    // The first record has no predecessor; the single-record case has already left the loop, so a
    // next one exists.
    int32_t minEd = j > 0 ? r.pos - records[j - 1].pos : records[j + 1].pos - r.pos;
    if (j > 0 && j + 1 < n) minEd = std::min(minEd, records[j + 1].pos - r.pos);
    infos[j].minEd = minEd;
    infos[j].maxEd = records[n - 1].pos - records[0].pos;
    r.addInfoInt("MIN_ED", minEd);
    r.addInfoInt("MAX_ED", infos[j].maxEd);
  }
}

void RErovivududaNovo::Engine::finishRegion(int32_t& phase_span) {
  std::vector<VCFRecord>& records = region_records_;
  std::vector<CallInfo>& infos = region_infos_;
  const bool hasNormal = normal_index_ != -1, given = given_ != nullptr;
  const int mode = novo_param_.syn_mode;
  // Phasing: the tumor, then the normal (the span counts twice).
  if (phaser_ != nullptr) {
    // Must come before the screen: the phaser refers to records by index, and dropping some would
    // shift them.
    auto* phaser = static_cast<BuggyTNPhaser*>(phaser_.get());
    if (!records.empty()) {
      if (tumor_index_ != -1) phaser->finish(owner_->tumor_sample().c_str());
      if (hasNormal) phaser->finish(owner_->normal_sample().c_str());
    }
    phase_span = phaser->phase_span;
    phaser_.reset();
  }

  // The screen of modes 2 to 4 and the Fisher tests.
  const auto pvalues = [](CallInfo& c) {
    c.pv = fisher(c.afdp, c.normalAfdp, roundedCount(c.afdp, c.af), roundedCount(c.normalAfdp, c.normalAf));
    c.pv2 = fisher(c.afdp, c.normalAfdp, c.althc, c.normalAlthc);
  };
  if (mode >= 2) {
    size_t kept = 0;
    for (size_t j = 0; j < records.size(); ++j) {
      CallInfo& c = infos[j];
      // Each measure is weak only if both its ordinary and its low-MQ value fall short.
      bool weak = (c.tlod < 4 && c.tlodLowmq < 4) || (c.af < 0.04 && c.afLowmq < 0.04);
      if (hasNormal) weak = weak || c.nlodf < 0.5 || c.nlodfLowmq < 0.5 || c.normalAlthc > 2 || c.normalAf > 0.05;
      // With given alleles, nothing is screened out.
      if (given) weak = false;
      bool keep = !weak;
      if (hasNormal && mode >= 3 && !weak) {
        pvalues(c);
        c.pvLowmq = fisher(c.afdpLowmq, c.normalAfdpLowmq, roundedCount(c.afdpLowmq, c.afLowmq),
                           roundedCount(c.normalAfdpLowmq, c.normalAfLowmq));
        c.pvLowmq2 = fisher(c.afdpLowmq, c.normalAfdpLowmq, c.althcLowmq, c.normalAlthcLowmq);
        // Only these two p-values decide; the low-MQ pair is just reported.
        keep = (c.pv <= 0.2 && c.pv2 <= 0.2) || given;
        if (keep) {
          records[j].addInfof("PV", "%.2f", c.pv);
          records[j].addInfof("PV2", "%.2f", c.pv2);
          records[j].addInfof("PVLOWMQ", "%.2f", c.pvLowmq);
          records[j].addInfof("PVLOWMQ2", "%.2f", c.pvLowmq2);
        }
      }
      if (!keep) continue;
      // Survivors slide down in place, keeping their order; the check avoids moving an element
      // onto itself.
      if (kept != j) {
        records[kept] = std::move(records[j]);
        infos[kept] = std::move(infos[j]);
      }
      ++kept;
    }
    records.resize(kept);
    infos.resize(kept);
  } else if (hasNormal) {
    for (size_t j = 0; j < records.size(); ++j) {
      pvalues(infos[j]);
      records[j].addInfof("PV", "%.4f", infos[j].pv);
      records[j].addInfof("PV2", "%.4f", infos[j].pv2);
    }
  }

  setEventDistances(records, infos);
  for (size_t j = 0; j < records.size(); ++j) {
    VCFRecord& r = records[j];
    CallInfo& c = infos[j];
    if (mode == 4) {
      const SynThresholds& t = synThresholds().sets[synThresholdSet(r.chrom, r.ref, r.alt[0])];
      // Adds at most one name to filters set earlier.
      if (const char* f = synChainFilter(c, t, hasNormal)) c.filters.insert(f);
    }
    if (c.filters.empty())
      r.filter.insert("PASS");
    else
      r.filter.insert(c.filters.begin(), c.filters.end());
    writeRecord(r);
  }
  records.clear();
  infos.clear();
}
