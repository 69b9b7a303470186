/*
 * Carries the model side of scoring variant calls: it turns record texts into category codes,
 * writes and reads model files, takes numeric fields from VCF lines, and decides genotypes from
 * class predictions. DNAModelApply ties this together. Its constructor handles the options, and
 * init then reads the VCF header, checks ploidy and contigs, loads both boosters and opens the
 * output with an extended header. merge appends the part files of results to that output, and
 * finish closes it. The class numbers 0 to 3 link loadModelBooster, which demands four classes,
 * with scoreCall, which indexes its genotype tables by them.
 */
#include "algo/vmodel/dna_model_apply.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>

#include "algo/algo_builder.h"
#include "algo/command_line_record.h"
#include "algo/option_value.h"
#include "algo/vcalgo/model_file.h"
#include "base/base64.h"
#include "base/exception.h"
#include "base/option_table.h"
#include "base/output_file.h"
#include "readdata/fa_handle.h"
#include "readdata/iohandle/io_handle.h"
#include "readdata/vcf_cache.h"
#include "readdata/vcf_field_iterator.h"
#include "readdata/vcf_header.h"
#include "readdata/vcf_record.h"

namespace DNAModelData {

namespace {

// Alleles of one to three bases whose first and last bases differ, then "multi".
const std::vector<std::string> kIndelAlleles = {
    "A",   "AAC", "AAG", "AAT", "AC",  "ACC", "ACG", "ACT", "AG",  "AGC", "AGG", "AGT", "AT",
    "ATC", "ATG", "ATT", "C",   "CA",  "CAA", "CAG", "CAT", "CCA", "CCG", "CCT", "CG",  "CGA",
    "CGG", "CGT", "CT",  "CTA", "CTG", "CTT", "G",   "GA",  "GAA", "GAC", "GAT", "GC",  "GCA",
    "GCC", "GCT", "GGA", "GGC", "GGT", "GT",  "GTA", "GTC", "GTT", "T",   "TA",  "TAA", "TAC",
    "TAG", "TC",  "TCA", "TCC", "TCG", "TG",  "TGA", "TGC", "TGG", "TTA", "TTC", "TTG", "multi"};

// The empty unit, the lengths 4 to 14, units of one to three bases other
// than runs of one base, then "multi"; all in byte order.
const std::vector<std::string> kRepeatUnits = {
    "",    "10",  "11",  "12",  "13",  "14",  "4",   "5",   "6",   "7",   "8",   "9",   "A",   "AAC",  "AAG",
    "AAT", "AC",  "ACA", "ACC", "ACG", "ACT", "AG",  "AGA", "AGC", "AGG", "AGT", "AT",  "ATA", "ATC",  "ATG",
    "ATT", "C",   "CA",  "CAA", "CAC", "CAG", "CAT", "CCA", "CCG", "CCT", "CG",  "CGA", "CGC", "CGG",  "CGT",
    "CT",  "CTA", "CTC", "CTG", "CTT", "G",   "GA",  "GAA", "GAC", "GAG", "GAT", "GC",  "GCA", "GCC",  "GCG",
    "GCT", "GGA", "GGC", "GGT", "GT",  "GTA", "GTC", "GTG", "GTT", "T",   "TA",  "TAA", "TAC", "TAG",  "TAT",
    "TC",  "TCA", "TCC", "TCG", "TCT", "TG",  "TGA", "TGC", "TGG", "TGT", "TTA", "TTC", "TTG", "multi"};

// Longer texts are encoded as "multi".
constexpr size_t kMaxAlleleCategory = 3;
// Repeat units up to this length are encoded by their length.
constexpr size_t kMaxUnitLength = 14;

}  // namespace

// The texts must equal, character by character, what encodeFeatures puts together, including the
// blank in "[0.5, 0.5]". REF_ALT lists each base with one or two other bases as alternatives: 4
// bases times 3 single ones and 6 ordered pairs make 36 entries.
SNPEncoders::SNPEncoders()
    : AC({"1,1", "1", "2"}),
      DB({false, true}),
      REF({"A", "C", "G", "T"}),
      ALT({"A", "A,C", "A,G", "A,T", "C", "C,A", "C,G", "C,T", "G", "G,A", "G,C", "G,T", "T", "T,A", "T,C", "T,G"}),
      REF_ALT({"A_C", "A_C,G", "A_C,T", "A_G", "A_G,C", "A_G,T", "A_T", "A_T,C", "A_T,G", "C_A", "C_A,G", "C_A,T",
               "C_G", "C_G,A", "C_G,T", "C_T", "C_T,A", "C_T,G", "G_A", "G_A,C", "G_A,T", "G_C", "G_C,A", "G_C,T",
               "G_T", "G_T,A", "G_T,C", "T_A", "T_A,C", "T_A,G", "T_C", "T_C,A", "T_C,G", "T_G", "T_G,A", "T_G,C"}),
      AC_MLEAF({"1,1_[0.5, 0.5]", "1_[0.5]", "2_[0.5]", "2_[1.0]"}) {}

// REF and ALT share one list, since both pass through the same shortening to "multi" in
// encodeFeatures.
INDELEncoders::INDELEncoders()
    : AC({"1,1", "1", "2"}), DB({false, true}), REF(kIndelAlleles), ALT(kIndelAlleles), RU(kRepeatUnits) {}

// Type 0 is encoded as a SNP and any other type as an indel. Each branch sets its own fields
// before the feature vector is built at the end, so a new field has to be set above that call.
void encodeFeatures(VariantFeatureRecord& r, const SNPEncoders& snp, const INDELEncoders& indel) {
  if (r.type == 0) {
    r.refAltText = r.refText + "_" + r.altText;
    r.acMleafText = r.acText + "_" + r.mleafClass;
    r.acCode = snp.AC.encode(r.acText);
    r.dbCode = snp.DB.encode(r.dbFlag);
    r.refCode = snp.REF.encode(r.refText);
    r.altCode = snp.ALT.encode(r.altText);
    r.acMleafCode = snp.AC_MLEAF.encode(r.acMleafText);
    r.refAltCode = snp.REF_ALT.encode(r.refAltText);
  } else {
    const size_t length = r.ruText.size();
    int counts[4] = {0, 0, 0, 0};
    for (char c : r.ruText) {
      if (c == 'A') ++counts[0];
      if (c == 'C') ++counts[1];
      if (c == 'G') ++counts[2];
      if (c == 'T') ++counts[3];
    }
    // Adding 0.25 to each count and 1 to the length keeps the shares above 0 and avoids a division
    // by zero. "AT" gives 1.25 / 3 for A and T and 0.25 / 3 for C and G, which sum to 1; an empty
    // unit gives 0.25 four times. Other letters add to the length only.
    const double denominator = static_cast<double>(length) + 1;
    r.RU_A_r = (counts[0] + 0.25) / denominator;
    r.RU_C_r = (counts[1] + 0.25) / denominator;
    r.RU_G_r = (counts[2] + 0.25) / denominator;
    r.RU_T_r = (counts[3] + 0.25) / denominator;
    // Static so that ref and alt below can refer to it or to the record's text without a copy.
    static const std::string kMulti = "multi";
    // "AAT" stays as it is, "AAAT" becomes "4", a unit of 14 bases "14" and one of 15 "multi".
    // Reference and alternative texts have no such middle step: past three characters they become
    // "multi".
    const std::string unit = length <= kMaxAlleleCategory ? r.ruText
                             : length <= kMaxUnitLength   ? std::to_string(length)
                                                          : kMulti;
    const std::string& ref = r.refText.size() > kMaxAlleleCategory ? kMulti : r.refText;
    const std::string& alt = r.altText.size() > kMaxAlleleCategory ? kMulti : r.altText;
    r.acCode = indel.AC.encode(r.acText);
    r.dbCode = indel.DB.encode(r.dbFlag);
    r.refCode = indel.REF.encode(ref);
    r.altCode = indel.ALT.encode(alt);
    r.ruCode = indel.RU.encode(unit);
  }
  buildFeatureVector(r);
}

}  // namespace DNAModelData

