#include "algo/onco/tnfilter/tn_filter.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <charconv>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <string_view>

#include <boost/math/distributions/binomial.hpp>

#include "algo/onco/tnfilter/tn_filter_internal.h"
#include "base/exception.h"
#include "base/text_parse.h"

TNFilter::~TNFilter() = default;

void TNFilter::merge(const TNFilter&) {}

void TNFilter::collect(const VCFRecord&, const std::vector<double>&, const ErrorKindMaxima&,
                       const FilterProbabilityMap&) {}

void TNFilter::finishCollect() {}

void TNFilter::annotate(VCFRecord&, const std::vector<double>&, double) const {}

std::vector<std::string> TNFilter::alleleFilters(const std::vector<double>& probabilities, double threshold) const {
  return alleleSpecificAlleleFilters(probabilities, threshold);
}

std::map<std::string, double> TNFilter::siteFilters(const std::vector<double>& probabilities,
                                                    double threshold) const {
  return alleleSpecificSiteFilters(probabilities, threshold);
}

FilterErrorKind TNFilter::errorKind() const { return kArtifactError; }

std::vector<std::string> TNFilter::emptyAlleleFilters(const std::vector<double>&, double) { return {}; }

std::vector<std::string> TNFilter::alleleSpecificAlleleFilters(const std::vector<double>& probabilities,
                                                               double threshold) const {
  const std::string own = name();
  std::vector<std::string> out;
  out.reserve(probabilities.size());
  for (double p : probabilities) out.push_back(p > threshold ? own : "SITE");
  return out;
}

std::map<std::string, double> TNFilter::alleleSpecificSiteFilters(const std::vector<double>& probabilities,
                                                                  double threshold) const {
  if (probabilities.empty()) return {};
  for (double p : probabilities)
    if (p <= threshold) return {};  // NaN counts as above
  return {{name(), 1.0}};
}

std::map<std::string, double> TNFilter::siteLevelSiteFilters(const std::vector<double>& probabilities,
                                                             double threshold) const {
  if (probabilities.empty() || !(probabilities[0] > threshold)) return {};
  return {{name(), probabilities[0]}};
}

TNFilterBuilder::~TNFilterBuilder() = default;

TNFilterRegistry& TNFilterRegistry::instance() {
  static TNFilterRegistry registry;
  return registry;
}

bool TNFilterRegistry::add(const std::string& key, const TNFilterBuilder* builder) {
  return builders_.emplace(key, builder).second;
}

const TNFilterBuilder* TNFilterRegistry::find(const std::string& key) const {
  auto it = builders_.find(key);
  return it == builders_.end() ? nullptr : it->second;
}

namespace {

// Constant-initialised, so registrations from any unit's static initialiser
// already see them.
constexpr TNFilterOption kNoOptions[] = {{}};
constexpr TNFilterOption kBaseQualOptions[] = {
    {"min_median_base_qual", 1, 0, "Minimum median base quality (default: 20)"}, {}};
constexpr TNFilterOption kFragmentOptions[] = {
    {"max_mfrl_diff", 1, 0, "Maximum median fragment length difference (default: 10000)"}, {}};
constexpr TNFilterOption kMapQualOptions[] = {
    {"min_median_map_qual", 1, 0, "Minimum median mapping quality (default: 30)"},
    {"long_indel_length", 1, 0, "Indels longer than this value will use reference \nmapping quality (default: 5)"},
    {}};
constexpr TNFilterOption kLowAlleleFracOptions[] = {
    {"min_tumor_af", 1, 0, "Minimum tumor allele fraction (default: 0)"}, {}};
constexpr TNFilterOption kPositionOptions[] = {
    {"min_median_pos", 1, 0, "Minimum median distance to the end of the read (default: 1)"}, {}};
constexpr TNFilterOption kMultiallelicOptions[] = {
    {"max_alt_count", 1, 0, "Maximum number of ALT alleles at a given site (default: 1)"}, {}};
constexpr TNFilterOption kClusteredEventsOptions[] = {
    {"max_event_count", 1, 0, "Maximum number of events in active region (default: 2)"}, {}};
constexpr TNFilterOption kContaminationOptions[] = {
    {"contamination", 1, 0, "Path to the contamination table from ContaminationModel", kInputFile}, {}};
constexpr TNFilterOption kHaplotypeOptions[] = {
    {"max_haplotype_distance", 1, 0,
     "Maximum distance within a haplotype to determine \nartifact probablity (default: 100)"},
    {}};
constexpr TNFilterOption kDuplicateOptions[] = {
    {"unique_alt_reads", 1, 0, "Minimum number of unique alt reads (default: 0)"}, {}};
constexpr TNFilterOption kStrictStrandOptions[] = {
    {"min_alt_reads_per_strand", 1, 0, "Minimum number of ALT reads on each strand (default: 0)"}, {}};
constexpr TNFilterOption kSlippageOptions[] = {
    {"min_slippage_length", 1, 0, "Minimum length in STR likely to have polymerase \nslippage (Default: 8)"},
    {"slippage_rate", 1, 0, "Slippage rate in likely area (Default: 0.1)"},
    {}};
constexpr TNFilterOption kNRatioOptions[] = {{"max_n_ratio", 1, 0, "Maximum ratio of N-bases to Alt (default: 1)"},
                                             {}};
constexpr TNFilterOption kNormalArtifactOptions[] = {
    {"normal_p_value", 1, 0, "P-value threshold for normal artifact (default: 0.001)"}, {}};
constexpr TNFilterOption kGermlineOptions[] = {
    {"tumor_segments", 1, 0, "Tumor segmentation table from ContaminationModel", kInputFile}, {}};
constexpr TNFilterOption kOrientationOptions[] = {
    {"orientation_priors", 1, 0, "Orientation bias prior table from OrientationBias", kInputFile}, {}};

const char* const kTNfilter = "TNfilter";

}  // namespace

