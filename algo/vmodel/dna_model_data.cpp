#include "algo/vmodel/dna_model_data.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <numeric>
#include <tuple>

#include "base/exception.h"
#include "readdata/vcf_field_iterator.h"
#include "readdata/vcf_header.h"
#include "readdata/vcf_record.h"

namespace DNAModelData {

namespace {

constexpr int32_t kMissing = -999;
constexpr double kMissingDecimal = -999.0;
// Neighbours farther apart are not near.
constexpr int32_t kNeighbourLimit = 1000;

// 32-bit two's-complement arithmetic without signed overflow.
int32_t wrapSub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

const std::vector<std::string>& snpNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> v = commonFeatureNames;
    v.insert(v.end(), {"GC", "DB_present", "REF_ALT_inter", "AC_MLEAF_inter"});
    return v;
  }();
  return names;
}

const std::vector<std::string>& indelNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> v = commonFeatureNames;
    v.insert(v.end(),
             {"GC", "DB_present", "RU_A_r", "RU_C_r", "RU_G_r", "RU_T_r", "RU", "RPA_0", "RPA_1_d", "RPA_2_d"});
    return v;
  }();
  return names;
}

const FeatureIndex& indexOf(const std::vector<std::string>& names) {
  static const FeatureIndex snp = [] {
    FeatureIndex m;
    for (size_t i = 0; i < snpNames().size(); ++i) m[snpNames()[i]] = static_cast<int>(i);
    return m;
  }();
  static const FeatureIndex indel = [] {
    FeatureIndex m;
    for (size_t i = 0; i < indelNames().size(); ++i) m[indelNames()[i]] = static_cast<int>(i);
    return m;
  }();
  return &names == &snpNames() ? snp : indel;
}

const FeatureIndex kNoIndex;
const std::vector<std::string> kNoNames;

// Reads the numbers of one record, naming it in errors.
class ValueReader {
 public:
  ValueReader(const VCFRecord& record, const VCFHeader& header) : record_(record) {
    if (!header.samples.empty()) {
      auto it = record.format.find(header.samples[0]);
      if (it != record.format.end()) sample_ = &it->second;
    }
  }

  // The INFO or FORMAT value k of key; null when missing ("." included).
  const std::string* info(const char* key, size_t k) const { return pick(&record_.info, key, k); }
  const std::string* format(const char* key, size_t k) const { return pick(sample_, key, k); }

  // The longest numeric prefix as strtod reads it.
  double decimal(const char* where, const char* key, const std::string* text, double missing) const {
    if (!text) return missing;
    const char* s = text->c_str();
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(s, &end);
    if (end == s) notANumber(where, key, *text);
    if (errno == ERANGE) outOfRange(where, key, *text);
    return v;
  }

  // Decimal digits as strtol reads them (a long), keeping the low 32 bits.
  int32_t integer(const char* where, const char* key, const std::string* text, int32_t missing) const {
    if (!text) return missing;
    const char* s = text->c_str();
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(s, &end, 10);
    if (end == s) notANumber(where, key, *text);
    if (errno == ERANGE) outOfRange(where, key, *text);
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long>(v)));
  }

  double infoDecimal(const char* key, size_t k = 0) const {
    return decimal("INFO", key, info(key, k), kMissingDecimal);
  }
  int32_t infoInteger(const char* key, size_t k, int32_t missing) const {
    return integer("INFO", key, info(key, k), missing);
  }
  int32_t formatInteger(const char* key, size_t k, int32_t missing) const {
    return integer("FORMAT", key, format(key, k), missing);
  }

  // The key's values joined with ",".
  std::string joined(const char* key) const {
    std::string text;
    auto it = record_.info.find(key);
    if (it == record_.info.end()) return text;
    for (size_t i = 0; i < it->second.size(); ++i) {
      if (i) text += ',';
      text += it->second[i];
    }
    return text;
  }

 private:
  static const std::string* pick(const std::map<std::string, std::vector<std::string>>* fields, const char* key,
                                 size_t k) {
    if (!fields) return nullptr;
    auto it = fields->find(key);
    if (it == fields->end() || k >= it->second.size()) return nullptr;
    const std::string& v = it->second[k];
    return v == "." ? nullptr : &v;
  }

  [[noreturn]] void notANumber(const char* where, const char* key, const std::string& text) const {
    throw InvalidArgument(formatErrorMessage("DNAModel: %s %s value \"%s\" at %s:%d is not a number\n", where, key,
                                             text.c_str(), record_.chrom.c_str(), record_.pos + 1));
  }
  [[noreturn]] void outOfRange(const char* where, const char* key, const std::string& text) const {
    throw InvalidArgument(formatErrorMessage("DNAModel: %s %s value \"%s\" at %s:%d is out of range\n", where, key,
                                             text.c_str(), record_.chrom.c_str(), record_.pos + 1));
  }

  const VCFRecord& record_;
  const std::map<std::string, std::vector<std::string>>* sample_ = nullptr;
};

