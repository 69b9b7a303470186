/*
 * Sets the FILTER of VCF records from VQSLOD scores that recalibration files hold for the same
 * sites. The constructor turns the options into models, and init loads them, opens the output and
 * writes the header. Each engine works on its own clones of the models: process rewrites the
 * records of a window into a temporary file, which merge appends to the output and finish closes.
 * Filters and INFO fields travel as string views into record text and model names, so these must
 * outlive the writing of the line. Clones share one counter of unscored records with their
 * original.
 */
#include "algo/vqsr/apply_var_cal.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "algo/algo_builder.h"
#include "algo/option_value.h"
#include "algo/vqsr/var_cal.h"
#include "base/exception.h"
#include "base/option_table.h"
#include "base/run_files.h"
#include "base/string_util.h"
#include "base/text_parse.h"
#include "base/version.h"
#include "readdata/fa_handle.h"
#include "readdata/iohandle/io_handle.h"
#include "readdata/vcf_cache.h"

namespace {

// The vcf entry must stay first: the constructor maps the short option -v to index 0.
const OptionSpec kApplyOptions[] = {
    {"vcf", 1, 'v', "VCF file", kInputFile},
    {"var_type", 1, 0, "Variant type: SNP, INDEL, or BOTH (default: SNP)"},
    {"recal", 1, 0, "Recalibration file, output from algo VarCal ", kInputFile},
    {"vqsr_model", 1, 0, nullptr},
    {"ignore_input_filters", 1, 0, nullptr},
    {"tranches_file", 1, 0, "Tranches file, output from algo VarCal", kInputFile},
    {"sensitivity", 1, 0, "Truth sensitivity level"},
    {"vqslod_cutoff", 1, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

// These options describe the one model used when no --vqsr_model is given, and the constructor
// refuses a mix of both forms. Each name here must also be a key that Model::parse knows, or it
// ends as an unknown param.
bool isSingleModelOption(const std::string& o) {
  return o == "var_type" || o == "recal" || o == "tranches_file" || o == "sensitivity" || o == "vqslod_cutoff";
}

// Header lines of a file up to "#CHROM" (included), long lines joined.
std::vector<std::string> readHeaderLines(const std::string& algo, const std::string& path) {
  std::unique_ptr<IOHandle> h(openIOHandleByName(path.c_str(), "r"));
  if (!h) throw RuntimeError(algo + ": Failed to open file " + path + ", " + strerror(errno));
  std::vector<std::string> lines;
  std::string line;
  char buf[4096];
  for (;;) {
    int64_t got = h->read_until(buf, sizeof buf - 1, '\n');
    if (got < 0) throw RuntimeError(algo + ": Failed to read from file " + path + ", " + strerror(errno));
    if (got == 0) break;
    line.append(buf, static_cast<size_t>(got));
    // A line longer than the buffer arrives in pieces, so it is handled only once its newline has
    // been read.
    if (line.back() != '\n') continue;
    // The first line without '#' ends the header, so a file that lacks #CHROM is not read to its
    // end.
    if (line[0] != '#') break;
    lines.push_back(line);
    bool last = line.rfind("#CHROM", 0) == 0;
    line.clear();
    if (last) break;
  }
  // A count of zero ends the loop above without telling the end of the file from a failure, hence
  // this separate check.
  if (h->error() != 0) throw RuntimeError(algo + ": " + h->errorString());
  (void)h->close();
  return lines;
}

}  // namespace

// For ##INFO=<ID=DP,Number=1,Description="a, b"> this returns DP. A line without "=<" or without
// an ID field gives an empty string.
std::string headerLineId(const std::string& line) {
  size_t at = line.find("=<");
  if (at == std::string::npos) return "";
  std::string body = line.substr(at + 2);
  if (!body.empty() && body.back() == '\n') body.pop_back();
  if (!body.empty() && body.back() == '>') body.pop_back();
  bool quoted = false;
  size_t start = 0;
  // The loop runs one step past the text so that the last field, which no comma follows, is
  // examined too.
  for (size_t i = 0; i <= body.size(); ++i) {
    // Commas inside quotes do not split fields, and a quote after a backslash does not end the
    // quoted text.
    if (i < body.size() && body[i] == '"' && (i == 0 || body[i - 1] != '\\')) quoted = !quoted;
    if (i == body.size() || (body[i] == ',' && !quoted)) {
      std::string piece = body.substr(start, i - start);
      if (piece.rfind("ID=", 0) == 0) return piece.substr(3);
      start = i + 1;
    }
  }
  return "";
}

// ---- Model ----

bool ApplyVarCal::Model::parse(const std::map<std::string, std::string>& p) {
  // Problems are printed as they are found and parsing goes on, so one run shows them together;
  // the caller throws once on false.
  params = p;
  bool ok = true;
  auto problem = [&ok](const std::string& text) {
    fprintf(stderr, "Error: %s", text.c_str());
    ok = false;
  };
  for (const auto& [key, value] : p) {
    const char* v = value.c_str();
    if (key == "var_type") {
      varTypeText = value;
      // The types are bits: SNP is 1, INDEL is 2 and BOTH is their union, 3. The constructor
      // detects overlapping models with &, and the engine picks the model for a record the same
      // way.
      if (strcasecmp(v, "SNP") == 0) {
        varType = 1;
      } else if (strcasecmp(v, "INDEL") == 0) {
        varType = 2;
      } else if (strcasecmp(v, "BOTH") == 0) {
        varType = 3;
      } else {
        problem(name + ": Invalid " + key + " value " + value + "\n");
      }
    } else if (key == "recal") {
      recalPath = value;
    } else if (key == "tranches_file") {
      tranchesPath = value;
    } else if (key == "sensitivity") {
      double x = 0;
      const int rc = parseWholeDouble(v, 0.0, 100.0, x);
      if (rc == EINVAL) {
        problem(name + ": Invalid " + key + " value " + value + "\n");
      } else if (rc != 0) {
        problem(name + ": " + key + " val " + value + " is out of range [0.000000, 100.000000]\n");
      } else {
        sensitivity = x;
      }
    } else if (key == "vqslod_cutoff") {
      double x = 0;
      if (parseWholeDouble(v, -DBL_MAX, DBL_MAX, x) != 0) {
        problem(name + ": Invalid " + key + " value " + value + "\n");
      } else {
        cutoff = x;
      }
    } else {
      problem(name + ": Unknown param " + key + "\n");
    }
  }
  // The tranches file is required even when a cutoff is given. Sensitivity and cutoff may both be
  // absent; load then picks a default.
  for (const char* key : {"recal", "var_type", "tranches_file"}) {
    if (!p.count(key)) problem(name + ": Missing param " + key + "\n");
  }
  return ok;
}

// Here -DBL_MAX means that no cutoff was given. Giving both thresholds is an error, and giving
// neither sets the cutoff to 0. After the error loading still goes on, and init throws on the
// false result.
bool ApplyVarCal::Model::load() {
  bool ok = true;
  if (sensitivitySet() && cutoff > -DBL_MAX) {
    fputs(formatErrorMessage("%s: Cannot set both --sensitivity and --vqslod_cutoff\n", name.c_str()), stderr);
    ok = false;
  }
  if (!sensitivitySet() && cutoff == -DBL_MAX) cutoff = 0.0;
  for (auto& t : loadTranchesFile(tranchesPath)) {
    // With a sensitivity of 99, tranches at 99, 99.9 and 100 are kept and one at 90 is dropped.
    // The kept tranche with the highest scores then becomes the passing one in filterFor, which
    // expects them ordered by rising minVQSLod.
    if (!sensitivitySet() || t->targetTruthSensitivity >= sensitivity) tranches.push_back(std::move(t));
  }
  if (tranches.empty()) fprintf(stderr, "Warning: no tranche in the tranches file %s\n", tranchesPath.c_str());
  // Names the scores below the lowest kept tranche; writeHeader builds the same text for its
  // FILTER line, so the two must change together.
  belowName = tranches.empty() ? "" : tranches[0]->name + "+";
  if (!recalPath.empty()) recal = std::make_unique<VCFCache>(recalPath, GenomeIndex::Param{});
  return ok;
}

// Tranches and the recalibration cache are copied so that an engine can move its own window. The
// unscored pointer is shared on purpose, so that counts from the clones reach the original. The
// window and positions are left empty for loadWindow to fill.
std::unique_ptr<ApplyVarCal::Model> ApplyVarCal::Model::clone() const {
  auto m = std::make_unique<Model>();
  m->name = name;
  m->params = params;
  m->varType = varType;
  m->varTypeText = varTypeText;
  m->recalPath = recalPath;
  m->tranchesPath = tranchesPath;
  for (const auto& t : tranches) m->tranches.push_back(std::make_unique<Tranche>(*t));
  if (recal) m->recal = std::make_unique<VCFCache>(*recal);
  m->belowName = belowName;
  m->sensitivity = sensitivity;
  m->cutoff = cutoff;
  m->unscored = unscored;
  return m;
}

// Searches from the highest threshold down. With minVQSLod values of -5, 0 and 3, a score of 3 or
// 4 passes, 1 gets the middle tranche's name, -2 the first one's, and -7 gets belowName. The view
// may point into this model, so the model must outlive it.
std::string_view ApplyVarCal::Model::filterFor(double x) const {
  std::string_view name;
  if (trancheMode()) {
    const size_t n = tranches.size();
    bool found = false;
    for (size_t i = n; i-- > 0;) {
      if (x >= tranches[i]->minVQSLod) {
        name = i == n - 1 ? std::string_view("PASS") : std::string_view(tranches[i]->name);
        found = true;
        break;
      }
    }
    if (!found) name = belowName;
  } else {
    name = x < cutoff ? "LOW_VQSLOD" : "PASS";
  }
  // belowName is empty when no tranche was kept; turning an empty name into PASS keeps an empty
  // entry out of the FILTER column.
  return name.empty() ? std::string_view("PASS") : name;
}

// Must run for a window before apply is called on its records. positions maps a start to indexes
// in window, so both are rebuilt together.
void ApplyVarCal::Model::loadWindow(int32_t start, int32_t end) {
  window.clear();
  positions.clear();
  if (!recal) return;
  recal->load(start, end);
  recal->query(start, end, window);
  for (size_t i = 0; i < window.size(); ++i) positions.emplace(window[i]->pos, static_cast<int32_t>(i));
}

bool ApplyVarCal::Model::apply(const VCFCacheEvent& record, InfoFields& info, std::vector<std::string_view>& filters,
                               InfoFields& scratch) const {
  // A recalibration record belongs to the call when its position matches and its INFO END equals
  // record.end. Candidates without END or VQSLOD are passed over, and the first match ends the
  // search.
  auto [first, last] = positions.equal_range(record.pos);
  for (auto it = first; it != last; ++it) {
    const VCFCacheEvent& r = *window[it->second];
    scratch.parse(r.column(VCFCacheEvent::kInfo));
    const std::string_view* end = scratch.find("END");
    if (!end || !scratch.find("VQSLOD")) continue;
    long value = 0;
    // The view has no terminating zero, so the digits are read by hand up to the first other
    // character.
    for (char c : *end) {
      if (c < '0' || c > '9') break;
      value = value * 10 + (c - '0');
    }
    if (value != record.end) continue;
    for (const auto& [key, v] : scratch.pairs) {
      // add does not replace a key, so values already in the input's INFO win. END is left out
      // because it served only to match the records.
      if (key != "END") info.add(key, v);
    }
    break;
  }
  const std::string_view* lod = info.find("VQSLOD");
  // False tells the engine that the record has no score; its filters are then unchanged and it
  // counts as unscored.
  if (!lod) return false;
  char buf[64];
  // strtod needs a terminated string, so at most 63 characters of the value are copied.
  size_t len = std::min(lod->size(), sizeof buf - 1);
  std::memcpy(buf, lod->data(), len);
  buf[len] = '\0';
  double x = strtod(buf, nullptr);  // leading numeric text; 0 when none
  addFilter(filters, filterFor(x));
  return true;
}

// ---- Record helpers ----

void InfoFields::parse(std::string_view text) {
  // The pairs are views into text, which must stay alive while they are used. Missing INFO gives
  // no pairs.
  pairs.clear();
  if (text == "." || text.empty()) return;
  for (size_t at = 0;;) {
    size_t semi = text.find(';', at);
    std::string_view item = text.substr(at, semi == std::string_view::npos ? std::string_view::npos : semi - at);
    // An empty item between two semicolons is kept as an empty key, while the empty rest after a
    // final semicolon is dropped: "DP=5;;DB;" gives DP, an empty key and DB.
    if (!item.empty() || semi != std::string_view::npos) {
      // Only the first '=' splits, so "A=b=c" has the value "b=c". A flag without '=' gets an
      // empty value.
      size_t eq = item.find('=');
      std::string_view key = item.substr(0, eq);
      std::string_view value = eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1);
      pairs.emplace_back(key, value);
    }
    if (semi == std::string_view::npos) break;
    at = semi + 1;
  }
  // Sorted by key, the last of a repeated key kept.
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  size_t out = 0;
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (i + 1 < pairs.size() && pairs[i + 1].first == pairs[i].first) continue;
    pairs[out++] = pairs[i];
  }
  pairs.resize(out);
}

