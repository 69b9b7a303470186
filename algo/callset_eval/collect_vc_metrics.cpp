/*
 * Counts the calls of a VCF by kind, splits them into known and novel against a second VCF of
 * known sites, and writes a summary file and a per-sample detail file. The constructor checks the
 * arguments, loads the sample names and prepares the outputs; each engine then works on its own
 * copies of the two caches. For every window an engine pairs calls with nearby known sites, and
 * the counting step reads the genotypes to decide which counters go up. Shard results hold plain
 * sums, so they can be merged by addition. Ratios are worked out once at the end, after the last
 * merge, and only then are the files written and committed.
 */
#include "algo/callset_eval/collect_vc_metrics.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "algo/algo_builder.h"
#include "base/exception.h"
#include "base/option_table.h"
#include "base/run_files.h"
#include "base/output_file.h"
#include "readdata/contig.h"
#include "readdata/vcf_cache.h"
#include "readdata/vcf_header.h"

namespace {

const OptionSpec kMetricsOptions[] = {
    {"dbsnp", 1, 'd', "dbSNP file", kInputFile},
    {"vcf", 1, 'v', "Input VCF file for analysis", kInputFile},
    {nullptr, 0, 0, nullptr},
};

// The twenty names stand in the same order as the fields of Metrics::row; a column added or moved
// here must be changed there too. The detail file puts two more columns in front.
const char* const kSummaryHeader =
    "TOTAL_SNPS\tNUM_IN_DB_SNP\tNOVEL_SNPS\tFILTERED_SNPS\tPCT_DBSNP\tDBSNP_TITV\tNOVEL_TITV\tTOTAL_INDELS\t"
    "NOVEL_INDELS\tFILTERED_INDELS\tPCT_DBSNP_INDELS\tNUM_IN_DB_SNP_INDELS\tDBSNP_INS_DEL_RATIO\t"
    "NOVEL_INS_DEL_RATIO\tTOTAL_MULTIALLELIC_SNPS\tNUM_IN_DB_SNP_MULTIALLELIC\tTOTAL_COMPLEX_INDELS\t"
    "NUM_IN_DB_SNP_COMPLEX_INDELS\tSNP_REFERENCE_BIAS\tNUM_SINGLETONS";

// ALT pieces between ','.
void splitAlts(const char* alt, std::vector<std::string_view>& out) {
  // The pieces are views into alt and last only as long as that text. At least one piece comes
  // out, even for an empty string, so count can read alts_[0] without a check. "G,AT" gives "G"
  // and "AT".
  out.clear();
  for (const char* p = alt;;) {
    const char* comma = std::strchr(p, ',');
    out.emplace_back(p, comma ? static_cast<size_t>(comma - p) : std::strlen(p));
    if (!comma) break;
    p = comma + 1;
  }
}

// Looks at all ALT alleles of the record. A site mixing a SNP and an indel yields 3, which equals
// neither 1 nor 2, so process does not take it as a known SNP or indel.
int typeOf(const VCFCacheEvent& e, std::vector<std::string_view>& scratch) {
  splitAlts(e.column(VCFCacheEvent::kAlt), scratch);
  return classifyAlleles(e.column(VCFCacheEvent::kRef), scratch, nullptr);
}

// Any pair other than A/G and C/T, in either direction, is counted as a transversion by the
// caller.
bool isTransition(std::string_view ref, std::string_view alt) {
  return (ref == "A" && alt == "G") || (ref == "G" && alt == "A") || (ref == "C" && alt == "T") ||
         (ref == "T" && alt == "C");
}

}  // namespace