namespace {

// The whole zlib stream of text at the default level; false on failure.
bool deflateAll(const std::string& text, std::vector<unsigned char>& out) {
  z_stream zs;
  // Null allocator fields make zlib use its default ones; deflateInit reads them, so they must be
  // set before it.
  std::memset(&zs, 0, sizeof(zs));
  if (deflateInit(&zs, Z_DEFAULT_COMPRESSION) != Z_OK) return false;
  std::vector<unsigned char> in(text.begin(), text.end());
  zs.next_in = in.data();
  // The cast to zlib's 32-bit length loses nothing because writeModelFile refuses longer texts
  // first.
  zs.avail_in = static_cast<uInt>(in.size());
  unsigned char window[4096];
  int rc = Z_OK;
  // With Z_FINISH, deflate returns Z_OK as long as it needs more output space and Z_STREAM_END
  // once all is written, so any other code ends the loop as a failure.
  while (rc == Z_OK) {
    zs.next_out = window;
    zs.avail_out = sizeof(window);
    rc = deflate(&zs, Z_FINISH);
    // Only the filled part of the window is taken: with 1000 bytes still available, 3096 are
    // appended.
    out.insert(out.end(), window, window + (sizeof(window) - zs.avail_out));
  }
  deflateEnd(&zs);
  return rc == Z_STREAM_END;
}

// Writes all of text; false on a short write.
bool writeAll(IOHandle* handle, const std::string& text) {
  // An empty text counts as written without calling the handle.
  return text.empty() ||
         handle->write(text.data(), static_cast<int64_t>(text.size())) == static_cast<int64_t>(text.size());
}

}  // namespace

