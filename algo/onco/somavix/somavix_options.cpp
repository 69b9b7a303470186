// The Somavix small-variant caller's settings from option texts, and the
// process-wide synthetic-mode thresholds.
#include <strings.h>

#include <cfloat>
#include <climits>
#include <cstdlib>
#include <functional>
#include <mutex>

#include "algo/onco/somavix/somavix_algo.h"
#include "algo/option_value.h"
#include "algo/vcalgo/kmer_sizes.h"
#include "base/exception.h"

// Fills a caller's parameters in layers where the later one wins: fixed presets, then the
// synthetic-mode adjustments, then a table of rules that each pair an option name with a closure
// storing the option's text or value. The synthetic-mode thresholds take a separate path:
// applyTNnovoOptions parses them into a table its caller passes in, installSynThresholds publishes
// such a table for the whole process, and synThresholds hands it to the code that filters calls.
// The rule table also yields the names of value-taking options, so a new rule shows up there by
// itself, while flag names are kept by hand.
const char* const SynThresholds::kFieldNames[kFields] = {
    "syn_min_tlod_lowmq",
    "syn_min_taf_lowmq",
    "syn_min_nlodf_lowmq",
    "syn_min_nlod_lowmq_db",
    "syn_max_pv",
    "syn_max_pv2",
    "syn_alt_in_normal_qss",
    "syn_alt_in_normal_nafhc_lowmq",
    "syn_alt_in_normal_nhc_lowmq",
    "syn_cluster_ecnt",
    "syn_cluster_min_ed",
    "syn_homologuous_ecnt",
    "syn_multievents_alt_in_normal_ecnt",
    "syn_multievents_alt_in_normal_nhc_lowmq",
};

// The order is a contract with synThresholdSet, which computes the index as 0 or 1 for equal or
// unequal allele lengths, plus 2 on chromosome X.
const char* const SynThresholdTable::kSetNames[kSets] = {"snv", "indel", "snv:chrx", "indel:chrx"};

// The initialisers are positional and the rows follow kSetNames, so moving a row or a number
// changes defaults without a compile error.
SynThresholdTable::SynThresholdTable()
    : sets{{16.8, 0.055, 0.45, 6.95, 0.0075, 0.0075, 0, 0.01, 1.5, 0.5, 12.5, 2.5, 1.5, 0.5},
           {20.55, 0.045, 2.95, 11.95, 0.01, 0.0075, 0, 0.02, 1.5, 0.5, 17, 7.5, 2.5, 3.5},
           {12.3, 0.06, 4.2, 9.7, 0.05, 0.05, 40, 0.03, 1.5, 0.5, 7.5, 2.5, 1.5, 0.5},
           {20.3, 0, 4.2, 9.7, 0.05, 0.05, 40, 0.03, 1.5, 0.5, 0, 4.5, 1.5, 0.5}} {}

// Set 2 with field 4, for example, gives "snv:chrx:syn_max_pv". Option lookup, the list of names
// and the mismatch error all build the name here, so they stay in step.
std::string SynThresholdTable::optionName(int s, int f) {
  return std::string(kSetNames[s]) + ":" + SynThresholds::kFieldNames[f];
}

namespace {

SynThresholdTable gSynThresholds;
// False until the first install; up to then the shared table holds the built-in defaults.
bool gSynInstalled = false;
std::mutex gSynMutex;

constexpr double kMaxDouble = DBL_MAX;

}  // namespace

const SynThresholdTable& synThresholds() { return gSynThresholds; }

// The first table is stored. Later callers can only bring an equal one, because every algo in the
// process reads the same thresholds and a silent replacement would change the filtering of an
// earlier one.
void installSynThresholds(const std::string& algoName, const SynThresholdTable& table) {
  std::lock_guard<std::mutex> lock(gSynMutex);
  if (!gSynInstalled) {
    gSynThresholds = table;
    gSynInstalled = true;
    return;
  }
  // The comparison is exact, with no tolerance, and the error names the first option that differs.
  // The stored table is left as it was.
  for (int s = 0; s < SynThresholdTable::kSets; ++s)
    for (int f = 0; f < SynThresholds::kFields; ++f)
      if (table.sets[s].field(f) != gSynThresholds.sets[s].field(f))
        throw InvalidArgument(algoName + ": " + SynThresholdTable::optionName(s, f) +
                              " differs from the value an earlier algo set");
}