// The binary search relies on the key order that parse sets up and add preserves. The pointer is
// into pairs, so a later parse or add may invalidate it.
const std::string_view* InfoFields::find(std::string_view key) const {
  auto it = std::lower_bound(pairs.begin(), pairs.end(), key,
                             [](const auto& p, std::string_view k) { return p.first < k; });
  return it != pairs.end() && it->first == key ? &it->second : nullptr;
}

// Returns false and leaves the stored value alone when the key exists; otherwise inserts at the
// place that keeps the order.
bool InfoFields::add(std::string_view key, std::string_view value) {
  auto it = std::lower_bound(pairs.begin(), pairs.end(), key,
                             [](const auto& p, std::string_view k) { return p.first < k; });
  if (it != pairs.end() && it->first == key) return false;
  pairs.insert(it, {key, value});
  return true;
}

// A passing or missing first entry is replaced, so "." with LOW_VQSLOD becomes LOW_VQSLOD alone.
// PASS never joins a real filter, so q10 with PASS stays q10, and a name already listed is not
// added twice.
void addFilter(std::vector<std::string_view>& filters, std::string_view name) {
  auto passing = [](std::string_view f) {
    return f.empty() || f == "." || (f.size() == 4 && strncasecmp(f.data(), "PASS", 4) == 0);
  };
  if (filters.empty() || passing(filters[0])) {
    filters.assign(1, name);
  } else if (name != "PASS" && std::find(filters.begin(), filters.end(), name) == filters.end()) {
    filters.push_back(name);
  }
}

