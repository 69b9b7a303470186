// Somatic filters: the TNFilter interface with its verdict rules, the context
// and builders filters are created with, the registry of builders by key, the
// option rows and range checks of the filters' options, and the readers of
// INFO and FORMAT values the filters share.
#pragma once

#include <array>
#include <climits>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/option_table.h"
#include "readdata/vcf_header.h"
#include "readdata/vcf_record.h"

class SomaticClustering;
class TNFilter;

// 0 artifact, 1 non-somatic (contamination, germline), 2 weak evidence.
using FilterErrorKind = int;
inline constexpr FilterErrorKind kArtifactError = 0;
inline constexpr FilterErrorKind kNonSomaticError = 1;
inline constexpr FilterErrorKind kWeakEvidenceError = 2;

// For one call: each filter's per-ALT probabilities from predict.
using FilterProbabilityMap = std::map<const TNFilter*, std::vector<double>>;
// Per error kind, per ALT: the largest probability among that kind's filters.
using ErrorKindMaxima = std::array<std::vector<double>, 3>;
// A filter's options that were given: option name -> value text.
using TNFilterOptions = std::map<std::string, std::string>;

// What every filter is created with. The clustering model belongs to the algo.
struct TNFilterContext {
  std::string tumorSample;
  std::string normalSample;  // empty without a normal
  SomaticClustering* clustering = nullptr;
  // Contig name -> reference order, for filters that keep learned state in
  // genome order; null when there is no reference.
  const std::map<std::string, uint32_t>* contigNumbers = nullptr;
};

// One somatic filter: one error probability per ALT allele of a record, or
// none, and how those probabilities become FILTER names. A filter holds no
// state the writing pass changes: there one filter serves every walker, so
// predict, annotate, the verdicts, errorKind and name must leave it (and what
// it points to) unchanged. Learning state changes only in collect (on a
// clone, one per worker), merge and finishCollect (on the algo's filter).
class TNFilter {
 public:
  virtual ~TNFilter();

  // A new filter of the same class with the same settings and a deep copy of
  // its learning state and of any model it owns; owned by the caller.
  virtual TNFilter* clone() const = 0;
  // Folds the learning state of other, a clone of this filter, into this one.
  virtual void merge(const TNFilter& other);
  // Frees what this clone collected, once it is merged: the merges that
  // follow then find the memory of those before them.
  virtual void releaseCollected() {}
  // merge(other) then other.releaseCollected(); a filter may take other's
  // state over instead of copying it.
  virtual void absorb(TNFilter& other) {
    merge(other);
    other.releaseCollected();
  }
  // True when merge reads and changes only this filter's own learning state,
  // never the clustering model: the clones may then be merged on the pool
  // while the model learns, just before finishCollect.
  virtual bool mergesAlone() const { return false; }
  // Learns from one record of a learning pass.
  virtual void collect(const VCFRecord& record, const std::vector<double>& combined, const ErrorKindMaxima& maxima,
                       const FilterProbabilityMap& probabilities);
  // The end of a learning pass, after every clone was merged. It may run on
  // the pool while the clustering model learns, so it must not read the model.
  virtual void finishCollect();
  // One probability per ALT, or empty for no opinion. refBases hold the
  // reference from the 0-based position refStart on.
  virtual std::vector<double> predict(const VCFRecord& record, const std::vector<char>& refBases,
                                      int32_t refStart) const = 0;
  // The filter's FILTER line (ID = name) and the INFO lines it writes.
  virtual void addHeaderLines(VCFHeader& header) const = 0;
  // Adds the filter's INFO values for the probabilities predict gave.
  virtual void annotate(VCFRecord& record, const std::vector<double>& probabilities, double threshold) const;
  // False when annotate never reads the record's FORMAT values: the writing
  // pass then need not fill them for a call whose answers it kept.
  virtual bool annotateReadsSamples() const { return true; }
  // One entry per probability. By default the allele-specific rule.
  virtual std::vector<std::string> alleleFilters(const std::vector<double>& probabilities, double threshold) const;
  // Filter name -> value for a filter that fails the site. By default the
  // allele-specific rule.
  virtual std::map<std::string, double> siteFilters(const std::vector<double>& probabilities,
                                                    double threshold) const;
  virtual FilterErrorKind errorKind() const;
  // True when predict reads only the record, the reference and the filter's
  // settings, never what the passes learn: its answers may then be kept
  // from one pass to the next.
  virtual bool fixedPredictions() const { return false; }
  // False when predict never reads refBases: the reference is then not read
  // for the filter.
  virtual bool readsReference() const { return true; }
  // How alleleFilters and siteFilters decide, so that the writing pass may
  // apply the rule without calling them: kOwn (the default) when only they
  // know; a filter that answers another must keep to that rule.
  enum class VerdictRule { kAlleleSpecific, kSiteLevel, kOwn };
  virtual VerdictRule verdictRule() const { return VerdictRule::kOwn; }
  // The registry key the filter was created under.
  virtual std::string name() const = 0;

