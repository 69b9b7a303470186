#include "algo/vmodel/dna_model_train.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <unordered_set>

#include "algo/algo_builder.h"
#include "algo/vmodel/booster_trainer.h"
#include "base/coop/thread_coop.h"
#include "base/exception.h"
#include "base/failure_cleanup.h"
#include "base/option_table.h"
#include "base/run_files.h"
#include "base/tempfile.h"
#include "base/text_parse.h"
#include "readdata/fa_handle.h"
#include "readdata/vcf_cache.h"

namespace DNAModelTraining {

std::string matrixSuffix(int k) {
  static const char* const kGroups[] = {".SNP", ".INDEL"};
  static const char* const kSets[] = {".train", ".valid", ".test"};
  std::string suffix = std::string(kGroups[k / 6]) + kSets[(k % 6) / 2];
  if (k % 2) suffix += ".weight";
  return suffix;
}

int rowSet(const std::string& chrom, int32_t pos, const std::string& holdout) {
  if (!holdout.empty() && chrom == holdout) return 2;
  return pos % 100 >= 80 ? 1 : 0;
}

int parseOutMat(const char* text) {
  if (strcasecmp(text, "true") == 0) return 1;
  if (strcasecmp(text, "false") == 0) return 0;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (*end != '\0' || errno == ERANGE || v < INT_MIN || v > INT_MAX) return -1;
  return static_cast<int>(v);
}

void splitHyperParams(const nlohmann::json& json, HyperParams& snp, HyperParams& indel) {
  // The key of an element of an array or of a plain value is the library's
  // error, as the format wants.
  for (auto it = json.begin(); it != json.end(); ++it) {
    const std::string& name = it.key();
    if (name == "SNP" || name == "INDEL") continue;
    snp[name] = indel[name] = it.value().dump();
  }
  const auto section = [&json](const char* key, HyperParams& params) {
    if (!DNAModelData::jsonHasKey(key, json)) return;
    const nlohmann::json& members = json.at(key);
    for (auto it = members.begin(); it != members.end(); ++it) params[it.key()] = it.value().dump();
  };
  section("SNP", snp);
  section("INDEL", indel);
}

int countBadHyperParams(const std::string& algo, const HyperParams& params) {
  std::vector<std::string> names;
  for (const auto& entry : params) names.push_back(entry.first);
  std::sort(names.begin(), names.end());
  int bad = 0;
  for (const std::string& name : names) {
    const std::string& text = params.at(name);
    bool ok = true;
    int i = 0;
    double d = 0;
    if (name == "num_trees" || name == "num_leaves" || name == "early_stopping_round")
      ok = parseIntInRange(text.c_str(), 1, INT_MAX, i) == 0;
    else if (name == "bagging_freq")
      ok = parseIntInRange(text.c_str(), 0, INT_MAX, i) == 0;
    else if (name == "learning_rate" || name == "feature_fraction" || name == "bagging_fraction")
      ok = parseDoubleInRange(text.c_str(), 0.0, 1.0, d) == 0 && d != 0;
    if (!ok) {
      fprintf(stderr, "%s: Invalid %s value %s\n", algo.c_str(), name.c_str(), text.c_str());
      ++bad;
    }
  }
  return bad;
}

char* formatValue(char* out, double value) {
  // Half the values of a row are whole numbers.
  if (value > -1e6 && value < 1e6) {
    const int64_t whole = static_cast<int64_t>(value);
    if (static_cast<double>(whole) == value && !(whole == 0 && std::signbit(value)))
      return std::to_chars(out, out + 32, whole).ptr;
  }
  if (std::isnormal(value)) {
    // The shortest digits that read back as a normal value lie far closer to
    // it than half a unit of the sixth digit: when there are six or fewer,
    // they are the digits "%.6g" rounds to.
    char buffer[32];
    const char* text = buffer;
    const char* end = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::scientific).ptr;
    const char* e = std::find(text, end, 'e');
    const char* digits = text + (text[0] == '-');
    const long count = (e - digits) - (e - digits > 1 ? 1 : 0);  // without the point
    if (count <= 6) {
      int exponent = 0;
      std::from_chars(e + 1 + (e[1] == '+'), end, exponent);
      if (exponent < -4 || exponent >= 6) return std::copy(text, end, out);
      // Fixed notation of the same digits.
      char* o = out;
      if (digits != text) *o++ = '-';
      char d[8];
      int n = 0;
      for (const char* c = digits; c < e; ++c)
        if (*c != '.') d[n++] = *c;
      if (exponent < 0) {
        *o++ = '0';
        *o++ = '.';
        for (int z = -1; z > exponent; --z) *o++ = '0';
        return std::copy(d, d + n, o);
      }
      for (int i = 0; i <= exponent; ++i) *o++ = i < n ? d[i] : '0';
      if (n > exponent + 1) {
        *o++ = '.';
        o = std::copy(d + exponent + 1, d + n, o);
      }
      return o;
    }
  }
  // Otherwise printf's "%.6g" itself, as to_chars with a precision writes it.
  return std::to_chars(out, out + 32, value, std::chars_format::general, 6).ptr;
}

}  // namespace DNAModelTraining

