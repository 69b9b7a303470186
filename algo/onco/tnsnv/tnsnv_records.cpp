// What TNsnv writes of a scored candidate: its VCF record, written straight
// to the shard's VCF part with its index entry, and its call-statistics row.
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "algo/onco/tnsnv/tnsnv_engine.h"
#include "algo/onco/tnsnv/tnsnv_tables.h"
#include "readdata/vcf_field_iterator.h"
#include "readdata/vcf_writer.h"

namespace {

// Turns one scored alternate of a locus into a tab-separated call-statistics row and, when a VCF
// part is open, a VCF record with its index entry. writeVcfRecord is the entry point: it writes
// the row first, then fills the reused record_, writes it and clears it. Both outputs take their
// verdict from failure_reasons, where 0 means pass and each set bit selects a name in
// kFailureNames. Positions come in 0-based; the row prints them 1-based.
constexpr int kFailureCount = 12;

// Single-precision quotient, 0 for a zero divisor.
float ratio(uint64_t a, uint64_t b) { return b == 0 ? 0.0f : static_cast<float>(a) / static_cast<float>(b); }

}  // namespace

// Adds up the comma-separated values of the first AC that has a value, so "2,3" gives 5. A null
// record or one without such a key gives 0.
int observedInNormalsCount(const VCFCacheEvent* pon) {
  if (pon == nullptr) return 0;
  // The key AC itself (not MAC, not AC_X), every value of it.
  for (VCFFieldIterator it(pon, -1); it.state >= 0; it.next()) {
    if (it.keyLength != 2 || it.key[0] != 'A' || it.key[1] != 'C' || it.value == nullptr) continue;
    int sum = 0;
    // Copied because the field is given by pointer and length, while atoi needs a terminated
    // string. atoi stops at the comma, and an empty value counts as 0.
    const std::string values(it.value, static_cast<size_t>(it.valueLength));
    for (size_t at = 0; at <= values.size();) {
      sum += atoi(values.c_str() + at);
      const size_t comma = values.find(',', at);
      if (comma == std::string::npos) break;
      at = comma + 1;
    }
    return sum;
  }
  return 0;
}