double toDouble(int32_t v) { return static_cast<double>(v); }

// The features of the PL and AD values that mirroring exchanges.
void deriveAlleleFeatures(VariantFeatureRecord& r) {
  const double p0 = r.PL_0, p1 = r.PL_1, p2 = r.PL_2;
  r.plMedian = p0 + p1 + p2 - std::max(p0, std::max(p1, p2)) - std::min(p0, std::min(p1, p2));
  r.PLdiffOverDP = r.plMedian / (toDouble(r.DP) + 1);
  r.AD_12_diff = wrapSub(r.AD_1, r.AD_2);
  r.PL_12_diff_r = r.PL_1_r - r.PL_2_r;
  r.PL_34_diff_r = r.PL_3_r - r.PL_4_r;
  r.PL_35_diff_r = r.PL_3_r - r.PL_5_r;
  r.PL_12_diff_DP = toDouble(wrapSub(r.PL_1, r.PL_2)) / toDouble(r.DP);
  r.PL_23_diff_DP = toDouble(wrapSub(r.PL_2, r.PL_3)) / toDouble(r.DP);
  r.PL_13_diff_DP = toDouble(wrapSub(r.PL_1, r.PL_3)) / toDouble(r.DP);
  r.PL_01_diff = wrapSub(r.PL_1, r.PL_0);
  r.PL_02_diff = wrapSub(r.PL_2, r.PL_0);
}

}  // namespace

// In vector order: positions 0 to 68.
const std::vector<std::string> commonFeatureNames = {
    // 0-10: INFO and FORMAT values
    "QUAL", "MQRankSum", "FS", "MQ", "SOR", "DP", "QD", "NBQ", "GQ", "Entropy", "ReadPosEndDist",
    // 11-14: codes
    "AC", "DB", "REF", "ALT",
    // 15-19: depths and likelihoods
    "AD_0", "AD_2", "PL_1", "PL_2", "PL_3",
    // 20-39: derived
    "PL_1_r", "PL_5_r", "PLdiffOverDP", "DPdiffratio", "AD_1_r", "AD_2_r", "AD_diff_DP", "PL_12_diff_r", "AD_12_diff",
    "PL_12_diff_DP", "MQ_by_NBQ", "MQRS_by_DP", "UDP_r", "GQ_by_DP", "PL_34_diff_r", "PL_35_diff_r", "PL_01_diff",
    "PL_02_diff", "PL_23_diff_DP", "PL_13_diff_DP",
    // 40-46: neighbours
    "mq_prev_diff_r", "mq_after_diff_r", "pos_dist_mean", "mq_diff_mean", "qual_prev_diff_r", "qual_after_diff_r",
    "UDP_diff",
    // 47-50: window counts
    "NB_20", "NB_100", "NB_200", "NB_1000",
    // 51-68: window means
    "NB_QUAL_MEAN_100", "NB_QUAL_MEAN_200", "NB_QUAL_MEAN_1000", "NB_MQ_MEAN_100", "NB_MQ_MEAN_200",
    "NB_MQ_MEAN_1000", "NB_NBQ_MEAN_100", "NB_NBQ_MEAN_200", "NB_NBQ_MEAN_1000", "NB_GQ_MEAN_100", "NB_GQ_MEAN_200",
    "NB_GQ_MEAN_1000", "NB_ReadPosEndDist_MEAN_100", "NB_ReadPosEndDist_MEAN_200", "NB_ReadPosEndDist_MEAN_1000",
    "NB_AD_diff_DP_MEAN_100", "NB_AD_diff_DP_MEAN_200", "NB_AD_diff_DP_MEAN_1000"
};
const std::vector<std::string> snpFeatureNames = {"REF_ALT_inter", "AC_MLEAF_inter"};
const std::vector<std::string> indelFeatureNames = {"RU_A_r", "RU_C_r", "RU_G_r", "RU_T_r", "RU"};
const std::vector<std::string> categoricalFeatureNames = {
    "AC", "DB", "REF", "ALT", "REF_ALT_inter", "AC_MLEAF_inter", "RU", "DB_present"};