void writeRecordLine(const VCFCacheEvent& record, const std::vector<std::string_view>& filters,
                     const InfoFields& info, std::string& out) {
  out.assign(record.line);
  out += '\t';
  // Positions count from zero in memory and from one in VCF, so 99 is written as 100. Adding in
  // unsigned arithmetic avoids signed overflow at the largest position.
  out += std::to_string(static_cast<uint32_t>(record.pos) + 1);
  for (int i = 0; i < record.columnCount; ++i) {
    out += '\t';
    if (i == VCFCacheEvent::kFilter) {
      if (filters.empty()) out += "PASS";
      for (size_t f = 0; f < filters.size(); ++f) {
        if (f) out += ';';
        out += filters[f];
      }
    } else if (i == VCFCacheEvent::kInfo) {
      if (info.pairs.empty()) out += '.';
      for (size_t k = 0; k < info.pairs.size(); ++k) {
        if (k) out += ';';
        out += info.pairs[k].first;
        // A key with an empty value is written as a bare flag.
        if (!info.pairs[k].second.empty()) {
          out += '=';
          out += info.pairs[k].second;
        }
      }
    } else {  // the sample columns stay joined by their tabs
      out += record.column(i);
    }
  }
  out += '\n';
}

// ---- Algo ----

ApplyVarCal::ApplyVarCal(AlgoContext* context, int argc, char** argv) : Algo(context, argc, argv) {
  OptionTable table;
  table.add(kApplyOptions);
  // Help returns before the checks, with no writer or models made; that is why init, finish and
  // reportStats test the mode first.
  if (context->mode == kModeHelp) {
    fprintf(stderr,
            "Usage for %s:\n  driver -r reference.fasta [driver_options] \\\n         --algo %s --vcf input.vcf "
            "--var_type SNP \\\n         --recal recal.vcf --sensitivity 99 \\\n         --tranches_file "
            "tranches_file [algo_options] output.recal.vcf\n\n",
            name_.c_str(), name_.c_str());
    table.printUsage(stderr, "Options for %s:\n", name_.c_str());
    markHelpOnly();
    return;
  }
  commandLine_ = algoCommandLine(context, argc, argv);
  // Collected as keys and values so that Model::parse serves both forms of giving a model. A
  // repeated option replaces the earlier value.
  std::map<std::string, std::string> single;
  for (int index = 0, c; (c = table.parse(argc, argv, &index)) != -1;) {
    if (c == 'v') {
      index = 0;
    } else if (c != 0) {
      throw InvalidArgument(name_ + ": unknown option");
    }
    const std::string opt = kApplyOptions[index].name;
    if (opt == "vcf") {
      input_ = optarg;
      if (!checkVcfContigs(context->reference, optarg, true))
        throw InvalidArgument(name_ + ": Contigs in vcf " + input_ + " are not compatible with reference");
    } else if (isSingleModelOption(opt)) {
      single[opt] = optarg;
    } else if (opt == "vqsr_model") {
      auto model = std::make_unique<Model>();
      std::map<std::string, std::string> spec;
      parseKeyValueMap(optarg, ",", "=", spec);
      // These paths sit inside the value of another option, so they are noted here, with the same
      // kInputFile kind that the table gives --recal and --tranches_file.
      for (const char* key : {"recal", "tranches_file"})
        if (auto it = spec.find(key); it != spec.end())
          noteRunFile((std::string("vqsr_model ") + key + "=").c_str(), it->second, kInputFile);
      if (!model->parse(spec))
        throw InvalidArgument(formatErrorMessage("%s: Failed to parse recal model \"%s\"\n", name_.c_str(), optarg));
      model->name = "vqsl_model_" + model->varTypeText;
      for (const auto& earlier : models_) {
        if (earlier->varType == model->varType) {
          throw InvalidArgument(formatErrorMessage("%s: Duplicated vqsr model for var_type %s\n", name_.c_str(),
                                                   model->varTypeText.c_str()));
        }
        // Equal types were caught above, so this finds partial overlaps: SNP with BOTH gives 1 & 3
        // = 1 and is refused, while SNP with INDEL gives 0. No record class can thus have two
        // models.
        if (earlier->varType & model->varType) {
          throw InvalidArgument(
              formatErrorMessage("%s: vqsr model for var_type %s is conflicting with some other vqsr model var_type %s\n",
                                 name_.c_str(), model->varTypeText.c_str(), earlier->varTypeText.c_str()));
        }
      }
      models_.push_back(std::move(model));
    } else if (opt == "ignore_input_filters") {
      for (const std::string& piece : splitByChar(optarg, ',')) {
        if (piece != ".") ignoredFilters_.insert(piece);
      }
    }
  }
  if (optind >= argc) throw InvalidArgument(name_ + ": missing output file");
  if (optind + 1 < argc) throw InvalidArgument(name_ + ": extra argument after output");
  if (!context->reference) throw InvalidArgument(formatErrorMessage("%s: Missing reference", name_.c_str()));
  if (input_.empty()) throw InvalidArgument(name_ + ": missing input vcf file");
  if (models_.empty()) {
    // parse demands var_type, so the documented default has to be filled in before the call.
    if (!single.count("var_type")) single["var_type"] = "SNP";
    auto model = std::make_unique<Model>();
    model->name = name_;
    if (!model->parse(single))
      throw InvalidArgument(formatErrorMessage("%s: Failed to parse recal model\n", name_.c_str()));
    models_.push_back(std::move(model));
  } else if (!single.empty()) {
    throw InvalidArgument(formatErrorMessage(
        "%s: --vqsr_model and other options in [var_type, recal, tranches_file, sensitivity, vqslod_cutoff] are "
        "exclusive\n",
        name_.c_str()));
  }
  output_ = argv[optind];
  context->reference->getContigs(contigs_, contigNumbers_);
  writer_ = std::make_unique<VCFWriter>(name_);
  supportedModes_ |= 1u << kModeShardedTraversal;
}