// The payload is compressed and encoded before any output is opened, so a failure there leaves an
// existing model file untouched. Failures are printed and give false.
bool writeModelFile(const std::string& path, const std::string& header, const std::string& payload) {
  std::vector<unsigned char> compressed;
  // zlib takes 32-bit lengths, the base64 encoder an int.
  if (payload.size() > UINT32_MAX || !deflateAll(payload, compressed) || compressed.size() > INT_MAX / 2) {
    fputs(errorFormat("Failed to encode model data\n"), stderr);
    return false;
  }
  // Base64 makes four characters of three bytes, so the limit of INT_MAX / 2 above keeps the
  // length of the text within an int as well.
  const std::string text = base64Encode(compressed.data(), static_cast<int>(compressed.size()), false);

  // Remote objects appear only once closed; local files get their name then.
  std::unique_ptr<PendingOutput> pending;
  // The name that is really opened, which differs from path for a local file; the messages keep to
  // path, the name the user gave.
  std::string target = path;
  if (!isRemoteName(path.c_str())) {
    try {
      pending = std::make_unique<PendingOutput>(path);
    } catch (const RuntimeError&) {
      // errno may be 0 when the exception had another cause, and EIO then stands in so that the
      // message does not report success.
      const int err = errno ? errno : EIO;
      fprintf(stderr, errorFormat("Failed to create model file %s: %s\n"), path.c_str(), strerror(err));
      return false;
    }
    target = pending->path();
  }
  std::unique_ptr<IOHandle> out(openIOHandle(target.c_str(), "w"));
  if (!out) {
    fprintf(stderr, errorFormat("Failed to create model file %s: %s\n"), path.c_str(), strerror(errno));
    return false;
  }
  bool ok = writeAll(out.get(), header);
  // The payload must start on a line of its own, so a header without a final newline gets one. An
  // empty header adds no line at all.
  if (ok && !header.empty() && header.back() != '\n') ok = writeAll(out.get(), "\n");
  ok = ok && writeAll(out.get(), text);
  // A failed close loses buffered bytes as surely as a short write.
  const bool closed = out->close() == 0;
  if (!ok || !closed) {
    fprintf(stderr, errorFormat("Failed to write to model file %s: %s\n"), path.c_str(), out->errorString());
    return false;
  }
  // Runs only after a complete write and a successful close, so the final name is not given to a
  // partial file.
  if (pending) {
    try {
      pending->commit();
    } catch (const RuntimeError& e) {
      fputs(e.what(), stderr);
      return false;
    }
  }
  return true;
}