VariantFeatureRecord::VariantFeatureRecord() : nameIndex(&kNoIndex), names(&kNoNames) {}

void buildFeatureVector(VariantFeatureRecord& r) {
  std::vector<double>& v = r.values;
  v.clear();
  v.insert(v.end(), {
      r.QUAL, r.MQRankSum, r.FS, r.MQ, r.SOR, toDouble(r.DP), r.QD, r.NBQ, toDouble(r.GQ), r.Entropy, r.ReadPosEndDist,
      toDouble(r.acCode), toDouble(r.dbCode), toDouble(r.refCode), toDouble(r.altCode), toDouble(r.AD_0),
      toDouble(r.AD_2), toDouble(r.PL_1), toDouble(r.PL_2), toDouble(r.PL_3), r.PL_1_r, r.PL_5_r, r.PLdiffOverDP,
      r.DPdiffratio, r.AD_1_r, r.AD_2_r, r.AD_diff_DP, r.PL_12_diff_r, toDouble(r.AD_12_diff), r.PL_12_diff_DP,
      r.MQ_by_NBQ, r.MQRS_by_DP, r.UDP_r, r.GQ_by_DP, r.PL_34_diff_r, r.PL_35_diff_r, toDouble(r.PL_01_diff),
      toDouble(r.PL_02_diff), r.PL_23_diff_DP, r.PL_13_diff_DP, r.mq_prev_diff_r, r.mq_after_diff_r, r.pos_dist_mean,
      r.mq_diff_mean, r.qual_prev_diff_r, r.qual_after_diff_r, toDouble(r.UDP_diff), toDouble(r.NB_20),
      toDouble(r.NB_100), toDouble(r.NB_200), toDouble(r.NB_1000), r.NB_QUAL_MEAN_100, r.NB_QUAL_MEAN_200,
      r.NB_QUAL_MEAN_1000, r.NB_MQ_MEAN_100, r.NB_MQ_MEAN_200, r.NB_MQ_MEAN_1000, r.NB_NBQ_MEAN_100, r.NB_NBQ_MEAN_200,
      r.NB_NBQ_MEAN_1000, r.NB_GQ_MEAN_100, r.NB_GQ_MEAN_200, r.NB_GQ_MEAN_1000, r.NB_ReadPosEndDist_MEAN_100,
      r.NB_ReadPosEndDist_MEAN_200, r.NB_ReadPosEndDist_MEAN_1000, r.NB_AD_diff_DP_MEAN_100, r.NB_AD_diff_DP_MEAN_200,
      r.NB_AD_diff_DP_MEAN_1000, r.GC, toDouble(r.DB_present)});
  if (r.type != 0) {
    v.insert(v.end(), {r.RU_A_r, r.RU_C_r, r.RU_G_r, r.RU_T_r, toDouble(r.ruCode), toDouble(r.RPA_0),
                       toDouble(r.RPA_1_d), toDouble(r.RPA_2_d)});
    r.names = &indelNames();
  } else {
    v.insert(v.end(), {toDouble(r.refAltCode), toDouble(r.acMleafCode)});
    r.names = &snpNames();
  }
  r.nameIndex = &indexOf(*r.names);
}