// Sets only the fields listed and leaves the rest of p alone. It has to run before any option is
// applied, or it would overwrite the user's choices.
void applySomavixPreset(RErovivududaNovo::Param& p) {
  p.max_normal_alt_cnt = 1;
  p.prune_factor = 2;
  p.min_base_qual = 15;
  p.min_base_qual_asm = 20;
  p.min_map_qual = 20;
  p.phmm_chunk_size = 1000;
  p.assemble_mode = 1;
  p.resample_depth = 10000;
  p.resample_read_len = 100;
  p.fg_extend_softclip_thresh = -10;
  p.min_tumor_allele_frac = 0.03f;
  p.kmer_sizes = {10, 25};
  p.read_filter_mask = 0x360704;
  p.read_flag_fixed = 0x360204;
  // The trim_soft_clip flag later ORs in 1, making this 3, so the preset bit survives.
  p.read_clip_flags = 2;
  p.filter_t_alt_frac = 0.015;
  p.filter_str_contraction = 0;
  // An index into the names in pcrIndelModel: 3 is "conservative".
  p.pcr_indel_model = 3;
  p.ann_entropy = false;
  p.max_normalAlt_active = 4;
  p.max_fisher_pv_active = 0;
  p.clip_by_minbq = true;
  p.per_sample_ranksum = true;
}