using namespace DNAModelTraining;

namespace {

const OptionSpec kTrainOptions[] = {
    {"truth", 1, 't', "Truth File", kInputFile},
    {"vcf", 1, 'v', "Input VCF file for model prediction", kInputFile},
    {"param", 1, 'p',
     "Parameter file (JSON): SNP_features and INDEL_features lists; without -r, the\n"
     "stencil's model_ID, algo_name (the caller that uses the model, e.g. Germlane)\n"
     "and algo_param, packaged into the output model",
     kInputFile},
    {"model", 1, 'm', "Model Stencil\n(required for training) the packaged stencil that the calls' caller ran with",
     kInputFile},
    {"weight", 1, 'w', "Sample weights\none per --vcf, in order (default: 1 each)"},
    {"hyper_param", 1, 'h',
     "Model hyperparameters\n(required for training) JSON file; {} keeps the defaults; keys num_trees,\n"
     "early_stopping_round, learning_rate, num_leaves, feature_fraction, bagging_freq,\n"
     "bagging_fraction, seed, for both models or under \"SNP\" and \"INDEL\"",
     kInputFile},
    {"out_mat", 1, 0,
     "Feature matrix files beside the output: 0 none (default), 1 write them and\n"
     "train nothing, 2 write them and train"},
    {"holdout", 1, 0, "The holdout chromosome for testing\nits calls become the test rows"},
    {nullptr, 0, 0, nullptr},
};

}  // namespace

DNAModelTrain::DNAModelTrain(AlgoContext* context, int argc, char** argv) : Algo(context, argc, argv) {
  supportedModes_ |= 1u << kModeNonTraversal;
  if (context->mode == kModeHelp) {
    OptionTable table;
    table.add(kTrainOptions);
    fprintf(stderr,
            "Usage for %s:\n  driver -r reference.fasta [driver_options] \\\n         --algo %s [algo_options] "
            "output_model\n\n",
            name_.c_str(), name_.c_str());
    table.printUsage(stderr, "Options for %s:\n", name_.c_str());
    markHelpOnly();
    return;
  }
  parseOptions(argc, argv);
  // The feature matrices kept beside the output.
  if (outMat_ != 0 && context->mode == kModeTraversal)
    for (int k = 0; k < kMatrixFiles; ++k) noteRunFile(nullptr, output_ + matrixSuffix(k), kOutputFile);
  if (context->mode == kModeNonTraversal) {
    nlohmann::json param;
    if (!readParamFile(param)) throw RuntimeError(name_ + ": Missing parameter file " + paramPath_);
    packageModel(param);
    return;
  }
  if (!context->reference) throw InvalidArgument(formatErrorMessage("%s: Missing reference", name_.c_str()));

  nlohmann::json param;
  if (readParamFile(param)) {
    if (!DNAModelData::jsonHasKey("SNP_features", param) || !DNAModelData::jsonHasKey("INDEL_features", param))
      throw RuntimeError(name_ + ": The parameter file does not contain features information.");
    try {
      snpFeatures_ = param["SNP_features"].get<std::vector<std::string>>();
      indelFeatures_ = param["INDEL_features"].get<std::vector<std::string>>();
    } catch (const nlohmann::json::exception& e) {
      throw RuntimeError(name_ + ": The parameter file " + paramPath_ + " is invalid: " + e.what());
    }
  } else {
    const auto list = [](const std::vector<std::string>& extra) {
      std::vector<std::string> names = DNAModelData::commonFeatureNames;
      names.insert(names.end(), extra.begin(), extra.end());
      return names;
    };
    snpFeatures_ = list(DNAModelData::snpFeatureNames);
    indelFeatures_ = list(DNAModelData::indelFeatureNames);
  }
  readHyperParams();
  const std::string modelId = loadModelStencil(modelPath_);
  rpa_ = std::find(indelFeatures_.begin(), indelFeatures_.end(), "RPA_0") != indelFeatures_.end();
  if (weights_.empty()) weights_.assign(vcfPaths_.size(), 1.0f);
  if (weights_.size() != vcfPaths_.size())
    throw InvalidArgument(name_ + ": Number of weights does not match number of training VCF files.");
  if (!truthPaths_.empty() && truthPaths_.size() != vcfPaths_.size())
    throw InvalidArgument(name_ + ": Number of truth VCF files does not match number of training VCF files.");
  openInputs(modelId);

  for (const VCFHeader& header : vcfHeaders_) {
    const char *number = nullptr, *type = nullptr, *description = nullptr;
    dbFlags_.push_back(header.getInfo("DB", &number, &type, &description) ? 1 : 0);
  }
  const std::unordered_set<std::string> categorical(DNAModelData::categoricalFeatureNames.begin(),
                                                    DNAModelData::categoricalFeatureNames.end());
  for (const std::string& name : snpFeatures_) snpKinds_.push_back(categorical.count(name) ? 1 : 0);
  for (const std::string& name : indelFeatures_) indelKinds_.push_back(categorical.count(name) ? 1 : 0);
}