void TNsnv::Engine::writeVcfRecord(uint32_t position, const LocusSummary& summary, const AltCandidate& candidate) {
  // Comes before the early return, so the row is written even when there is no VCF output.
  writeCallStatsRow(tempFiles_[kCallStatsSlot], position, summary, candidate);
  if (tempVcfWriter_ == nullptr || tempPaths_[kVcfSlot].empty()) return;
  const Settings& s = owner_->settings();
  const std::string& tumor = owner_->samples().tumorName;
  const std::string& normal = s.normal_sample;
  const bool pass = candidate.failure_reasons == 0;
  VCFRecord& r = record_;
  r.clear();
  r.chrom = context_->shard.contig;
  r.pos = static_cast<int32_t>(position);
  // The range is half-open: position 99 gives pos 99 and end 100.
  r.end = static_cast<int32_t>(position) + 1;
  r.ref = Allele{&summary.locus.refBase, 1};
  r.alt.push_back(Allele{&candidate.alt_allele, 1});
  if (summary.locus.flags & kLocusDbsnp) {
    r.setInfoFlag("DB", true);
    if (summary.locus.dbsnpId != nullptr) r.id = summary.locus.dbsnpId;
  }
  if (pass) {
    r.filter.insert("PASS");
  } else if (s.more_info_in_vcf) {
    // One entry: the names stay in bit order.
    std::string names;
    // failure_reasons 5 has bits 0 and 2 set and yields the names 0 and 2 joined by a semicolon.
    for (int bit = 0; bit < kFailureCount; ++bit) {
      if (!(candidate.failure_reasons & (1 << bit))) continue;
      if (!names.empty()) names += ';';
      names += kFailureNames[bit];
    }
    r.filter.insert(names);
  } else {
    r.filter.insert("REJECT");
  }
  if (pass) {
    r.addInfof("VT", "SNP");
    r.setInfoFlag("SOMATIC", true);
  }
  // The genotypes are fixed text, 0/1 for the tumor and 0/0 for the normal, for rejected
  // candidates as well.
  r.addFormatf(tumor, "GT", "0/1");
  r.addFormatf(tumor, "AD", "%" PRIu64 ",%" PRIu64, candidate.t_ref_count, candidate.t_alt_count);
  r.addFormatf(tumor, "FA", "%0.3f", candidate.tumor_f);
  r.addFormatSize(tumor, "DP", candidate.t_final_depth);
  // Mean quality of the alternate bases in whole numbers: 95 over 3 bases gives 31. The test
  // prevents a division by zero and leaves BQ out when there is no alternate base.
  if (candidate.t_alt_count != 0) r.addFormatSize(tumor, "BQ", candidate.t_alt_sum / candidate.t_alt_count);
  const bool withNormal = !normal.empty();
  // An empty normal_sample means a tumor-only run; no field may then be added under the empty
  // name.
  if (withNormal) {
    r.addFormatf(normal, "GT", "0/0");
    r.addFormatf(normal, "AD", "%" PRIu64 ",%" PRIu64, candidate.n_ref_count, candidate.n_alt_count);
    r.addFormatf(normal, "FA", "%0.3f", candidate.normal_f);
    r.addFormatSize(normal, "DP", summary.normal_depth);
    r.addFormatf(normal, "BQ", ".");
  }
  if (pass) {
    r.addFormatInt(tumor, "SS", 2);
    if (withNormal) r.addFormatInt(normal, "SS", 0);
  }
  if (s.more_info_in_vcf) {
    auto ratios = [&](const std::string& sample, uint64_t bases, uint64_t quals, uint64_t mapq0, uint64_t noisy,
                      uint64_t final) {
      // With 40 bases, 30 of good quality, 3 of those at mapping quality 0, and 2 noisy reads
      // against a final count of 25, the three values are 0.250, 0.100 and 0.080. quals must not
      // exceed bases, as the subtraction is unsigned.
      r.addFormatf(sample, "RLOWBQ", "%0.3f", ratio(bases - quals, bases));
      r.addFormatf(sample, "RMAPQ0", "%0.3f", ratio(mapq0, quals));
      r.addFormatf(sample, "RSC", "%0.3f", ratio(noisy, final));
    };
    ratios(tumor, summary.t_base_count, summary.t_qual_count, summary.t_qual_mapq0_count, summary.t_noisy_read_count,
           summary.t_final_count);
    if (withNormal)
      ratios(normal, summary.n_base_count, summary.n_qual_count, summary.n_qual_mapq0_count,
             summary.n_noisy_read_count, summary.n_final_count);
    r.addInfoFloat("NLOD", candidate.init_n_lod);
    r.addInfoFloat("TLOD", candidate.t_lod_fstar);
    // Each margin becomes odds of being wrong, and p / (1 + p) turns their sum into a probability.
    // Margins of 2 for tumor and normal give p = 0.02 and a QUAL of about 17.1; a margin of 2
    // without a normal gives about 20.0.
    double p = std::pow(10.0, -candidate.tumor_lod_margin);
    if (withNormal) p += std::pow(10.0, -candidate.normal_lod_margin);
    r.qual = -10 * std::log10(p / (1 + p));
  }
  r.write(tempVcfWriter_->out(), owner_->header().samples);
  // record_ is a member used for every candidate, so it is emptied here as well as at the start.
  r.clear();
  tempVcfWriter_->indexRecord(position, position + 1);
}