namespace {

// One option of the table read after the presets: its name and how it applies.
struct OptionRule {
  const char* name;
  // Runs only when the option is present, so text is never null here.
  std::function<void(const std::string& algo, const char* text, RErovivududaNovo::Param&,
                     RErovivududaNovoBase::Inputs&)>
      apply;
};

using P = RErovivududaNovo::Param;
using I = RErovivududaNovoBase::Inputs;

// The closure keeps the name pointer and not a copy of the characters, so name must outlive the
// rule table, as string literals do.
OptionRule intField(const char* name, int32_t P::*field, int32_t min = 0, int32_t max = INT32_MAX) {
  return {name, [=](const std::string& a, const char* t, P& p, I&) { p.*field = parseIntOption(a, name, t, min, max); }};
}
OptionRule doubleField(const char* name, double P::*field, double min = 0, double max = kMaxDouble) {
  return {name,
          [=](const std::string& a, const char* t, P& p, I&) { p.*field = parseDoubleOption(a, name, t, min, max); }};
}
// Unlike in the other numeric helpers, the third argument is the maximum and the minimum is fixed
// at 0: passing 1 for min_tumor_allele_frac limits it to 0 through 1.
OptionRule floatField(const char* name, float P::*field, double max = kMaxDouble) {
  return {name, [=](const std::string& a, const char* t, P& p, I&) {
            p.*field = static_cast<float>(parseDoubleOption(a, name, t, 0, max));
          }};
}
OptionRule boolField(const char* name, bool P::*field) {
  return {name, [=](const std::string& a, const char* t, P& p, I&) { p.*field = parseIntOption(a, name, t, 0, 1) != 0; }};
}
OptionRule text(const char* name, std::string I::*field) {
  return {name, [=](const std::string&, const char* t, P&, I& in) { in.*field = t; }};
}
// Replaces the whole list with this one path, dropping entries the caller had put there.
OptionRule lastPath(const char* name, std::vector<std::string> I::*field) {
  return {name, [=](const std::string&, const char* t, P&, I& in) { in.*field = {t}; }};
}

// The position in names is the stored value, so the order must not change. Case is ignored:
// "Aggressive" gives 2, and an unknown word throws.
int pcrIndelModel(const std::string& algo, const char* text) {
  static const char* const names[] = {"none", "hostile", "aggressive", "conservative"};
  for (int i = 0; i < 4; ++i)
    if (!strcasecmp(text, names[i])) return i;
  throw InvalidArgument(algo + ": invalid PCR indel model " + text);
}

// The options after the synthetic-mode step, in the composite's table order.
const std::vector<OptionRule>& optionRules() {
  // Built once, on first use. Rules run in this order whatever order the user gave, which matters
  // where two rules write the same field, as clip_by_minbq and trim_primer do.
  static const std::vector<OptionRule> rules = {
      text("given", &I::given),
      text("normal_sample", &I::normal_sample),
      text("tumor_sample", &I::tumor_sample),
      {"min_map_qual",
       [](const std::string& a, const char* t, P& p, I&) {
         // One option drives three limits, so an explicit value also replaces the 6 that synthetic
         // mode puts in all of them.
         p.fg_min_map_qual = p.locus_min_map_qual = p.min_map_qual = parseIntOption(a, "min_map_qual", t, 0, 255);
       }},
      {"ann_entropy", [](const std::string&, const char*, P& p, I&) { p.ann_entropy = true; }},
      intField("min_base_qual", &P::min_base_qual, 0, 255),
      intField("min_base_qual_asm", &P::min_base_qual_asm, 0, 255),
      {"pcr_indel_model",
       [](const std::string& a, const char* t, P& p, I&) { p.pcr_indel_model = pcrIndelModel(a, t); }},
      boolField("phasing", &P::phasing),
      intField("phmm_chunk_size", &P::phmm_chunk_size),
      intField("prune_factor", &P::prune_factor),
      doubleField("prune_init_err", &P::prune_init_err, 0, 1),
      doubleField("prune_min_lod", &P::prune_min_lod, -20, 200),
      doubleField("prune_min_seed_lod", &P::prune_min_seed_lod, -20, 200),
      intField("prune_max_variants", &P::prune_max_variants),
      intField("assemble_mode", &P::assemble_mode),
      intField("resample_depth", &P::resample_depth),
      intField("resample_read_len", &P::resample_read_len),
      intField("fg_min_base_qual", &P::fg_min_base_qual, 0, 255),
      intField("fg_min_depth", &P::fg_min_depth),
      intField("fg_min_indel_support", &P::fg_min_indel_support),
      doubleField("fg_min_indel_ratio", &P::fg_min_indel_ratio, 0, 1),
      intField("fg_min_snp_support", &P::fg_min_snp_support),
      doubleField("fg_min_snp_ratio", &P::fg_min_snp_ratio, 0, 1),
      intField("fg_min_scaffold_support", &P::fg_min_scaffold_support),
      intField("fg_max_haplotype", &P::fg_max_haplotype),
      boolField("fg_extend_softclip", &P::fg_extend_softclip),
      // Negative: the preset itself is -10.
      intField("fg_extend_softclip_thresh", &P::fg_extend_softclip_thresh, INT32_MIN, INT32_MAX),
      text("dbsnp", &I::dbsnp),
      lastPath("cosmic", &I::cosmic),
      lastPath("pon", &I::pon),
      floatField("min_init_tumor_lod", &P::min_init_tumor_lod),
      doubleField("min_init_normal_lod", &P::min_init_normal_lod),
      floatField("min_tumor_lod", &P::min_tumor_lod),
      doubleField("min_normal_lod", &P::min_normal_lod),
      floatField("min_dbsnp_normal_lod", &P::min_dbsnp_normal_lod),
      intField("max_normal_alt_cnt", &P::max_normal_alt_cnt),
      intField("max_normal_alt_qsum", &P::max_normal_alt_qsum),
      doubleField("max_normal_alt_frac", &P::max_normal_alt_frac, 0, 1),
      floatField("min_tumor_allele_frac", &P::min_tumor_allele_frac, 1),
      doubleField("tumor_contamination_frac", &P::tumor_contamination_frac, 0, 1),
      doubleField("normal_contamination_frac", &P::normal_contamination_frac, 0, 1),
      intField("contamination_downsample_mode", &P::contamination_downsample_mode),
      {"kmer_sizes", [](const std::string& a, const char* t, P& p, I&) { parseAssemblyKmerSizes(a, t, p.kmer_sizes); }},
      {"no_mapq_cap",
       [](const std::string& a, const char* t, P& p, I&) { p.no_mapq_cap = parseIntOption(a, "no_mapq_cap", t, 0, 1); }},
      {"ignore_normal_lod_loc",
       [](const std::string& a, const char* t, P& p, I&) {
         p.ignore_normal_lod_loc = parseIntOption(a, "ignore_normal_lod_loc", t, 0, 1);
       }},
      {"filter_str_contraction",
       [](const std::string& a, const char* t, P& p, I&) {
         p.filter_str_contraction = parseIntOption(a, "filter_str_contraction", t, 0, 1);
       }},
      doubleField("max_error_per_read", &P::max_error_per_read),
      boolField("clip_by_minbq", &P::clip_by_minbq),
      {"trim_primer",
       [](const std::string&, const char* t, P& p, I&) {
         p.trim_primer = t;
         // This rule comes after clip_by_minbq, so giving a primer text turns clipping on even if
         // the user set clip_by_minbq to 0.
         p.clip_by_minbq = true;
       }},
      doubleField("filter_t_alt_frac", &P::filter_t_alt_frac, 0, 1),
      doubleField("min_normalLOD_active", &P::min_normalLOD_active),
      intField("max_normalAlt_active", &P::max_normalAlt_active),
      doubleField("max_fisher_pv_active", &P::max_fisher_pv_active, 0, 1),
      text("area_info", &I::area_info),
      text("bam_output", &I::bam_output),
      {"trim_soft_clip", [](const std::string&, const char*, P& p, I&) { p.read_clip_flags |= 1; }},
      {"read_flag_mask", [](const std::string&, const char* t, P& p, I&) { p.read_flag_mask = t; }},
  };
  return rules;
}

// Options that count by presence alone. syn_mode has no rule in the table because it must act
// before the table is read.
const char* const kFlags[] = {"syn_mode", "ann_entropy", "trim_soft_clip"};

}  // namespace

