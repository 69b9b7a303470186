/*
 * Parses the command line into an ordered input list, then merges the input headers into one
 * cohort header, with per-file sample indexes and per-sample ploidies that the engines read. The
 * constructor checks the arguments but does not open the gVCFs; init() does that through
 * mergeVCFHeaders(), and it has to run before createEngine(), because an engine copies the readers
 * and sample indexes when it is built. Inputs can be opened in parallel, and the chunks are merged
 * back in input order. Engines share the algo's warning table, which a mutex guards.
 */
#include "algo/vcall/gvcftyper/gvcftyper.h"

#include <strings.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <future>
#include <map>

#include "algo/algo_builder.h"
#include "algo/option_value.h"
#include "base/coop/thread_coop.h"
#include "base/exception.h"
#include "base/option_table.h"
#include "base/run_files.h"
#include "readdata/fa_handle.h"
#include "readdata/iohandle/io_handle.h"
#include "readdata/vcf_header.h"

namespace {

// A row whose name has no branch in the constructor, such as call_conf, falls through to
// parseCommonOption, so a new option must be handled in one of those two places. The null row ends
// the table.
const OptionSpec kOptions[] = {
    {"annotation", 1, 0, "Annotations to include, or exclude using '!' prefix"},
    {"dbsnp", 1, 'd', "dbSNP file", kInputFile},
    {"vcf", 1, 'v', "Input gVCF file", kInputFile},
    {"call_conf", 1, 0, "Call confidence level (default: 30)"},
    {"emit_conf", 1, 0, "Emit confidence level (default: 30)"},
    {"emit_mode", 1, 0, "Emit mode: variant, confident or all (default: variant)"},
    {"genotype_model", 1, 0, "Genotype model: coalescent or multinomial (default: coalescent)"},
    {"indel_heterozygosity", 1, 0, nullptr},
    {"max_alt_alleles", 1, 0, "Maximum number of alternate alleles (default: 100)"},
    {"merge", 0, 0, nullptr},
    {"snp_heterozygosity", 1, 0, nullptr},
    {"split_by_sample", 1, 0, nullptr, kInputFile},
    {"uniquify_samples", 0, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

// Descriptors kept free for the output, the reference, the temporary parts
// and the libraries.
constexpr uint64_t kDescriptorMargin = 64;

// Compares just the first n characters, so a line starting "GVCFBlock0-1=" matches the prefix
// "GVCFBlock", while a line shorter than the prefix does not.
bool hasPlainLinePrefix(const VCFHeader& header, const char* prefix) {
  const size_t n = strlen(prefix);
  for (const std::string& line : header.plainLines)
    if (line.compare(0, n, prefix) == 0) return true;
  return false;
}

bool hasDefinition(const VCFHeader& header, const char* key, const char* id) {
  size_t index = 0;
  return header.findDefinition(key, id, index) != nullptr;
}

}  // namespace

GVCFtyper::GVCFtyper(AlgoContext* context, int argc, char** argv) : VariantCallAlgo(context, argv[0]) {
  addCommandLine(argc, argv);
  OptionTable table;
  table.add(kOptions);
  // Help returns before the operand and reference checks, which would otherwise throw for a
  // command line without an output file.
  if (context->mode == kModeHelp) {
    fprintf(stderr,
            "Usage for %s:\n  driver -r reference.fasta [driver_options] \\\n         --algo %s -v input.g.vcf[.gz] "
            "[algo_options] output.vcf[.gz]\n",
            name_.c_str(), name_.c_str());
    fprintf(stderr, "Or,\n");
    fprintf(stderr,
            "  driver -r reference.fasta [driver_options] \\\n         --algo %s [algo_options] output.vcf[.gz] "
            "input.g.vcf[.gz] ...\n\n",
            name_.c_str());
    table.printUsage(stderr, "Options for %s:\n", name_.c_str());
    markHelpOnly();
    return;
  }
  bool merge = false;
  int index = 0;
  for (int c; (c = table.parse(argc, argv, &index)) != -1;) {
    if (c != 0 && c != 'd' && c != 'v') throw InvalidArgument(name_ + ": unknown option");
    // Options with a letter come back as that letter, whether typed short or long; the others come
    // back as 0 and are named through the row index.
    const std::string o = c == 'd' ? "dbsnp" : c == 'v' ? "vcf" : table.rows()[static_cast<size_t>(index)].name;
    const char* arg = optarg;
    if (o == "annotation") {
      std::string item;
      // Splits at commas and keeps the '!' with its item: "AC,!AF" gives "AC" and "!AF". The
      // terminating NUL closes the last item, so it is stored before the loop ends.
      for (const char* p = arg;; ++p) {
        if (*p == ',' || *p == '\0') {
          annotationArgs_.push_back(item);
          item.clear();
          if (*p == '\0') break;
        } else {
          item += *p;
        }
      }
    } else if (o == "vcf") {
      inputPaths_.push_back(arg);
    } else if (o == "max_alt_alleles") {
      maxAltAlleles_ = wholeIntOption(name_, o, arg, 0);
    } else if (o == "merge") {
      merge = true;
    } else if (o == "split_by_sample") {
      loadSplitConfig(arg);
    } else if (o == "uniquify_samples") {
      uniquifySamples_ = true;
    } else {
      parseCommonOption(o.c_str(), arg, false);
    }
  }
  if (optind >= argc) throw InvalidArgument(name_ + ": missing output file");
  outputPath_ = argv[optind];
  // A merge job takes its operands after the output path and returns here, so the input and
  // reference checks below do not apply to it.
  if (merge) {
    if (context->mode != kModeNonTraversal)
      throw InvalidArgument(name_ + ": --merge must not have input reference or bam files");
    setMergeJob(argc, argv, optind + 1);
    return;
  }
  // Operands follow the -v files in the list. This order fixes the file numbers used by readers_
  // and sampleIndexes_, and it decides which path counts as last for "-".
  for (int i = optind + 1; i < argc; ++i) inputPaths_.push_back(argv[i]);
  if (!inputPaths_.empty() && inputPaths_.back() == "-") {
    inputPaths_.pop_back();
    readInputList(name_, stdin, inputPaths_);
    for (const std::string& p : inputPaths_) noteRunFile(nullptr, p, kInputFile);
  }
  // The final "-" was removed above, so one found here stood earlier in the list or was itself a
  // line of the list read from standard input.
  for (const std::string& p : inputPaths_)
    if (p == "-") throw InvalidArgument(name_ + ": \"-\" may only be the last input");
  if (inputPaths_.empty()) throw InvalidArgument(name_ + ": missing input vcf files");
  std::map<std::string, int> counts;
  for (const std::string& p : inputPaths_) ++counts[p];
  for (const auto& [path, n] : counts)
    if (n > 1) fprintf(stderr, "Warning: %s: input file %s specified more than once\n", name_.c_str(), path.c_str());
  if (context->reference == nullptr) throw InvalidArgument(formatErrorMessage("%s: Missing reference", name_.c_str()));
}

GVCFtyper::~GVCFtyper() {
  for (VCFCache* r : readers_) delete r;
}

// Reads character by character, so there is no line buffer to overflow. A last line without a
// newline is still taken, while a final newline adds no empty entry because the line was cleared
// by then.
void GVCFtyper::readInputList(const std::string& algoName, std::FILE* in, std::vector<std::string>& paths) {
  std::string line;
  size_t lineNo = 0;
  auto take = [&]() {
    ++lineNo;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    // An empty line would open the directory or nothing: refuse it plainly.
    if (line.empty())
      throw InvalidArgument(algoName + ": empty line " + std::to_string(lineNo) + " in the input list on standard input");
    paths.push_back(line);
    line.clear();
  };
  for (int c; (c = fgetc(in)) != EOF;) {
    line += static_cast<char>(c);
    if (c == '\n') take();
  }
  if (!line.empty()) take();
}

// Counts separators without needing a terminated string: "0/1" gives 2, "0|1|1" gives 3, and a
// lone "." gives 1.
int GVCFtyper::ploidyOfGT(const char* gt, size_t length) {
  int n = 1;
  for (size_t i = 0; i < length; ++i) n += gt[i] == '/' || gt[i] == '|';
  return n;
}

void GVCFtyper::checkDescriptorLimit() const {
  struct rlimit lim;
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return;
  if (lim.rlim_cur < lim.rlim_max) {
    struct rlimit raised = lim;
    raised.rlim_cur = lim.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) lim = raised;
  }
  const uint64_t workers = context_->pool != nullptr ? static_cast<uint64_t>(context_->pool->threadCount()) : 1;
  // The algo holds one reader per input and each worker's engine holds a copy, hence workers + 1.
  // With 100 inputs and 8 threads the need is 100 * 9 + 64 = 964 descriptors.
  const uint64_t need = inputPaths_.size() * (workers + 1) + kDescriptorMargin;
  if (lim.rlim_cur != RLIM_INFINITY && need > lim.rlim_cur)
    throw InvalidArgument(name_ + ": " + std::to_string(inputPaths_.size()) + " inputs with " +
                          std::to_string(workers) + " threads need " + std::to_string(need) +
                          " open files, above the limit of " + std::to_string(lim.rlim_cur));
}

void GVCFtyper::init() {
  // Merge jobs and help have no inputs to open. For the rest, the sample list and annotation sets
  // are filled before the base class initialises.
  if (context_->mode != kModeNonTraversal && context_->mode != kModeHelp) mergeVCFHeaders();
  VariantCallAlgo::init();
}

// May run on several pool threads at once without a lock: a call writes readers_ and
// sampleIndexes_ just at its own file numbers, and header and ploidy belong to its chunk. Both
// member vectors must therefore have their full size before the first call.
void GVCFtyper::prepareInputFiles(size_t from, size_t to, VCFHeader& header, std::vector<int>& ploidy) {
  std::vector<Contig> contigs;
  std::map<std::string, uint32_t> positions;
  context_->reference->getContigs(contigs, positions);
  std::vector<char> buffer;
  for (size_t i = from; i < to; ++i) {
    const std::string& path = inputPaths_[i];
    // Stored at once, so the destructor frees the reader even if a check below throws.
    readers_[i] = new VCFCache(path, GenomeIndex::Param());
    VCFHeader h;
    const VCFCache::Event* first = readers_[i]->readFirstRecord(h, buffer);
    if (!readers_[i]->checkHeaderContigs(h, contigs, positions, true))
      throw InvalidArgument("contigs in vcf " + path + " are not compatible with the reference");
    if (!hasDefinition(h, "ALT", "NON_REF") || !hasDefinition(h, "INFO", "END") || !hasPlainLinePrefix(h, "GVCFBlock"))
      throw InvalidArgument("Input file " + path + " is not a gvcf file");
    std::vector<int>& index = sampleIndexes_[i];
    if (!header.merge(h, index)) throw InvalidArgument("Incompatible input file " + path);
    if (index.empty()) continue;
    const int largest = *std::max_element(index.begin(), index.end());
    // Samples start as diploid and keep that if the file has no record or its first record has no
    // GT. This is a starting value: mergeGenotypes replaces it with the ploidy of the record at
    // hand.
    if (static_cast<int>(ploidy.size()) < largest + 1) ploidy.resize(static_cast<size_t>(largest) + 1, 2);
    if (first == nullptr) continue;
    for (size_t k = 0; k < index.size(); ++k) {
      if (index[k] < 0) continue;
      VCFFieldIterator it(first, static_cast<int>(k));
      for (; it.state >= 0; it.next()) {
        if (it.keyLength == 2 && memcmp(it.key, "GT", 2) == 0) {
          ploidy[static_cast<size_t>(index[k])] = ploidyOfGT(it.value, static_cast<size_t>(it.valueLength));
          break;
        }
      }
    }
  }
}

void GVCFtyper::mergeVCFHeaders() {
  checkDescriptorLimit();
  const size_t n = inputPaths_.size();
  sampleIndexes_.assign(n, {});
  readers_.assign(n, nullptr);
  thread_coop* pool = context_->pool;
  if (pool != nullptr && pool->threadCount() >= 2 && n >= 2) {
    // Chunks of inputs opened on the pool, each into a header of its own,
    // merged afterwards in input order.
    if (n > 100) fprintf(stderr, "Preparing input files\n");
    const size_t w = static_cast<size_t>(pool->threadCount());
    // Splits n inputs into w runs whose sizes differ by at most one. For n = 10 and w = 4, big is
    // 3 and bigChunks is 2, so the bounds are 0, 3, 6, 8, 10. With fewer inputs than threads the
    // last chunks are empty and are skipped below.
    const size_t big = (n + w - 1) / w;
    const size_t bigChunks = n - w * (big - 1);
    std::vector<size_t> bounds{0};
    for (size_t c = 0; c < w; ++c) bounds.push_back(bounds.back() + (c < bigChunks ? big : big - 1));
    std::vector<VCFHeader> headers(w, header_);
    std::vector<std::vector<int>> ploidy(w);
    std::vector<std::future<void>> futures;
    for (size_t c = 0; c < w; ++c)
      futures.push_back(pool->submit([this, &bounds, &headers, &ploidy, c] {
        prepareInputFiles(bounds[c], bounds[c + 1], headers[c], ploidy[c]);
      }));
    std::exception_ptr error;
    // Every future is waited for even after a failure, because the tasks hold references to
    // bounds, headers and ploidy on this stack frame. The first error in chunk order is rethrown
    // once all tasks have ended.
    for (auto& f : futures) {
      pool->runTasks(0);
      try {
        f.get();
      } catch (...) {
        if (!error) error = std::current_exception();
      }
    }
    if (error) std::rethrow_exception(error);
    if (n > 100) fprintf(stderr, "Merging input headers\n");
    for (size_t c = 0; c < w; ++c) {
      if (bounds[c] == bounds[c + 1]) continue;
      std::vector<int> mapping;
      if (!header_.merge(headers[c], mapping))
        throw InvalidArgument(name_ + ": Incompatible input file " + inputPaths_[bounds[c]]);
      // Sample indexes still count within the chunk's header; mapping turns them into cohort
      // indexes. Negative entries mark columns that are not used and stay as they are.
      for (size_t i = bounds[c]; i < bounds[c + 1]; ++i)
        for (int& s : sampleIndexes_[i])
          if (s >= 0) s = mapping[static_cast<size_t>(s)];
      if (mapping.empty()) continue;
      const int largest = *std::max_element(mapping.begin(), mapping.end());
      if (static_cast<int>(ploidies_.size()) < largest + 1) ploidies_.resize(static_cast<size_t>(largest) + 1, 2);
      for (size_t k = 0; k < mapping.size() && k < ploidy[c].size(); ++k)
        if (mapping[k] >= 0) ploidies_[static_cast<size_t>(mapping[k])] = ploidy[c][k];
    }
    if (n > 100) fprintf(stderr, "Input files ready\n");
  } else {
    prepareInputFiles(0, n, header_, ploidies_);
  }
  if (header_.samples.size() != ploidies_.size())
    throw RuntimeError(name_ + ": internal error: sample count differs from the ploidy table");

  std::map<std::string, int> names;
  for (const std::string& s : header_.samples) ++names[s];
  bool dup = false;
  for (const auto& [name, count] : names) dup |= count > 1;
  // Without uniquify_samples, each file that holds a repeated name is reported before the throw,
  // so one run shows all the clashes.
  if (dup) {
    if (!uniquifySamples_) {
      for (size_t i = 0; i < n; ++i)
        for (int s : sampleIndexes_[i]) {
          if (s < 0) continue;
          const std::string& name = header_.samples[static_cast<size_t>(s)];
          if (names[name] > 1)
            fprintf(stderr, "%s: sample name %s in %s is a duplicate\n", name_.c_str(), name.c_str(),
                    inputPaths_[i].c_str());
        }
      throw InvalidArgument(name_ + ": Duplicate sample names");
    }
    header_.uniquifySamples();
  }
  // From here the names live in sampleNames_ and the header's own list is empty. Sample indexes
  // keep their meaning because the order does not change.
  sampleNames_ = std::move(header_.samples);
  header_.samples.clear();
  sampleInputIndex_.assign(sampleNames_.size(), -1);
  sampleOutputIndex_.clear();
  for (size_t s = 0; s < sampleNames_.size(); ++s) sampleOutputIndex_.push_back(static_cast<int>(s));

  // The gVCF block lines and the definitions below are taken out before the annotation loops read
  // the header, so END is not enabled as an annotation of the joint output.
  auto& lines = header_.plainLines;
  lines.erase(std::remove_if(lines.begin(), lines.end(),
                             [](const std::string& l) { return l.compare(0, 9, "GVCFBlock") == 0; }),
              lines.end());
  header_.removeDefinition("ALT", "NON_REF");
  header_.removeDefinition("FILTER", "LowQual");
  header_.removeInfo("END");

  infoAnnotations_.clear();
  formatAnnotations_.clear();
  for (const char* id : {"AC", "AF", "AN"}) addInfoAnnotation(id);
  auto infoIt = header_.definitions.find("INFO");
  if (infoIt != header_.definitions.end())
    for (const VCFHeaderEntry& e : infoIt->second) (void)addInfoAnnotation(e.id);
  auto formatIt = header_.definitions.find("FORMAT");
  if (formatIt != header_.definitions.end())
    for (const VCFHeaderEntry& e : formatIt->second) (void)addFormatAnnotation(e.id);
  // Runs last so that the user's list acts on the set built from the headers, including exclusions
  // with '!'.
  if (!annotationArgs_.empty()) parseAnnotations(annotationArgs_);
}

void GVCFtyper::reportStats(StatsMap& stats) {
  for (const std::string& input : inputPaths_)
    stats["input file size"].push_back(std::to_string(getFileSize(input.c_str())));
  VariantCallAlgo::reportStats(stats);
}

// Engines on different threads call this for the same input, so the check and the mark sit under
// one lock. The table is sized on first use, when the input list is final.
void GVCFtyper::warnMissingBndhap(size_t input) {
  std::lock_guard<std::mutex> lock(warnMutex_);
  if (bndWarned_.size() < inputPaths_.size()) bndWarned_.resize(inputPaths_.size(), 0);
  if (bndWarned_[input]) return;
  bndWarned_[input] = 1;
  fprintf(stderr, "Warning: %s: breakend ALT without a BNDHAP value in %s is left out\n", name_.c_str(),
          inputPaths_[input].c_str());
}

Algo::Engine* GVCFtyper::createEngine(AlgoContext* context) { return new Engine(context, this); }

QV_REGISTER_ALGO("GVCFtyper", GVCFtyper)