namespace {

// A missing value where a field has none.
constexpr double kNoValue = std::numeric_limits<double>::quiet_NaN();

// The slot of a field is its place in names. lookup is getInfo or getFormat, so both kinds go
// through the same tests: declared in the header, one value per field, numeric, and not repeated.
void addSlots(const std::vector<std::string>& names, std::map<std::string, int>& slots,
              bool (VCFHeader::*lookup)(const char*, const char**, const char**, const char**) const,
              const VCFHeader& header, const char* kind) {
  for (size_t k = 0; k < names.size(); ++k) {
    const std::string& name = names[k];
    printf("%s\n", name.c_str());
    const char *number = nullptr, *type = nullptr, *description = nullptr;
    if (!(header.*lookup)(name.c_str(), &number, &type, &description))
      throw RuntimeError("Unknown " + std::string(kind) + " field " + name);
    if (!number || std::strcmp(number, "1") != 0)
      throw RuntimeError("Cannot handle array " + std::string(kind) + " field " + name);
    if (!type || (std::strcmp(type, "Integer") != 0 && std::strcmp(type, "Float") != 0))
      throw RuntimeError("Non-numeric " + std::string(kind) + " field " + name);
    // The layout counts distinct names: a repeat would overrun it.
    if (!slots.emplace(name, static_cast<int>(k)).second)
      throw RuntimeError("Repeated " + std::string(kind) + " field " + name);
  }
}

// The value text when all of it is a number.
bool wholeNumber(const char* text, size_t length, double& out) {
  // The value lies inside a longer line without a NUL of its own, so it is copied before parsing.
  const std::string copy(text, length);
  return wholeDouble(copy.c_str(), out);
}

}  // namespace

NumericFieldReader::NumericFieldReader(const VCFHeader& header, const std::vector<std::string>& infoNames,
                                       const std::vector<std::string>& formatNames)
    : header_(header) {
  addSlots(infoNames, infoSlots_, &VCFHeader::getInfo, header, "info");
  addSlots(formatNames, formatSlots_, &VCFHeader::getFormat, header, "genotype");
  // The field names printed by addSlots should reach stdout now, even when it is buffered.
  fflush(stdout);
}

// The info fields come first, then one block of genotype fields per sample. With 2 info fields, 3
// genotype fields and 2 samples there are 8 values, and slot 2 of the second sample is at 2 + 3 +
// 2 = 7.
size_t NumericFieldReader::size() const { return infoSlots_.size() + formatSlots_.size() * header_.samples.size(); }

bool NumericFieldReader::fromLine(const VCFCacheEvent& event, std::vector<double>& out) const {
  // Starts with NaN everywhere, so a field that is absent or refused below reads as missing and
  // not as a value of the previous call.
  out.assign(size(), kNoValue);
  double v = 0;
  // Index -1 walks the INFO column, while 0 and up walk the sample columns. A flag has no value
  // and is passed over.
  for (VCFFieldIterator it(&event, -1); it.state >= 0; it.next()) {
    if (!it.value || it.valueLength == 0) continue;
    auto slot = infoSlots_.find(std::string(it.key, static_cast<size_t>(it.keyLength)));
    if (slot != infoSlots_.end() && wholeNumber(it.value, static_cast<size_t>(it.valueLength), v))
      out[static_cast<size_t>(slot->second)] = v;
  }
  if (event.columnCount <= VCFCacheEvent::kSamples) return true;  // no sample columns

  const size_t nInfo = infoSlots_.size(), nFormat = formatSlots_.size();
  // base is the start of the current sample's block and moves on by nFormat with each column.
  size_t base = nInfo;
  const char* column = event.column(VCFCacheEvent::kSamples);
  for (int n = 0; column; ++n, base += nFormat) {
    // Tested before anything of the block is written. With 2 info fields, 3 genotype fields and 1
    // sample, the first column fits (2 + 3 = 5) and a second would need 8 places of 5. Fewer
    // columns than samples are accepted and leave NaN.
    if (base + nFormat > out.size()) return false;  // more columns than samples
    for (VCFFieldIterator it(&event, n); it.state >= 0; it.next()) {
      if (it.valueLength == 0) continue;
      auto slot = formatSlots_.find(std::string(it.key, static_cast<size_t>(it.keyLength)));
      if (slot != formatSlots_.end() && wholeNumber(it.value, static_cast<size_t>(it.valueLength), v))
        out[base + static_cast<size_t>(slot->second)] = v;
    }
    column = std::strchr(column, '\t');
    if (column) ++column;
  }
  return true;
}