bool jsonHasKey(const char* key, const nlohmann::json& json) {
  return json.is_object() && json.find(key) != json.end();
}

void extractFeatures(const VCFRecord& record, const VCFHeader& header, VariantFeatureRecord& out) {
  const ValueReader in(record, header);
  VariantFeatureRecord& r = out;

  r.refText = alleleToString(record.ref);
  r.type = r.refText.size() != 1;
  r.altText.clear();
  for (size_t i = 0; i < record.alt.size(); ++i) {
    const std::string alt = alleleToString(record.alt[i]);
    if (alt.size() != 1) r.type = 1;
    if (i) r.altText += ',';
    r.altText += alt;
  }
  r.chrom = record.chrom;
  r.pos = record.pos;
  r.QUAL = record.qual;

  r.MQRankSum = in.infoDecimal("MQRankSum");
  r.FS = in.infoDecimal("FS");
  r.MQ = in.infoDecimal("MQ");
  r.SOR = in.infoDecimal("SOR");
  r.DP = in.infoInteger("DP", 0, kMissing);
  r.QD = in.infoDecimal("QD");
  r.NBQ = in.infoDecimal("NBQ");
  r.GQ = in.formatInteger("GQ", 0, kMissing);
  r.GC = in.infoDecimal("GC");
  r.sampleDP = in.formatInteger("DP", 0, kMissing);
  r.UDP = in.infoInteger("UDP", 0, kMissing);
  r.ReadPosEndDist = in.infoDecimal("ReadPosEndDist");
  r.Entropy = in.infoDecimal("Entropy");
  r.dbFlag = record.info.count("DB") != 0;
  r.acText = in.joined("AC");

  const double m1 = in.decimal("INFO", "MLEAF", in.info("MLEAF", 0), 0.0);
  const double m2 = in.decimal("INFO", "MLEAF", in.info("MLEAF", 1), 0.0);
  const double d = m1 - m2;
  r.mleafClass = d == 0 ? "[0.5, 0.5]" : d == 0.5 ? "[0.5]" : "[1.0]";

  r.ruText = in.joined("RU");
  if (r.type == 1 && record.alt.size() == 2 && !r.ruText.empty()) r.type = 2;

  r.RPA_0 = in.infoInteger("RPA", 0, 0);
  r.RPA_1 = in.infoInteger("RPA", 1, 0);
  r.RPA_2 = in.infoInteger("RPA", 2, 0);
  r.RPA_1_d = wrapSub(r.RPA_1, r.RPA_0);
  r.RPA_2_d = wrapSub(r.RPA_2, r.RPA_0);

  r.AD_0 = in.formatInteger("AD", 0, 0);
  r.AD_1 = in.formatInteger("AD", 1, 0);
  r.AD_2 = in.formatInteger("AD", 2, 0);
  int32_t* pl[] = {&r.PL_0, &r.PL_1, &r.PL_2, &r.PL_3, &r.PL_4, &r.PL_5};
  for (size_t k = 0; k < 6; ++k) *pl[k] = in.formatInteger("PL", k, kMissing);

  const double p0 = r.PL_0;
  r.PL_1_r = r.PL_1 / p0;
  r.PL_2_r = r.PL_2 / p0;
  r.PL_3_r = r.PL_3 / p0;
  r.PL_4_r = r.PL_4 / p0;
  r.PL_5_r = r.PL_5 / p0;
  const double dp = r.DP;
  r.DPdiffratio = toDouble(wrapSub(r.DP, r.sampleDP)) * 100 / (dp + 1);
  r.AD_1_r = (toDouble(r.AD_1) + 1) / (toDouble(r.AD_0) + 1);
  r.AD_2_r = (toDouble(r.AD_2) + 1) / (toDouble(r.AD_0) + 1);
  r.AD_diff_DP = toDouble(wrapSub(std::max(r.AD_1, r.AD_2), r.AD_0)) / dp;
  r.MQ_by_NBQ = (r.MQ + 1) / (r.NBQ + 1);
  r.MQRS_by_DP = (r.MQRankSum + 1) / (dp + 1);
  r.UDP_r = dp / toDouble(r.UDP);
  r.GQ_by_DP = (toDouble(r.GQ) + 1) / (dp + 1);
  r.UDP_diff = wrapSub(r.UDP, r.DP);
  deriveAlleleFeatures(r);
}