DNAModelTrain::~DNAModelTrain() {
  for (FILE* f : matrixFiles_)
    if (f) fclose(f);
}

void DNAModelTrain::parseOptions(int argc, char** argv) {
  OptionTable table;
  table.add(kTrainOptions);
  const std::vector<OptionSpec>& rows = table.rows();
  int index = 0;
  for (int c; (c = table.parse(argc, argv, &index)) != -1;) {
    const std::string value = c == '?' ? std::string() : optarg;
    if (c == 't') {
      truthPaths_.push_back(value);
    } else if (c == 'v') {
      vcfPaths_.push_back(value);
    } else if (c == 'p') {
      paramPath_ = value;
    } else if (c == 'm') {
      modelPath_ = value;
    } else if (c == 'h') {
      hyperPath_ = value;
    } else if (c == 'w') {
      // A float: whole, finite and within its range.
      double w = 0;
      const int rc = parseWholeDouble(optarg, -DBL_MAX, FLT_MAX, w);
      if (rc == EINVAL) throw InvalidArgument(name_ + ": Invalid weights input, only numbers are allowed");
      if (rc != 0) throw InvalidArgument(name_ + ": Invalid weights input, " + optarg + " is out of range");
      if (!(w > 0)) throw InvalidArgument(name_ + ": Invalid weights input, weight must be positive");
      weights_.push_back(static_cast<float>(w));
    } else if (c == 0 && !strcmp(rows[static_cast<size_t>(index)].name, "out_mat")) {
      const int v = parseOutMat(optarg);
      if (static_cast<unsigned>(v) > 2) throw InvalidArgument(name_ + ": Invalid out_mat value");
      outMat_ = v;
    } else if (c == 0 && !strcmp(rows[static_cast<size_t>(index)].name, "holdout")) {
      holdout_ = value;
    } else {
      throw InvalidArgument(name_ + ": Unkown option");
    }
  }
  if (optind >= argc) throw InvalidArgument(name_ + ": Missing output file");
  if (optind + 1 < argc) throw InvalidArgument(name_ + ": Extra argument after output");
  output_ = argv[optind];
}

bool DNAModelTrain::readParamFile(nlohmann::json& out) const {
  if (paramPath_.empty()) return false;
  std::ifstream in(paramPath_);
  // A file named but not read would leave the built-in lists in its place.
  if (!in)
    throw RuntimeError(name_ + ": Missing parameter file " + paramPath_ + ": " + strerror(errno ? errno : ENOENT));
  try {
    out = nlohmann::json::parse(in);
  } catch (const nlohmann::json::parse_error& e) {
    throw RuntimeError(name_ + ": The parameter file " + paramPath_ + " is corrupted: " + e.what());
  }
  return true;
}