const TNFilterInfo kTNFilterInfo[19] = {
    {"base_qual", "Median Base Quality Filter", kBaseQualOptions},
    {"fragment", "Median Fragment Length Difference Filter", kFragmentOptions},
    {"map_qual", "Median Mapping Quality Filter", kMapQualOptions},
    {"low_allele_frac", "Low Allele Fraction Filter", kLowAlleleFracOptions},
    {"position", "Median Read Position Filter", kPositionOptions},
    {"multiallelic", "Multi-Allelic Filter", kMultiallelicOptions},
    {"clustered_events", "Clustered Events Filter", kClusteredEventsOptions},
    {"contamination", "Contamination Filter", kContaminationOptions},
    {"weak_evidence", "Tumor Evidence Filter", kNoOptions},
    {"haplotype", "Haplotype Filter", kHaplotypeOptions},
    {"duplicate", "Duplicate Read Filter", kDuplicateOptions},
    {"strict_strand", "Hard Strand Bias Filter", kStrictStrandOptions},
    {"slippage", "Polymerase Slippage Filter", kSlippageOptions},
    {"n_ratio", "N-base Ratio Filter", kNRatioOptions},
    {"normal_artifact", "Normal Artifact Filter", kNormalArtifactOptions},
    {"germline", "Germline Risk Artifact Filter", kGermlineOptions},
    {"panel_of_normals", "Panel of Normal Filter", kNoOptions},
    {"orientation", "Orientation Bias Filter", kOrientationOptions},
    {"strand_bias", "Model-based strad bias artifact Filter", kNoOptions},
};

const TNFilterInfo* findTNFilterInfo(const char* key) {
  for (const TNFilterInfo& info : kTNFilterInfo)
    if (std::strcmp(info.key, key) == 0) return &info;
  return nullptr;
}

const TNFilterInfo& tnFilterInfoOf(const char* key) {
  const TNFilterInfo* info = findTNFilterInfo(key);
  assert(info != nullptr && "a registered filter key is documented");
  return *info;
}

void checkOptionRange(int min, int max, int value, const char* name) {
  if (min <= value && value <= max) return;
  if (max == kNoIntUpperBound)
    throw InvalidArgument(formatErrorMessage("TNfilter: %s %d is not an int >= %d.", name, value, min));
  if (min == kNoIntLowerBound)
    throw InvalidArgument(formatErrorMessage("TNfilter: %s %d is not an int <= %d.", name, value, max));
  throw InvalidArgument(formatErrorMessage("TNfilter: %s %d is out of range [%d, %d].", name, value, min, max));
}

void checkOptionRange(double min, double max, double value, const char* name) {
  if (std::isnan(value) || (min <= value && value <= max)) return;
  if (max == DBL_MAX)
    throw InvalidArgument(formatErrorMessage("TNfilter: %s %g is not a double >= %g.", name, value, min));
  if (min == -DBL_MAX)
    throw InvalidArgument(formatErrorMessage("TNfilter: %s %g is not a double <= %g.", name, value, max));
  throw InvalidArgument(formatErrorMessage("TNfilter: %s %g is out of range [%g, %g].", name, value, min, max));
}