ApplyVarCal::~ApplyVarCal() = default;

void ApplyVarCal::init() {
  if (context_->mode == kModeHelp) return;
  // Traversal and sharded traversal alike.
  if (!input_.empty()) inputCache_ = std::make_unique<VCFCache>(input_, GenomeIndex::Param{});
  // Models are loaded before openOutput is called, so a bad model stops the run before the output
  // is opened.
  for (auto& m : models_) {
    if (!m->load()) throw InvalidArgument(formatErrorMessage("%s: Failed to load vqsr model\n", m->name.c_str()));
  }
  writer_->setIndexParam({"vcf", context_->mode == kModeShardedTraversal, false, false});
  writer_->openOutput(output_);
  writer_->index()->setContigs(contigs_);
  writeHeader();
}

// The date is in UTC, unlike a local time, so it does not depend on the time zone of the machine.
std::string ApplyVarCal::commandLineHeader() const {
  char date[64];
  time_t now = time(nullptr);
  tm utc;
  gmtime_r(&now, &utc);
  strftime(date, sizeof date, "%FT%TZ", &utc);
  return "##QuorvaleCommandLine." + name_ + "=<ID=" + name_ + ",Version=\"" + kVersionString + "\",Date=\"" + date +
         "\",CommandLine=\"" + commandLine_ + "\">\n";
}