void applyTNnovoOptions(const std::string& algo, const std::map<std::string, std::string>& options, P& p, I& inputs,
                        SynThresholdTable& syn, const std::function<void(const std::string& name)>& afterOption) {
  applySomavixPreset(p);
  // Returns null only for an absent option; a flag stored with empty text still counts as given.
  // The pointer refers into the options map.
  auto find = [&](const std::string& name) -> const char* {
    auto it = options.find(name);
    return it == options.end() ? nullptr : it->second.c_str();
  };
  if (find("syn_mode") != nullptr) p.syn_mode = 4;
  // The environment variable beats the flag in both directions: with syn_mode given, a value of 2
  // selects mode 2 and a value of 0 turns the mode off.
  if (const char* env = getenv("syndbgmode")) p.syn_mode = parseIntOption(algo, "syndbgmode", env, 0, 4);
  if (p.syn_mode >= 1 && p.syn_mode <= 4) {
    // These are only defaults for the mode. The rule table runs afterwards, so an explicit
    // assemble_mode, for example, still wins over the 4 set below.
    p.pcr_indel_model = 0;
    p.no_mapq_cap = 1;
    p.ignore_normal_lod_loc = 1;
    p.fg_min_map_qual = p.locus_min_map_qual = p.min_map_qual = 6;
    p.assemble_mode = 4;
    p.max_error_per_read = 3.0;
    for (int s = 0; s < SynThresholdTable::kSets; ++s)
      for (int f = 0; f < SynThresholds::kFields; ++f) {
        // Threshold options are read only inside this branch; outside modes 1 to 4 they leave syn
        // untouched.
        const std::string name = SynThresholdTable::optionName(s, f);
        if (const char* t = find(name)) syn.sets[s].field(f) = parseDoubleOption(algo, name.c_str(), t, 0, kMaxDouble);
      }
  }
  for (const OptionRule& rule : optionRules()) {
    if (const char* t = find(rule.name)) rule.apply(algo, t, p, inputs);
    // Called for each rule, given or not, so a caller can slot work of its own in at a fixed place
    // in the order.
    if (afterOption) afterOption(rule.name);
  }
}

const std::vector<std::string>& tnNovoValueOptions() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const OptionRule& rule : optionRules()) {
      bool flag = false;
      // Comparing through std::string matches the characters; comparing two char pointers would
      // test addresses.
      for (const char* f : kFlags) flag |= std::string(f) == rule.name;
      if (!flag) out.push_back(rule.name);
    }
    // Threshold names are listed whatever the mode, since the mode is not known at this point.
    for (int s = 0; s < SynThresholdTable::kSets; ++s)
      for (int f = 0; f < SynThresholds::kFields; ++f) out.push_back(SynThresholdTable::optionName(s, f));
    return out;
  }();
  return names;
}

const std::vector<std::string>& tnNovoFlagOptions() {
  static const std::vector<std::string> names(std::begin(kFlags), std::end(kFlags));
  return names;
}