  // Site-level filters answer alleleFilters with this: an empty list.
  static std::vector<std::string> emptyAlleleFilters(const std::vector<double>& probabilities, double threshold);

 protected:
  // Allele-specific: the name where a probability is above the threshold,
  // "SITE" elsewhere (NaN too); the site fails ({name: 1.0}) only when every
  // probability is above it or NaN.
  std::vector<std::string> alleleSpecificAlleleFilters(const std::vector<double>& probabilities,
                                                       double threshold) const;
  std::map<std::string, double> alleleSpecificSiteFilters(const std::vector<double>& probabilities,
                                                          double threshold) const;
  // Site-level: {name: first probability} when it is above the threshold.
  std::map<std::string, double> siteLevelSiteFilters(const std::vector<double>& probabilities,
                                                     double threshold) const;
};

// A row of a filter's option table in the layout of the algo's own rows
// (argument kind 1, no short letter), so the algo appends them as they are.
// Tables end with a row whose name is null.
using TNFilterOption = OptionSpec;

class TNFilterBuilder {
 public:
  TNFilterBuilder(const char* description, const TNFilterOption* options)
      : description_(description), options_(options) {}
  virtual ~TNFilterBuilder();
  TNFilterBuilder(const TNFilterBuilder&) = delete;
  TNFilterBuilder& operator=(const TNFilterBuilder&) = delete;

  // A new filter, owned by the caller. Option errors propagate.
  virtual TNFilter* create(const TNFilterOptions& options, const TNFilterContext& context,
                           const std::string& name) const = 0;
  const char* description() const { return description_; }
  const TNFilterOption* options() const { return options_; }

 private:
  const char* description_;
  const TNFilterOption* options_;
};

// F needs a constructor from (options, context, name).
template <class F>
class TemplateTNFilterBuilder : public TNFilterBuilder {
 public:
  using TNFilterBuilder::TNFilterBuilder;
  TNFilter* create(const TNFilterOptions& options, const TNFilterContext& context,
                   const std::string& name) const override {
    return new F(options, context, name);
  }
};

// Builders by key, iterated in byte order of the keys. Filled by static
// initialisers before main and only read afterwards.
class TNFilterRegistry {
 public:
  using Map = std::map<std::string, const TNFilterBuilder*>;

  // The program's registry, built on first use so that any unit's static
  // initialiser finds it.
  static TNFilterRegistry& instance();

  // Inserts the builder (not owned) unless the key is there: the first
  // builder of a key wins. True when inserted.
  bool add(const std::string& key, const TNFilterBuilder* builder);
  // Null when absent.
  const TNFilterBuilder* find(const std::string& key) const;
  Map::const_iterator begin() const { return builders_.begin(); }
  Map::const_iterator end() const { return builders_.end(); }
  size_t size() const { return builders_.size(); }

 private:
  Map builders_;
};

// The documented filters, in registration order: key, description and
// option rows (an end row alone for a filter without options).
struct TNFilterInfo {
  const char* key;
  const char* description;
  const TNFilterOption* options;
};
extern const TNFilterInfo kTNFilterInfo[19];
// The entry of a documented key; null when the key is not one of them.
const TNFilterInfo* findTNFilterInfo(const char* key);

// Registers filter class X under a documented key at start-up, with the
// key's description and option rows, in the unit that defines X:
//   QV_REGISTER_TN_FILTER("base_qual", BaseQualityTNFilter)
#define QV_REGISTER_TN_FILTER(key, X) QV_REGISTER_TN_FILTER_AT(key, X, __LINE__)
#define QV_REGISTER_TN_FILTER_AT(key, X, line) QV_REGISTER_TN_FILTER_AT2(key, X, line)
#define QV_REGISTER_TN_FILTER_AT2(key, X, line)                                                  \
  namespace {                                                                                    \
  const TemplateTNFilterBuilder<X> qvTNFilterBuilder##line(tnFilterInfoOf(key).description,      \
                                                           tnFilterInfoOf(key).options);         \
  [[maybe_unused]] const bool qvTNFilterRegistered##line =                                       \
      TNFilterRegistry::instance().add(key, &qvTNFilterBuilder##line);                           \
  }
// findTNFilterInfo for a key that must be documented (an internal check).
const TNFilterInfo& tnFilterInfoOf(const char* key);

// Range checks of filter options, raising InvalidArgument "TNfilter: <name>
// <value> is not an int >= <min>." (and the <= and "out of range [min, max]"
// forms). An int bound of -2147483647 / 2147483647 and a double bound of
// -DBL_MAX / DBL_MAX mean no bound on that side. NaN passes.
inline constexpr int kNoIntLowerBound = -2147483647;
inline constexpr int kNoIntUpperBound = 2147483647;
void checkOptionRange(int min, int max, int value, const char* name);
void checkOptionRange(double min, double max, double value, const char* name);