// INFO and FILTER lines are gathered by ID, and emplace keeps the first one seen. Definitions from
// the recalibration files and those made here thus take precedence over the input's. They are
// written in ID order just before #CHROM.
void ApplyVarCal::writeHeader() {
  std::map<std::string, std::string> infoLines, filterLines;
  std::vector<std::string> commandLines;
  for (const auto& m : models_) {
    if (m->recalPath.empty()) continue;
    for (const std::string& line : readHeaderLines(name_, m->recalPath)) {
      if (line.rfind("##INFO", 0) == 0) {
        infoLines.emplace(headerLineId(line), line);
      } else if (line.rfind("##QuorvaleCommandLine", 0) == 0) {
        commandLines.push_back(line);
      }
    }
  }
  char buf[4096];
  for (const auto& m : models_) {
    if (m->sensitivitySet()) {
      const auto& t = m->tranches;
      // The last tranche gets no line of its own because filterFor reports it as PASS. Each other
      // one covers the scores from its own minimum up to the next tranche's.
      for (size_t i = 0; i + 1 < t.size(); ++i) {
        snprintf(buf, sizeof buf,
                 "##FILTER=<ID=%s,Description=\"Truth sensitivity tranche level for %s model at VQS Lod: %f <= x < "
                 "%f\">\n",
                 t[i]->name.c_str(), variantTypeName(t[i]->model).c_str(), t[i]->minVQSLod, t[i + 1]->minVQSLod);
        filterLines.emplace(t[i]->name, buf);
      }
      if (!t.empty()) {
        snprintf(buf, sizeof buf,
                 "##FILTER=<ID=%s+,Description=\"Truth sensitivity tranche level for %s model at VQS Lod < %f\">\n",
                 t[0]->name.c_str(), variantTypeName(t[0]->model).c_str(), t[0]->minVQSLod);
        filterLines.emplace(t[0]->name + "+", buf);
      }
    } else {
      snprintf(buf, sizeof buf, "##FILTER=<ID=LOW_VQSLOD,Description=\"VQSLOD < %f\">\n", m->cutoff);
      filterLines.emplace("LOW_VQSLOD", buf);
    }
    filterLines.emplace("PASS", "##FILTER=<ID=PASS,Description=\"Passed all filters\">\n");
  }
  std::string text;
  bool sawCommandLine = false, wroteCommandLines = false;
  auto putCommandLines = [&] {
    for (const std::string& c : commandLines) text += c;
    text += commandLineHeader();
    wroteCommandLines = true;
  };
  for (const std::string& line : readHeaderLines(name_, input_)) {
    bool isCommandLine = line.find("CommandLine.") != std::string::npos;
    // The recalibration files' command lines and this run's own go right after the input's first
    // block of command lines. An input without any gets them before #CHROM.
    if (!isCommandLine && sawCommandLine && !wroteCommandLines) putCommandLines();
    sawCommandLine = sawCommandLine || isCommandLine;
    if (line.rfind("##INFO", 0) == 0) {
      infoLines.emplace(headerLineId(line), line);
    } else if (line.rfind("##FILTER", 0) == 0) {
      filterLines.emplace(headerLineId(line), line);
    } else if (line.rfind("#CHROM", 0) == 0) {
      for (const auto& [id, l] : filterLines) text += l;
      for (const auto& [id, l] : infoLines) text += l;
      if (!wroteCommandLines) putCommandLines();
      text += line;
    } else {
      text += line;
    }
  }
  IOHandle* out = writer_->out();
  if (out->write(text.data(), static_cast<int64_t>(text.size())) != static_cast<int64_t>(text.size()))
    throw RuntimeError(formatErrorMessage("%s: Failed to write to file %s, %s\n", name_.c_str(), output_.c_str(),
                                          out->errorString()));
}