// The calls below build a single line piece by piece, so the order of the arguments is the order
// of the columns. A null out means this output is off.
void TNsnv::Engine::writeCallStatsRow(FILE* out, uint32_t position, const LocusSummary& summary,
                                      const AltCandidate& c) const {
  if (out == nullptr) return;
  const Settings& s = owner_->settings();
  const TNsnvLocus& locus = summary.locus;
  char context[8];
  for (int offset = -3; offset <= 3; ++offset) {
    // Signed 64-bit arithmetic lets positions before the contig start go negative instead of
    // wrapping. At position 1 the context begins with two dashes, then base 0, then x for the site
    // itself.
    const int64_t at = static_cast<int64_t>(position) + offset;
    context[offset + 3] = offset == 0 ? 'x' : at < 0 ? '-' : referenceAt(at);
  }
  context[7] = '\0';
  const bool dbsnp = locus.flags & kLocusDbsnp, cosmic = locus.flags & kLocusCosmic;
  const char* site = dbsnp && cosmic ? "DBSNP+COSMIC" : cosmic ? "COSMIC" : dbsnp ? "DBSNP" : "NOVEL";
  // The names are packed two letters each without separators: genotype 3 is letters 6 and 7. Hence
  // the two %c below rather than %s.
  const char* genotype = tnsnvTables().genotypeNames + 2 * c.normal_best_gt;
  fprintf(out, "%s\t%d\t%s\t%c\t%c\t%s\t%s\t%d\t%s\t", context_->shard.contig, static_cast<int>(position) + 1, context,
          locus.refBase, c.alt_allele, owner_->samples().tumorName.c_str(),
          s.normal_sample.empty() ? "none" : s.normal_sample.c_str(), 0, site);
  fprintf(out, "%s\t%.6f\t%.6f\t%.6f\t%.6f\t%.6f\t%lu\t", locus.flags & kLocusCovered ? "COVERED" : "UNCOVERED",
          summary.power, summary.tumor_power, summary.normal_power, summary.normal_power_nsp, summary.normal_power_wsp,
          summary.total_reads);
  fprintf(out, "%lu\t%.6f\t%.6f\t%.6f\t%.6f\t%.6f\t%.6f\t%.6f\t", summary.map_Q0_reads, c.init_t_lod, c.t_lod_fstar,
          c.t_lod_fstar_forward, c.t_lod_fstar_reverse, c.tumor_f, static_cast<double>(s.contamination_frac),
          c.contaminant_lod);
  fprintf(out, "%lu\t%lu\t%lu\t%lu\t%lu\t%d\t%d\t%d\t%d\t", summary.t_q20_count, c.t_ref_count, c.t_alt_count,
          c.t_ref_sum, c.t_alt_sum, c.t_ref_max_mapq, c.t_alt_max_mapq, summary.t_ins_count, summary.t_del_count);
  fprintf(out, "%c%c\t%.6f\t%.6f\t%lu\t%lu\t%lu\t%lu\t%lu\t%.6f\t", genotype[0], genotype[1], c.init_n_lod, c.normal_f,
          summary.n_q20_count, c.n_ref_count, c.n_alt_count, c.n_ref_sum, c.n_alt_sum,
          c.power_to_detect_positive_strand_artifact);
  fprintf(out, "%.6f\t(%lu,%lu,%lu,%lu)\t", c.power_to_detect_negative_strand_artifact, c.strand_bias_counts[0],
          c.strand_bias_counts[1], c.strand_bias_counts[2], c.strand_bias_counts[3]);
  // A negative median stands for no value. Both columns are still filled, so the later ones do not
  // shift.
  if (c.tumor_alt_fpir_median < 0)
    fputs("n/a\tn/a\t", out);
  else
    fprintf(out, "%.6f\t%.6f\t", c.tumor_alt_fpir_median, c.tumor_alt_fpir_mad);
  if (c.tumor_alt_rpir_median < 0)
    fputs("n/a\tn/a\t", out);
  else
    fprintf(out, "%.6f\t%.6f\t", c.tumor_alt_rpir_median, c.tumor_alt_rpir_mad);
  fprintf(out, "%d\t", observedInNormalsCount(locus.ponRecord));
  bool first = true;
  // Names are joined by commas here, by semicolons in the VCF. With no bit set the column stays
  // empty, but its tab is still written.
  for (int bit = 0; bit < kFailureCount; ++bit) {
    if (!(c.failure_reasons & (1 << bit))) continue;
    if (!first) fputc(',', out);
    first = false;
    fputs(kFailureNames[bit], out);
  }
  fprintf(out, "\t%s\n", c.failure_reasons != 0 ? "REJECT" : "KEEP");
}
