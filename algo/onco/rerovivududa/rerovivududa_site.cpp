// RErovivududa's site and region decisions without an engine (see
// rerovivududa_call.h).
#include <algorithm>
#include <cmath>
#include <string>

#include "algo/onco/core/power_tables.h"
#include "algo/onco/core/somatic_genotyping.h"
#include "algo/onco/core/somatic_read_evidence.h"
#include "algo/onco/rerovivududa/rerovivududa_call.h"
#include "base/log10_math.h"
#include "base/string_util.h"
#include "readdata/read/read_clip.h"
#include "readdata/vcf_record.h"

namespace {

// log10 of one half, the weight of each allele in the normal's mixture in genotypeSite.
constexpr double kLog10Half = -0.30102999566398120;

bool counted(const LocusReads& in, size_t r) { return (in.clipstatus[r] & CLIP_ALLELE_PASS_OVERLAP) != 0; }
bool isTumor(const LocusReads& in, size_t r) { return in.sample[r] == in.tumorIndex; }

}  // namespace

// The row is formatted in full before it is written, so that normaliseNanText can settle how a NaN
// is spelled.
void printLikelihoodRow(FILE* out, const double* row, size_t n) {
  std::string text;
  for (size_t k = 0; k < n; ++k) appendPrintf(text, "\t%f", row[k]);
  normaliseNanText(text);
  fprintf(out, "%s\n", text.c_str());
}

// Returns the best column only if it leads the second by more than 0.2 in log10, about 1.6 times
// as likely: -1.0 against -1.5 is accepted, -1.0 against -1.15 gives -1. The negated test also
// turns a NaN lead into -1, and so does a row with a single allele.
int confidentAllele(const double* row, size_t n) {
  int best = -1, second = -1;
  bestTwoColumns(row, n, best, second, 1e-6);
  if (best < 0 || second < 0 || !(row[best] - row[second] > 0.2)) return -1;
  return best;
}

// Works in two passes, because the tumour likelihoods of the second need the allele fractions
// counted in the first. Column 0 is the reference, and alternate i sits in column i + 1 of the
// counts and likelihoods but at i in f.
void genotypeSite(const LocusReads& in, const std::vector<int>& mates, SiteGenotype& out) {
  // The guard keeps the unsigned subtraction from wrapping when there are no alleles.
  const size_t nA = in.nAllele, n = nA > 0 ? nA - 1 : 0;
  out.count.assign(nA, 0);
  out.f.assign(n, 0.0);
  out.tumorGLs.assign(nA, 0.0);
  out.normalGLs.assign(nA, 0.0);
  out.numPass = 0;
  out.callAlt = -1;
  for (size_t r = 0; r < in.nRead; ++r) {
    if (!counted(in, r) || !isTumor(in, r) || in.mapq[r] == 0) continue;
    const int a = confidentAllele(in.L + r * nA, nA);
    if (a >= 0) ++out.count[static_cast<size_t>(a)];
  }
  for (size_t i = 0; i < n; ++i) {
    // Each alternate is weighed against the reference alone. Counts of 30, 10 and 5 give fractions
    // of 10/40 = 0.25 and 5/35, about 0.14. With no reads on either side the fraction stays 0.
    const int32_t d = out.count[0] + out.count[i + 1];
    if (d > 0) out.f[i] = static_cast<double>(out.count[i + 1]) / d;
  }
  for (size_t r = 0; r < in.nRead; ++r) {
    if (!counted(in, r)) continue;
    const double* L = in.L + r * nA;
    if (isTumor(in, r)) {
      out.tumorGLs[0] += L[0];
      // The read is a mixture of alternate and reference at fraction f. With f at 0.25, an
      // alternate likelihood of -0.5 and a reference one of -3, it adds about -1.10 to the
      // alternate sum and -3 to the reference sum.
      for (size_t i = 0; i < n; ++i)
        out.tumorGLs[i + 1] +=
            approxLog10SumLog10(std::log10(out.f[i]) + L[i + 1], std::log10(1 - out.f[i]) + L[0]);
      continue;
    }
    const int m = r < mates.size() ? mates[r] : -1;
    // Only a mate later in the list that passed the base filter lends its mapping quality: read 4
    // with mate 9 uses read 9's, while read 9 uses its own. The index tests come before
    // clipstatus[m] is read, since m may be -1.
    const bool mateDecides = m > static_cast<int>(r) && static_cast<size_t>(m) < in.nRead &&
                             (in.clipstatus[m] & CLIP_PASS_BASE_FILTER) != 0;
    if ((mateDecides ? in.mapq[m] : in.mapq[r]) == 0) continue;
    out.normalGLs[0] += L[0];
    // The normal is modelled with both alleles at one half, not at a measured fraction. A clear
    // reference read thus lowers the alternate sum by about 0.3 relative to the reference.
    for (size_t i = 0; i < n; ++i) out.normalGLs[i + 1] += approxLog10SumLog10(L[i + 1], L[0]) + kLog10Half;
  }
}