// Fills the same layout as fromLine from a parsed record, so the two must change together. Samples
// are placed by their order in the header, and one without an entry keeps its NaN block.
bool NumericFieldReader::fromRecord(const VCFRecord& record, std::vector<double>& out) const {
  out.assign(size(), kNoValue);
  const auto first = [](const std::map<std::string, VCFRecord::Values>& fields, const std::string& key, double& v) {
    auto it = fields.find(key);
    // An absent field, an empty list and "." all count as missing; of several values the first is
    // taken.
    if (it == fields.end() || it->second.empty() || it->second[0] == ".") return false;
    v = std::strtod(it->second[0].c_str(), nullptr);
    return true;
  };
  double v = 0;
  for (const auto& [name, slot] : infoSlots_)
    if (first(record.info, name, v)) out[static_cast<size_t>(slot)] = v;
  const size_t nInfo = infoSlots_.size(), nFormat = formatSlots_.size();
  for (size_t s = 0; s < header_.samples.size(); ++s) {
    auto sample = record.format.find(header_.samples[s]);
    if (sample == record.format.end()) continue;
    for (const auto& [name, slot] : formatSlots_)
      if (first(sample->second, name, v)) out[nInfo + s * nFormat + static_cast<size_t>(slot)] = v;
  }
  return true;
}

// ---- Model loading ----

namespace {

// The names of a record kind's own feature vector.
const std::vector<std::string>& ownFeatureNames(bool indel) {
  // Takes the names from a blank record run through buildFeatureVector, the function
  // encodeFeatures uses, so the count follows any change made there.
  static const auto names = [](int type) {
    DNAModelData::VariantFeatureRecord r;
    r.type = type;
    DNAModelData::buildFeatureVector(r);
    return *r.names;
  };
  // Built once, on the first call; C++ makes this initialization safe when several threads arrive
  // together.
  static const std::vector<std::string> snp = names(0), indels = names(1);
  return indel ? indels : snp;
}

// Checked before the list is converted, because the conversion throws the JSON library's own
// exception for an item that is not a string. An empty array passes.
bool isStringArray(const nlohmann::json& value) {
  if (!value.is_array()) return false;
  for (const auto& item : value)
    if (!item.is_string()) return false;
  return true;
}

}  // namespace

// An empty list stands for the record kind's own features, so the model has to have as many
// columns as those.
size_t featureColumnCount(const std::vector<std::string>& list, bool indel) {
  return list.empty() ? ownFeatureNames(indel).size() : list.size();
}

void LoadModelJson(const std::string& algo, const std::string& path, const std::string& vcf, const VCFHeader& header,
                   DNAModel& model) {
  std::string headerText, jsonText;
  if (!readModelFile(path, headerText, jsonText)) throw RuntimeError(algo + ": Failed to load model file " + path);
  parseModelDocument(algo, path, jsonText, vcf, header, model);
}