void DNAModelTrain::readHyperParams() {
  // Without the option the file's name would be empty in the message.
  if (hyperPath_.empty())
    throw InvalidArgument(name_ + ": --hyper_param is required: a JSON file of hyper parameters ({} keeps the "
                                  "defaults)");
  std::ifstream in(hyperPath_);
  if (!in) throw RuntimeError(name_ + ": Hyper parameter file " + hyperPath_ + " is not readable");
  nlohmann::json json;
  try {
    json = nlohmann::json::parse(in);
  } catch (const nlohmann::json::parse_error& e) {
    throw RuntimeError(name_ + ": Failed to parse hyper parameter file " + hyperPath_ + ": " + e.what());
  }
  try {
    splitHyperParams(json, snpParams_, indelParams_);
  } catch (const nlohmann::json::exception& e) {
    throw RuntimeError(name_ + ": Failed to parse hyper parameter file " + hyperPath_ + ": " + e.what());
  }
  // The SNP map first: a bad one stops the run before the INDEL map is read.
  for (const HyperParams* params : {&snpParams_, &indelParams_})
    if (countBadHyperParams(name_, *params) > 0)
      throw InvalidArgument(name_ + ": Please double check the hyperparameters defined in json file");
}

void DNAModelTrain::openInputs(const std::string& modelId) {
  std::vector<Contig> contigs;
  std::map<std::string, uint32_t> contigIndex;
  context_->reference->getContigs(contigs, contigIndex);
  bool invalid = false;
  // Every problem is printed before the one failure.
  const auto open = [&](const std::string& path, std::unique_ptr<VCFCache>& reader, VCFHeader& header) {
    auto cache = std::make_unique<VCFCache>(path, GenomeIndex::Param{});
    if (!cache->checkContigs(contigs, contigIndex, true)) {
      fprintf(stderr, "%s: Contigs in vcf %s are not compatible with reference\n", name_.c_str(), path.c_str());
      invalid = true;
      return false;
    }
    cache->readHeader(header);
    reader = std::move(cache);
    return true;
  };
  truthReaders_.resize(truthPaths_.size());
  truthHeaders_.resize(truthPaths_.size());
  for (size_t i = 0; i < truthPaths_.size(); ++i) {
    if (open(truthPaths_[i], truthReaders_[i], truthHeaders_[i]) && truthHeaders_[i].samples.size() != 2) {
      fprintf(stderr, "%s: Truth vcf %s has other than 2 samples\n", name_.c_str(), truthPaths_[i].c_str());
      invalid = true;
    }
  }
  vcfReaders_.resize(vcfPaths_.size());
  vcfHeaders_.resize(vcfPaths_.size());
  for (size_t i = 0; i < vcfPaths_.size(); ++i) open(vcfPaths_[i], vcfReaders_[i], vcfHeaders_[i]);
  if (!modelId.empty()) {
    for (size_t i = 0; i < vcfPaths_.size(); ++i) {
      if (!vcfReaders_[i]) continue;
      size_t at = 0;
      const char* id = vcfHeaders_[i].findLine("QuorvaleModelID", at);
      if (!id) {
        fprintf(stderr,
                "%s: The Germlane output VCF %s does not contain a model ID. Please include the model file when "
                "running Germlane.\n",
                name_.c_str(), vcfPaths_[i].c_str());
        invalid = true;
      } else if (modelId != id) {
        fprintf(stderr, "%s: The Model ID does not match. Please check your VCF input. %s\n", name_.c_str(),
                vcfPaths_[i].c_str());
        invalid = true;
      }
    }
  }
  if (invalid) throw InvalidArgument(name_ + ": Invalid input files");
}

void DNAModelTrain::init() {
  Algo::init();
  if (context_->mode != kModeTraversal) return;
  // Matrices the user keeps lie beside the output; else they are the job's.
  matrixBase_ = outMat_ != 0 ? output_ : ::tempfile(partFolder(context_->tempDir, output_), output_, 0);
  for (int k = 0; k < kMatrixFiles; ++k) {
    const std::string path = matrixBase_ + matrixSuffix(k);
    matrixPaths_.push_back(path);
    FILE* f = nullptr;
    if (outMat_ != 0) {
      try {
        pendingMatrices_.push_back(std::make_unique<PendingOutput>(path));
        f = fopen(pendingMatrices_.back()->path().c_str(), "w");
      } catch (const RuntimeError&) {
      }
    } else {
      createRemovedOnFailure([&] {
        f = fopen(path.c_str(), "w");
        return f ? path : std::string();
      });
    }
    if (!f)
      throw InvalidArgument(name_ + ": failed to create output file " + path + ": " + strerror(errno ? errno : EIO));
    matrixFiles_.push_back(f);
  }
}

