/*
 * Turns command-line options into a run configuration and gathers labelled calls for training,
 * shard by shard. The constructor parses and checks the options, init opens the VCF caches, and
 * each engine works on its own copies of them. In an engine, start resets the shard state, process
 * collects calls from the input and aggregate files before resource records label the calls at the
 * same position, and end converts priors to log odds and hands the calls over. merge appends them
 * to the one list that finish trains on, so the order of merge calls becomes the order of that
 * list.
 */
#include "algo/vqsr/var_cal.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <getopt.h>
#include <strings.h>

#include "algo/algo_builder.h"
#include "algo/option_value.h"
#include "algo/vqsr/gaussian_mixture_model.h"
#include "base/exception.h"
#include "base/log10_math.h"
#include "base/text_parse.h"
#include "base/option_table.h"
#include "base/output_file.h"
#include "base/string_util.h"
#include "readdata/fa_handle.h"
#include "readdata/vcf_cache.h"
#include "readdata/vcf_writer.h"

namespace {

// The vcf entry must stay first, because its short form v is resolved by setting the index to 0.
// Each name must also match a string compared in the constructor: an entry without a branch there
// would be accepted and silently ignored.
const OptionSpec kVarCalOptions[] = {
    {"vcf", 1, 'v', "VCF file", kInputFile},
    {"var_type", 1, 0, "Variant type: SNP, INDEL, or BOTH (default: SNP)"},
    {"resource", 1, 0, "Resource VCF file name", kInputFile},
    {"resource_param", 1, 0, "Resource params, must be paired with --resource"},
    {"aggregate_data", 1, 0, "Aggregate VCF file", kInputFile},
    {"annotation", 1, 0, "Annotation"},
    {"tranche", 1, 0, "truth sensitivity level (default: [90,99,99.9,100])"},
    {"all_poly", 1, 0, nullptr},
    {"ignore_input_filters", 1, 0, nullptr},
    {"max_gaussians", 1, 0, "Maximum of gaussians for the positive model\n(default: 8/SNP, 4/INDEL)"},
    {"max_neg_gaussians", 1, 0, "Maximum of gaussians for the negative model (default: 2)"},
    {"srand", 1, 0, "random seed"},
    {"consistent", 0, 0, nullptr},
    {"partsize", 1, 0, nullptr},
    {"shrinkage", 1, 0, nullptr},
    {"dirichlet", 1, 0, nullptr},
    {"prior_counts", 1, 0, nullptr},
    {"max_mq", 1, 0, "Maximum MQ"},
    {"kmeans_iter", 1, 0, nullptr},
    {"max_iter", 1, 0, "Maximum of VBEM iterations (default: 150)"},
    {"min_iter", 1, 0, nullptr},
    {"min_training_variants", 1, 0, nullptr},
    {"std_thresh", 1, 0, nullptr},
    {"prob_tol", 1, 0, nullptr},
    {"min_accept_lod", 1, 0, nullptr},
    {"bad_lod_thresh", 1, 0, nullptr},
    {"tranches_file", 1, 0, "Tranches output file", kOutputFile},
    {"plot_sample_size", 1, 0, nullptr},
    {"plot_simu_steps", 1, 0, nullptr},
    {"plot_file", 1, 0, "Plot data output file", kOutputFile},
    {"target_titv", 1, 0, nullptr},
    {"iter_for_marginal", 1, 0, nullptr},
    {"iter_for_marginal_mode", 1, 0, nullptr},
    {"debug", 1, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

// Four bytes from the system's random source, read until complete.
int64_t randomSeed() {
  unsigned char bytes[4];
  size_t got = 0;
  while (got < sizeof bytes) {
    // getrandom may return fewer bytes than asked or be interrupted by a signal. A short read
    // moves got forward, and an interruption retries at the same offset.
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw RuntimeError(formatErrorMessage("VarCal: Failed to read a seed from /dev/urandom: %s\n", strerror(errno)));
    }
    got += static_cast<size_t>(n);
  }
  // The bytes are taken as a signed 32-bit number, so the widened seed can be negative: four FF
  // bytes give -1.
  int32_t seed;
  std::memcpy(&seed, bytes, sizeof seed);
  return seed;
}

// The length test comes first because a view need not end in NUL. It also keeps a prefix such as
// "PAS" from matching "PASS".
bool equalsNoCase(std::string_view a, const char* b) {
  return a.size() == std::strlen(b) && strncasecmp(a.data(), b, a.size()) == 0;
}

}  // namespace

// Alleles are classified by length against REF, not by their letters. REF A with ALT "G,AT" gives
// 1 for G and 2 for AT, so the result is 3 with a count of 2; REF AC with ALT GT gives 4.
int variantTypeBits(const char* ref, const char* alt, int16_t* altCount) {
  const size_t refLen = std::strlen(ref);
  int bits = 0;
  int16_t count = 0;
  const char* piece = alt;
  for (;;) {
    const char* comma = std::strchr(piece, ',');
    size_t len = comma ? static_cast<size_t>(comma - piece) : std::strlen(piece);
    ++count;
    // An empty piece or one equal to REF adds no bit but has already been counted, so the result
    // can be 0 while the count is 1 or more.
    if (len != 0 && !(len == refLen && std::memcmp(piece, ref, len) == 0)) {
      if (len != refLen) {
        bits |= 2;
      } else {
        bits |= len == 1 ? 1 : 4;
      }
    }
    if (!comma) break;
    piece = comma + 1;
  }
  if (altCount) *altCount = count;
  return bits;
}

bool filterRejects(const std::set<std::string>& ignored, std::string_view value) {
  if (value.empty() || value == "." || equalsNoCase(value, "PASS")) return false;
  // Ignored names must match exactly, unlike PASS, which is accepted in any case.
  return ignored.find(std::string(value)) == ignored.end();
}

// The search covers the whole path, directories included, and the first name tested wins: a path
// holding both hg19 and b37 gives hg19. A file named with v37 gives b37, and a path without a
// known name falls back to hg19.
const char* assemblyName(const std::string& path) {
  for (const char* name : {"hg18", "hg19", "b36"}) {
    if (path.find(name) != std::string::npos) return name;
  }
  if (path.find("b37") != std::string::npos || path.find("v37") != std::string::npos) return "b37";
  if (path.find("hg38") != std::string::npos) return "hg38";
  return "hg19";
}

// Help mode prints the usage and returns before any option is parsed, so the members keep their
// defaults; init and finish test the mode themselves. Otherwise a constructed object has an input,
// an output, a tranches path, at least one resource and at least one annotation, or the
// constructor has thrown.
VarCal::VarCal(AlgoContext* context, int argc, char** argv) : Algo(context, argc, argv) {
  OptionTable table;
  table.add(kVarCalOptions);
  if (context->mode == kModeHelp) {
    fprintf(stderr,
            "Usage for %s:\n  driver -r reference.fasta [driver_options] \\\n         --algo %s --vcf input.vcf "
            "--var_type SNP \\\n         --resource resource.vcf --resource_param resource_params \\\n         "
            "--annotation AN1 --annotation AN2 --plot_file plot_data_output \\\n         --tranches_file "
            "tranches_file [algo_options] recal.vcf\n\n",
            name_.c_str(), name_.c_str());
    table.printUsage(stderr, "Options for %s:\n", name_.c_str());
    markHelpOnly();
    return;
  }
  commandLine_ = "\"" + algoCommandLine(context, argc, argv) + "\"";

  std::string waiting;  // a --resource waiting for its --resource_param
  bool isWaiting = false;
  const std::string needFollow = name_ + ": --resource_param need follow --resource";
  for (int index = 0, c; (c = table.parse(argc, argv, &index)) != -1;) {
    if (c == 'v') {
      index = 0;
    } else if (c != 0) {
      throw InvalidArgument(name_ + ": unknown option");
    }
    const std::string opt = kVarCalOptions[index].name;
    const char* val = optarg;
    const char* o = opt.c_str();
    if (opt == "vcf") {
      inputPath_ = val;
      if (!checkVcfContigs(context->reference, val, true))
        throw InvalidArgument(name_ + ": Contigs in vcf " + inputPath_ + " are not compatible with reference");
    } else if (opt == "var_type") {
      variantTypeText_ = val;
      if (strcasecmp(val, "SNP") == 0) {
        variantType_ = 1;
      } else if (strcasecmp(val, "INDEL") == 0) {
        variantType_ = 2;
      } else if (strcasecmp(val, "BOTH") == 0) {
        variantType_ = 3;
      } else {
        throw InvalidArgument(formatErrorMessage("%s: Invalid %s value %s\n", name_.c_str(), o, val));
      }
    } else if (opt == "aggregate_data") {
      aggregatePaths_.push_back(val);
    } else if (opt == "annotation") {
      // The comparison is case sensitive, as is the match of INFO keys in readVariant.
      for (const std::string& a : annotations_) {
        if (a == val) throw InvalidArgument(name_ + ": --annotation " + val + " duplicated");
      }
      annotations_.push_back(val);
    } else if (opt == "resource") {
      // A second file before the first has its parameters is an error, so each path in
      // resourceSpecs_ is stored with exactly one parameter text. The test after the loop catches
      // a last file left without one.
      if (isWaiting) throw InvalidArgument(needFollow);
      waiting = val;
      isWaiting = true;
      if (!checkVcfContigs(context->reference, val, false))
        throw InvalidArgument(name_ + ": Contigs in vcf " + waiting + " are not compatible with reference");
    } else if (opt == "resource_param") {
      // This also rejects two parameter texts after one file, since the first of them clears
      // isWaiting.
      if (!isWaiting) throw InvalidArgument(needFollow);
      resourceSpecs_.emplace_back(waiting, val);
      isWaiting = false;
    } else if (opt == "tranche") {
      trancheLevels_.push_back(parseDoubleOption(name_, o, val, 0.0, 100.0));
    } else if (opt == "all_poly") {
      allPoly_ = parseBoolOption(name_, o, val);
    } else if (opt == "ignore_input_filters") {
      // Repeated options add to the same set. The "." piece is dropped because filterRejects
      // accepts that value anyway.
      for (const std::string& piece : splitByChar(val, ',')) {
        if (piece != ".") ignoredFilters_.insert(piece);
      }
    } else if (opt == "max_gaussians") {
      params_.max_gaussians = parseIntOption(name_, o, val, 1);
    } else if (opt == "max_neg_gaussians") {
      params_.max_neg_gaussians = parseIntOption(name_, o, val, 1);
    } else if (opt == "srand") {
      seed_ = parseInt64Option(name_, o, val);
    } else if (opt == "consistent") {
      params_.consistent = 1;
    } else if (opt == "partsize") {
      params_.partsize = parseIntOption(name_, o, val, 1);
    } else if (opt == "shrinkage") {
      params_.shrinkage = parseDoubleOption(name_, o, val);
    } else if (opt == "dirichlet") {
      params_.dirichlet = parseDoubleOption(name_, o, val);
    } else if (opt == "prior_counts") {
      params_.prior_counts = parseDoubleOption(name_, o, val);
    } else if (opt == "max_mq") {
      params_.max_mq = parseDoubleOption(name_, o, val, 0.0);
    } else if (opt == "kmeans_iter") {
      params_.kmeans_iter = parseIntOption(name_, o, val);
    } else if (opt == "max_iter") {
      // The final step needs one E-step.
      params_.max_iter = parseIntOption(name_, o, val, 1);
    } else if (opt == "min_iter") {
      params_.min_iter = parseIntOption(name_, o, val);
    } else if (opt == "min_training_variants") {
      params_.min_training_variants = parseIntOption(name_, o, val);
    } else if (opt == "std_thresh") {
      params_.std_thresh = parseDoubleOption(name_, o, val, 0.0);
    } else if (opt == "prob_tol") {
      params_.prob_tol = parseDoubleOption(name_, o, val, 0.0);
    } else if (opt == "min_accept_lod") {
      params_.min_accept_lod = parseDoubleOption(name_, o, val);
    } else if (opt == "bad_lod_thresh") {
      params_.bad_lod_thresh = parseDoubleOption(name_, o, val);
    } else if (opt == "tranches_file") {
      tranchesPath_ = val;
    } else if (opt == "plot_sample_size") {
      plotSampleSize_ = parseIntOption(name_, o, val);
    } else if (opt == "plot_simu_steps") {
      // The grid step divides by it.
      plotSimuSteps_ = parseIntOption(name_, o, val, 1);
    } else if (opt == "plot_file") {
      plotPath_ = val;
    } else if (opt == "target_titv") {
      targetTiTv_ = parseDoubleOption(name_, o, val, 0.0);
    } else if (opt == "iter_for_marginal") {
      // The marginal likelihood averages over these draws.
      params_.iter_for_marginal = parseIntOption(name_, o, val, 1);
    } else if (opt == "iter_for_marginal_mode") {
      params_.iter_for_marginal_mode = parseIntOption(name_, o, val);
    } else if (opt == "debug") {
      params_.debug = parseIntOption(name_, o, val);
    }
  }
  if (isWaiting) throw InvalidArgument(needFollow);
  // The default is settled after the loop because --var_type may follow or precede the other
  // options. A negative value stands for not given; INDEL then gets 4, SNP and BOTH get 8.
  if (params_.max_gaussians < 0) params_.max_gaussians = variantType_ == 2 ? 4 : 8;
  fprintf(stderr, "maxGaussians = %d\n", params_.max_gaussians);
  // After parsing, optind points at the first argument that is not an option. Exactly one such
  // argument is allowed, the output file.
  if (optind >= argc) throw InvalidArgument(name_ + ": missing output file");
  if (optind + 1 < argc) throw InvalidArgument(name_ + ": extra argument after output");
  if (!context->reference) throw InvalidArgument(formatErrorMessage("%s: Missing reference", name_.c_str()));
  if (inputPath_.empty()) throw InvalidArgument(name_ + ": missing input vcf file");
  if (resourceSpecs_.empty()) throw InvalidArgument(name_ + ": missing options --resource and --resource_param");
  if (tranchesPath_.empty()) throw InvalidArgument(name_ + ": missing option --tranches_file");
  if (annotations_.empty()) throw InvalidArgument(name_ + ": missing option --annotation");
  // The bound is strict: with 5 annotations a value of 5 is refused and 5.5 is accepted.
  if (params_.prior_counts <= static_cast<double>(annotations_.size())) {
    throw InvalidArgument(formatErrorMessage(
        "%s: prior_counts %d must be bigger than number of annotations %d. Please increase prior_counts.\n",
        name_.c_str(), static_cast<int>(params_.prior_counts), static_cast<int>(annotations_.size())));
  }
  output_ = argv[optind];
  context->reference->getContigs(contigs_, contigNumbers_);
  // A seed of 0 asks for a random one. The drawn number replaces seed_, so the debug line in
  // trainAndEvaluate shows a value that can be given to --srand.
  if (seed_ == 0) seed_ = randomSeed();
  random_.setSeed(seed_);
  // The generator starts 801 steps into its sequence.
  for (int i = 0; i < 801; ++i) random_.next(32);
}

// Defined here because the header only forward-declares the classes held by unique_ptr, and
// deleting them needs their full definitions.
VarCal::~VarCal() = default;

// Engines copy the caches opened here when they are constructed, so this must run before
// createEngine.
void VarCal::init() {
  Algo::init();
  if (context_->mode == kModeHelp) return;
  for (const std::string& path : aggregatePaths_) aggregates_.push_back(std::make_unique<VCFCache>(path, GenomeIndex::Param{}));
  for (const auto& [path, text] : resourceSpecs_) {
    auto resource = std::make_unique<Resource>();
    parseResource(*resource, path, text);
    resources_.push_back(std::move(resource));
  }
  if (!inputPath_.empty()) input_ = std::make_unique<VCFCache>(inputPath_, GenomeIndex::Param{});
}

// The text is a name, a comma, then key=value pairs. "setA,training=true,prior=12" gives the name
// setA, sets training, stores 12 as the prior and leaves the other flags false.
void VarCal::parseResource(Resource& resource, const std::string& path, const std::string& text) {
  size_t comma = text.find(',');
  if (comma == std::string::npos)
    throw RuntimeError(formatErrorMessage("%s: Failed to parse training data source %s\n", "ValCal", text.c_str()));
  resource.name = text.substr(0, comma);
  std::map<std::string, std::string> pairs;
  parseKeyValueMap(text.c_str() + comma + 1, ",", "=", pairs);
  for (const auto& [key, value] : pairs) {
    // The pointer stays null for "prior", which is handled below, and for unknown keys, which are
    // ignored without an error.
    bool* flag = key == "known"       ? &resource.known
                 : key == "training"  ? &resource.training
                 : key == "bad"       ? &resource.bad
                 : key == "truth"     ? &resource.truth
                 : key == "consensus" ? &resource.consensus
                                      : nullptr;
    // The parsers report a bad value as InvalidArgument. It is rethrown as RuntimeError with the
    // key and the value, the one exception type the header promises for bad text.
    try {
      if (flag) {
        *flag = parseBoolOption("", key.c_str(), value.c_str());
      } else if (key == "prior") {
        resource.prior = parseDoubleOption("", key.c_str(), value.c_str());
      }
    } catch (const InvalidArgument&) {
      throw RuntimeError(formatErrorMessage("%s: Invalid %s value %s\n", "resource_param", key.c_str(), value.c_str()));
    }
  }
  // The VCF is opened last, so a bad parameter text fails before the file is touched.
  resource.cache = std::make_unique<VCFCache>(path, GenomeIndex::Param{});
}

void VarCal::merge(const Shard&, Algo::Result* result) {
  // Takes ownership of the raw pointer that Engine::end allocated, so it is freed on every path,
  // including a failed cast.
  std::unique_ptr<Algo::Result> owned(result);
  auto* r = dynamic_cast<Result*>(result);
  if (!r) return;
  // The first shard's vector is taken over whole; later ones are moved in element by element at
  // the end.
  if (data_.empty()) {
    data_ = std::move(r->data);
  } else {
    data_.insert(data_.end(), std::make_move_iterator(r->data.begin()), std::make_move_iterator(r->data.end()));
  }
}

Algo::Engine* VarCal::createEngine(AlgoContext* context) { return new Engine(context, this); }

// typeBits and altCount must be set beforehand, because the snp and ti flags are derived from
// them. After a false return the datum is only partly filled and the caller drops it.
bool VarCal::readVariant(const VCFCacheEvent& record, VariantDatum& datum, std::vector<std::string_view>& values) const {
  const char* ref = record.column(VCFCacheEvent::kRef);
  const char* alt = record.column(VCFCacheEvent::kAlt);
  datum.position = record.pos;
  datum.refLength = static_cast<int32_t>(std::strlen(ref));
  if (datum.typeBits == 1) {
    datum.snp = datum.altCount == 1;
    if (datum.snp) {
      // The transitions show up as character distances: A and G are 65 and 71, 6 apart, and C and
      // T are 67 and 84, 17 apart. The other pairs of upper-case bases differ by 2, 4, 13 or 19.
      int diff = std::abs(static_cast<unsigned char>(ref[0]) - static_cast<unsigned char>(alt[0]));
      datum.ti = diff == 6 || diff == 17;
    }
  }
  // FILTER pieces between ';'.
  std::string_view filter = record.column(VCFCacheEvent::kFilter);
  // One rejected piece is enough to drop the call: "LowQual;q10" with only LowQual ignored fails
  // on q10. An empty FILTER gives a single empty piece, which passes.
  for (size_t at = 0;;) {
    size_t semi = filter.find(';', at);
    std::string_view piece = filter.substr(at, semi == std::string_view::npos ? std::string_view::npos : semi - at);
    if (filterRejects(ignoredFilters_, piece)) return false;
    if (semi == std::string_view::npos) break;
    at = semi + 1;
  }
  // One value per annotation; a repeated INFO key keeps its last value.
  const size_t n = annotations_.size();
  values.assign(n, std::string_view());
  for (VCFFieldIterator it(&record, -1); it.state >= 0; it.next()) {
    std::string_view key(it.key, it.keyLength);
    for (size_t a = 0; a < n; ++a) {
      if (key == annotations_[a]) {
        // A key without a value stores an empty view, which becomes a missing annotation even if
        // an earlier entry of the same key held a number.
        values[a] = it.value ? std::string_view(it.value, it.valueLength) : std::string_view();
      }
    }
  }
  datum.x.resize(n);
  char buf[64];
  for (size_t a = 0; a < n; ++a) {
    // NAN marks a missing annotation until setMissingBits turns it into a flag. Text that does not
    // parse, and infinities, end up the same way, so they cannot spoil the means.
    double v = NAN;
    std::string_view text = values[a];
    if (!text.empty()) {
      // The value is not NUL-terminated: copy it out (numbers are short).
      size_t len = std::min(text.size(), sizeof buf - 1);
      std::memcpy(buf, text.data(), len);
      buf[len] = '\0';
      double parsed = 0;
      if (parseDouble(buf, parsed) == 0 && std::isfinite(parsed)) {
        v = parsed;
      } else if (params_.debug >= 10) {
        fprintf(stderr, "Invalid %s=%s\n", annotations_[a].c_str(), std::string(text).c_str());
      }
    }
    datum.x[a] = v;
  }
  return true;
}

// ---- Engine: collecting one shard's calls ----

VarCal::Engine::Engine(AlgoContext* context, VarCal* algo) : Algo::Engine(context, algo), owner_(algo) {
  // Every engine needs caches of its own, since start and process move them to the engine's contig
  // and window.
  for (const auto& cache : algo->aggregates_) aggregates_.push_back(std::make_unique<VCFCache>(*cache));
  for (const auto& r : algo->resources_) {
    // Resource holds a unique_ptr and cannot be copied whole, so the fields are copied one by one.
    // A field added to Resource must be added here too, or engines will see its default.
    auto copy = std::make_unique<Resource>();
    copy->cache = std::make_unique<VCFCache>(*r->cache);
    copy->known = r->known;
    copy->training = r->training;
    copy->bad = r->bad;
    copy->truth = r->truth;
    copy->consensus = r->consensus;
    copy->prior = r->prior;
    copy->name = r->name;
    resources_.push_back(std::move(copy));
  }
  if (algo->input_) input_ = std::make_unique<VCFCache>(*algo->input_);
}

VarCal::Engine::~Engine() = default;

void VarCal::Engine::start() {
  Algo::Engine::start();
  const char* contig = context_->shard.contig;
  for (auto& c : aggregates_) c->setContig(contig);
  for (auto& r : resources_) r->cache->setContig(contig);
  if (input_) input_->setContig(contig);
  data_.clear();
  positions_.clear();
  // A contig missing from the reference gets index -1, and writeRecalVcf skips calls that carry
  // it.
  auto it = owner_->contigNumbers_.find(contig ? contig : "");
  contigIndex_ = it == owner_->contigNumbers_.end() ? -1 : static_cast<int32_t>(it->second);
}

void VarCal::Engine::collectVariants(VCFCache& cache, uint32_t start, uint32_t end, bool aggregate) {
  cache.load(static_cast<int32_t>(start), static_cast<int32_t>(end));
  events_.clear();
  cache.query(static_cast<int32_t>(start), static_cast<int32_t>(end), events_);
  for (const VCFCacheEvent* e : events_) {
    // Only records starting inside [start, end) are taken. A deletion that starts at 998 and
    // reaches into the window from 1000 to 2000 belongs to the window before, so neighbouring
    // windows do not collect it twice.
    if (e->pos < static_cast<int32_t>(start) || e->pos >= static_cast<int32_t>(end)) continue;
    VariantDatum d;
    // This is the lowest prior a call can have, on the Phred scale: resources can raise it but not
    // lower it.
    d.prior = 2.0;
    d.aggre = aggregate;
    d.typeBits = 1;
    d.altCount = 1;
    int16_t altCount = 1;
    int bits = variantTypeBits(e->column(VCFCacheEvent::kRef), e->column(VCFCacheEvent::kAlt), &altCount);
    if (bits == 0) continue;
    d.typeBits = static_cast<int16_t>(bits);
    d.altCount = altCount;
    // One indel allele makes the whole call an indel; SNP and MNP alleles count as class 1. A call
    // with bits 3 is therefore taken for INDEL and BOTH but not for SNP.
    int cls = (bits & 2) ? 2 : 1;
    if ((cls & owner_->variantType_) == 0) continue;
    d.contigIndex = contigIndex_;
    if (!owner_->readVariant(*e, d, values_)) continue;
    // The size before push_back is the index the new call will get. Indices are stored rather than
    // pointers because data_ may reallocate as it grows.
    positions_.emplace(d.position, data_.size());
    data_.push_back(std::move(d));
  }
}

void VarCal::Engine::process(uint32_t start, uint32_t end) {
  windowStart_ = end;
  // All calls of the window must be in positions_ before the resource loop looks them up.
  // Aggregate calls can be labelled and train the models, but trainAndEvaluate keeps them out of
  // the written list.
  if (input_) collectVariants(*input_, start, end, false);
  for (auto& cache : aggregates_) collectVariants(*cache, start, end, true);
  for (auto& r : resources_) {
    r->cache->load(static_cast<int32_t>(start), static_cast<int32_t>(end));
    events_.clear();
    r->cache->query(static_cast<int32_t>(start), static_cast<int32_t>(end), events_);
    for (const VCFCacheEvent* e : events_) {
      // Calls are matched by start position, not by allele, and several calls can share one
      // position. Labelling only sets flags or raises a maximum, so meeting the same record twice
      // changes nothing.
      auto [first, last] = positions_.equal_range(e->pos);
      if (first == last) continue;
      int bits = variantTypeBits(e->column(VCFCacheEvent::kRef), e->column(VCFCacheEvent::kAlt));
      std::string_view filter = e->column(VCFCacheEvent::kFilter);
      // variantTypeBits would count a lone "." as a one-base allele, so it is excluded by name.
      bool qualifies = bits != 0 && std::strcmp(e->column(VCFCacheEvent::kAlt), ".") != 0 &&
                       (filter.empty() || filter == "." || equalsNoCase(filter, "PASS"));
      for (auto it = first; it != last; ++it) {
        VariantDatum& d = data_[it->second];
        // The bad mark needs only a shared position. The other labels also need a qualifying
        // record of the same class, indel or not.
        if (r->bad) d.bad = true;
        if (!qualifies || ((bits & 2) != 0) != ((d.typeBits & 2) != 0)) continue;
        if (r->known) d.known = true;
        if (r->truth) d.truth = true;
        if (r->training) d.training = true;
        // The highest prior among the matching resources wins: from 2, resources with 12 and 15
        // leave 15.
        d.prior = std::max(d.prior, r->prior);
      }
    }
  }
}

Algo::Result* VarCal::Engine::end() {
  for (VariantDatum& d : data_) {
    // Turns the Phred prior into log10 odds. A prior of 2 gives e = 0.631 and odds of about -0.23;
    // 15 gives e = 0.0316 and about 1.49. The floor of 2 keeps e below 1, so log10(1 - e) is
    // defined.
    double e = powerOfTen(-d.prior / 10.0);
    d.prior = std::log10(1 - e) - std::log10(e);
  }
  auto* r = new Result;
  r->data = std::move(data_);
  // A moved-from vector has no specified content, so it is emptied explicitly. positions_ goes
  // with it because its indices refer to the calls just handed over.
  data_.clear();
  positions_.clear();
  return r;
}

QV_REGISTER_ALGO("VarCal", VarCal)