// Takes ownership of the result, so it is freed on each way out. Shards land in the output in the
// order of the merge calls, and the temporary file goes once it has been appended.
void ApplyVarCal::merge(const Shard&, Algo::Result* result) {
  std::unique_ptr<Algo::Result> owned(result);
  auto* r = dynamic_cast<Result*>(result);
  if (!r) return;
  writer_->appendTempFile(r, r->tempPath.c_str());
  std::remove(r->tempPath.c_str());
}

void ApplyVarCal::finish() {
  if (context_->mode == kModeHelp) return;
  inputCache_.reset();
  // Needs the models for their counters and names, so it must come before they are cleared.
  warnUnscored();
  models_.clear();
  writer_->close();
}

// A site the recalibration file does not score passes through as it came
// (neither recalibrated nor filtered); say so, since a short or header-only
// recalibration file would otherwise go unnoticed.
void ApplyVarCal::warnUnscored() const {
  for (const auto& m : models_) {
    // The engines' clones add to this same counter, so it is the total over the shards.
    uint64_t n = m->unscored->load();
    if (n == 0) continue;
    fprintf(stderr,
            "Warning: %s: %llu %s record(s) have no record in the recalibration file %s and are written without "
            "recalibration or filtering\n",
            name().c_str(), static_cast<unsigned long long>(n), m->varTypeText.c_str(), m->recalPath.c_str());
  }
}