void DNAModelTrain::merge(const Shard&, Algo::Result* result) {
  std::unique_ptr<Algo::Result> owned(result);
  auto* r = dynamic_cast<Result*>(result);
  if (!r) return;
  outsideModel_ += r->outsideModel;
  for (size_t g = 0; g < 2; ++g)
    for (size_t label = 0; label < 4; ++label) trainLabels_[g][label] += r->trainLabels[g][label];
  char block[4096];
  for (int k = 0; k < kMatrixFiles; ++k) {
    const std::string& path = r->paths[static_cast<size_t>(k)];
    FILE* in = fopen(path.c_str(), "r");
    if (!in) throw RuntimeError(name_ + ": Failed to open tmp file " + path + ": " + strerror(errno));
    size_t n;
    while ((n = fread(block, 1, sizeof(block), in)) > 0) {
      if (fwrite(block, 1, n, matrixFiles_[static_cast<size_t>(k)]) != n) {
        const int err = errno;
        fclose(in);
        // The matrix that could not grow, not the part it was copied from.
        throw RuntimeError(name_ + ": Failed to write to file " + matrixPaths_[static_cast<size_t>(k)] + ": " +
                           strerror(err));
      }
    }
    const bool readError = ferror(in) != 0;
    if (fclose(in) != 0 || readError)
      throw RuntimeError(name_ + ": Failed to close file " + path + ": " + strerror(errno ? errno : EIO));
    std::remove(path.c_str());
    keepOnFailure(path);
  }
  std::remove(r->base.c_str());
  keepOnFailure(r->base);
}

void DNAModelTrain::finish() {
  if (context_->mode != kModeTraversal) return;
  for (size_t k = 0; k < matrixFiles_.size(); ++k) {
    FILE* f = matrixFiles_[k];
    matrixFiles_[k] = nullptr;
    const bool writeError = ferror(f) != 0;
    if (fclose(f) != 0 || writeError)
      throw RuntimeError(name_ + ": Failed to close file " + matrixPaths_[k] + ": " + strerror(errno ? errno : EIO));
  }
  if (!pendingMatrices_.empty()) {
    std::vector<PendingOutput*> pending;
    for (auto& p : pendingMatrices_) pending.push_back(p.get());
    commitInOrder(pending.data(), static_cast<int>(pending.size()));
  }
  if (outsideModel_ > 0)
    fprintf(stderr, "%s: %llu calls outside the diploid label model (more than two ALT copies or alleles, "
            "a true call without ALT, a genotype index beyond the alleles) got no row\n",
            name_.c_str(), static_cast<unsigned long long>(outsideModel_));
  if (outMat_ == 1) return;
  // A model of one class predicts it for every call (a truth without
  // genotypes makes every call false): refused before any training.
  const std::string oneClass = oneClassGroup(trainLabels_);
  if (!oneClass.empty()) {
    const bool compared = !truthPaths_.empty();
    std::string files;
    for (const std::string& path : compared ? truthPaths_ : vcfPaths_) files += (files.empty() ? "" : ", ") + path;
    throw RuntimeError(name_ + ": " + oneClass + ", labelled " +
                       (compared ? "by the comparison VCF " + files +
                                       ": a model needs calls of two classes at least (a comparison with a truth "
                                       "that holds no genotypes labels every call false)"
                                 : "by INFO LABEL of " + files + ": a model needs calls of two classes at least"));
  }
  signalTestPoint("dna_model_train");
  trainModels();
  if (outMat_ == 2) return;
  // The matrices lie in the job's directory; the output is never among them.
  for (const std::string& path : matrixPaths_) {
    if (path == output_) continue;
    std::remove(path.c_str());
    keepOnFailure(path);
  }
  if (matrixBase_ != output_) {
    std::remove(matrixBase_.c_str());
    keepOnFailure(matrixBase_);
  }
}