bool mirrorRecord(VariantFeatureRecord& r) {
  if (r.type != 2) return false;
  const size_t i = r.altText.find(',');
  assert(i != std::string::npos);
  r.altText = r.altText.substr(i + 1) + "," + r.altText.substr(0, i);
  std::swap(r.RPA_1, r.RPA_2);
  std::swap(r.RPA_1_d, r.RPA_2_d);
  std::swap(r.AD_1, r.AD_2);
  std::swap(r.AD_1_r, r.AD_2_r);
  std::swap(r.PL_1, r.PL_3);
  std::swap(r.PL_2, r.PL_5);
  std::swap(r.PL_1_r, r.PL_3_r);
  std::swap(r.PL_2_r, r.PL_5_r);
  deriveAlleleFeatures(r);
  return true;
}

bool compareInputRecords(int ia, const VCFCacheEvent& a, int ib, const VCFCacheEvent& b) {
  const auto key = [](int i, const VCFCacheEvent& e) {
    return std::make_tuple(static_cast<uint32_t>(e.pos), static_cast<uint32_t>(e.end), i);
  };
  if (key(ia, a) != key(ib, b)) return key(ia, a) < key(ib, b);
  return std::strcmp(a.column(VCFCacheEvent::kAlt), b.column(VCFCacheEvent::kAlt)) < 0;
}

void setDBPresent(std::vector<VariantFeatureRecord>& records, int value) {
  for (VariantFeatureRecord& r : records) r.DB_present = value;
}

std::vector<int> featureColumns(const VariantFeatureRecord& record, const std::vector<std::string>& list) {
  std::vector<int> columns;
  if (list.empty()) {
    columns.resize(record.names->size());
    std::iota(columns.begin(), columns.end(), 0);
  }
  for (const std::string& name : list) {
    auto it = record.nameIndex->find(name);
    if (it == record.nameIndex->end())
      throw InvalidArgument(
          "DNAModel: model file does not match the software version. You may want to use a newer software "
          "version.");
    columns.push_back(it->second);
  }
  return columns;
}