// The checks run from the outside in: valid JSON, required keys, their types, the model ID, then
// the form of the booster texts. The conversions further down rely on the type checks. model is
// filled along the way, so it is incomplete after a throw.
void parseModelDocument(const std::string& algo, const std::string& path, const std::string& jsonText,
                        const std::string& vcf, const VCFHeader& header, DNAModel& model) {
  nlohmann::json json;
  try {
    json = nlohmann::json::parse(jsonText);
  } catch (const nlohmann::json::exception& e) {
    throw RuntimeError(algo + ": The model file " + path + " is corrupted, " + e.what());
  }
  const std::string invalid = algo + ": The model file " + path + " is invalid, ";
  for (const char* key : {"model_ID", "algo_name", "algo_param", "SNP_model", "INDEL_model"})
    if (!DNAModelData::jsonHasKey(key, json)) throw RuntimeError(invalid + "some required parameters are missing");
  for (const char* key : {"model_ID", "SNP_model", "INDEL_model"})
    if (!json[key].is_string()) throw RuntimeError(invalid + "\"" + key + "\" is not a string");
  for (const char* key : {"SNP_features", "INDEL_features"})
    if (json.contains(key) && !isStringArray(json[key]))
      throw RuntimeError(invalid + "\"" + key + "\" is not an array of strings");

  model.modelID = json["model_ID"].get<std::string>();
  // A model with an empty ID skips the comparison and accepts any VCF.
  if (!model.modelID.empty()) {
    size_t at = 0;
    const char* id = header.findLine("QuorvaleModelID", at);
    // Dumping through the JSON library adds the quotes and escapes odd characters, so the message
    // shows exactly where an ID begins and ends.
    const std::string quoted = nlohmann::json(model.modelID).dump();
    if (!id)
      throw InvalidArgument(algo +
                            ": The Germlane output VCF does not contain a model ID. Please include the model file "
                            "when running Germlane. (VCF " + vcf + ", model file " + path + " with model_ID " +
                            quoted + ")");
    // Compares the texts in full, since one side is a std::string; case and blanks count.
    if (model.modelID != id)
      throw InvalidArgument(algo + ": The Model ID does not match. Please check your VCF input. (VCF " + vcf + " has " +
                            nlohmann::json(std::string(id)).dump() + ", model file " + path + " " + quoted + ")");
  }
  model.snpModel = json["SNP_model"].get<std::string>();
  model.indelModel = json["INDEL_model"].get<std::string>();
  // Only the boosters' JSON texts are read; another library's text begins
  // otherwise ("tree").
  for (const std::string* text : {&model.snpModel, &model.indelModel})
    if (text->empty() || (*text)[0] != '{')
      throw RuntimeError(algo + ": The model file " + path +
                         " holds a model of another library; train it again with DNAModelTrain");

  // Without a list in the file, the common names come first and the kind's own names after them.
  // The order matters because a booster knows its columns by position.
  const auto list = [&json](const char* key, bool indel) {
    if (json.contains(key)) return json[key].get<std::vector<std::string>>();
    std::vector<std::string> names = DNAModelData::commonFeatureNames;
    const auto& extra = indel ? DNAModelData::indelFeatureNames : DNAModelData::snpFeatureNames;
    names.insert(names.end(), extra.begin(), extra.end());
    return names;
  };
  model.snpFeatures = list("SNP_features", false);
  model.indelFeatures = list("INDEL_features", true);
  model.hasRPA0 = std::find(model.indelFeatures.begin(), model.indelFeatures.end(), "RPA_0") != model.indelFeatures.end();
  const char *number = nullptr, *type = nullptr, *description = nullptr;
  // Tells whether the VCF header defines DB; the model has no part in it.
  model.hasDB = header.getInfo("DB", &number, &type, &description);
}

std::string modelBoosterName(const std::string& algo, const std::string& path, const char* key) {
  return algo + ": " + key + " of the model file " + path;
}

std::unique_ptr<Booster> loadModelBooster(const std::string& algo, const std::string& path, const char* key,
                                          const std::string& text, size_t columns) {
  // Uses the default trust, so the trees of a text from a file are checked before use.
  auto booster = std::make_unique<Booster>(text, modelBoosterName(algo, path, key));
  const std::string its = algo + ": The model file " + path + " is invalid, its " + key + " has ";
  // scoreCall's tables have four entries, so a model with more classes could lead past their end.
  if (booster->numClasses() != 4 || booster->objective() != "multi:softprob")
    throw RuntimeError(its + std::to_string(booster->numClasses()) + " classes (" + booster->objective() +
                       "), not the probabilities of 4 classes");
  // Rows are laid out by the feature list, so a different width would shift or cut the columns the
  // trees read.
  if (booster->numFeatures() != columns)
    throw RuntimeError(its + std::to_string(booster->numFeatures()) + " features for a list of " +
                       std::to_string(columns) + " names");
  return booster;
}

// ---- Scoring decisions ----

int firstLargestClass(const float* values, int n) {
  int best = 0;
  // The strict comparison gives a tie to the lower class: 0.4, 0.4, 0.1, 0.1 yields class 0.
  for (int i = 1; i < n; ++i)
    if (values[i] > values[best]) best = i;
  return best;
}