// A filter's option: defaultValue when absent (no check), else the text's
// leading number (base 10 for ints: "20.5" reads 20) checked against
// [min, max]. A text without a leading number, or beyond the type, raises
// InvalidArgument "TNfilter: Invalid <name> value <text>.".
int tnFilterIntOption(const TNFilterOptions& options, const char* name, int defaultValue, int min, int max);
double tnFilterDoubleOption(const TNFilterOptions& options, const char* name, double defaultValue, double min,
                            double max);
// A path option as it stands; empty when absent.
std::string tnFilterTextOption(const TNFilterOptions& options, const char* name);

// Fills record from event as copyVCFRecord does, but for its INFO and FORMAT
// maps, which it empties: the readers below read those values from the
// event's line instead (tnInfoFind and tnFormatFind too), the values
// copyVCFRecord would have given, until the TNRecordScope of record opened
// next on this thread closes. For a pass that reads records only through
// the readers: most of a copy's work is refilling the maps. The event and
// header must outlive that scope. With a header that names a sample twice
// record is copied whole.
void copyTNRecord(const VCFCacheEvent& event, const VCFHeader& header, VCFRecord& record);

// While one is open on a thread, the record readers below (and tnInfoFind)
// of that thread remember where each key of record is: a key many filters
// read is looked up once per record. The record must not change while it is
// open (close it before annotating); readers of another record look up as
// usual. Scopes nest: an inner one leaves the outer one's record unremembered.
class TNRecordScope {
 public:
  explicit TNRecordScope(const VCFRecord& record);
  ~TNRecordScope() { close(); }
  TNRecordScope(const TNRecordScope&) = delete;
  TNRecordScope& operator=(const TNRecordScope&) = delete;
  void close();

 private:
  const VCFRecord* previous_;
  bool open_ = true;
};

// A number that names the calling thread's open scope when it holds record,
// no two scopes of the process alike; 0 otherwise. Equal numbers mean the
// same record, unchanged in between.
uint64_t tnRecordSerial(const VCFRecord& record);

// The values of INFO key in record; null when the key is absent (a flag has
// an empty list).
const VCFRecord::Values* tnInfoFind(const VCFRecord& record, const std::string& key);
// The values of FORMAT key of sample; null when either is absent.
const VCFRecord::Values* tnFormatFind(const VCFRecord& record, const std::string& sample, const std::string& key);

// Numeric INFO and FORMAT values of a record, every value text converted in
// order as a leading number. A missing key, a key without values and (for
// FORMAT) a missing sample give a copy of defaults. A "." element reads NaN in
// the double readers; in the int readers it makes the key count as missing.
// Any other text without a leading number raises InvalidArgument naming the
// key, the text, CHROM and the 1-based POS.
std::vector<double> infoDoubles(const VCFRecord& record, const std::string& key, const std::vector<double>& defaults);
std::vector<int> infoInts(const VCFRecord& record, const std::string& key, const std::vector<int>& defaults);
std::vector<double> formatDoubles(const VCFRecord& record, const std::string& sample, const std::string& key,
                                  const std::vector<double>& defaults);
std::vector<int> formatInts(const VCFRecord& record, const std::string& sample, const std::string& key,
                            const std::vector<int>& defaults);
// The same values written into out, which is returned: its storage is
// reused, so a caller that keeps out from record to record (one per thread)
// allocates nothing once it has grown. out must not be defaults; on an
// error its content is unspecified.
std::vector<double>& infoDoubles(const VCFRecord& record, const std::string& key, const std::vector<double>& defaults,
                                 std::vector<double>& out);
std::vector<int>& infoInts(const VCFRecord& record, const std::string& key, const std::vector<int>& defaults,
                           std::vector<int>& out);
std::vector<double>& formatDoubles(const VCFRecord& record, const std::string& sample, const std::string& key,
                                   const std::vector<double>& defaults, std::vector<double>& out);
std::vector<int>& formatInts(const VCFRecord& record, const std::string& sample, const std::string& key,
                             const std::vector<int>& defaults, std::vector<int>& out);

// infoDoubles and formatInts with no defaults, for values several filters
// read: within an open record scope each key of the few the filters read
// (and of the first two samples) is converted once per scope, and the
// scope's copy is returned; else they fill out and return it. What they
// return holds until the thread's next call for another record.
const std::vector<double>& tnInfoDoubles(const VCFRecord& record, const std::string& key, std::vector<double>& out);
const std::vector<int>& tnFormatInts(const VCFRecord& record, const std::string& sample, const std::string& key,
                                     std::vector<int>& out);

// The count groups of an allele-specific strand count table ("[1,2]|[3,4]"
// or "1,2|3,4"): brackets ignored, numbers split at ",", groups at "|";
// empty groups and a group cut short by a trailing separator are dropped.
// A piece without a leading number raises InvalidArgument naming the text.
std::vector<std::vector<int>> parseStrandCountTable(const std::string& text);
