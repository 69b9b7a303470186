// The variant model's per-call record: the feature catalogue, the extraction
// of features from one VCF record, the mirroring of two-ALT indels and the
// features that depend on neighbouring calls.
//
// A stored model receives these values bit for bit: names, their order and
// every formula are fixed. Positions are 0-based.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

class VCFHeader;
class VCFRecord;
struct VCFCacheEvent;

namespace DNAModelData {

// Feature name -> its position in a record's values.
using FeatureIndex = std::map<std::string, int>;

// One call. Integers are 32-bit and wrap as 32-bit integers do; missing
// values are -999 (-999.0 for decimals), allele depths and repeat counts 0.
struct VariantFeatureRecord {
  int32_t DB_present = 0;  // the input's header defines INFO DB
  int32_t label = 0;       // the trainer's label
  int32_t type = 0;        // 0 SNP, 1 indel, 2 indel with two ALTs and a repeat unit
  std::string chrom;
  int32_t pos = 0;
  double QUAL = 0;  // NaN when "."
  double MQRankSum = 0, FS = 0, MQ = 0, SOR = 0;
  int32_t DP = 0;
  double QD = 0, NBQ = 0;
  int32_t GQ = 0;
  int32_t sampleDP = 0;
  int32_t UDP = 0;
  bool dbFlag = false;
  double ReadPosEndDist = 0, Entropy = 0;
  std::string acText, mleafClass, refText, altText, ruText;
  std::string refAltText, acMleafText;
  int32_t AD_0 = 0, AD_1 = 0, AD_2 = 0;
  int32_t PL_0 = 0, PL_1 = 0, PL_2 = 0, PL_3 = 0, PL_4 = 0, PL_5 = 0;
  double PL_1_r = 0, PL_2_r = 0, PL_3_r = 0, PL_4_r = 0, PL_5_r = 0;
  double plMedian = 0;
  double PLdiffOverDP = 0, DPdiffratio = 0, AD_1_r = 0, AD_2_r = 0, AD_diff_DP = 0, PL_12_diff_r = 0, PL_12_diff_DP = 0,
         PL_23_diff_DP = 0, PL_13_diff_DP = 0;
  int32_t AD_12_diff = 0;
  double MQ_by_NBQ = 0, MQRS_by_DP = 0, UDP_r = 0, GQ_by_DP = 0, PL_34_diff_r = 0, PL_35_diff_r = 0;
  int32_t PL_01_diff = 0, PL_02_diff = 0, UDP_diff = 0;
  double mq_prev_diff_r = 0, mq_after_diff_r = 0, pos_dist_mean = 0, mq_diff_mean = 0, qual_prev_diff_r = 0,
         qual_after_diff_r = 0;
  int32_t NB_20 = 0, NB_100 = 0, NB_200 = 0, NB_1000 = 0;
  double NB_QUAL_MEAN_100 = 0, NB_QUAL_MEAN_200 = 0, NB_QUAL_MEAN_1000 = 0;
  double NB_MQ_MEAN_100 = 0, NB_MQ_MEAN_200 = 0, NB_MQ_MEAN_1000 = 0;
  double NB_NBQ_MEAN_100 = 0, NB_NBQ_MEAN_200 = 0, NB_NBQ_MEAN_1000 = 0;
  double NB_GQ_MEAN_100 = 0, NB_GQ_MEAN_200 = 0, NB_GQ_MEAN_1000 = 0;
  double NB_ReadPosEndDist_MEAN_100 = 0, NB_ReadPosEndDist_MEAN_200 = 0, NB_ReadPosEndDist_MEAN_1000 = 0;
  double NB_AD_diff_DP_MEAN_100 = 0, NB_AD_diff_DP_MEAN_200 = 0, NB_AD_diff_DP_MEAN_1000 = 0;
  double RU_A_r = 0, RU_C_r = 0, RU_G_r = 0, RU_T_r = 0;
  int32_t RPA_0 = 0, RPA_1 = 0, RPA_2 = 0;
  int32_t RPA_1_d = 0, RPA_2_d = 0;
  int32_t acCode = 0, dbCode = 0, refCode = 0, altCode = 0, acMleafCode = 0, refAltCode = 0, ruCode = 0;
  double GC = 0;
  // The names and their index are the same for every record of a kind
  // (SNP, indel), so records point at one shared copy; empty before the
  // first buildFeatureVector.
  const FeatureIndex* nameIndex;
  std::vector<double> values;
  const std::vector<std::string>* names;

  VariantFeatureRecord();
};

// Built before main and never changed.
extern const std::vector<std::string> commonFeatureNames;       // the 69 names of positions 0 to 68
extern const std::vector<std::string> snpFeatureNames;          // REF_ALT_inter, AC_MLEAF_inter
extern const std::vector<std::string> indelFeatureNames;        // RU_A_r .. RU_T_r, RU
extern const std::vector<std::string> categoricalFeatureNames;  // the trainer's categorical flags

// Fills values (73 for an SNP, 79 for an indel) and points names and
// nameIndex at the names of the record's kind. The codes must be set.
void buildFeatureVector(VariantFeatureRecord& record);

// True when json is an object holding key; false for other objects, arrays
// and scalars. Never throws.
bool jsonHasKey(const char* key, const nlohmann::json& json);

// Fills out (default-constructed) from a record of this header: type, site,
// texts, INFO and FORMAT values of the header's first sample (all FORMAT
// values missing without samples) and the derived features. A value "." is
// missing. Throws InvalidArgument naming CHROM, POS and the key for a value
// with no numeric prefix or out of range.
void extractFeatures(const VCFRecord& record, const VCFHeader& header, VariantFeatureRecord& out);

// A type-2 record: exchanges its two ALT alleles (texts, depths, likelihoods,
// repeat counts), recomputes what depends on them and returns true; other
// records are left alone (false). encodeFeatures must run afterwards.
// Mirroring twice restores the record.
bool mirrorRecord(VariantFeatureRecord& record);

// Order of the cached lines of several inputs: (pos, end, input, ALT text).
bool compareInputRecords(int ia, const VCFCacheEvent& a, int ib, const VCFCacheEvent& b);

// Sets DB_present of every record.
void setDBPresent(std::vector<VariantFeatureRecord>& records, int value);

// The value index of each name of list in records of record's kind (every
// index, in order, when list is empty). Throws InvalidArgument when a name
// is no feature of that kind.
std::vector<int> featureColumns(const VariantFeatureRecord& record, const std::vector<std::string>& list);

// The neighbour differences, window counts and window means of records of
// one contig in position order.
void computeNeighbourFeatures(std::vector<VariantFeatureRecord>& records);

// x truncated toward zero; -2147483648 for NaN and values beyond int32.
int32_t truncateToInt32(double x);
// truncateToInt32((x * 1000) * 1000).
int32_t fixedMicro(double x);

}  // namespace DNAModelData