// mirrored is null for a call scored by one row. Class 0 rejects the call, and the classes 1 to 3
// stand for "0/1", "1/1" and "1/2".
CallScore scoreCall(const std::string& gt, const CallPrediction& own, const CallPrediction* mirrored) {
  CallScore score;
  const bool twoAlts = gt == "1/2";
  if (!mirrored) {
    score.mlProb = own.prob;
    score.rejected = own.cls == 0;
    // A "1/2" call keeps its genotype here, and class 3 suggests no change for any call.
    if (!twoAlts && own.cls == 1) score.gt = "0/1";
    if (!twoAlts && own.cls == 2) score.gt = "1/1";
    return score;
  }
  // A mirrored row scores a "1/2" call by its better allele.
  if (!twoAlts) return score;
  // The own row speaks for the first alternative allele and the mirrored one for the second, so
  // the same class reads "1/1" in one table and "2/2" in the other. The null entry marks a
  // rejection.
  static const char* const kFirst[4] = {nullptr, "0/1", "1/1", "1/2"};
  static const char* const kSecond[4] = {nullptr, "0/2", "2/2", "1/2"};
  const char* g = kFirst[own.cls];
  const char* g2 = kSecond[mirrored->cls];
  // When both rows accept, the lower probability wins: own class 1 at 0.2 and mirrored class 2 at
  // 0.1 give "2/2" with 0.1. A tie goes to the own row.
  if (g && g2) {
    score.gt = own.prob <= mirrored->prob ? g : g2;
    score.mlProb = std::min(own.prob, mirrored->prob);
  } else if (g) {
    score.gt = g;
    score.mlProb = own.prob;
  } else if (g2) {
    score.gt = g2;
    score.mlProb = mirrored->prob;
  } else {
    // Both rows reject, so the call is rejected with the highest probability there is.
    score.rejected = true;
    score.mlProb = 1.0;
  }
  return score;
}

std::string firstSampleGenotype(const VCFRecord& record, const VCFHeader& header) {
  // The answer for a missing genotype has one separator, so it passes isDiploidGenotype.
  if (header.samples.empty()) return "./.";
  auto sample = record.format.find(header.samples[0]);
  if (sample == record.format.end()) return "./.";
  auto gt = sample->second.find("GT");
  if (gt == sample->second.end()) return "./.";
  // The parsed values are joined with commas again to restore the field's text.
  std::string text;
  for (size_t i = 0; i < gt->second.size(); ++i) {
    if (i) text += ',';
    text += gt->second[i];
  }
  return text;
}

bool isDiploidGenotype(const std::string& gt) {
  // One separator means two alleles: "0/1" and "1|1" pass, a haploid "1" and a triploid "0/1/1" do
  // not.
  return std::count_if(gt.begin(), gt.end(), [](char c) { return c == '/' || c == '|'; }) == 1;
}

// ---- The algo ----

namespace {

const OptionSpec kApplyOptions[] = {
    {"model", 1, 'm', "Model File", kInputFile},
    {"vcf", 1, 'v', "Input VCF file for model prediction", kInputFile},
    {nullptr, 0, 0, nullptr},
};

}  // namespace

DNAModelApply::DNAModelApply(AlgoContext* context, int argc, char** argv) : Algo(context, argc, argv) {
  OptionTable table;
  table.add(kApplyOptions);
  // Help returns before the required options are looked at, so the members they set stay empty;
  // init tests the same mode and returns early too.
  if (context->mode == kModeHelp) {
    fprintf(stderr,
            "Usage for %s:\n  driver -r reference.fasta [driver_options] \\\n         --algo %s -m model -v "
            "input.vcf [algo_options] output.vcf\n\n",
            name_.c_str(), name_.c_str());
    table.printUsage(stderr, "Options for %s:\n", name_.c_str());
    markHelpOnly();
    return;
  }
  commandLine_ = "\"" + algoCommandLine(context, argc, argv) + "\"";
  for (int index = 0, c; (c = table.parse(argc, argv, &index)) != -1;) {
    if (c == 'm') {
      // A remote model is read through its URL; only local files are looked for.
      if (!isRemoteName(optarg) && access(optarg, F_OK) != 0)
        throw InvalidArgument(name_ + ": Cannot access the model file");
      modelPath_ = optarg;
    } else if (c == 'v') {
      if (!checkVcfContigs(context->reference, optarg, false))
        throw InvalidArgument(name_ + ": Contigs in vcf " + optarg + " are not compatible with reference");
      vcf_ = optarg;
    } else {
      throw InvalidArgument(name_ + ": unkown option");
    }
  }
  // Exactly one argument must remain after the options, the output file.
  if (optind >= argc) throw InvalidArgument(name_ + ": missing output file");
  if (optind + 1 < argc) throw InvalidArgument(name_ + ": extra argument after output");
  if (!context->reference) throw InvalidArgument(formatErrorMessage("%s: Missing reference", name_.c_str()));
  output_ = argv[optind];
  if (vcf_.empty()) throw InvalidArgument(name_ + ": no vcf file for analysis");
  if (modelPath_.empty()) throw InvalidArgument(name_ + ": no model file is provided");
}

