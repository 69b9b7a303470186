/*
 * Takes a variant caller from its options to a committed VCF output. Options and the model file
 * fill the settings first; init then completes header_, creates the annotators and opens writer_,
 * which writes the header. merge appends the temporary file of each shard result to that writer,
 * and finish closes it. In non-traversal mode init instead runs the job stored by setMergeJob,
 * which joins partial outputs through a writer of its own. header_ is shared by nearly every step,
 * so whatever belongs in the output header has to be added before it is written.
 */
#include "algo/vcalgo/variant_call_algo.h"

#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <algorithm>
#include <cassert>
#include <memory>

#include <nlohmann/json.hpp>

#include "algo/annotator/annotator.h"
#include "algo/command_line_record.h"
#include "algo/option_value.h"
#include "algo/vcalgo/model_file.h"
#include "base/coop/thread_coop.h"
#include "base/exception.h"
#include "base/log10_math.h"
#include "base/output_file.h"
#include "base/run_files.h"
#include "base/text_parse.h"
#include "readdata/fa_handle.h"
#include "readdata/iohandle/io_handle.h"
#include "readdata/read_cache.h"
#include "readdata/sam_header.h"
#include "readdata/vcf_part_checks.h"
#include "readdata/vcf_split_writer.h"

namespace {

// Expands to 1, 2, ... 59, then 60, 70, 80, 90, then 99; parseGQBands adds the closing INT32_MAX.
constexpr char kDefaultGQBands[] = "1-60,60-99/10,99";

// A true result also tells the caller that context->pool is not null.
bool poolIsParallel(const AlgoContext* context) {
  return context->pool != nullptr && context->pool->threadCount() >= 2;
}

}  // namespace