namespace DNAModelTraining {

std::string oneClassGroup(const LabelCounts& counts) {
  static const char* const kMeaning[] = {"a false call", "one ALT copy", "two ALT copies",
                                         "one copy of each of two ALTs"};
  for (size_t g = 0; g < 2; ++g) {
    uint64_t rows = 0;
    int classes = 0;
    size_t last = 0;
    for (size_t label = 0; label < 4; ++label) {
      rows += counts[g][label];
      if (counts[g][label] > 0) {
        ++classes;
        last = label;
      }
    }
    if (classes == 1)
      return "the " + std::to_string(rows) + (g ? " INDEL" : " SNP") + " training rows all have label " +
             std::to_string(last) + " (" + kMeaning[last] + ")";
  }
  return "";
}

int boosterThreads(uint64_t trainingRows, int runThreads) {
  constexpr uint64_t kRowsPerThread = 50000;
  const uint64_t wanted = std::max<uint64_t>(trainingRows / kRowsPerThread, 1);
  return static_cast<int>(std::min<uint64_t>(wanted, static_cast<uint64_t>(std::max(runThreads, 1))));
}

std::string categoricalList(const std::vector<int>& kinds) {
  std::string list;
  for (size_t k = 0; k < kinds.size(); ++k) {
    if (!kinds[k]) continue;
    if (!list.empty()) list += ',';
    list += std::to_string(k);
  }
  return list;
}

BoosterTraining::ParamMap trainingParams(bool indel, const HyperParams& user, const std::string& categorical,
                                         int threads, BoosterTraining::ParamMap& dataset) {
  dataset = {{"header", "false"},          {"label_column", "0"},       {"verbosity", "-1"},
             {"two_round", "true"},        {"subsample_for_bin", "300000"}, {"categorical_feature", categorical}};
  BoosterTraining::ParamMap booster = {
      {"objective", "multiclass"},  {"num_class", "4"},         {"boosting", "gbdt"},
      {"metric", "multi_logloss,multi_error"},                  {"num_trees", "10000"},
      {"early_stopping_round", "1000"},                         {"learning_rate", "0.05"},
      {"num_leaves", "21"},         {"feature_fraction", "0.6"}, {"bagging_freq", "5"},
      {"bagging_fraction", "0.8"},  {"min_data_in_leaf", "20"},  {"max_depth", "-1"},
      {"min_child_weight", "10"},   {"min_split_gain", "0"},     {"reg_alpha", "0.5"},
      {"reg_lambda", "0.07"},       {"seed", "2019"},            {"verbosity", "-1"},
      {"num_threads", std::to_string(threads)}};
  for (const auto& [key, value] : dataset) booster[key] = value;
  if (indel)
    for (const auto& [key, value] : BoosterTraining::ParamMap{
             {"max_depth", "7"}, {"min_child_weight", "1"}, {"reg_alpha", "1.3"}, {"reg_lambda", "3"}})
      booster[key] = value;
  static const char* const kOverridable[] = {"early_stopping_round", "num_trees",        "learning_rate",
                                             "num_leaves",           "feature_fraction", "bagging_freq",
                                             "bagging_fraction",     "seed"};
  for (const char* key : kOverridable) {
    const auto it = user.find(key);
    if (it != user.end()) booster[key] = it->second;
  }
  return booster;
}

}  // namespace DNAModelTraining

void DNAModelTrain::trainModels() {
  const int runThreads = context_->pool ? std::max(context_->pool->threadCount(), 1) : 1;
  for (const bool indel : {false, true}) {
    uint64_t rows = 0;
    for (const uint64_t n : trainLabels_[indel]) rows += n;
    const int threads = boosterThreads(rows, runThreads);
    BoosterTraining::ParamMap dataset;
    const BoosterTraining::ParamMap booster =
        trainingParams(indel, indel ? indelParams_ : snpParams_, categoricalList(indel ? indelKinds_ : snpKinds_),
                       threads, dataset);
    BoosterTrainer::Paths paths;
    for (int k = 0; k < 6; ++k) paths.files[k] = matrixPaths_[static_cast<size_t>(matrixIndex(indel, 0) + k)];
    BoosterTrainer trainer(booster, dataset, paths);
    trainer.train();
    // A model of one round or a loss that did not fall shows here at once.
    fprintf(stderr, "%s: %s model: %s\n", name_.c_str(), indel ? "INDEL" : "SNP", trainer.summary().c_str());
    document_[indel ? "INDEL_model" : "SNP_model"] = trainer.modelText();
  }
  saveModel();
}

Algo::Engine* DNAModelTrain::createEngine(AlgoContext* context) { return new Engine(context, this); }

QV_REGISTER_ALGO("DNAModelTrain", DNAModelTrain)