void ApplyVarCal::reportStats(StatsMap& stats) {
  if (context_->mode == kModeHelp || output_.empty()) return;
  stats["output file size"].push_back(std::to_string(getFileSize(output_.c_str())));
}

Algo::Engine* ApplyVarCal::createEngine(AlgoContext* context) { return new Engine(context, this); }

// ---- Engine ----

ApplyVarCal::Engine::Engine(AlgoContext* context, ApplyVarCal* algo) : Algo::Engine(context, algo), owner_(algo) {
  // Engines get copies because setting a contig or loading a window changes a cache's state.
  if (algo->inputCache_) input_ = std::make_unique<VCFCache>(*algo->inputCache_);
  for (const auto& m : algo->models_) models_.push_back(m->clone());
}

ApplyVarCal::Engine::~Engine() = default;

void ApplyVarCal::Engine::start() {
  Algo::Engine::start();
  const std::string& output = owner_->output_;
  // The length of the extension handed to tempfile: 7 for ".vcf.gz" and 4 for ".vcf". A name no
  // longer than that, such as "a.gz" with four characters, falls back to 0.
  int suffix = output.ends_with(".gz") ? 7 : output.ends_with(".vcf") ? 4 : 0;
  if (static_cast<int>(output.size()) <= suffix) suffix = 0;
  tempPath_ = tempfile(output, suffix);
  part_.reset(owner_->writer_->create());
  part_->open(tempPath_.c_str());
  const char* contig = context_->shard.contig;
  part_->setContig(contig);
  if (input_) input_->setContig(contig);
  for (auto& m : models_) {
    if (m->recal) m->recal->setContig(contig);
  }
}