// Counts the alternates that reach the thresholds and keeps the one with the highest tumour LOD.
// LODs of 5, 9 and 3 against a minimum of 4, with no normal, give numPass 2 and callAlt 1. A tie
// keeps the lower index, a NaN fails the negated tests, and callAlt stays -1 when none passes.
void chooseCalledAlt(SiteGenotype& g, double minInitTumorLod, double minInitNormalLod, bool hasNormal) {
  g.numPass = 0;
  g.callAlt = -1;
  const int n = static_cast<int>(g.f.size());
  for (int a = 0; a < n; ++a) {
    const double lod = g.tlod(a);
    if (!(lod >= minInitTumorLod)) continue;
    if (hasNormal && !(g.nlod(a) >= minInitNormalLod)) continue;
    ++g.numPass;
    if (g.callAlt < 0 || lod > g.tlod(g.callAlt)) g.callAlt = a;
  }
}

// Counts alleles per strand first, because the LOD pass below mixes each read at its own strand's
// fraction. The f passed in serves only the power lookup.
void strandValues(const LocusReads& in, const std::vector<uint8_t>& reverse, int alt, double f,
                  const StrandArtifactPowerTable& power, StrandValues& out) {
  out = StrandValues{};
  const size_t nA = in.nAllele, c = static_cast<size_t>(alt) + 1;
  for (size_t r = 0; r < in.nRead; ++r) {
    if (!counted(in, r) || !isTumor(in, r) || in.mapq[r] == 0) continue;
    const bool rev = reverse[r] != 0;
    // Depth includes reads with no confident allele, so it can exceed the reference and alternate
    // counts together.
    ++(rev ? out.depthRev : out.depthFwd);
    const int a = confidentAllele(in.L + r * nA, nA);
    if (a == 0) ++(rev ? out.refRev : out.refFwd);
    if (a == static_cast<int>(c)) ++(rev ? out.altRev : out.altFwd);
  }
  // A strand with 3 alternate and 9 reference reads gives 0.25; one with neither gives 0 instead
  // of dividing by zero.
  const auto frac = [](int32_t x, int32_t y) { return x + y > 0 ? static_cast<double>(x) / (x + y) : 0.0; };
  out.afFwd = frac(out.altFwd, out.refFwd);
  out.afRev = frac(out.altRev, out.refRev);
  for (size_t r = 0; r < in.nRead; ++r) {
    if (!counted(in, r) || !isTumor(in, r)) continue;
    const double* L = in.L + r * nA;
    const bool rev = reverse[r] != 0;
    const double af = rev ? out.afRev : out.afFwd;
    (rev ? out.tlodRev : out.tlodFwd) +=
        approxLog10SumLog10(L[c] + std::log10(af), L[0] + std::log10(1 - af)) - L[0];
  }
  out.powerFwd = power.power(out.depthFwd, f);
  out.powerRev = power.power(out.depthRev, f);
}

// A strand is suspect when it had enough power to show the allele but its LOD stayed low. With
// limits of 0.9 and 2.0, a forward power of 0.95 and LOD of 0.4 is enough, however strong the
// reverse strand is. A strand with little power is not held against the call.
bool isStrandArtifact(const StrandValues& s, double minStrandBiasPower, double minStrandBiasLod) {
  return (s.powerFwd > minStrandBiasPower && minStrandBiasLod > s.tlodFwd) ||
         (s.powerRev > minStrandBiasPower && minStrandBiasLod > s.tlodRev);
}