// The bits of the selected alleles are ORed together, and callers compare the result with exact
// values. REF "A" with ALT "G,AT" gives 1 | 2 = 3, which is neither a pure SNP nor a pure indel. A
// mask needs an entry for every ALT.
int classifyAlleles(const char* ref, const std::vector<std::string_view>& alts, const std::vector<bool>* mask) {
  const std::string_view r(ref);
  int bits = 0;
  for (size_t i = 0; i < alts.size(); ++i) {
    if (mask && !(*mask)[i]) continue;
    std::string_view a = alts[i];
    // A missing allele or one equal to REF adds no bit, so a record with nothing else gives 0 and
    // count drops it.
    if (a == "." || a == r) continue;
    bool symbolic = (a.size() >= 3 && ((a.front() == '<' && a.back() == '>') || (a.front() == '.' && a.back() == '.'))) ||
                    a.find_first_of("[]") != std::string_view::npos;  // breakends too
    // This test has to precede the length comparison: "<DEL>" against a one-base REF would
    // otherwise pass for an indel.
    if (symbolic) {
      bits |= 8;
    } else if (a.size() == r.size()) {
      bits |= r.size() == 1 ? 1 : 4;
    } else {
      bits |= 2;
    }
  }
  return bits;
}

// NaN marks a ratio with nothing to divide by: Picard writes "?" there.
std::string metricText(double v) {
  if (std::isnan(v)) return "?";
  char buf[64];
  // Six significant digits are kept: two thirds prints as 0.666667, and a count held as a double,
  // such as 12, prints without a decimal point.
  snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

// Only raw counters are summed; derived fields are left out because ratios of shards cannot be
// added. A new raw counter has to be listed here, or the shards' counts of it never reach the
// output.
void CollectVCMetrics::Metrics::add(const Metrics& o) {
  TOTAL_SNPS += o.TOTAL_SNPS;
  NUM_IN_DB_SNP += o.NUM_IN_DB_SNP;
  FILTERED_SNPS += o.FILTERED_SNPS;
  TOTAL_INDELS += o.TOTAL_INDELS;
  FILTERED_INDELS += o.FILTERED_INDELS;
  NUM_IN_DB_SNP_INDELS += o.NUM_IN_DB_SNP_INDELS;
  TOTAL_MULTIALLELIC_SNPS += o.TOTAL_MULTIALLELIC_SNPS;
  NUM_IN_DB_SNP_MULTIALLELIC += o.NUM_IN_DB_SNP_MULTIALLELIC;
  TOTAL_COMPLEX_INDELS += o.TOTAL_COMPLEX_INDELS;
  NUM_IN_DB_SNP_COMPLEX_INDELS += o.NUM_IN_DB_SNP_COMPLEX_INDELS;
  NUM_SINGLETONS += o.NUM_SINGLETONS;
  refDepth += o.refDepth;
  altDepth += o.altDepth;
  novelDeletions += o.novelDeletions;
  novelInsertions += o.novelInsertions;
  novelTransitions += o.novelTransitions;
  novelTransversions += o.novelTransversions;
  knownDeletions += o.knownDeletions;
  knownInsertions += o.knownInsertions;
  knownTransitions += o.knownTransitions;
  knownTransversions += o.knownTransversions;
}

// Needs the complete sums, so finish calls it after all shards are merged and before row reads the
// derived fields.
void CollectVCMetrics::Metrics::derive() {
  NOVEL_SNPS = TOTAL_SNPS - NUM_IN_DB_SNP;
  NOVEL_INDELS = TOTAL_INDELS - NUM_IN_DB_SNP_INDELS;
  // The percentages and the reference bias are undefined without calls or depth (the peer's "?");
  // the Ti/Tv and insertion/deletion ratios stay 0 there, as the peer writes them.
  PCT_DBSNP = TOTAL_SNPS > 0 ? static_cast<float>(NUM_IN_DB_SNP) / static_cast<float>(TOTAL_SNPS) : NAN;
  // Despite the name this is a fraction: 80 known indels out of 100 give 0.8.
  PCT_DBSNP_INDELS =
      TOTAL_INDELS > 0 ? static_cast<float>(static_cast<double>(NUM_IN_DB_SNP_INDELS) / TOTAL_INDELS) : NAN;
  if (knownTransversions > 0) DBSNP_TITV = static_cast<double>(knownTransitions) / knownTransversions;
  if (novelTransversions > 0) NOVEL_TITV = static_cast<double>(novelTransitions) / novelTransversions;
  if (knownDeletions > 0) DBSNP_INS_DEL_RATIO = static_cast<double>(knownInsertions) / knownDeletions;
  if (novelDeletions > 0) NOVEL_INS_DEL_RATIO = static_cast<double>(novelInsertions) / novelDeletions;
  // Share of reference reads at heterozygous SNPs: 30 reference and 20 alternate reads give 0.6.
  SNP_REFERENCE_BIAS = refDepth + altDepth > 0 ? static_cast<double>(refDepth) / (refDepth + altDepth) : NAN;
}

std::string CollectVCMetrics::Metrics::row() const {
  auto i = [](int64_t v) { return std::to_string(v); };
  const std::string fields[] = {
      i(TOTAL_SNPS), i(NUM_IN_DB_SNP), i(NOVEL_SNPS), i(FILTERED_SNPS), metricText(PCT_DBSNP),
      metricText(DBSNP_TITV), metricText(NOVEL_TITV), i(TOTAL_INDELS), i(NOVEL_INDELS), i(FILTERED_INDELS),
      metricText(PCT_DBSNP_INDELS), i(NUM_IN_DB_SNP_INDELS), metricText(DBSNP_INS_DEL_RATIO),
      metricText(NOVEL_INS_DEL_RATIO), metricText(TOTAL_MULTIALLELIC_SNPS), metricText(NUM_IN_DB_SNP_MULTIALLELIC),
      metricText(TOTAL_COMPLEX_INDELS), metricText(NUM_IN_DB_SNP_COMPLEX_INDELS), metricText(SNP_REFERENCE_BIAS),
      i(NUM_SINGLETONS)};
  std::string out;
  for (const std::string& f : fields) {
    // An empty string marks the first field. This works because every field holds at least one
    // character.
    if (!out.empty()) out += '\t';
    out += f;
  }
  return out;
}

// Hides the base method rather than overriding it, so it must be called on a SampleMetrics for
// hets and homVars to be summed as well.
void CollectVCMetrics::SampleMetrics::add(const SampleMetrics& o) {
  Metrics::add(o);
  hets += o.hets;
  homVars += o.homVars;
}

void CollectVCMetrics::SampleMetrics::derive() {
  Metrics::derive();
  // A sample without homozygous variants gets NaN, which metricText prints as "?".
  HET_HOMVAR_RATIO = homVars > 0 ? static_cast<double>(hets) / homVars : NAN;
}

// In help mode it returns before any path, cache or output is set, which is why init and finish
// test the mode first.
CollectVCMetrics::CollectVCMetrics(AlgoContext* context, int argc, char** argv) : Algo(context, argc, argv) {
  OptionTable table;
  table.add(kMetricsOptions).firstPositional(kOutputPrefix);
  if (context->mode == kModeHelp) {
    fprintf(stderr,
            "Usage for %s:\n  driver -r reference.fasta [driver_options] \\\n         --algo %s [algo_options] "
            "--vcf/-v input.vcf \\\n         --dbsnp/-d dbsnp.vcf outputPrefix\n\n",
            name_.c_str(), name_.c_str());
    table.printUsage(stderr, "Options for %s:\n", name_.c_str());
    markHelpOnly();
    return;
  }
  commandLine_ = "#QuorvaleCommandLine: " + algoCommandLine(context, argc, argv);
  // A repeated option replaces the earlier path, so the last one given is used.
  for (int index = 0, c; (c = table.parse(argc, argv, &index)) != -1;) {
    if (c != 'd' && c != 'v') throw InvalidArgument(name_ + ": unknown option");
    std::string& path = c == 'd' ? dbsnpPath_ : vcfPath_;
    path = optarg;
    if (!checkVcfContigs(context->reference, optarg, false))
      throw InvalidArgument(name_ + ": Contigs in vcf " + path + " are not compatible with reference");
  }
  // Once the options are consumed, exactly one argument must be left: the prefix of both output
  // names.
  if (optind >= argc) throw InvalidArgument(name_ + ": missing output file");
  if (optind + 1 < argc) throw InvalidArgument(name_ + ": extra argument after output");
  if (!context->reference) throw InvalidArgument(formatErrorMessage("%s: Missing reference", name_.c_str()));
  prefix_ = argv[optind];
  if (dbsnpPath_.empty()) throw InvalidArgument(name_ + ": no reference dbSNP file");
  if (vcfPath_.empty()) throw InvalidArgument(name_ + ": no vcf file for analysis");
  vcf_ = std::make_unique<VCFCache>(vcfPath_, GenomeIndex::Param{});
  dbsnp_ = std::make_unique<VCFCache>(dbsnpPath_, GenomeIndex::Param{});
  VCFHeader header;
  vcf_->readHeader(header);
  // The header's sample order is the index used everywhere below: for sampleMetrics_, for the
  // engines' counters and for the rows of the detail file.
  sampleNames_ = header.samples;
  // The outputs come last, once every check has passed; a failed run
  // removes them.
  for (auto [out, suffix] : {std::pair{&summary_, ".variant_calling_summary_metrics"},
                             std::pair{&detail_, ".variant_calling_detail_metrics"}}) {
    std::string path = prefix_ + suffix;
    noteRunFile(nullptr, path, kOutputFile);
    try {
      *out = std::make_unique<PendingOutput>(path);
    } catch (const RuntimeError&) {
      throw InvalidArgument(name_ + ": cannot open file " + path + ", " + strerror(errno));
    }
  }
  supportedModes_ |= 1u << kModeShardedTraversal;
}

CollectVCMetrics::~CollectVCMetrics() = default;

void CollectVCMetrics::init() {
  if (context_->mode == kModeHelp) return;
  sampleMetrics_.assign(sampleNames_.size(), SampleMetrics());
}

// Takes ownership of the result and frees it even when it is of another type. Everything added is
// a whole number, also in the double fields, so the order in which shards arrive does not change
// the sums.
void CollectVCMetrics::merge(const Shard&, Algo::Result* result) {
  std::unique_ptr<Algo::Result> owned(result);
  auto* r = dynamic_cast<Result*>(result);
  if (!r) return;
  totals_.add(r->totals);
  for (size_t i = 0; i < sampleMetrics_.size() && i < r->samples.size(); ++i) sampleMetrics_[i].add(r->samples[i]);
}

// Both files are fully written and closed before either is committed, so a write error in the
// second also keeps the first from being committed.
void CollectVCMetrics::finish() {
  if (context_->mode == kModeHelp) return;
  totals_.derive();
  for (SampleMetrics& s : sampleMetrics_) s.derive();
  auto write = [this](PendingOutput& out, const std::string& text) {
    FILE* f = fopen(out.path().c_str(), "w");
    if (!f) throw RuntimeError(name_ + ": cannot open file " + out.target() + ", " + strerror(errno));
    bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
    // errno is saved at once because fclose may overwrite it. A failing fclose counts as a write
    // error too, since buffered data may reach the disk only then.
    int err = errno;
    if (fclose(f) != 0 || !ok) {
      if (ok) err = errno;
      throw RuntimeError(formatErrorMessage("%s: Failed to close file %s: %s\n", name_.c_str(), out.target().c_str(),
                                            strerror(err)));
    }
  };
  write(*summary_, commandLine_ + "\n" + kSummaryHeader + "\n" + totals_.row() + "\n\n");
  std::string detail = commandLine_ + "\nSAMPLE_ALIAS\tHET_HOMVAR_RATIO\t" + kSummaryHeader + "\n";
  for (size_t i = 0; i < sampleMetrics_.size(); ++i) {
    detail += sampleNames_[i] + "\t" + metricText(sampleMetrics_[i].HET_HOMVAR_RATIO) + "\t" +
              sampleMetrics_[i].row() + "\n";
  }
  detail += "\n";
  write(*detail_, detail);
  PendingOutput* outs[] = {summary_.get(), detail_.get()};
  commitInOrder(outs, 2);
  vcf_.reset();
  dbsnp_.reset();
}

// ---- Engine ----

class CollectVCMetrics::Engine : public Algo::Engine {
 public:
  // The caches are copied because setContig and load position them for one shard, which engines
  // could not share.
  Engine(AlgoContext* context, CollectVCMetrics* algo)
      : Algo::Engine(context, algo),
        owner_(algo),
        vcf_(std::make_unique<VCFCache>(*algo->vcf_)),
        dbsnp_(std::make_unique<VCFCache>(*algo->dbsnp_)) {}

  // Clears the counters, so an engine used for a further shard does not report the previous one's
  // calls again.
  void start() override {
    Algo::Engine::start();
    vcf_->setContig(context_->shard.contig);
    dbsnp_->setContig(context_->shard.contig);
    totals_ = Metrics();
    samples_.assign(owner_->sampleNames_.size(), SampleMetrics());
  }

  void process(uint32_t start, uint32_t end) override {
    windowStart_ = end;
    const Shard& shard = context_->shard;
    // A call reaching into a region from before it belongs to the first
    // region it reaches, unless it starts in an earlier region of the contig.
    int64_t bound = start;
    // Normally a call starting before the window was counted in an earlier window and is skipped.
    // The first window of an interval has no such predecessor, so the bound drops to the end of
    // the previous interval on the same contig, or to 0. With intervals 100-200 and 300-400, a
    // deletion from 250 to 305 is counted at 300, while one starting at 190 was already counted in
    // the first interval.
    if (shard.interval && start == shard.interval->start) {
      bound = 0;
      if (shard.group > 0) {
        const Contig* previous = shard.interval - 1;
        if (previous->name && shard.contig && std::strcmp(previous->name, shard.contig) == 0) bound = previous->end;
      }
    }
    const int32_t s = static_cast<int32_t>(start), e = static_cast<int32_t>(end);
    vcf_->load(s, e);
    calls_.clear();
    vcf_->query(s, e, calls_);
    dbsnp_->load(s, e);
    known_.clear();
    dbsnp_->query(s, e, known_);
    for (const VCFCacheEvent* call : calls_) {
      if (call->pos < bound) continue;
      bool knownSnp = false, knownIndel = false;
      for (const VCFCacheEvent* k : known_) {
        // Stopping here relies on the known sites coming in order of position.
        if (k->pos > call->pos) break;
        int type = typeOf(*k, scratch_);
        // At the same position only the kind has to match, not the alleles: a known A>T makes an
        // A>G call known.
        if (k->pos == call->pos) {
          knownSnp = knownSnp || type == 1;
          knownIndel = knownIndel || type == 2;
        } else if (k->end > call->pos && type == 2) {
          knownIndel = true;
        }
      }
      count(*call, knownSnp, knownIndel);
    }
  }

  // The caller receives a new object holding copies of the counters; merge is where it gets freed.
  Algo::Result* end() override {
    auto* r = new Result;
    r->totals = totals_;
    r->samples = samples_;
    return r;
  }

 private:
  void count(const VCFCacheEvent& call, bool knownSnp, bool knownIndel);

  CollectVCMetrics* owner_;
  std::unique_ptr<VCFCache> vcf_, dbsnp_;
  Metrics totals_;
  std::vector<SampleMetrics> samples_;
  std::vector<VCFCacheEvent*> calls_, known_;
  // alts_ views the ALT text of the call being counted and is refilled for each call; the buffers
  // are members so that their memory is reused.
  std::vector<std::string_view> scratch_, alts_;
  // Indexed by ALT allele: true when a genotype names the allele, or for all alleles when the
  // first sample has no GT.
  std::vector<bool> mask_;
  // One genotype class per sample: 0 unusable or absent, 1 homozygous reference, 2 homozygous
  // variant, 3 heterozygous.
  std::vector<int> classes_;
  std::vector<std::vector<int64_t>> depths_;
};

// First reads GT and AD of every sample, then drops calls without a usable variant, then raises
// the counters for the call's kind. The known flags matter only for SNPs and indels that were not
// filtered.
void CollectVCMetrics::Engine::count(const VCFCacheEvent& call, bool knownSnp, bool knownIndel) {
  splitAlts(call.column(VCFCacheEvent::kAlt), alts_);
  const size_t nAlts = alts_.size();
  mask_.assign(nAlts, false);
  classes_.clear();
  const size_t nSamples = owner_->sampleNames_.size();
  depths_.resize(nSamples);
  bool firstHasGt = false;
  for (VCFFieldIterator it(&call, 0); it.state >= 0; it.next()) {
    if (it.keyLength == 2 && std::memcmp(it.key, "GT", 2) == 0) firstHasGt = true;
  }
  if (!firstHasGt) mask_.assign(nAlts, true);
  char buf[64];
  bool anyGt = false;
  for (size_t j = 0; j < nSamples; ++j) {
    // A lone zero stands for absent depths; the reference bias step needs two entries and so
    // passes over such a sample.
    depths_[j].assign(1, 0);
    bool sawGt = false, sawAd = false;
    for (VCFFieldIterator it(&call, static_cast<int>(j)); it.state >= 0; it.next()) {
      std::string_view key(it.key, it.keyLength), value(it.value ? it.value : "", it.value ? it.valueLength : 0);
      if (key == "GT") {
        sawGt = true;
        // Each allele number is copied out because the value is a view with a length, while atoi
        // needs a terminated string. "1/2" marks the first two ALTs; "." reads as 0 and marks
        // none.
        for (size_t at = 0; at <= value.size();) {
          size_t sep = std::min(value.find_first_of("/|", at), value.size());
          size_t len = std::min(sep - at, sizeof buf - 1);
          std::memcpy(buf, value.data() + at, len);
          buf[len] = '\0';
          int v = atoi(buf);
          if (v >= 1 && static_cast<size_t>(v) <= nAlts) mask_[v - 1] = true;
          at = sep + 1;
        }
        size_t len = std::min(value.size(), sizeof buf - 1);
        std::memcpy(buf, value.data(), len);
        buf[len] = '\0';
        int a, b;
        char sep;
        int cls = 0;
        // "0/1" and "1/2" give 3, "1|1" gives 2 and "0/0" gives 1; "./." and a single "1" do not
        // parse as a pair and stay 0.
        if (sscanf(buf, "%d%c%d", &a, &sep, &b) == 3 && (sep == '/' || sep == '|')) cls = a != b ? 3 : a != 0 ? 2 : 1;
        classes_.push_back(cls);
      } else if (key == "AD") {
        sawAd = true;
        depths_[j].clear();
        for (size_t at = 0; at <= value.size();) {
          size_t comma = std::min(value.find(',', at), value.size());
          size_t len = std::min(comma - at, sizeof buf - 1);
          std::memcpy(buf, value.data() + at, len);
          buf[len] = '\0';
          depths_[j].push_back(atoi(buf));
          at = comma + 1;
        }
      }
    }
    if (!sawAd) depths_[j].assign(1, 0);
    // Classes are matched to samples by position: a sample without GT
    // keeps its place with class 0.
    if (!sawGt) classes_.push_back(0);
    anyGt = anyGt || sawGt;
  }
  // Without genotypes in any sample the list is emptied, and the check below then drops the call.
  if (!anyGt) classes_.clear();
  const int type = classifyAlleles(call.column(VCFCacheEvent::kRef), alts_, &mask_);
  if (type == 0 || classes_.empty()) return;
  bool anyNonRef = false;
  // Only calls where all samples are homozygous reference are dropped. Class 0 passes, so a lone
  // "1" still counts in the totals although no sample is credited.
  for (int c : classes_) anyNonRef = anyNonRef || c != 1;
  if (!anyNonRef) return;
  // Counts all ALTs written in the record, not just the genotyped ones, so "G,T" is multi-allelic
  // even if only G occurs.
  const size_t alleles = nAlts + 1;
  const std::string_view ref = call.column(VCFCacheEvent::kRef), alt = alts_[0];
  const std::string_view filter = call.column(VCFCacheEvent::kFilter);
  auto variant = [this](size_t j) { return j < classes_.size() && (classes_[j] == 2 || classes_[j] == 3); };
  // Applies one increment to the totals and every sample with a variant genotype.
  auto each = [&](auto&& bump) {
    // The totals rise once per call however many samples carry it, so the sample rows need not add
    // up to the summary.
    bump(static_cast<Metrics&>(totals_));
    for (size_t j = 0; j < samples_.size(); ++j) {
      if (variant(j)) bump(static_cast<Metrics&>(samples_[j]));
    }
  };
  // Filtered calls end here and so stay out of genotype counts, singletons and all ratios.
  if (filter != "PASS" && filter != ".") {
    if (type == 1) each([](Metrics& m) { ++m.FILTERED_SNPS; });
    if (type == 2) each([](Metrics& m) { ++m.FILTERED_INDELS; });
    return;
  }
  int hets = 0, homs = 0;
  size_t hetSample = 0;
  for (size_t j = 0; j < classes_.size() && j < samples_.size(); ++j) {
    if (classes_[j] == 3) {
      ++samples_[j].hets;
      ++hets;
      hetSample = j;
    } else if (classes_[j] == 2) {
      ++samples_[j].homVars;
      ++homs;
    }
  }
  // A het weighs 1 and a homozygous variant 2, so a sum of 1 means exactly one het and no
  // homozygote, and hetSample is then set.
  if (hets + 2 * homs == 1) {
    ++totals_.NUM_SINGLETONS;
    ++samples_[hetSample].NUM_SINGLETONS;
  }
  // MNPs, symbolic alleles and mixed kinds match none of the branches below; they add only to the
  // genotype counts and singletons above.
  if (type == 1 && alleles == 2) {
    const bool ti = isTransition(ref, alt);
    each([&](Metrics& m) {
      ++m.TOTAL_SNPS;
      if (knownSnp) {
        ++m.NUM_IN_DB_SNP;
        ++(ti ? m.knownTransitions : m.knownTransversions);
      } else {
        ++(ti ? m.novelTransitions : m.novelTransversions);
      }
    });
    for (size_t j = 0; j < classes_.size() && j < samples_.size(); ++j) {
      // Only hets are used, since both alleles are expected there. With a single ALT, entry 0 is
      // the reference depth and entry 1 the alternate.
      if (classes_[j] != 3 || depths_[j].size() < 2) continue;
      for (Metrics* m : {static_cast<Metrics*>(&totals_), static_cast<Metrics*>(&samples_[j])}) {
        m->refDepth += depths_[j][0];
        m->altDepth += depths_[j][1];
      }
    }
  } else if (type == 1) {
    each([&](Metrics& m) {
      m.TOTAL_MULTIALLELIC_SNPS += 1.0;
      if (knownSnp) m.NUM_IN_DB_SNP_MULTIALLELIC += 1.0;
    });
  } else if (type == 2) {
    // Simple means one ALT that shares its first base with REF, with one of the two being just
    // that base: A>ATG is an insertion, ATG>A a deletion. ATG>AT or several ALTs go to the complex
    // counters, which have no insertion/deletion split.
    const bool simple = alleles == 2 && !ref.empty() && !alt.empty() && ref[0] == alt[0] &&
                        (ref.size() == 1 || alt.size() == 1);
    if (simple) {
      const bool insertion = ref.size() == 1;
      each([&](Metrics& m) {
        ++m.TOTAL_INDELS;
        if (knownIndel) {
          ++m.NUM_IN_DB_SNP_INDELS;
          ++(insertion ? m.knownInsertions : m.knownDeletions);
        } else {
          ++(insertion ? m.novelInsertions : m.novelDeletions);
        }
      });
    } else {
      each([&](Metrics& m) {
        m.TOTAL_COMPLEX_INDELS += 1.0;
        if (knownIndel) m.NUM_IN_DB_SNP_COMPLEX_INDELS += 1.0;
      });
    }
  }
}

Algo::Engine* CollectVCMetrics::createEngine(AlgoContext* context) { return new Engine(context, this); }

QV_REGISTER_ALGO("CollectVCMetrics", CollectVCMetrics)