void ApplyVarCal::Engine::process(uint32_t start, uint32_t end) {
  windowStart_ = end;
  const int32_t s = static_cast<int32_t>(start), e = static_cast<int32_t>(end);
  // The models must hold the same window as the input before apply looks up its records.
  for (auto& m : models_) m->loadWindow(s, e);
  if (!input_) return;
  input_->load(s, e);
  events_.clear();
  input_->query(s, e, events_);
  const std::set<std::string>& ignored = owner_->ignoredFilters_;
  for (const VCFCacheEvent* r : events_) {
    // A record belongs to the window it starts in. One that merely reaches into this window from
    // before is skipped, so neighbouring windows do not write it twice.
    if (r->pos < s || r->pos >= e) continue;
    filters_.clear();
    std::string_view filterText = r->column(VCFCacheEvent::kFilter);
    for (size_t at = 0; at < filterText.size();) {
      // find gives npos after the last semicolon, and the minimum turns that into the end of the
      // text.
      size_t semi = std::min(filterText.find(';', at), filterText.size());
      filters_.push_back(filterText.substr(at, semi - at));
      at = semi + 1;
    }
    info_.parse(r->column(VCFCacheEvent::kInfo));
    int bits = variantTypeBits(r->column(VCFCacheEvent::kRef), r->column(VCFCacheEvent::kAlt));
    // No allele to recalibrate: the record is kept as it is, never dropped.
    bool filtered = bits == 0;
    // A record with a filter that rejects it is not scored again, but is still written below with
    // its filters.
    for (std::string_view f : filters_) {
      if (filterRejects(ignored, f)) filtered = true;
    }
    if (!filtered) {
      // A record with both SNP and INDEL bits is treated as an INDEL, so only a model for INDEL or
      // BOTH scores it.
      int cls = (bits & 2) ? 2 : 1;
      for (const auto& m : models_) {
        // The counter is shared with the other engines, hence the atomic add.
        if ((m->varType & cls) && !m->apply(*r, info_, filters_, scratch_)) m->unscored->fetch_add(1);
      }
    }
    writeRecordLine(*r, filters_, info_, line_);
    if (part_->out()->write(line_.data(), static_cast<int64_t>(line_.size())) != static_cast<int64_t>(line_.size()))
      throw RuntimeError(formatErrorMessage("%s: Failed to write to file %s, %s\n", owner_->name().c_str(),
                                            tempPath_.c_str(), part_->out()->errorString()));
    part_->indexRecord(static_cast<uint32_t>(r->pos), static_cast<uint32_t>(r->end));
  }
}

// flush needs the part still open and stores what it has to pass on in the result. The temporary
// file itself stays until merge has read it.
Algo::Result* ApplyVarCal::Engine::end() {
  auto r = std::make_unique<Result>();
  r->tempPath = tempPath_;
  part_->flush(r.get());
  part_->close();
  part_.reset();
  return r.release();
}

QV_REGISTER_ALGO("ApplyVarCal", ApplyVarCal)