void normalAlleleCounts(const LocusReads& in, int alt, int32_t& refCount, int32_t& altCount, FILE* debug) {
  refCount = altCount = 0;
  const size_t nA = in.nAllele;
  for (size_t r = 0; r < in.nRead; ++r) {
    if (!counted(in, r) || isTumor(in, r)) continue;
    const int a = confidentAllele(in.L + r * nA, nA);
    if (a == 0) ++refCount;
    // alt is counted from 0 without the reference, hence the + 1. Reads favouring another
    // alternate, or none clearly, enter neither count.
    if (a != alt + 1) continue;
    ++altCount;
    if (debug == nullptr || in.clips == nullptr) continue;
    const ReadClip& c = (*in.clips)[r];
    fprintf(debug, "normalAlt R%zu %s\t%u\t%d\t%s\t%c\n", r, c.read->name, c.refStart + 1, c.length(),
            c.read->cigarString().c_str(), in.sample[r] == in.normalIndex ? 'N' : 'T');
    printLikelihoodRow(debug, in.L + r * nA, nA);
  }
}

void addCallFilters(const RErovivududa::Param& p, double tlod, bool panelHit, SomaticCallInfo& info) {
  // The float limit is widened for the comparison: 6.3 becomes about 6.3000002, so a LOD of
  // exactly 6.3 is filtered.
  if (static_cast<double>(p.min_tumor_lod) > tlod) info.filters.insert("t_lod_fstar");
  if (p.filter_t_alt_frac > info.tumor_af) info.filters.insert("low_t_alt_frac");
  // In this mode the panel, normal, repeat and read-position filters are not applied.
  if (p.detect_pon) return;
  if (panelHit) info.filters.insert("panel_of_normals");
  // Too many alternate reads or too high a fraction is not enough; the quality sum must exceed its
  // limit too.
  if ((info.normal_alt_depth > p.max_normal_alt_cnt || info.normal_af > p.max_normal_alt_frac) &&
      info.normal_alt_qual_sum > p.max_normal_alt_qsum)
    info.filters.insert("alt_allele_in_normal");
  // Exactly one lost unit of two or more bases, such as CA repeated 12 times in the reference and
  // 11 in the alternate. Single-base repeats and expansions do not match.
  if (p.filter_str_contraction && info.repeat_unit.size() >= 2 && info.repeat_count_ref - info.repeat_count_alt == 1)
    info.filters.insert("str_contraction");
  const auto near = [&p](double median, double mad) {
    // A negative median or MAD never matches, and both values must be at or below their limits.
    return median >= 0 && median <= p.min_pir_median && mad >= 0 && mad <= p.min_pir_mad;
  };
  if (p.filter_clustered_read_position &&
      (near(info.median_left_offset, info.mad_left_offset) || near(info.median_right_offset, info.mad_right_offset)))
    info.filters.insert("clustered_read_position");
}

void finishRegionRecords(std::vector<VCFRecord>& records, std::vector<SomaticCallInfo>& infos, bool detectPon) {
  const size_t r = records.size();
  if (r == 0) return;
  // Both distances are measured from the first record, so the records must be in position order:
  // 100, 104 and 130 give MIN_ED 4 and MAX_ED 30. Two records at 100 and 102 are not clustered, as
  // 2 is not above the limit.
  const int32_t minEd = r >= 2 ? records[1].pos - records[0].pos : 0;
  const int32_t maxEd = r >= 2 ? records[r - 1].pos - records[0].pos : 0;
  const bool clustered = r > 1 && maxEd > 2;
  setEventCount(records);
  for (size_t j = 0; j < r; ++j) {
    VCFRecord& rec = records[j];
    SomaticCallInfo& info = infos[j];
    if (r >= 2) {
      rec.addInfoInt("MIN_ED", minEd);
      rec.addInfoInt("MAX_ED", maxEd);
    } else {
      rec.addInfof("MIN_ED", "%s", ".");
      rec.addInfof("MAX_ED", "%s", ".");
    }
    if (!detectPon) {
      // Records that share a region count against one another. Alternate reads in the normal
      // filter a call from two records on; without such reads it takes three.
      if (info.filters.count("alt_allele_in_normal") == 0 && r >= 2) {
        if (info.normal_alt_depth > 0)
          info.filters.insert("multi_event_alt_allele_in_normal");
        else if (r >= 3)
          info.filters.insert("homologous_mapping_event");
      }
      if (clustered) info.filters.insert("clustered_events");
    }
    // Rebuilt from info.filters alone, so filters set on the record earlier are lost and PASS
    // never stands beside another filter.
    rec.filter.clear();
    if (info.filters.empty())
      rec.filter.insert("PASS");
    else
      rec.filter.insert(info.filters.begin(), info.filters.end());
  }
}