DNAModelApply::~DNAModelApply() = default;

// All checks of the VCF and the model come before the writer is opened, so a refused input does
// not create or replace the output.
void DNAModelApply::init() {
  Algo::init();
  if (context_->mode == kModeHelp) return;
  input_ = std::make_unique<VCFCache>(vcf_, GenomeIndex::Param{});
  std::vector<char> buffer;
  const VCFCacheEvent* first = input_->readFirstRecord(header_, buffer);
  // Scores and genotypes are the first sample's.
  if (header_.samples.empty())
    throw InvalidArgument(name_ + ": The vcf file " + vcf_ + " has no sample column to score");
  // A VCF without records has no first genotype to check and is accepted. Only the first record's
  // ploidy is looked at here.
  if (first) {
    VCFRecord record;
    const std::string gt = firstSampleGenotype(copyVCFRecord(*first, header_, record), header_);
    if (!isDiploidGenotype(gt)) throw InvalidArgument(name_ + ": only accept diploid calls ");
  }
  // Records on a contig the reference lacks are never traversed.
  std::vector<Contig> contigs;
  std::map<std::string, uint32_t> contigIndex;
  context_->reference->getContigs(contigs, contigIndex);
  for (const Contig& c : input_->contigs())
    if (!contigIndex.count(c.name))
      throw InvalidArgument(name_ + ": Contig " + c.name + " of the vcf file " + vcf_ +
                            " is not in the reference, its records would be lost");
  input_->checkRecordsWithinContigs(contigs, contigIndex);

  LoadModelJson(name_, modelPath_, vcf_, header_, model_);
  // A model the engines could not use stops the run here. Engines load the
  // checked boosters from binary JSON, several times quicker than the text.
  snpBinary_ = loadModelBooster(name_, modelPath_, "SNP_model", model_.snpModel,
                                featureColumnCount(model_.snpFeatures, false))
                   ->save("ubj");
  indelBinary_ = loadModelBooster(name_, modelPath_, "INDEL_model", model_.indelModel,
                                  featureColumnCount(model_.indelFeatures, true))
                     ->save("ubj");

  // The definitions have to be added before writeHeader below, or the output would use a filter
  // and an info field its header lacks.
  header_.addDefinition("FILTER", "MLrejected", "Description", "\"Rejected by machine learning model\"", nullptr);
  header_.addInfo("ML_PROB", "1", "Float", "\"Machine learning reject probability\"");
  addCommandLineDefinition(header_, name_, commandLine_);

  writer_ = std::make_unique<VCFWriter>(name_);
  writer_->openOutput(output_);
  writer_->index()->setContigs(contigs);
  writer_->writeHeader(header_);
}

void DNAModelApply::merge(const Shard&, Algo::Result* result) {
  // Takes ownership before the cast, so the result is deleted on each way out, also when it is of
  // another type.
  std::unique_ptr<Algo::Result> owned(result);
  auto* r = dynamic_cast<Result*>(result);
  if (!r) return;
  // The part file is removed only after its content was appended. Records land in the output in
  // the order of the merge calls.
  writer_->appendTempFile(r, r->partPath.c_str());
  std::remove(r->partPath.c_str());
}

void DNAModelApply::finish() {
  // There is no writer in help mode, where init returns before creating it.
  if (writer_) writer_->close();
}

Algo::Engine* DNAModelApply::createEngine(AlgoContext* context) { return new Engine(context, this); }

QV_REGISTER_ALGO("DNAModelApply", DNAModelApply)