// parseCommonOption has a branch for each name here; a name added without one makes it return
// false. The all-null row ends the table.
const OptionSpec VariantCallAlgo::kCommonOptions[] = {
    {"annotation", 1, 0, "Annotations to include, or exclude using '!' prefix"},
    {"dbsnp", 1, 'd', "dbSNP file", kInputFile},
    {"call_conf", 1, 0, "Call confidence level (default: 30)"},
    {"emit_conf", 1, 0, "Emit confidence level (default: 30)"},
    {"emit_mode", 1, 0, "Emit mode: variant, confident, all or gvcf (default: variant)"},
    {"genotype_model", 1, 0, "Genotype model: coalescent or multinomial (default: coalescent)"},
    {"given", 1, 0, "Call only the variants given in a vcf file", kInputFile},
    {"gq_bands", 1, 0, "GQ band thresholds (default: 1-60,60-99/10,99)"},
    {"snp_heterozygosity", 1, 0, nullptr},
    {"indel_heterozygosity", 1, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

// Turns the text into ascending band ends, each the exclusive end of one band and the start of the
// next. Null text gives the single end INT32_MAX. On failure the cause goes to why, if given, and
// bands may hold part of the list, so callers must not use it.
bool parseGQBands(std::vector<int>& bands, const char* text, std::string* why) {
  // Each band is a header line of its own: a list this long is a typing slip.
  constexpr size_t kMaxBands = 10000;
  auto fail = [&](const std::string& cause) {
    if (why) *why = cause;
    return false;
  };
  bands.clear();
  if (text != nullptr) {
    long prev = 0;
    const std::string all(text);
    size_t from = 0;
    // Using <= lets a trailing comma yield one last empty item instead of being overlooked; after
    // the final item, from is size + 1 and the loop ends.
    while (from <= all.size()) {
      size_t comma = all.find(',', from);
      if (comma == std::string::npos) comma = all.size();
      const std::string item = all.substr(from, comma - from);
      from = comma + 1;
      // "lo", "lo-hi" or "lo-hi/step", each a whole number.
      const size_t dash = item.find('-', 1), slash = dash == std::string::npos ? dash : item.find('/', dash);
      int64_t lo = 0, hi = 0, step = 1;
      // The dash is searched from index 1, so a leading minus stays part of the number and is
      // refused by the range check below, not taken for a separator. Without a dash, substr takes
      // the whole item.
      bool ok = parseWholeInt64(item.substr(0, dash).c_str(), INT64_MIN, INT64_MAX, lo) == 0;
      if (ok && dash != std::string::npos)
        ok = parseWholeInt64(item.substr(dash + 1, slash - dash - 1).c_str(), INT64_MIN, INT64_MAX, hi) == 0;
      if (ok && slash != std::string::npos)
        ok = parseWholeInt64(item.substr(slash + 1).c_str(), INT64_MIN, INT64_MAX, step) == 0;
      if (!ok) return fail("\"" + item + "\" is not LO, LO-HI or LO-HI/STEP");
      // A lone number is a range of one value: 99 becomes 99-100.
      if (dash == std::string::npos) hi = lo + 1;
      // hi is exclusive, so it may be one more than INT32_MAX. As prev starts at 0, the first band
      // is at least 1.
      if (lo <= prev || hi <= lo || step < 1 || hi > INT32_MAX + int64_t{1})
        return fail("\"" + item + "\": bands ascend from 1 to at most 2147483647 with a step of at least 1");
      // Counted before anything is added, so a range such as 1-2000000000 fails without filling
      // memory. The division rounds up: 60-99/10 counts (39 + 9) / 10 = 4 values.
      if (bands.size() + static_cast<uint64_t>((hi - lo + step - 1) / step) > kMaxBands)
        return fail("more than " + std::to_string(kMaxBands) + " bands");
      for (int64_t v = lo; v < hi; v += step) bands.push_back(static_cast<int>(v));
      // The last value added, not hi, is what the next item must exceed: after 60-99/10 this is
      // 90, so 95 could follow.
      prev = bands.back();
    }
  }
  // The closing end leaves no GQ above the last band; it is not added twice when the list already
  // reaches it.
  if (bands.empty() || bands.back() != INT32_MAX) bands.push_back(INT32_MAX);
  return true;
}

// --- Construction and options -------------------------------------------------

VariantCallAlgo::VariantCallAlgo(AlgoContext* context, const char* name) : Algo(context, 0, nullptr) {
  name_ = name;
  // The result is ignored, so a default ID without a builder is left out quietly, whereas
  // parseAnnotations refuses an unknown ID from the user.
  for (const char* const* id = kDefaultInfoAnnotations; *id != nullptr; ++id) addInfoAnnotation(*id);
  if (context->reference != nullptr) {
    std::vector<Contig> contigs;
    std::map<std::string, uint32_t> positions;
    context->reference->getContigs(contigs, positions);
    header_.addContigDefinitions(contigs, guessAssembly(context->reference->path()));
    header_.addLine("reference", "file://" + context->reference->path());
  }
  // Until setSampleColumns says otherwise, output column i is input sample i, in both directions.
  if (context->readCache != nullptr && context->readCache->header() != nullptr) {
    for (const char* s : context->readCache->header()->samples) {
      sampleInputIndex_.push_back(static_cast<int>(sampleNames_.size()));
      sampleOutputIndex_.push_back(static_cast<int>(sampleNames_.size()));
      sampleNames_.push_back(s);
    }
  }
}

VariantCallAlgo::~VariantCallAlgo() {
  delete dbsnp_;
  delete given_;
  // A writer still open here means the run never reached finish: its output
  // is unfinished and must not stay behind looking complete.
  if (writer_ != nullptr) discardOutput(writer_);
  // Filled by initAnnotators and owned by this object.
  for (Annotator* a : annotators_) delete a;
}

// Sets output columns that differ from the input samples: inputIndex[c] is the input sample behind
// column c, and a value outside the inputs, such as -1, means none. The inverse map is rebuilt
// here.
void VariantCallAlgo::setSampleColumns(const std::vector<std::string>& names, const std::vector<int>& inputIndex) {
  sampleNames_ = names;
  sampleInputIndex_ = inputIndex;
  const size_t inputSamples =
      context_->readCache != nullptr && context_->readCache->header() != nullptr
          ? context_->readCache->header()->samples.size()
          : 0;
  // Input samples without a column keep -1. With three inputs and inputIndex {2, 0}, the result is
  // {1, -1, 0}.
  sampleOutputIndex_.assign(inputSamples, -1);
  for (size_t c = 0; c < sampleInputIndex_.size(); ++c)
    if (sampleInputIndex_[c] >= 0 && static_cast<size_t>(sampleInputIndex_[c]) < inputSamples)
      sampleOutputIndex_[static_cast<size_t>(sampleInputIndex_[c])] = static_cast<int>(c);
  header_.samples.clear();
  for (const std::string& s : sampleNames_) header_.addSample(s);
}

void VariantCallAlgo::discardOutput(VCFWriter* writer) {
  // Its files are still under their temporary names: they go, and an
  // earlier output stays as it was.
  writer->closeAfterFailure();
  delete writer;
}

// Searches the whole path, directories included, with case respected. The first match wins, so
// /hg19/b37.fa gives hg19, and GRCh38.fa gives hg38 through "h38".
const char* VariantCallAlgo::guessAssembly(const std::string& path) {
  auto has = [&](const char* s) { return path.find(s) != std::string::npos; };
  if (has("hg18")) return "hg18";
  if (has("hg19")) return "hg19";
  if (has("b36")) return "b36";
  if (has("b37") || has("v37")) return "b37";
  if (has("hg38") || has("h38")) return "hg38";
  return "unknown";
}

// Returns false only for a name it does not know, which leaves the caller free to try its own
// options; a bad value throws instead. arg must not be null.
bool VariantCallAlgo::parseCommonOption(const char* option, const char* arg, bool allowGvcf) {
  const std::string o = option;
  if (o == "annotation") {
    std::vector<std::string> items;
    std::string item;
    for (const char* p = arg;; ++p) {
      // The terminator ends an item just as a comma does, so the last item is stored before the
      // loop stops. Empty items are kept here and skipped by parseAnnotations.
      if (*p == ',' || *p == '\0') {
        items.push_back(item);
        item.clear();
        if (*p == '\0') break;
      } else {
        item += *p;
      }
    }
    parseAnnotations(items);
  } else if (o == "dbsnp") {
    // Only the path is kept: init opens the file, so help and merge runs never load it through
    // here.
    dbsnpPath_ = arg;
  } else if (o == "call_conf") {
    callConf_ = parseDoubleOption(name_, option, arg);
  } else if (o == "emit_conf") {
    emitConf_ = parseDoubleOption(name_, option, arg);
  } else if (o == "emit_mode") {
    if (!strcasecmp(arg, "variant"))
      emitMode_ = kEmitVariant;
    else if (!strcasecmp(arg, "confident"))
      emitMode_ = kEmitConfident;
    else if (!strcasecmp(arg, "all"))
      emitMode_ = kEmitAll;
    else if (allowGvcf && !strcasecmp(arg, "gvcf"))
      emitMode_ = kEmitGvcf;
    else
      throw InvalidArgument(name_ + ": unknown emit mode " + arg);
  } else if (o == "genotype_model") {
    if (!strcasecmp(arg, "coalescent"))
      genotypeModel_ = kModelCoalescent;
    else if (!strcasecmp(arg, "multinomial"))
      genotypeModel_ = kModelMultinomial;
    else
      throw InvalidArgument(name_ + ": unknown genotype model " + arg);
  } else if (o == "given") {
    delete given_;
    // Cleared before the new cache is built: if its constructor throws, the destructor would
    // otherwise delete the old pointer a second time.
    given_ = nullptr;
    given_ = new VCFCache(arg, GenomeIndex::Param());
  } else if (o == "gq_bands") {
    std::string why;
    if (!parseGQBands(gqBands_, arg, &why)) throw InvalidArgument(name_ + ": invalid GQ bands " + arg + ": " + why);
  } else if (o == "snp_heterozygosity") {
    prior_.snpHeterozygosity = parseDoubleOption(name_, option, arg, 0, 1);
  } else if (o == "indel_heterozygosity") {
    prior_.indelHeterozygosity = parseDoubleOption(name_, option, arg, 0, 1);
  } else {
    return false;
  }
  return true;
}

// --- Annotations ----------------------------------------------------------------

bool VariantCallAlgo::addInfoAnnotation(const std::string& id) {
  // Only IDs with a builder enter the set, which is what initAnnotators relies on when it asserts
  // success.
  if (!findAnnotatorBuilder(infoAnnotatorRegistry(), id, this)) return false;
  infoAnnotations_.insert(id);
  return true;
}

bool VariantCallAlgo::addFormatAnnotation(const std::string& id) {
  if (!findAnnotatorBuilder(formatAnnotatorRegistry(), id, this)) return false;
  formatAnnotations_.insert(id);
  return true;
}

bool VariantCallAlgo::removeInfoAnnotation(const std::string& id) {
  // Succeeds for a known ID even if it was not enabled, so excluding it twice is no error.
  if (!findAnnotatorBuilder(infoAnnotatorRegistry(), id, this)) return false;
  infoAnnotations_.erase(id);
  return true;
}

bool VariantCallAlgo::removeFormatAnnotation(const std::string& id) {
  if (!findAnnotatorBuilder(formatAnnotatorRegistry(), id, this)) return false;
  formatAnnotations_.erase(id);
  return true;
}

// Applies the items from left to right on top of the current sets: "none,X" leaves just X, while
// "X,none" leaves nothing. Every unknown ID is printed before the one exception at the end.
void VariantCallAlgo::parseAnnotations(const std::vector<std::string>& items) {
  int unknown = 0;
  for (const std::string& item : items) {
    if (item.empty()) continue;
    if (item == "none") {
      infoAnnotations_.clear();
      formatAnnotations_.clear();
      continue;
    }
    bool ok;
    std::string id = item;
    if (item[0] == '!') {
      id = item.substr(1);
      // The info registry is tried first; an ID known there never reaches the format set, for
      // adding as for removing.
      ok = removeInfoAnnotation(id) || removeFormatAnnotation(id);
    } else {
      ok = addInfoAnnotation(id) || addFormatAnnotation(id);
    }
    if (!ok) {
      fprintf(stderr, "%s: unknown annotation %s\n", name_.c_str(), id.c_str());
      ++unknown;
    }
  }
  if (unknown > 0) throw InvalidArgument(name_ + ": unknown annotations");
}

void VariantCallAlgo::initAnnotators() {
  std::string badId;
  const bool ok = createAnnotators(infoAnnotations_, formatAnnotations_, this, emitMode_ == kEmitGvcf ? 1 : 0,
                                   header_, annotators_, &badId);
  // Enabling already found a builder for every ID.
  assert(ok && "builder != nullptr");
  (void)ok;
}

// --- Header ---------------------------------------------------------------------

void VariantCallAlgo::addCommandLine(int argc, char** argv) {
  addCommandLineHeader("\"" + algoCommandLine(context_, argc, argv) + "\"");
}

void VariantCallAlgo::addCommandLineHeader(const std::string& commandLine) {
  addCommandLineDefinition(header_, name_, commandLine);
}

// --- Variant-model option -------------------------------------------------------

void VariantCallAlgo::loadModelOption(int& argc, char**& argv, const OptionTable* options) {
  // Replaces the model option in argc and argv with the words of the model's algo_param, at the
  // same place. With algo_param "--a=2", the arguments "--model m --b=1" become "--a=2 --b=1".
  // Without a model option nothing changes. It has to run before the options are parsed, as the
  // spliced words are parsed with the rest.
  int at = -1;
  std::string path;
  bool separate = false;
  for (int i = 0; i < argc && at < 0; ++i) {
    if (argv[i] == nullptr) continue;
    if (!strcmp(argv[i], "--model")) {
      if (i + 1 >= argc) throw InvalidArgument(name_ + ": Missing model file name");
      // Leaves argv as it was when a null entry stands where the file name would be.
      if (argv[i + 1] == nullptr) return;
      at = i;
      separate = true;
      path = argv[i + 1];
    } else if (!strncmp(argv[i], "--model=", 8)) {
      at = i;
      path = argv[i] + 8;
    }
  }
  if (at < 0) return;
  (void)separate;
  // Taken out of argv before the table sees it: noted here, so that no output replaces it.
  noteRunFile("model", path, kInputFile);
  std::string headerText, jsonText;
  if (!readModelFile(path, headerText, jsonText))
    throw InvalidArgument(name_ + ": Failed to load from model file " + path);
  nlohmann::json model;
  std::string id;
  std::vector<std::string> params;
  // The library's parse and type errors name no file.
  try {
    model = nlohmann::json::parse(jsonText);
    // A model without algo_name is accepted for any caller; only a differing name is refused.
    if (model.contains("algo_name") && model["algo_name"] != name_)
      throw InvalidArgument(name_ + ": Incompatible model file " + path + ": its algo_name is " +
                            model["algo_name"].dump() + ", not " + name_);
    // A packaged model may hold a numeric ID: its decimal text is the ID.
    if (model.contains("model_ID"))
      id = model["model_ID"].is_number() ? model["model_ID"].dump() : model["model_ID"].get<std::string>();
    // An algo_param that is not a string throws a type error here, which the handler below turns
    // into a message naming the file.
    if (model.contains("algo_param")) params = modelParamWords(model["algo_param"].get<std::string>());
  } catch (const nlohmann::json::exception& e) {
    throw InvalidArgument(name_ + ": Failed to load from model file " + path + ": " + e.what());
  }
  // A model file may set options only: never an output, another model or
  // the merge mode.
  const std::string problem = modelParamProblem(params, options);
  if (!problem.empty()) throw InvalidArgument(name_ + ": model file " + path + " " + problem);

  // Members, header and argv change only from here on, after every check has passed.
  modelPath_ = path;
  modelId_ = id;
  if (!modelId_.empty()) header_.addLine("QuorvaleModelID", modelId_);
  modelParams_ = std::move(params);
  // modelArgv_ points into the strings of modelParams_, so that vector must stay untouched for as
  // long as argv is in use.
  modelArgv_.clear();
  modelArgv_.reserve(argc + modelParams_.size() + 1);
  for (int i = 0; i < argc; ++i) {
    if (argv[i] != nullptr && !strcmp(argv[i], "--model") && i + 1 < argc) {
      for (std::string& p : modelParams_) modelArgv_.push_back(p.data());
      // Steps over the file name, which is a separate argument in this form.
      ++i;
    } else if (argv[i] != nullptr && !strncmp(argv[i], "--model=", 8)) {
      for (std::string& p : modelParams_) modelArgv_.push_back(p.data());
    } else {
      modelArgv_.push_back(argv[i]);
    }
  }
  // Taken before the null is added, so argc counts the arguments alone and argv[argc] is null, as
  // for main.
  argc = static_cast<int>(modelArgv_.size());
  modelArgv_.push_back(nullptr);
  // The caller's argv now points into this object and is valid only while the object lives and
  // loadModelOption is not run again.
  argv = modelArgv_.data();
}

// --- Run ------------------------------------------------------------------------

void VariantCallAlgo::init() {
  // Help mode stops after the base init, and non-traversal mode runs its whole job here; only the
  // sharded path goes on to build the header and open writer_.
  supportedModes_ |= 1u << kModeShardedTraversal | 1u << kModeNonTraversal;
  Algo::init();
  if (context_->mode == kModeHelp) return;
  if (context_->mode == kModeNonTraversal) {
    nonTraversalJob_();  // an empty job throws std::bad_function_call
    return;
  }
  for (const std::string& s : sampleNames_) header_.addSample(s);
  // Needs the final sample list: three samples ask for 7.
  ensureLog10Tables(2 * static_cast<int>(sampleNames_.size()) + 1);
  if (genotypeModel_ == kModelMultinomial) prior_.setPseudoCounts();
  // With call_conf 30 and emit_conf 10 the filter is declared; with both at 30 it is not, unless
  // the mode is all or given variants were loaded.
  if (callConf_ > emitConf_ || emitMode_ == kEmitAll || given_ != nullptr)
    header_.addDefinition("FILTER", "LowQual", "Description", "\"Low quality\"", nullptr);
  if (variantTypes_ & 8) {
    header_.addInfo("SVTYPE", "1", "String", "\"Type of structural variant\"");
    header_.addInfo("BNDHAP", "A", "String", "\"Aligned part of the breakend haplotype\"");
  }
  if (!dbsnpPath_.empty()) {
    dbsnp_ = new VCFCache(dbsnpPath_, GenomeIndex::Param());
    // Contigs can be compared only when there is a reference; without one the file is used
    // unchecked. If this throws, the destructor still deletes dbsnp_.
    if (context_->reference != nullptr) {
      std::vector<Contig> contigs;
      std::map<std::string, uint32_t> positions;
      context_->reference->getContigs(contigs, positions);
      if (!dbsnp_->checkContigs(contigs, positions, false))
        throw InvalidArgument(name_ + ": contigs in vcf " + dbsnpPath_ + " are not compatible with the reference");
    }
    header_.addInfo("DB", "0", "Flag", "\"dbSNP membership\"");
  }
  for (const char* id : {"GT", "AD", "DP", "GQ", "PL"}) header_.addStandardFormat(id);
  if (emitMode_ == kEmitGvcf) {
    if (sampleNames_.size() > 1)
      throw InvalidArgument(name_ + ": Only a single sample is allowed in GVCF emit mode");
    header_.addDefinition("ALT", "NON_REF", "Description",
                          "\"Represents any possible alternative allele at this location\"", nullptr);
    header_.addInfo("END", "1", "Integer", "\"Stop position of the interval\"");
    // A successful parse leaves at least one band, so an empty list means that gq_bands was not
    // given.
    if (gqBands_.empty()) parseGQBands(gqBands_, kDefaultGQBands);
    int lo = 0;
    // Each end closes one band and opens the next, starting from 0. The defaults give
    // GVCFBlock0-1, GVCFBlock1-2 and so on, up to GVCFBlock99-2147483647.
    for (int hi : gqBands_) {
      char key[64], value[96];
      snprintf(key, sizeof(key), "GVCFBlock%d-%d", lo, hi);
      snprintf(value, sizeof(value), "minGQ=%d(inclusive),maxGQ=%d(exclusive)", lo, hi);
      header_.addLine(key, value);
      lo = hi;
    }
  }
  // createAnnotators receives header_, so it has to run before openWriter writes that header out.
  initAnnotators();
  openWriter(emitMode_ == kEmitGvcf, true);
}

void VariantCallAlgo::openWriter(bool gvcf, bool async) {
  GenomeIndex::Param options;
  options.format = "vcf";
  // In a sharded run the output is one part of the job, which also makes createWriter ignore the
  // split groups.
  options.partial = context_->mode == kModeShardedTraversal;
  options.gvcf = gvcf;
  // If createWriter throws, writer_ stays null and the destructor has nothing to discard.
  writer_ = createWriter(options);
  const auto contigs = header_.getContigs();
  if (!contigs.empty() && writer_->index() != nullptr) writer_->index()->setContigs(contigs.begin()->second);
  if (async && poolIsParallel(context_)) writer_->setAsync(context_->pool);
  writer_->writeHeader(header_);
}

// Takes ownership of result, which is freed on every path, including when it is of another type
// and is ignored.
void VariantCallAlgo::merge(const Shard&, Algo::Result* result) {
  if (result == nullptr) return;
  std::unique_ptr<Algo::Result> owned(result);
  auto* r = dynamic_cast<VariantCallAlgo::Result*>(result);
  if (r == nullptr) return;
  writer_->appendTempFile(r, r->tempPath.c_str());
  // The temporary file is removed only once its content has been appended.
  unlink(r->tempPath.c_str());
}

void VariantCallAlgo::finish() { finishWith({}); }

// Without companions, close does everything. With them, the writer's file is finished first and
// then committed together with the companions, so an error while finishing it comes before any
// companion is committed.
void VariantCallAlgo::closeWith(VCFWriter* w, const std::vector<PendingOutput*>& companions) {
  if (companions.empty()) {
    w->close();
    return;
  }
  w->closeFile();
  w->commit(companions);
}

void VariantCallAlgo::finishWith(const std::vector<PendingOutput*>& companions) {
  // With no writer, as after a merge job, the companions still have to be committed.
  if (writer_ == nullptr) {
    commitInOrder(companions);
    return;
  }
  VCFWriter* w = writer_;
  // Ownership moves to the local pointer before closing; otherwise a failed close would leave the
  // destructor a writer that is already deleted.
  writer_ = nullptr;
  std::unique_ptr<VCFWriter> owned(w);
  try {
    closeWith(w, companions);
  } catch (...) {
    w->closeAfterFailure();
    throw;
  }
}

void VariantCallAlgo::reportStats(StatsMap& stats) {
  // mergePartialOutputs records these paths once its merge has worked.
  for (const std::string& input : mergedInputs_)
    stats["input file size"].push_back(std::to_string(getFileSize(input.c_str())));
  if (!outputPath_.empty()) stats["output file size"].push_back(std::to_string(getFileSize(outputPath_.c_str())));
}

// --- Writer, split groups and merge mode ----------------------------------------

void VariantCallAlgo::loadSplitConfig(const std::string& path) {
  // Each line holds tab-separated fields: a group name, then its samples. An empty first field
  // continues the group above, so "a.vcf", tab, "S1" followed by a line of tab, "S2" puts both
  // samples in a.vcf. Lines starting with '#' and blank lines are skipped.
  std::ifstream in(path);
  if (!in) throw InvalidArgument(name_ + ": failed to open split config file " + path + ", " + strerror(errno));
  std::string group;
  bool haveGroup = false;
  size_t lineNo = 0;
  for (std::string text; std::getline(in, text);) {
    ++lineNo;
    if (!text.empty() && text[0] == '#') continue;
    // A CRLF line end is a line end: its CR would end the last sample's name.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '\t')) text.pop_back();
    if (text.empty()) continue;
    std::vector<std::string> fields;
    size_t from = 0;
    for (;;) {
      const size_t tab = text.find('\t', from);
      fields.push_back(text.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
      if (tab == std::string::npos) break;
      from = tab + 1;
    }
    if (!fields[0].empty()) {
      group = fields[0];
      haveGroup = true;
      // Creates the group even when no sample follows, so that createWriter can report it as
      // empty. A name seen before simply gains more samples.
      splitGroups_[group];
    }
    for (size_t i = 1; i < fields.size(); ++i) {
      if (fields[i].empty()) continue;
      if (!haveGroup) {
        fprintf(stderr, "%s: Missing split group name at line %zu in file %s\n", name_.c_str(), lineNo,
                path.c_str());
        throw InvalidArgument(name_ + ": failed to load split config file " + path);
      }
      splitGroups_[group].push_back(fields[i]);
    }
  }
  // Each group's name is the path of its output.
  for (const auto& [group, samples] : splitGroups_) noteRunFile("split_by_sample", group, kOutputFile);
}

GVCFWriter* VariantCallAlgo::createWriter(const GenomeIndex::Param& options) {
  // A shard's part keeps all samples in one file even when groups are set; the split is made when
  // mergePartialOutputs joins the parts.
  if (splitGroups_.empty() || options.partial) {
    auto* w = new GVCFWriter(name_, options);
    try {
      w->openOutput(outputPath_);
    } catch (...) {
      // The caller has no pointer yet, so the writer must be freed here.
      delete w;
      throw;
    }
    if (options.partial) w->markJobPart(runShardRanges(context_));
    return w;
  }
  // Added before the caller writes header_, so the split outputs declare it.
  header_.addInfo("RECID", "1", "Integer", "\"ID to link records split by sample\"");
  std::map<std::string, int> column;
  for (size_t i = 0; i < header_.samples.size(); ++i) column.emplace(header_.samples[i], static_cast<int>(i));
  std::map<std::string, std::string> placed;  // sample -> group
  std::map<std::string, std::vector<int32_t>> groups;
  // Problems are collected, so that one run prints them all before the exception.
  bool bad = false;
  for (const auto& [group, samples] : splitGroups_) {
    if (samples.empty()) {
      fprintf(stderr, "%s: empty split group '%s'\n", name_.c_str(), group.c_str());
      bad = true;
    }
    for (const std::string& s : samples) {
      auto c = column.find(s);
      if (c == column.end()) {
        fprintf(stderr, "%s: unknown sample name '%s' in split group '%s'\n", name_.c_str(), s.c_str(), group.c_str());
        bad = true;
        continue;
      }
      // Also catches a sample listed twice in the same group; the message then names that group
      // twice.
      auto p = placed.find(s);
      if (p != placed.end()) {
        fprintf(stderr, "%s: sample name '%s' in both split group '%s' and '%s'\n", name_.c_str(), s.c_str(),
                p->second.c_str(), group.c_str());
        bad = true;
        continue;
      }
      placed.emplace(s, group);
      // Columns follow the order of the split config, not of the header: for header samples S1,
      // S2, S3, a group listing S3 then S1 gets {2, 0}.
      groups[group].push_back(c->second);
    }
  }
  // Together with the check for repeats, this makes every header sample belong to exactly one
  // group.
  for (const std::string& s : header_.samples) {
    if (placed.count(s) == 0) {
      fprintf(stderr, "%s: sample name '%s' not in any split group\n", name_.c_str(), s.c_str());
      bad = true;
    }
  }
  if (bad) throw InvalidArgument(name_ + ": split group configuration error");
  auto* w = new VCFSplitWriter(name_, options);
  try {
    w->open(outputPath_.c_str(), groups);
  } catch (...) {
    delete w;
    throw;
  }
  return w;
}

// Copies the paths from argv[first] on and stores the merge for init to run in non-traversal mode.
// The job captures this, so it must not outlive the object.
void VariantCallAlgo::setMergeJob(int argc, char** argv, int first) {
  for (int i = first; i < argc; ++i) mergePartials_.push_back(argv[i]);
  if (mergePartials_.empty()) throw InvalidArgument(name_ + ": no partial files for merge");
  nonTraversalJob_ = [this] {
    std::vector<char*> paths;
    for (std::string& p : mergePartials_) paths.push_back(p.data());
    mergePartialOutputs(static_cast<int>(paths.size()), paths.data());
  };
}

void VariantCallAlgo::mergePartialOutputs(int count, char** paths, const std::vector<PendingOutput*>& companions) {
  // A part without records given twice passes the overlap check.
  refuseRepeatedParts(name_, std::vector<std::string>(paths, paths + count));
  GenomeIndex::Param options;
  options.format = "vcf";
  options.partial = false;
  options.gvcf = true;
  // In merge mode init returns before adding any samples, yet createWriter matches the groups
  // against header_.samples. The first part's header therefore replaces header_.
  if (count >= 1 && !splitGroups_.empty()) {
    // The split needs the samples of the partial outputs.
    std::unique_ptr<IOHandle> in(openIOHandleByName(paths[0], "r"));
    VCFHeader partial;
    const bool ok = in != nullptr && partial.read(in.get());
    if (in != nullptr) (void)in->close();
    if (!ok) throw RuntimeError(formatErrorMessage("%s: Failed to read vcf header from file %s\n", name_.c_str(), paths[0]));
    header_ = partial;
  }
  const std::vector<std::string> parts(paths, paths + count);
  // Runs before createWriter, so parts that fail the check never cause an output to be opened.
  checkVcfMergeParts(name_, outputPath_, parts, VcfPartReading::kIndexedAsOutput);
  // Kept out of writer_: this method closes and deletes it itself, and a later finish finds no
  // writer to close.
  GVCFWriter* w = createWriter(options);
  try {
    if (poolIsParallel(context_)) w->setAsync(context_->pool);
    // Must follow createWriter, which adds RECID to header_ when splitting.
    if (!splitGroups_.empty()) w->writeHeader(header_);
    w->mergeParts(parts);
    mergedInputs_.insert(mergedInputs_.end(), parts.begin(), parts.end());
    closeWith(w, companions);
  } catch (...) {
    discardOutput(w);
    throw;
  }
  delete w;
}

// --- Result ---------------------------------------------------------------------

VariantCallAlgo::Result::~Result() = default;

// A fixed 1024 bytes plus 16 for each position in the two end blocks: a head of 100 to 150 and an
// empty tail give 1824. The start < end test keeps a reversed block from turning into a huge
// unsigned number.
uint64_t VariantCallAlgo::Result::memorySize() const {
  auto span = [](const GQBlock& b) -> uint64_t { return b.start < b.end ? b.end - b.start : 0; };
  return 1024 + 16 * (span(head) + span(tail));
}