void computeNeighbourFeatures(std::vector<VariantFeatureRecord>& records) {
  const size_t n = records.size();
  for (size_t c = 0; c < n; ++c) {
    VariantFeatureRecord& r = records[c];
    const VariantFeatureRecord* prev = c > 0 ? &records[c - 1] : nullptr;
    const VariantFeatureRecord* next = c + 1 < n ? &records[c + 1] : nullptr;
    int32_t dPrev = prev ? wrapSub(r.pos, prev->pos) : kMissing;
    int32_t dNext = next ? wrapSub(next->pos, r.pos) : kMissing;
    if (prev && dPrev > kNeighbourLimit) prev = nullptr, dPrev = kMissing;
    if (next && dNext > kNeighbourLimit) next = nullptr, dNext = kMissing;
    r.pos_dist_mean = (toDouble(dPrev) + toDouble(dNext)) * 0.5;
    // A neighbour whose value truncates to -999 (a missing MQ) counts as absent.
    const auto diff = [](double own, const VariantFeatureRecord* near, double VariantFeatureRecord::*field) {
      const int32_t theirs = near ? truncateToInt32(near->*field) : kMissing;
      return theirs != kMissing ? own - toDouble(theirs) : kMissingDecimal;
    };
    const double mqPrev = diff(r.MQ, prev, &VariantFeatureRecord::MQ);
    const double mqNext = diff(r.MQ, next, &VariantFeatureRecord::MQ);
    r.mq_diff_mean = (mqPrev + mqNext) * 0.5;
    r.mq_prev_diff_r = mqPrev / r.MQ;
    r.mq_after_diff_r = mqNext / r.MQ;
    r.qual_prev_diff_r = diff(r.QUAL, prev, &VariantFeatureRecord::QUAL) / r.QUAL;
    r.qual_after_diff_r = diff(r.QUAL, next, &VariantFeatureRecord::QUAL) / r.QUAL;
  }

  using R = VariantFeatureRecord;
  struct Window {
    int32_t halfWidth;
    int32_t R::*count;
    double R::*qual;  // null: counts only
    double R::*mq;
    double R::*nbq;
    double R::*gq;
    double R::*rped;
    double R::*addp;
  };
  static constexpr Window kWindows[] = {
      {20, &R::NB_20, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
      {100, &R::NB_100, &R::NB_QUAL_MEAN_100, &R::NB_MQ_MEAN_100, &R::NB_NBQ_MEAN_100, &R::NB_GQ_MEAN_100,
       &R::NB_ReadPosEndDist_MEAN_100, &R::NB_AD_diff_DP_MEAN_100},
      {200, &R::NB_200, &R::NB_QUAL_MEAN_200, &R::NB_MQ_MEAN_200, &R::NB_NBQ_MEAN_200, &R::NB_GQ_MEAN_200,
       &R::NB_ReadPosEndDist_MEAN_200, &R::NB_AD_diff_DP_MEAN_200},
      {1000, &R::NB_1000, &R::NB_QUAL_MEAN_1000, &R::NB_MQ_MEAN_1000, &R::NB_NBQ_MEAN_1000, &R::NB_GQ_MEAN_1000,
       &R::NB_ReadPosEndDist_MEAN_1000, &R::NB_AD_diff_DP_MEAN_1000},
  };
  // The sums are 32-bit and wrap; unsigned arithmetic keeps them defined.
  struct Sums {
    uint32_t qual = 0, mq = 0, nbq = 0, rped = 0, addp = 0, gq = 0;
    void add(const R& x, bool remove) {
      const auto step = [remove](uint32_t& sum, int32_t v) {
        sum = remove ? sum - static_cast<uint32_t>(v) : sum + static_cast<uint32_t>(v);
      };
      step(qual, fixedMicro(x.QUAL));
      step(mq, fixedMicro(x.MQ));
      step(nbq, fixedMicro(x.NBQ));
      step(rped, fixedMicro(x.ReadPosEndDist));
      step(addp, fixedMicro(x.AD_diff_DP));
      step(gq, x.GQ);
    }
  };
  const auto mean = [](uint32_t sum, double count) {
    return toDouble(static_cast<int32_t>(sum)) / count / 1000 / 1000;
  };
  for (const Window& w : kWindows) {
    Sums sums;
    size_t s = 0, e = 0;
    for (size_t k = 0; k < n; ++k) {
      const int64_t at = records[k].pos;
      while (e < n && at <= records[e].pos && records[e].pos <= at + w.halfWidth) sums.add(records[e++], false);
      while (s < k && !(records[s].pos >= at - w.halfWidth && records[s].pos <= at)) sums.add(records[s++], true);
      // Signed: out of position order e may lag behind.
      const int64_t count = static_cast<int64_t>(e) - static_cast<int64_t>(s);
      R& r = records[k];
      r.*w.count = static_cast<int32_t>(count - 1);
      if (!w.qual) continue;
      const double c = static_cast<double>(count);
      r.*w.qual = mean(sums.qual, c);
      r.*w.mq = mean(sums.mq, c);
      r.*w.nbq = mean(sums.nbq, c);
      r.*w.rped = mean(sums.rped, c);
      r.*w.addp = mean(sums.addp, c);
      r.*w.gq = toDouble(static_cast<int32_t>(sums.gq)) / c;
    }
  }
}

int32_t truncateToInt32(double x) {
  // NaN fails both tests.
  if (!(x > -2147483649.0 && x < 2147483648.0)) return INT32_MIN;
  return static_cast<int32_t>(x);
}

int32_t fixedMicro(double x) { return truncateToInt32((x * 1000) * 1000); }

}  // namespace DNAModelData