namespace {

// Leading-number conversions (white space skipped, trailing text ignored).
// False when the text starts with no number or the value overflows. The
// texts are NUL-terminated at text + length.
// Inlined into the record readers, which call them for every value.
__attribute__((always_inline)) inline bool leadingLong(const char* text, size_t length, long& out) {
  // A plain decimal of up to 18 digits, the usual text, without the C
  // library's locale work; anything else goes the C library's way.
  const char* p = text + (*text == '-');
  const char* stop = p;
  const char* limit = p + std::min<size_t>(length - static_cast<size_t>(p - text), 18);
  long v = 0;
  while (stop != limit && *stop >= '0' && *stop <= '9') v = v * 10 + (*stop++ - '0');
  if (stop != p && !(*stop >= '0' && *stop <= '9')) {
    out = p == text ? v : -v;
    return true;
  }
  char* end = nullptr;
  errno = 0;
  out = std::strtol(text, &end, 10);
  return end != text && errno != ERANGE;
}

// Powers of ten that are exact doubles.
constexpr double kExactPowersOf10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                       1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Underflow reads as the rounded value; only overflow is beyond the type.
__attribute__((always_inline)) inline bool leadingDouble(const char* text, size_t length, double& out) {
  // A plain decimal, the usual text, without the C library's locale work;
  // the same correctly rounded value. White space, "+", ".5", hexadecimal,
  // inf, nan and values beyond the type go the C library's way.
  const char* end = text + length;
  const char* digits = text + (*text == '-');
  if (*digits >= '0' && *digits <= '9' && !(digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))) {
    // Up to 15 digits without an exponent: digits / 10^fraction digits, both
    // exact doubles, is one correctly rounded division.
    uint64_t m = 0;
    int count = 0, fraction = 0;
    const char* p = digits;
    for (; p != end && *p >= '0' && *p <= '9'; ++p, ++count) m = m * 10 + static_cast<uint64_t>(*p - '0');
    if (p != end && *p == '.')
      for (++p; p != end && *p >= '0' && *p <= '9'; ++p, ++count, ++fraction)
        m = m * 10 + static_cast<uint64_t>(*p - '0');
    if (count <= 15 && (p == end || (*p != 'e' && *p != 'E'))) {
      const double v = fraction ? static_cast<double>(m) / kExactPowersOf10[fraction] : static_cast<double>(m);
      out = digits == text ? v : -v;
      return true;
    }
    const auto [stop, error] = std::from_chars(text, end, out);
    if (error == std::errc() && stop != text) return true;
  }
  char* stop = nullptr;
  errno = 0;
  out = std::strtod(text, &stop);
  return stop != text && !(errno == ERANGE && std::isinf(out));
}

[[noreturn]] void invalidOption(const char* name, const std::string& text) {
  throw InvalidArgument(formatErrorMessage("%s: Invalid %s value %s.", kTNfilter, name, text.c_str()));
}

}  // namespace

int tnFilterIntOption(const TNFilterOptions& options, const char* name, int defaultValue, int min, int max) {
  auto it = options.find(name);
  if (it == options.end()) return defaultValue;
  // The whole text, as every option value; the range has the filters' own message.
  int64_t value = 0;
  if (parseWholeInt64(it->second.c_str(), INT_MIN, INT_MAX, value) != 0) invalidOption(name, it->second);
  checkOptionRange(min, max, static_cast<int>(value), name);
  return static_cast<int>(value);
}

double tnFilterDoubleOption(const TNFilterOptions& options, const char* name, double defaultValue, double min,
                            double max) {
  auto it = options.find(name);
  if (it == options.end()) return defaultValue;
  double value = 0;
  if (parseWholeDouble(it->second.c_str(), -DBL_MAX, DBL_MAX, value) != 0) invalidOption(name, it->second);
  checkOptionRange(min, max, value, name);
  return value;
}

std::string tnFilterTextOption(const TNFilterOptions& options, const char* name) {
  auto it = options.find(name);
  return it == options.end() ? std::string() : it->second;
}

namespace {

// A record's samples and one sample's FORMAT keys are few: walked in order,
// a length test passes over most keys, cheaper than the tree's compares.
// Equal n bytes, sizeof(Word) <= n <= 2 sizeof(Word), in two loads each,
// the second overlapping the first.
template <class Word>
bool sameEnds(const char* a, const char* b, size_t n) {
  Word a0, a1, b0, b1;
  std::memcpy(&a0, a, sizeof a0);
  std::memcpy(&b0, b, sizeof b0);
  std::memcpy(&a1, a + n - sizeof a1, sizeof a1);
  std::memcpy(&b1, b + n - sizeof b1, sizeof b1);
  return ((a0 ^ b0) | (a1 ^ b1)) == 0;
}

// Equal n bytes; short names (sample names, FORMAT keys) without a call.
inline bool sameBytes(const char* a, const char* b, size_t n) {
  if (n >= 4 && n <= 8) return sameEnds<uint32_t>(a, b, n);
  if (n >= 2 && n < 4) return sameEnds<uint16_t>(a, b, n);
  return n == 0 || (a[0] == b[0] && std::memcmp(a, b, n) == 0);
}

template <class Map>
typename Map::const_iterator findSmall(const Map& map, const std::string& key) {
  if (map.size() > 8) return map.find(key);
  const size_t n = key.size();
  const char* k = key.data();
  for (auto it = map.begin(); it != map.end(); ++it)
    if (it->first.size() == n && sameBytes(it->first.data(), k, n)) return it;
  return map.end();
}

// The keys the filters read, each with a slot in a record's index.
constexpr int kKeySlots = 21;

// Up to 8 bytes of a key in one word, the first byte lowest.
constexpr uint64_t packKey(std::string_view text) {
  uint64_t v = 0;
  for (size_t i = 0; i < text.size(); ++i) v |= static_cast<uint64_t>(static_cast<uint8_t>(text[i])) << (8 * i);
  return v;
}

template <class Word>
Word loadWord(const char* p) {
  Word w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// The slot of a key the filters read, else -1.
inline int keySlot(const char* p, size_t n) {
  switch (n) {
    case 2:
      switch (loadWord<uint16_t>(p)) {
        case packKey("AD"): return 0;
        case packKey("AF"): return 1;
        case packKey("RU"): return 2;
      }
      return -1;
    case 3:
      switch (loadWord<uint16_t>(p) | static_cast<uint32_t>(static_cast<uint8_t>(p[2])) << 16) {
        case packKey("MBQ"): return 3;
        case packKey("MMQ"): return 4;
        case packKey("PGT"): return 5;
        case packKey("PID"): return 6;
        case packKey("PON"): return 7;
        case packKey("RPA"): return 8;
      }
      return -1;
    case 4:
      switch (loadWord<uint32_t>(p)) {
        case packKey("ECNT"): return 9;
        case packKey("F1R2"): return 10;
        case packKey("F2R1"): return 11;
        case packKey("MFRL"): return 12;
        case packKey("MPOS"): return 13;
        case packKey("NLOD"): return 14;
        case packKey("TLOD"): return 15;
      }
      return -1;
    case 5:
      switch (loadWord<uint32_t>(p) | static_cast<uint64_t>(static_cast<uint8_t>(p[4])) << 32) {
        case packKey("NALOD"): return 16;
        case packKey("POPAF"): return 17;
      }
      return -1;
    case 6:
      return loadWord<uint32_t>(p) == packKey("NCou") && loadWord<uint16_t>(p + 4) == packKey("nt") ? 18 : -1;
    case 11:
      return std::memcmp(p, "AS_SB_TABLE", 11) == 0 ? 19 : -1;
    case 22:
      return std::memcmp(p, "AS_UNIQ_ALT_READ_COUNT", 22) == 0 ? 20 : -1;
  }
  return -1;
}

using ValueMap = std::map<std::string, VCFRecord::Values>;

// Where each key with a slot is in one map of the record; null when absent.
struct KeyIndex {
  const ValueMap* map;
  const VCFRecord::Values* at[kKeySlots];
  void build(const ValueMap& m) {
    map = &m;
    std::fill(std::begin(at), std::end(at), nullptr);
    for (const auto& [key, values] : m)
      if (const int s = keySlot(key.data(), key.size()); s >= 0) at[s] = &values;
  }
};

// What a thread's open scope holds: the record and, once a reader asks, the
// index of its INFO and of up to two samples' FORMAT keys. Plain data, so
// that a thread's use needs no guard.
struct RecordScope {
  const VCFRecord* record;
  uint64_t serial;
  uint64_t serials;  // the thread's: its number in the high bits, then a count
  bool infoBuilt;
  uint32_t samples;
  KeyIndex info;
  KeyIndex format[2];
};
thread_local RecordScope recordScope;

// A record filled by copyTNRecord: its INFO and FORMAT values are read from
// its line, each key's as copyVCFRecord would have filled it, once a reader
// asks. Per thread; serial names the fill, so that what was read for an
// earlier one is read again.
struct LazyRecord {
  const VCFRecord* record = nullptr;
  const VCFCacheEvent* event = nullptr;
  const VCFHeader* header = nullptr;
  uint64_t serial = 0;
  // The line's INFO fields and, per key slot, its last field (-1: absent).
  uint64_t infoSerial = 0;
  std::vector<VCFFieldText> info;
  int32_t infoAt[kKeySlots];
  VCFRecord::Values infoValues[kKeySlots];
  uint64_t infoValuesSerial[kKeySlots] = {};
  // Up to two sample columns, in the order asked for: their fields with a
  // value (present: any) and, per key slot, the last such field.
  struct Sample {
    size_t column = 0;
    bool present = false;
    std::vector<VCFFieldText> fields;
    int32_t at[kKeySlots];
    VCFRecord::Values values[kKeySlots];
    uint64_t valuesSerial[kKeySlots] = {};
  };
  uint32_t samples = 0;
  Sample sample[2];
  // Keys without a slot, and the samples past the first two: made on request.
  std::map<std::string, VCFRecord::Values> others;
  std::vector<VCFFieldText> scratch;
};
thread_local LazyRecord lazyRecord;

bool sameKey(const VCFFieldText& f, const std::string& key) {
  return f.keyLength == key.size() && sameBytes(f.key, key.data(), key.size());
}

// The last of fields with key; null when none.
const VCFFieldText* lastField(const std::vector<VCFFieldText>& fields, const std::string& key) {
  for (size_t i = fields.size(); i-- > 0;)
    if (sameKey(fields[i], key)) return &fields[i];
  return nullptr;
}

// The values of a field with no slot, kept under name until the next fill.
const VCFRecord::Values* otherValues(const VCFFieldText* field, std::string name) {
  if (!field) return nullptr;
  VCFRecord::Values& values = lazyRecord.others[std::move(name)];
  vcfFieldValues(*field, values);
  return &values;
}

const VCFRecord::Values* lazyInfo(const std::string& key) {
  LazyRecord& lazy = lazyRecord;
  if (lazy.infoSerial != lazy.serial) {
    vcfInfoFields(*lazy.event, lazy.info);
    std::fill(std::begin(lazy.infoAt), std::end(lazy.infoAt), -1);
    for (size_t i = 0; i < lazy.info.size(); ++i)
      if (const int s = keySlot(lazy.info[i].key, lazy.info[i].keyLength); s >= 0) lazy.infoAt[s] = static_cast<int32_t>(i);
    lazy.infoSerial = lazy.serial;
  }
  const int slot = keySlot(key.data(), key.size());
  if (slot < 0) return otherValues(lastField(lazy.info, key), "\t" + key);
  if (lazy.infoAt[slot] < 0) return nullptr;
  if (lazy.infoValuesSerial[slot] != lazy.serial) {
    vcfFieldValues(lazy.info[static_cast<size_t>(lazy.infoAt[slot])], lazy.infoValues[slot]);
    lazy.infoValuesSerial[slot] = lazy.serial;
  }
  return &lazy.infoValues[slot];
}

// The indexed sample column of the header's sample name and its place among
// those indexed (2: past them, not indexed); null when the header lacks it.
LazyRecord::Sample* lazySample(const std::string& name, uint32_t& at, size_t& column) {
  LazyRecord& lazy = lazyRecord;
  const std::vector<std::string>& names = lazy.header->samples;
  auto named = [&name](const std::string& n) {
    return n.size() == name.size() && sameBytes(n.data(), name.data(), n.size());
  };
  // The header names each sample once: an indexed column of the name is its.
  for (at = 0; at < lazy.samples; ++at) {
    column = lazy.sample[at].column;
    if (named(names[column])) return &lazy.sample[at];
  }
  for (column = 0; column < names.size() && !named(names[column]); ++column) {
  }
  if (column == names.size() || lazy.samples == std::size(lazy.sample)) return nullptr;
  LazyRecord::Sample& s = lazy.sample[lazy.samples++];
  s.column = column;
  s.present = vcfSampleFields(*lazy.event, static_cast<int>(column), s.fields);
  std::fill(std::begin(s.at), std::end(s.at), -1);
  for (size_t i = 0; i < s.fields.size(); ++i)
    if (const int k = keySlot(s.fields[i].key, s.fields[i].keyLength); k >= 0) s.at[k] = static_cast<int32_t>(i);
  return &s;
}

const VCFRecord::Values* lazyFormat(const std::string& sample, const std::string& key) {
  LazyRecord& lazy = lazyRecord;
  uint32_t at = 0;
  size_t column = 0;
  LazyRecord::Sample* s = lazySample(sample, at, column);
  if (!s) {
    // Not in the header, or past the first two samples asked for.
    if (column == lazy.header->samples.size() ||
        !vcfSampleFields(*lazy.event, static_cast<int>(column), lazy.scratch))
      return nullptr;
    return otherValues(lastField(lazy.scratch, key), std::to_string(column) + "\t" + key);
  }
  if (!s->present) return nullptr;
  const int slot = keySlot(key.data(), key.size());
  if (slot < 0) return otherValues(lastField(s->fields, key), std::to_string(column) + "\t" + key);
  if (s->at[slot] < 0) return nullptr;
  if (s->valuesSerial[slot] != lazy.serial) {
    vcfFieldValues(s->fields[static_cast<size_t>(s->at[slot])], s->values[slot]);
    s->valuesSerial[slot] = lazy.serial;
  }
  return &s->values[slot];
}

const VCFRecord::Values* infoEntry(const VCFRecord& record, const std::string& key) {
  if (lazyRecord.record == &record) return lazyInfo(key);
  RecordScope& scope = recordScope;
  if (scope.record == &record) {
    if (const int s = keySlot(key.data(), key.size()); s >= 0) {
      if (!scope.infoBuilt) {
        scope.info.build(record.info);
        scope.infoBuilt = true;
      }
      return scope.info.at[s];
    }
  }
  auto it = record.info.find(key);
  return it == record.info.end() ? nullptr : &it->second;
}

// The scope's index of sample's FORMAT map (map) of the record it holds, and
// its place among the indexed samples; null for any other record, or past
// the samples indexed.
KeyIndex* sampleIndex(const VCFRecord& record, const ValueMap& map, uint32_t& at) {
  RecordScope& scope = recordScope;
  if (scope.record != &record) return nullptr;
  for (at = 0; at < scope.samples; ++at)
    if (scope.format[at].map == &map) return &scope.format[at];
  if (scope.samples == std::size(scope.format)) return nullptr;
  KeyIndex& index = scope.format[scope.samples++];
  index.build(map);
  return &index;
}

const VCFRecord::Values* formatEntry(const VCFRecord& record, const std::string& sample, const std::string& key) {
  if (lazyRecord.record == &record) return lazyFormat(sample, key);
  auto s = findSmall(record.format, sample);
  if (s == record.format.end()) return nullptr;
  const ValueMap& map = s->second;
  if (const int slot = keySlot(key.data(), key.size()); slot >= 0 && recordScope.record == &record) {
    uint32_t at = 0;
    if (const KeyIndex* index = sampleIndex(record, map, at)) return index->at[slot];
  }
  auto it = findSmall(map, key);
  return it == map.end() ? nullptr : &it->second;
}

const VCFRecord::Values* infoValues(const VCFRecord& record, const std::string& key) {
  const VCFRecord::Values* values = infoEntry(record, key);
  return values && !values->empty() ? values : nullptr;
}

const VCFRecord::Values* formatValues(const VCFRecord& record, const std::string& sample, const std::string& key) {
  const VCFRecord::Values* values = formatEntry(record, sample, key);
  return values && !values->empty() ? values : nullptr;
}

bool isMissing(const std::string& text) { return text.size() == 1 && text[0] == '.'; }

[[noreturn]] void invalidValue(const VCFRecord& record, const std::string* sample, const std::string& key,
                               const std::string& text) {
  if (sample)
    throw InvalidArgument(formatErrorMessage("Invalid %s value %s of sample %s at %s:%d", key.c_str(), text.c_str(),
                                             sample->c_str(), record.chrom.c_str(), record.pos + 1));
  throw InvalidArgument(
      formatErrorMessage("Invalid %s value %s at %s:%d", key.c_str(), text.c_str(), record.chrom.c_str(), record.pos + 1));
}

// Inlined: the forms that return a new vector then skip the reuse checks.
__attribute__((always_inline)) inline std::vector<double>& toDoubles(const VCFRecord& record,
                                                                     const std::string* sample, const std::string& key,
                                                                     const VCFRecord::Values* values,
                                                                     const std::vector<double>& defaults,
                                                                     std::vector<double>& out) {
  if (!values) return out = defaults;
  out.clear();
  out.reserve(values->size());
  for (const std::string& text : *values) {
    double v = 0;
    if (isMissing(text)) {
      v = std::numeric_limits<double>::quiet_NaN();
    } else if (!leadingDouble(text.c_str(), text.size(), v)) {
      invalidValue(record, sample, key, text);
    }
    out.push_back(v);
  }
  return out;
}

__attribute__((always_inline)) inline std::vector<int>& toInts(const VCFRecord& record, const std::string* sample,
                                                               const std::string& key, const VCFRecord::Values* values,
                                                               const std::vector<int>& defaults,
                                                               std::vector<int>& out) {
  if (!values) return out = defaults;
  out.clear();
  out.reserve(values->size());
  for (const std::string& text : *values) {
    if (isMissing(text)) return out = defaults;
    long v = 0;
    if (!leadingLong(text.c_str(), text.size(), v)) invalidValue(record, sample, key, text);
    out.push_back(static_cast<int>(v));  // a base-10 long kept as int
  }
  return out;
}

// The numbers of keys with a slot as the readers with empty defaults
// convert them, once per scope: INFO doubles and the indexed samples' FORMAT
// ints, each valid while its serial is the scope's.
struct KeptNumbers {
  uint64_t infoSerial[kKeySlots] = {};
  std::vector<double> info[kKeySlots];
  uint64_t formatSerial[2][kKeySlots] = {};
  std::vector<int> format[2][kKeySlots];
};
thread_local KeptNumbers keptNumbers;

}  // namespace

TNRecordScope::TNRecordScope(const VCFRecord& record)
    : previous_(recordScope.record) {
  static std::atomic<uint64_t> threads{0};
  if (recordScope.serials == 0) recordScope.serials = (threads.fetch_add(1, std::memory_order_relaxed) + 1) << 40;
  recordScope.record = &record;
  recordScope.serial = ++recordScope.serials;
  recordScope.infoBuilt = false;
  recordScope.samples = 0;
}

void TNRecordScope::close() {
  if (!open_) return;
  open_ = false;
  // A record copyTNRecord filled is read from its line no longer once its
  // outermost scope closes.
  if (lazyRecord.record == recordScope.record && previous_ != recordScope.record) lazyRecord.record = nullptr;
  // The outer scope's record is looked up afresh: what was remembered is gone.
  recordScope.record = previous_;
  // The outer record may have changed meanwhile: it is named afresh.
  recordScope.serial = previous_ ? ++recordScope.serials : 0;
  recordScope.infoBuilt = false;
  recordScope.samples = 0;
}

uint64_t tnRecordSerial(const VCFRecord& record) {
  return recordScope.record == &record ? recordScope.serial : 0;
}

const VCFRecord::Values* tnInfoFind(const VCFRecord& record, const std::string& key) {
  return infoEntry(record, key);
}

const VCFRecord::Values* tnFormatFind(const VCFRecord& record, const std::string& sample, const std::string& key) {
  return formatEntry(record, sample, key);
}

std::vector<double> infoDoubles(const VCFRecord& record, const std::string& key, const std::vector<double>& defaults) {
  std::vector<double> out;
  toDoubles(record, nullptr, key, infoValues(record, key), defaults, out);
  return out;
}

std::vector<int> infoInts(const VCFRecord& record, const std::string& key, const std::vector<int>& defaults) {
  std::vector<int> out;
  toInts(record, nullptr, key, infoValues(record, key), defaults, out);
  return out;
}

std::vector<double> formatDoubles(const VCFRecord& record, const std::string& sample, const std::string& key,
                                  const std::vector<double>& defaults) {
  std::vector<double> out;
  toDoubles(record, &sample, key, formatValues(record, sample, key), defaults, out);
  return out;
}

std::vector<int> formatInts(const VCFRecord& record, const std::string& sample, const std::string& key,
                            const std::vector<int>& defaults) {
  std::vector<int> out;
  toInts(record, &sample, key, formatValues(record, sample, key), defaults, out);
  return out;
}

std::vector<double>& infoDoubles(const VCFRecord& record, const std::string& key, const std::vector<double>& defaults,
                                 std::vector<double>& out) {
  return toDoubles(record, nullptr, key, infoValues(record, key), defaults, out);
}

std::vector<int>& infoInts(const VCFRecord& record, const std::string& key, const std::vector<int>& defaults,
                           std::vector<int>& out) {
  return toInts(record, nullptr, key, infoValues(record, key), defaults, out);
}

std::vector<double>& formatDoubles(const VCFRecord& record, const std::string& sample, const std::string& key,
                                   const std::vector<double>& defaults, std::vector<double>& out) {
  return toDoubles(record, &sample, key, formatValues(record, sample, key), defaults, out);
}

std::vector<int>& formatInts(const VCFRecord& record, const std::string& sample, const std::string& key,
                             const std::vector<int>& defaults, std::vector<int>& out) {
  return toInts(record, &sample, key, formatValues(record, sample, key), defaults, out);
}

const std::vector<double>& tnInfoDoubles(const VCFRecord& record, const std::string& key, std::vector<double>& out) {
  static const std::vector<double> none;
  const RecordScope& scope = recordScope;
  const int slot = scope.record == &record ? keySlot(key.data(), key.size()) : -1;
  if (slot < 0) return infoDoubles(record, key, none, out);
  KeptNumbers& kept = keptNumbers;
  std::vector<double>& values = kept.info[slot];
  if (kept.infoSerial[slot] != scope.serial) {
    toDoubles(record, nullptr, key, infoValues(record, key), none, values);
    kept.infoSerial[slot] = scope.serial;
  }
  return values;
}

const std::vector<int>& tnFormatInts(const VCFRecord& record, const std::string& sample, const std::string& key,
                                     std::vector<int>& out) {
  static const std::vector<int> none;
  const int slot = recordScope.record == &record ? keySlot(key.data(), key.size()) : -1;
  if (slot >= 0 && lazyRecord.record == &record) {
    uint32_t at = 0;
    size_t column = 0;
    if (lazySample(sample, at, column)) {
      KeptNumbers& kept = keptNumbers;
      std::vector<int>& values = kept.format[at][slot];
      if (kept.formatSerial[at][slot] != recordScope.serial) {
        toInts(record, &sample, key, formatValues(record, sample, key), none, values);
        kept.formatSerial[at][slot] = recordScope.serial;
      }
      return values;
    }
    return formatInts(record, sample, key, none, out);
  }
  auto s = slot < 0 ? record.format.end() : findSmall(record.format, sample);
  uint32_t at = 0;
  const KeyIndex* index = s == record.format.end() ? nullptr : sampleIndex(record, s->second, at);
  if (!index) return formatInts(record, sample, key, none, out);
  KeptNumbers& kept = keptNumbers;
  std::vector<int>& values = kept.format[at][slot];
  if (kept.formatSerial[at][slot] != recordScope.serial) {
    const VCFRecord::Values* found = index->at[slot];
    toInts(record, &sample, key, found && !found->empty() ? found : nullptr, none, values);
    kept.formatSerial[at][slot] = recordScope.serial;
  }
  return values;
}

std::vector<std::vector<int>> parseStrandCountTable(const std::string& text) {
  std::vector<std::vector<int>> groups;
  groups.reserve(static_cast<size_t>(std::count(text.begin(), text.end(), '|')) + 1);
  // Groups are mostly pairs: one allocation each.
  std::vector<int> group;
  group.reserve(2);
  std::string piece;
  auto endNumber = [&]() {
    if (piece.empty()) return;
    long v = 0;
    if (!leadingLong(piece.c_str(), piece.size(), v) || v < INT_MIN || v > INT_MAX)
      throw InvalidArgument(formatErrorMessage("Invalid strand count table %s", text.c_str()));
    group.push_back(static_cast<int>(v));
    piece.clear();
  };
  bool endsWithSeparator = false;
  for (char c : text) {
    if (c == '[' || c == ']') continue;
    endsWithSeparator = c == ',' || c == '|';
    if (c == ',') {
      endNumber();
    } else if (c == '|') {
      endNumber();
      if (!group.empty()) {
        groups.push_back(std::move(group));
        group = std::vector<int>();
        group.reserve(2);
      }
    } else {
      piece += c;
    }
  }
  if (!endsWithSeparator && !piece.empty()) {
    endNumber();
    groups.push_back(std::move(group));
  }
  return groups;
}

void addTNFilterLine(VCFHeader& header, const std::string& name, const char* description) {
  const std::string quoted = std::string("\"") + description + "\"";
  header.addDefinition("FILTER", name.c_str(), "Description", quoted.c_str(), nullptr);
}

int phredAnnotation(const std::vector<double>& probabilities) {
  const double p = probabilities.empty() ? 0.0 : probabilities[0];
  const double q = -10 * std::log10(p);
  if (q > 93) return 93;
  // A probability that is no number says nothing for the call: the lowest value.
  if (!(q > 0)) return 1;
  const int rounded = static_cast<int>(std::round(q));
  return rounded <= 0 ? 1 : rounded;
}

double binomialAtLeast(int e, int n, double p) {
  if (e <= 0) return 1;
  if (e > n) return 0;  // more alt reads than reads: only with negative counts
  const boost::math::binomial_distribution<double> trials(n, p);
  return boost::math::cdf(boost::math::complement(trials, e - 1));
}

void copyTNRecord(const VCFCacheEvent& event, const VCFHeader& header, VCFRecord& record) {
  // Samples are few: a name given twice is seen at once.
  const std::vector<std::string>& names = header.samples;
  bool twice = false;
  for (size_t i = 1; i < names.size() && !twice; ++i)
    for (size_t j = 0; j < i && !twice; ++j) twice = names[j] == names[i];
  LazyRecord& lazy = lazyRecord;
  if (twice) {
    // Such a column adds to the first one's entry: the maps tell that.
    if (lazy.record == &record) lazy.record = nullptr;
    copyVCFRecord(event, header, record);
    return;
  }
  copyVCFSites(event, record);
  record.info.clear();
  record.format.clear();
  lazy.record = &record;
  lazy.event = &event;
  lazy.header = &header;
  ++lazy.serial;
  lazy.samples = 0;
  lazy.others.clear();
}
