/*
 * Tests the shared machinery under the tumour/normal variant filters, without any real filter's
 * statistics. Two stub filters turn hand-made probabilities into verdicts and pass through a
 * builder and a registry; option text goes through conversion and range checks; hand-made records
 * go through the INFO and FORMAT readers. The later tests rest on comparison: readerAnswers turns
 * what the readers give for a record into a list of strings, taken once plainly and again inside a
 * TNRecordScope or from a lazily copied record, and the lists must match. The order matters there,
 * since the plain answers are taken before a scope opens and a record is changed only after its
 * scope is closed.
 */
#include "algo/onco/tnfilter/tn_filter.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "algo/onco/tnfilter/tn_filter_memo.h"
#include "base/exception.h"

namespace {

// NaN never equals itself, so results that may hold it are checked with isnan or compared as text,
// not with EXPECT_EQ on the number.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The defaults of the interface: allele-specific verdicts.
class AlleleTestFilter : public TNFilter {
 public:
  // The option is read while the members are initialised, so a bad value throws out of the
  // constructor and no filter object comes to exist. Without the option the limit is 20.
  AlleleTestFilter(const TNFilterOptions& options, const TNFilterContext& context, const std::string& name)
      : name_(name), tumor_(context.tumorSample),
        limit_(tnFilterIntOption(options, "min_median_base_qual", 20, 0, 255)) {}
  // Returns a new object that the caller owns.
  TNFilter* clone() const override { return new AlleleTestFilter(*this); }
  // Empty on purpose: the verdict tests hand their probabilities straight to alleleFilters and
  // siteFilters, so nothing has to be predicted.
  std::vector<double> predict(const VCFRecord&, const std::vector<char>&, int32_t) const override { return {}; }
  void addHeaderLines(VCFHeader&) const override {}
  std::string name() const override { return name_; }
  const std::string& tumor() const { return tumor_; }
  int limit() const { return limit_; }

 private:
  std::string name_;
  std::string tumor_;
  int limit_;
};

// Swaps both verdict methods for the site-level helpers of the base class: nothing is said per
// allele, and the site's value is the probability itself and not a fixed 1.0.
class SiteTestFilter : public AlleleTestFilter {
 public:
  using AlleleTestFilter::AlleleTestFilter;
  std::vector<std::string> alleleFilters(const std::vector<double>& p, double t) const override {
    return emptyAlleleFilters(p, t);
  }
  std::map<std::string, double> siteFilters(const std::vector<double>& p, double t) const override {
    return siteLevelSiteFilters(p, t);
  }
};

// Runs each probability list through both verdict methods at threshold 0.5, so that the per-allele
// names and the site map are checked as a pair.
TEST(TNFilter, VerdictPairs) {
  const TNFilterOptions none;
  const AlleleTestFilter allele(none, {}, "base_qual");
  const SiteTestFilter site(none, {}, "fragment");
  using Names = std::vector<std::string>;
  using Site = std::map<std::string, double>;
  // The filter pointer doesn't own: it points at the two locals above, which outlive the table.
  struct Case {
    const TNFilter* filter;
    std::vector<double> p;
    Names names;
    Site site;
  };
  // For the allele filter, {0.9, 0.01} names the first allele and gives "SITE" for the second; one
  // allele below the threshold is enough to leave the site map empty. With {0.9, 0.8} both are
  // above, so the site fails with 1.0, whatever the probabilities were. The site filter reports
  // 0.7 itself. An empty list fails nothing in either filter.
  const Case cases[] = {
      {&allele, {0.9, 0.01}, {"base_qual", "SITE"}, {}},
      {&allele, {0.9, 0.8}, {"base_qual", "base_qual"}, {{"base_qual", 1.0}}},
      {&allele, {kNaN, 0.9}, {"SITE", "base_qual"}, {{"base_qual", 1.0}}},  // NaN counts as above for the site
      {&allele, {kNaN, 0.2}, {"SITE", "SITE"}, {}},
      {&allele, {0.5}, {"SITE"}, {}},  // equal is not above
      {&allele, {}, {}, {}},
      {&site, {0.7, 0.7}, {}, {{"fragment", 0.7}}},
      {&site, {0.2}, {}, {}},
      {&site, {0.2, 0.9}, {}, {}},  // only the first counts
      {&site, {kNaN}, {}, {}},
      {&site, {}, {}, {}},
  };
  for (const Case& c : cases) {
    // Names the filter and its probabilities in a failure message, as the cases share the same two
    // checks.
    SCOPED_TRACE(c.filter->name() + " " + ::testing::PrintToString(c.p));
    EXPECT_EQ(c.filter->alleleFilters(c.p, 0.5), c.names);
    EXPECT_EQ(c.filter->siteFilters(c.p, 0.5), c.site);
  }
  EXPECT_EQ(allele.errorKind(), kArtifactError);
  // 0.9 is above the threshold and the list is still empty, so the helper doesn't look at the
  // probabilities.
  EXPECT_TRUE(TNFilter::emptyAlleleFilters({0.9}, 0.5).empty());
}

TEST(TNFilter, BuilderCreatesFromOptionsAndContext) {
  // The builder holds only the description and the option table; the name, options and context
  // come with each create call.
  const TemplateTNFilterBuilder<AlleleTestFilter> builder("Median Base Quality Filter",
                                                          tnFilterInfoOf("base_qual").options);
  TNFilterContext context{"TUMOR", "", nullptr};
  // create gives a raw pointer that the caller owns, hence the unique_ptr. Option values are text,
  // and "25" becomes the int 25 in the filter's constructor.
  std::unique_ptr<TNFilter> f(builder.create({{"min_median_base_qual", "25"}}, context, "base_qual"));
  // Only a view for the stub's own getters; f keeps the ownership. The ASSERT after it stops the
  // test before a null pointer is used.
  auto* made = dynamic_cast<AlleleTestFilter*>(f.get());
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->name(), "base_qual");
  EXPECT_EQ(made->tumor(), "TUMOR");
  EXPECT_EQ(made->limit(), 25);
  // Cloned through the base pointer, as code that knows only TNFilter would do it.
  std::unique_ptr<TNFilter> copy(f->clone());
  EXPECT_EQ(copy->name(), "base_qual");
  try {
    // 300 is above the limit of 255, so create throws and the delete isn't reached. The delete is
    // there so that a filter made against expectation doesn't leak before FAIL reports it.
    delete builder.create({{"min_median_base_qual", "300"}}, context, "base_qual");
    FAIL() << "no range error";
  } catch (const InvalidArgument& e) {
    EXPECT_STREQ(e.what(), "Error: TNfilter: min_median_base_qual 300 is out of range [0, 255].");
  }
}

TEST(TNFilterRegistry, FirstBuilderOfAKeyWinsAndKeysIterateInByteOrder) {
  // The registry hands back the very pointers it was given, so the builders are declared before it
  // and outlive it.
  const TemplateTNFilterBuilder<AlleleTestFilter> first("first", tnFilterInfoOf("weak_evidence").options);
  const TemplateTNFilterBuilder<AlleleTestFilter> second("second", tnFilterInfoOf("weak_evidence").options);
  TNFilterRegistry registry;
  EXPECT_TRUE(registry.add("weak_evidence", &first));
  // A refused add returns false and leaves the first entry in place, which the find below confirms
  // by address.
  EXPECT_FALSE(registry.add("weak_evidence", &second));
  EXPECT_EQ(registry.find("weak_evidence"), &first);
  EXPECT_EQ(registry.find("nothing"), nullptr);
  // Added in the documented (registration) order, listed in byte order.
  for (const TNFilterInfo& info : kTNFilterInfo) registry.add(info.key, &second);
  // The loop above offered "weak_evidence" once more with the second builder. That add is refused
  // too, and the last find still gives the first.
  std::vector<std::string> keys;
  for (const auto& [key, builder] : registry) keys.push_back(key);
  // Byte order differs from a dictionary's at the underscore: '_' (0x5F) sorts before 'o' (0x6F),
  // so "n_ratio" comes before "normal_artifact". The list must be extended when a filter is added
  // to kTNFilterInfo.
  const std::vector<std::string> expected = {
      "base_qual",     "clustered_events", "contamination", "duplicate",       "fragment",
      "germline",      "haplotype",        "low_allele_frac", "map_qual",      "multiallelic",
      "n_ratio",       "normal_artifact",  "orientation",   "panel_of_normals", "position",
      "slippage",      "strand_bias",      "strict_strand", "weak_evidence"};
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(registry.find("weak_evidence"), &first);

  // Whatever the program registers is documented, with its description.
  for (const auto& [key, builder] : TNFilterRegistry::instance()) {
    const TNFilterInfo* info = findTNFilterInfo(key.c_str());
    // An ASSERT, since the next lines read through info; the key is printed to show which filter
    // has no entry.
    ASSERT_NE(info, nullptr) << key;
    EXPECT_STREQ(builder->description(), info->description);
    // Compares addresses: the builder must use the documented table itself, not an equal copy.
    EXPECT_EQ(builder->options(), info->options);
  }
}

// Walks each filter's option table to its end row, then prints one of them through the general
// OptionTable to show that the layout fits.
TEST(TNFilterOption, RowsAppendToAnAlgoTable) {
  std::set<std::string> names;
  int rows = 0;
  for (const TNFilterInfo& info : kTNFilterInfo) {
    const TNFilterOption* row = info.options;
    // A null name ends a table, so row stops on the end row and can still be checked after the
    // loop; rows keeps counting across the tables.
    for (; row->name; ++row, ++rows) {
      EXPECT_EQ(row->hasArg, 1) << row->name;
      EXPECT_EQ(row->shortOpt, 0) << row->name;
      ASSERT_NE(row->help, nullptr) << row->name;
      names.insert(row->name);
    }
    EXPECT_EQ(row->help, nullptr);
  }
  EXPECT_EQ(rows, 18);
  // As many distinct names as rows: no option name is used by two filters. Both numbers change
  // when an option is added.
  EXPECT_EQ(names.size(), 18u);
  EXPECT_STREQ(findTNFilterInfo("strand_bias")->description, "Model-based strad bias artifact Filter");
  // A filter without options still has a table, one that holds just the end row, so callers can
  // walk it without a null check.
  EXPECT_EQ(findTNFilterInfo("panel_of_normals")->options->name, nullptr);
  EXPECT_EQ(findTNFilterInfo("nothing"), nullptr);

  OptionTable table;
  table.add(findTNFilterInfo("map_qual")->options);
  char* text = nullptr;
  size_t size = 0;
  // open_memstream allocates the buffer and sets text and size on flush or close, so text may be
  // read only after fclose and must be freed by the caller.
  FILE* out = open_memstream(&text, &size);
  table.printUsage(out, nullptr);
  fclose(out);
  // Help text starts at column 24. Both option names reach past it (6 + 19 = 25 characters for the
  // shorter, --long_indel_length), and their help begins on the next line.
  const std::string pad(24, ' ');
  EXPECT_EQ(std::string(text), "      --min_median_map_qual\n" + pad + "Minimum median mapping quality (default: 30)\n" +
                                   "      --long_indel_length\n" + pad +
                                   "Indels longer than this value will use reference \n" + pad +
                                   "mapping quality (default: 5)\n");
  free(text);
}

// Gives the text of a range error, or "" when the value passes. The argument types carry through
// to checkOptionRange, so whole numbers meant as doubles are written 300.0 and not 300.
std::string rangeError(auto&&... args) {
  try {
    checkOptionRange(args...);
  } catch (const InvalidArgument& e) {
    return e.what();
  }
  return "";
}

TEST(TNFilterOption, RangeChecksAndConversions) {
  // The arguments are low, high, value, name. An open bound, here kNoIntUpperBound, turns the
  // message from a range into a one-sided one.
  EXPECT_EQ(rangeError(1, kNoIntUpperBound, 0, "max_alt_count"), "Error: TNfilter: max_alt_count 0 is not an int >= 1.");
  EXPECT_EQ(rangeError(kNoIntLowerBound, 5, 6, "x"), "Error: TNfilter: x 6 is not an int <= 5.");
  EXPECT_EQ(rangeError(0, 255, -1, "x"), "Error: TNfilter: x -1 is out of range [0, 255].");
  EXPECT_EQ(rangeError(0.0, 255.0, 300.0, "min_median_base_qual"),
            "Error: TNfilter: min_median_base_qual 300 is out of range [0, 255].");
  // For doubles, DBL_MAX and -DBL_MAX play the part of the open bounds.
  EXPECT_EQ(rangeError(0.0, DBL_MAX, -0.5, "x"), "Error: TNfilter: x -0.5 is not a double >= 0.");
  EXPECT_EQ(rangeError(-DBL_MAX, 1.0, 1.5, "x"), "Error: TNfilter: x 1.5 is not a double <= 1.");
  // The range check lets NaN through, so it can't be relied on to stop one; the text "nan" is
  // already refused when the option is converted, as the table below shows.
  EXPECT_EQ(rangeError(0.0, 1.0, kNaN, "x"), "");
  // The bounds are inclusive.
  EXPECT_EQ(rangeError(0, 255, 255, "x"), "");

  // Values are kept as text, as a command line gives them; each reader converts on demand, so one
  // entry can be valid for one type and invalid for another ("f" below).
  const TNFilterOptions given = {{"i", "20"},     {"f", "20.5"},        {"lead", "  7abc"}, {"d", "0.25"},
                                 {"bad", "x20"},  {"big", "99999999999"}, {"dbig", "1e999"}, {"nan", "nan"},
                                 {"path", "a b.txt"}};
  EXPECT_EQ(tnFilterIntOption(given, "i", 1, 0, 100), 20);
  EXPECT_EQ(tnFilterIntOption(given, "absent", -3, 0, 100), -3);  // defaults are not checked
  EXPECT_EQ(tnFilterDoubleOption(given, "d", 1, 0, 1), 0.25);
  EXPECT_EQ(tnFilterDoubleOption(given, "f", 1, 0, 100), 20.5);
  EXPECT_EQ(tnFilterTextOption(given, "path"), "a b.txt");
  EXPECT_EQ(tnFilterTextOption(given, "absent"), "");
  // isInt picks the reader; the bounds are 0 to 10 for either one.
  struct Bad {
    const char* name;
    bool isInt;
    const char* message;
  };
  // Conversion comes before the range check: "20.5" as an int is reported as invalid although 20
  // would also be out of range, while "20" converts and then fails against 10.
  const Bad bad[] = {
      {"bad", true, "Error: TNfilter: Invalid bad value x20."},
      {"big", true, "Error: TNfilter: Invalid big value 99999999999."},
      {"bad", false, "Error: TNfilter: Invalid bad value x20."},
      {"dbig", false, "Error: TNfilter: Invalid dbig value 1e999."},
      {"i", true, "Error: TNfilter: i 20 is out of range [0, 10]."},
      // Values are read whole: no number before other text, no NaN.
      {"f", true, "Error: TNfilter: Invalid f value 20.5."},
      {"lead", true, "Error: TNfilter: Invalid lead value   7abc."},
      {"nan", false, "Error: TNfilter: Invalid nan value nan."},
  };
  for (const Bad& b : bad) {
    try {
      if (b.isInt) {
        tnFilterIntOption(given, b.name, 0, 0, 10);
      } else {
        tnFilterDoubleOption(given, b.name, 0, 0, 10);
      }
      // ADD_FAILURE and not FAIL, which would leave the test and skip the remaining rows.
      ADD_FAILURE() << b.name << " passed";
    } catch (const InvalidArgument& e) {
      EXPECT_STREQ(e.what(), b.message);
    }
  }
}

// The readers' numbers are the C library's: strtod's correctly rounded
// value (bit for bit) and strtol's long kept as int, for the plain decimals
// of a VCF and for every other form.
TEST(TNFilter, RecordReadersReadNumbersAsTheCLibrary) {
  // Picked around the edges: signed zeros, 15 and 16 digit integers, 2^53 + 1 (9007199254740993),
  // which no double holds exactly, values just outside int, exponents, hex, infinities and leading
  // blanks.
  std::vector<std::string> texts = {
      "0",     "-0",      "-0.0",   "0.013",  "79.35",   "-1.68",  "6.00",  "007",   "1.",      "1..5",
      "2.5x",  "1e5",     "1.5E-3", "1e-400", "12abc",   " 5",     "+3",    ".5",    "-.5",     "0x1A",
      "inf",   "-nan",    "1.5e",   "123456789012345",   "1234567890123456", "9007199254740993",
      "0.1234567890123456789",    "999999999999999999", "-999999999999999999", "2147483648",
      "-2147483649", "4294967297", "0.000000000000000000000001234", "1.7976931348623157e308"};
  // The seed is fixed, so each run builds the same texts and a failure can be repeated.
  std::mt19937_64 rng(11);
  for (int i = 0; i < 2000; ++i) {
    std::string t = rng() % 4 == 0 ? "-" : "";
    const int digits = 1 + static_cast<int>(rng() % 20);
    // point runs from 0 to digits. At 0 the d > 0 test drops it and at digits the loop ends first,
    // so both give a plain integer; 3 digits with point 1 give a form like "4.27".
    const int point = static_cast<int>(rng() % (digits + 1));
    for (int d = 0; d < digits; ++d) {
      if (d == point && d > 0) t += '.';
      t += static_cast<char>('0' + rng() % 10);
    }
    texts.push_back(t);
  }
  for (const std::string& t : texts) {
    SCOPED_TRACE(t);
    VCFRecord r;
    r.info["V"] = {t};
    char* end = nullptr;
    // strtod sets errno on an error and doesn't clear it on success, so an old ERANGE would
    // otherwise be taken for this text's.
    errno = 0;
    const double d = std::strtod(t.c_str(), &end);
    // ERANGE alone isn't enough: "1e-400" may set it too, but underflows to a finite value, which
    // the reader must accept. Only text without a number and overflow to infinity must throw.
    if (end == t.c_str() || (errno == ERANGE && std::isinf(d))) {
      EXPECT_THROW(infoDoubles(r, "V", {}), InvalidArgument);
    } else {
      const std::vector<double> got = infoDoubles(r, "V", {});
      ASSERT_EQ(got.size(), 1u);
      if (std::isnan(d)) {
        EXPECT_TRUE(std::isnan(got[0]));
      } else {
        // Bytes are compared because == would take -0.0 for 0.0 and hide a lost sign.
        EXPECT_EQ(std::memcmp(&got[0], &d, sizeof d), 0) << got[0] << " " << d;
      }
    }
    errno = 0;
    const long l = std::strtol(t.c_str(), &end, 10);
    // Only overflow of long throws. A value that fits long but not int is cut to int: with a
    // 64-bit long, 4294967297 (2^32 + 1) gives 1 and 2147483648 gives -2147483648.
    if (end == t.c_str() || errno == ERANGE)
      EXPECT_THROW(infoInts(r, "V", {}), InvalidArgument);
    else
      EXPECT_EQ(infoInts(r, "V", {}), std::vector<int>{static_cast<int>(l)});
  }
}

TEST(TNFilter, ParseStrandCountTable) {
  using Groups = std::vector<std::vector<int>>;
  // Brackets are optional and empty groups are left out, so "|5,6" gives one group, not an empty
  // one first. The number of groups isn't fixed at two.
  const std::pair<const char*, Groups> cases[] = {
      {"[1,2]|[3,4]", {{1, 2}, {3, 4}}},
      {"1,2|3,4", {{1, 2}, {3, 4}}},
      {"1,2|", {{1, 2}}},
      {"|5,6", {{5, 6}}},
      {"[10,8]|[0,9]", {{10, 8}, {0, 9}}},
      {"[1,2]|[3,4]|[5,6]", {{1, 2}, {3, 4}, {5, 6}}},
      {"1,2,", {}},  // a trailing separator drops the open group
      {"1,,2", {{1, 2}}},
      {"7", {{7}}},
      {"", {}},
      {"[]|[]", {}},
  };
  for (const auto& [text, groups] : cases) EXPECT_EQ(parseStrandCountTable(text), groups) << text;
  try {
    parseStrandCountTable("1,x|3,4");
    FAIL() << "no error";
  } catch (const InvalidArgument& e) {
    // The message quotes the whole table, not just the piece "x" that failed.
    EXPECT_STREQ(e.what(), "Error: Invalid strand count table 1,x|3,4");
  }
}

// The common record of the reader tests. Its position is 0-based, so 99 shows up as chr1:100 in
// the error texts.
VCFRecord readerRecord() {
  VCFRecord r;
  r.chrom = "chr1";
  r.pos = 99;
  r.info["TLOD"] = {"12.5", ".", "3"};
  r.info["ECNT"] = {"2", "7x"};  // a leading number reads as before
  r.info["DB"] = {};             // a flag: no values
  r.info["MISSING_INT"] = {"4", "."};
  r.info["BAD"] = {"1", "abc"};
  r.format["TUMOR"]["AD"] = {"10", "5"};
  r.format["TUMOR"]["AF"] = {"0.333"};
  r.format["TUMOR"]["X"] = {"q"};
  return r;
}

TEST(TNFilter, RecordReaders) {
  const VCFRecord r = readerRecord();
  // No value in the record is -1, so a -1 in a result can only be the default.
  const std::vector<double> dd = {-1.0};
  const std::vector<int> di = {-1};
  const std::vector<double> tlod = infoDoubles(r, "TLOD", dd);
  ASSERT_EQ(tlod.size(), 3u);
  EXPECT_EQ(tlod[0], 12.5);
  // Doubles keep a "." in its place as NaN, so the other values stay lined up with their alleles;
  // an int has no such value, and there the whole key falls back to the default.
  EXPECT_TRUE(std::isnan(tlod[1]));
  EXPECT_EQ(tlod[2], 3.0);
  EXPECT_EQ(infoInts(r, "ECNT", di), (std::vector<int>{2, 7}));
  EXPECT_EQ(infoInts(r, "TLOD", di), di);  // "." anywhere: the key counts as missing
  EXPECT_EQ(infoInts(r, "MISSING_INT", di), di);
  EXPECT_EQ(infoDoubles(r, "absent", dd), dd);
  // A flag is present but has no values, and reads as the default just like an absent key.
  EXPECT_EQ(infoDoubles(r, "DB", dd), dd);
  EXPECT_EQ(infoInts(r, "DB", {}), std::vector<int>{});
  EXPECT_EQ(formatInts(r, "TUMOR", "AD", di), (std::vector<int>{10, 5}));
  EXPECT_EQ(formatDoubles(r, "TUMOR", "AF", dd), std::vector<double>{0.333});
  EXPECT_EQ(formatInts(r, "NORMAL", "AD", di), di);
  EXPECT_EQ(formatDoubles(r, "TUMOR", "absent", dd), dd);
  // Many samples and keys: found all the same.
  VCFRecord wide = r;
  for (int i = 0; i < 12; ++i) {
    wide.format["S" + std::to_string(i)]["K" + std::to_string(i)] = {std::to_string(i)};
    wide.format["TUMOR"]["K" + std::to_string(i)] = {std::to_string(10 * i)};
  }
  EXPECT_EQ(formatInts(wide, "S7", "K7", di), std::vector<int>{7});
  // K8 exists for S8 and TUMOR but not for S7, so a lookup that matched the key without the sample
  // would be caught here.
  EXPECT_EQ(formatInts(wide, "S7", "K8", di), di);
  EXPECT_EQ(formatInts(wide, "TUMOR", "K11", di), std::vector<int>{110});
  EXPECT_EQ(formatInts(wide, "TUMOR", "AD", di), (std::vector<int>{10, 5}));
  // "K" is the start of twelve keys and equal to none; a prefix must not match.
  EXPECT_EQ(formatInts(wide, "TUMOR", "K", di), di);
  // Few keys, names of every length class, alike but for one inner byte.
  VCFRecord names = r;
  // The two sample names differ only in their fourth byte, so comparing length and ends wouldn't
  // tell them apart.
  names.format["TUMXR1"]["AD"] = {"1"};
  names.format["TUMOR1"]["AD"] = {"2"};
  const char* const keys[] = {"AXC", "ABCD", "ABCXEFG", "ABCDXFGHI"};
  for (size_t i = 0; i < 4; ++i) names.format["TUMOR1"][keys[i]] = {std::to_string(i)};
  EXPECT_EQ(formatInts(names, "TUMOR1", "AD", di), std::vector<int>{2});
  EXPECT_EQ(formatInts(names, "TUMXR1", "AD", di), std::vector<int>{1});
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(formatInts(names, "TUMOR1", keys[i], di), std::vector<int>{int(i)});
  // Each of the first four has the length of a stored key and differs from it in one inner byte,
  // such as "ABC" against "AXC".
  for (const char* other : {"ABC", "ABXD", "ABCDEFG", "ABCDEFGHI", "TUMOR2"})
    EXPECT_EQ(formatInts(names, "TUMOR1", other, di), di) << other;

  // The forms that fill a kept vector read the same, whatever it held.
  std::vector<double> outD = {7, 8, 9, 10};
  std::vector<int> outI = {7, 8, 9, 10};
  for (const char* key : {"TLOD", "ECNT", "MISSING_INT", "absent", "DB"}) {
    SCOPED_TRACE(key);
    // The result is the caller's own vector, not a copy, so its storage can be used again from
    // record to record.
    EXPECT_EQ(&infoInts(r, key, di, outI), &outI);
    EXPECT_EQ(outI, infoInts(r, key, di));
    EXPECT_EQ(&infoDoubles(r, key, dd, outD), &outD);
    const std::vector<double> want = infoDoubles(r, key, dd);
    ASSERT_EQ(outD.size(), want.size());
    // Element by element, because TLOD holds a NaN and comparing the vectors with == would fail on
    // it.
    for (size_t i = 0; i < want.size(); ++i)
      EXPECT_TRUE(outD[i] == want[i] || (std::isnan(outD[i]) && std::isnan(want[i])));
  }
  for (const char* sample : {"TUMOR", "NORMAL"}) {
    for (const char* key : {"AD", "AF", "absent"}) {
      EXPECT_EQ(formatInts(r, sample, key, di, outI), formatInts(r, sample, key, di));
      EXPECT_EQ(formatDoubles(r, sample, key, dd, outD), formatDoubles(r, sample, key, dd));
    }
  }

  struct Bad {
    std::function<void()> read;
    const char* message;
  };
  // INFO errors name key, value and place; FORMAT errors name the sample as well.
  const Bad bad[] = {
      {[&] { infoDoubles(r, "BAD", dd); }, "Error: Invalid BAD value abc at chr1:100"},
      {[&] { infoInts(r, "BAD", di); }, "Error: Invalid BAD value abc at chr1:100"},
      {[&] { formatInts(r, "TUMOR", "X", di); }, "Error: Invalid X value q of sample TUMOR at chr1:100"},
      {[&] { formatDoubles(r, "TUMOR", "X", dd); }, "Error: Invalid X value q of sample TUMOR at chr1:100"},
  };
  for (const Bad& b : bad) {
    try {
      b.read();
      ADD_FAILURE() << b.message << " not raised";
    } catch (const InvalidArgument& e) {
      EXPECT_STREQ(e.what(), b.message);
    }
  }
}

// Every answer of the record readers for a record, NaN written as text: keys
// the filters read (indexed), other keys, flags, a third sample, no sample.
std::vector<std::string> readerAnswers(const VCFRecord& record) {
  const std::vector<double> dd = {-1.0};
  const std::vector<int> di = {-1};
  // "NCount" and "NCounT" differ only in the case of the last letter and must stay two keys.
  const char* const infoKeys[] = {"TLOD", "ECNT", "POPAF", "PON", "AS_SB_TABLE", "AS_UNIQ_ALT_READ_COUNT",
                                  "NCount", "NCounT", "NLOD", "DB", "absent", "RU", "MBQ", "NALOD"};
  const char* const samples[] = {"TUMOR", "NORMAL", "THIRD", "NONE"};
  const char* const formatKeys[] = {"AD", "AF", "F1R2", "F2R1", "PGT", "GT", "absent"};
  std::vector<std::string> out;
  // Text makes two NaN answers equal, which the numbers themselves would not be.
  auto add = [&](const auto& values) {
    std::string text;
    for (auto v : values) text += std::to_string(v) + ",";
    out.push_back(text);
  };
  // Keeps an absent key ("absent") apart from a flag ("0:"), which the readers with a default
  // can't do.
  auto addFound = [&](const VCFRecord::Values* found) {
    std::string text = found ? std::to_string(found->size()) + ":" : "absent";
    if (found)
      for (const std::string& v : *found) text += v + "|";
    out.push_back(text);
  };
  // A value that is no number raises; its message is the answer.
  auto guarded = [&](auto&& read) {
    try {
      read();
    } catch (const InvalidArgument& e) {
      out.push_back(e.what());
    }
  };
  for (const char* key : infoKeys) {
    addFound(tnInfoFind(record, key));
    guarded([&] { add(infoDoubles(record, key, dd)); });
    guarded([&] { add(infoInts(record, key, di)); });
    // Starts with a 9 so that a leftover the reader failed to replace would show in the answer.
    std::vector<double> buffer = {9};
    guarded([&] { add(tnInfoDoubles(record, key, buffer)); });
  }
  for (const char* sample : samples) {
    for (const char* key : formatKeys) {
      addFound(tnFormatFind(record, sample, key));
      guarded([&] { add(formatInts(record, sample, key, di)); });
      guarded([&] { add(formatDoubles(record, sample, key, dd)); });
      std::vector<int> buffer = {9};
      guarded([&] { add(tnFormatInts(record, sample, key, buffer)); });
    }
  }
  return out;
}

// Every reader answers the same inside a record scope as outside it: keys
// the filters read (indexed), other keys, a third sample, another record, a
// nested scope, and a record changed once its scope is closed.
TEST(TNFilter, RecordScopeReadsAsWithout) {
  VCFRecord r = readerRecord();
  r.info["POPAF"] = {"6.00", "."};
  r.info["PON"] = {};
  r.info["AS_SB_TABLE"] = {"1", "2|3", "4"};
  r.info["AS_UNIQ_ALT_READ_COUNT"] = {"3"};
  r.info["NCount"] = {"0"};
  r.info["NCounT"] = {"9"};
  r.format["TUMOR"]["F1R2"] = {"4", "2"};
  r.format["NORMAL"]["AD"] = {"20", "0"};
  r.format["THIRD"]["AD"] = {"7", "1"};
  // Copied before any scope is opened, then changed in one INFO and one FORMAT value, so that
  // answers from the wrong record can be told apart.
  VCFRecord other = r;
  other.info["TLOD"] = {"1.5"};
  other.format["TUMOR"]["AD"] = {"3", "3"};
  const std::vector<double> dd = {-1.0};
  const std::vector<int> di = {-1};
  auto answers = readerAnswers;
  // The reference answers, taken while no scope is open.
  const std::vector<std::string> plainR = answers(r), plainOther = answers(other);
  // If the two were equal, the checks below couldn't notice that one record was answered for the
  // other.
  ASSERT_NE(plainR, plainOther);
  {
    TNRecordScope scope(r);
    EXPECT_EQ(answers(r), plainR);
    EXPECT_EQ(answers(r), plainR);  // from the index
    EXPECT_EQ(answers(other), plainOther);
    {
      // The inner scope is for another record; the outer record must still read right while it is
      // open and after it ends.
      TNRecordScope inner(other);
      EXPECT_EQ(answers(other), plainOther);
      EXPECT_EQ(answers(r), plainR);
    }
    EXPECT_EQ(answers(r), plainR);
    EXPECT_THROW(formatInts(r, "TUMOR", "X", di), InvalidArgument);
    // Closed before the edits below, so that the readers go back to the record's own maps and see
    // the new values.
    scope.close();
    r.info["TLOD"] = {"2.5"};
    r.format["TUMOR"]["AD"].clear();
    EXPECT_EQ(infoDoubles(r, "TLOD", dd), std::vector<double>{2.5});
    EXPECT_EQ(formatInts(r, "TUMOR", "AD", di), di);
  }
  // Serial 0 means that no scope is open for the record; the other record gives 0 below even while
  // this one has a scope.
  EXPECT_EQ(tnRecordSerial(r), 0u);
  TNRecordScope again(r);
  const uint64_t serial = tnRecordSerial(r);
  EXPECT_NE(serial, 0u);
  EXPECT_EQ(tnRecordSerial(other), 0u);
  {
    TNRecordScope inner(r);
    // A second scope on the same record gets a serial of its own, so anything kept under the outer
    // serial isn't taken for the inner scope's.
    EXPECT_NE(tnRecordSerial(r), serial);
  }
  EXPECT_NE(tnRecordSerial(r), 0u);
  // The new scope reads the values set since the first one closed, not those the first had
  // indexed.
  EXPECT_EQ(infoDoubles(r, "TLOD", dd), std::vector<double>{2.5});
  EXPECT_EQ(formatInts(r, "TUMOR", "AD", di), di);
}

TEST(TNTermMemo, AHitIsTheStoredValueOfTheWholeKey) {
  TNTermMemo<double> memo(1);  // two slots: keys collide
  // Counts the misses: the function passed to get raises it each time it runs.
  int computed = 0;
  // The key is the pair of ints plus the bit pattern of f, which together are everything the
  // computed value depends on.
  auto value = [&](int n, int k, double f) {
    return memo.get({TNTermMemo<double>::pairOf(n, k), TNTermMemo<double>::bitsOf(f)}, [&] {
      ++computed;
      return n * 1000.0 + k + f;
    });
  };
  // 27 keys (2 + 3 + ... + 7) share two slots, so entries keep pushing each other out, and the
  // second round checks that a reused slot never answers for another key. k starts at -1 to cover
  // a negative half of the pair.
  for (int round = 0; round < 2; ++round)
    for (int n = 0; n < 6; ++n)
      for (int k = -1; k <= n; ++k) EXPECT_EQ(value(n, k, 0.25), n * 1000.0 + k + 0.25);
  EXPECT_EQ(value(3, 1, 0.0), 3001.0);
  EXPECT_EQ(value(3, 1, -0.0), 3001.0);  // another key: the bits differ
  // The call just above stored this key, so asking again at once must not compute.
  const int before = computed;
  EXPECT_EQ(value(3, 1, -0.0), 3001.0);
  EXPECT_EQ(computed, before);  // kept
}

}  // namespace

// A record copyTNRecord filled reads, within its scope, as the copy
// copyVCFRecord makes: flags, "." keys and values, keys given twice (the
// last counts, a "." sample value not), empty pieces, short and missing
// sample columns, values that are no number, keys without a slot.
TEST(TNFilter, CopyTNRecordReadsAsACopy) {
  VCFHeader header;
  // Sample columns are matched to these names by position: the first column is NORMAL, not TUMOR.
  header.samples = {"NORMAL", "TUMOR", "THIRD"};
  // In the first line the later TLOD, 4.5,1, wins over 3.5,x, whose x would have raised. NORMAL's
  // second AD replaces 10,1 with 11,0, while TUMOR's second AD is "." and leaves 5,5,0 standing.
  // The second line has a short NORMAL column and none for THIRD; the third has a FORMAT but no
  // samples.
  const char* const lines[] = {
      "c1\t5\trs1\tA\tC,G\t7.5\tq1;q2\tTLOD=3.5,x;DP=9;PON;.;POPAF=6.00,.;TLOD=4.5,1;NCounT=3\t"
      "GT:AD:AF:F1R2:AD\t0/0:10,1:0.1:.:11,0\t0/1:5,5,0:0.5,.:2,,3:.\t.:.:.:.:.",
      "c1\t6\t.\tAC\tA\t.\t.\tAS_SB_TABLE=[1,2]|[3,4];ECNT=2;MBQ=20,abc;NALOD=;RU=A;RPA=3,4\t"
      "AD:F2R1:PGT\t3,0\t4,1:1,0:0|1",
      "c1\t7\t.\tG\tT\t.\t.\t.\tGT:AD",
      "c1\t8\t.\tG\t.\t.\t.\tNLOD=1e3;TLOD=-2;DB",
      // Numbers the C library reads: the piece alone, never the text after it.
      "c1\t9\t.\tG\tA\t.\t.\tMBQ=+5,.5;TLOD= 2;ECNT=0x1A;NLOD=\tAD:AF:F1R2\t5,\t+3,4:.5,+.25:-\t 7, 8",
  };
  for (const char* text : lines) {
    SCOPED_TRACE(text);
    // parse takes a writable char*, which a string literal can't give.
    std::string copy = text;
    VCFCacheEvent event;
    ASSERT_EQ(event.parse(copy.data()), 0);
    VCFRecord whole, lazy;
    copyVCFRecord(event, header, whole);
    // The full copy sets the expected answers, read without a scope.
    const std::vector<std::string> expected = readerAnswers(whole);
    // A record is reused from line to line, so the copy must also clear what it held before.
    lazy.info["stale"] = {"1"};
    copyTNRecord(event, header, lazy);
    // The values don't go into the maps; the readers find them only while a scope is open on the
    // record. Code that walks info or format directly sees nothing.
    EXPECT_TRUE(lazy.info.empty());
    EXPECT_TRUE(lazy.format.empty());
    EXPECT_EQ(lazy.chrom, whole.chrom);
    EXPECT_EQ(lazy.pos, whole.pos);
    EXPECT_EQ(lazy.end, whole.end);
    EXPECT_EQ(lazy.id, whole.id);
    EXPECT_EQ(lazy.alt.size(), whole.alt.size());
    EXPECT_EQ(lazy.filter, whole.filter);
    {
      TNRecordScope scope(lazy);
      EXPECT_EQ(readerAnswers(lazy), expected);
      EXPECT_EQ(readerAnswers(lazy), expected);  // as kept
      {
        TNRecordScope again(lazy);
        EXPECT_EQ(readerAnswers(lazy), expected);
      }
      EXPECT_EQ(readerAnswers(lazy), expected);
      // Opened inside the scope of the lazy record, so the full copy must read right with another
      // record's scope around it.
      TNRecordScope inner(whole);
      EXPECT_EQ(readerAnswers(whole), expected);
    }
    // Its scope closed, the record holds what it holds: no values.
    EXPECT_EQ(tnInfoFind(lazy, "TLOD"), nullptr);
  }
  // A sample named twice: its columns share one entry, so the record is copied whole.
  header.samples = {"TUMOR", "TUMOR"};
  std::string copy = "c1\t5\t.\tA\tC\t.\t.\tTLOD=1\tAD:AF\t1,2\t.:0.5";
  VCFCacheEvent event;
  ASSERT_EQ(event.parse(copy.data()), 0);
  VCFRecord whole, lazy;
  copyVCFRecord(event, header, whole);
  copyTNRecord(event, header, lazy);
  // Here the maps are filled, unlike above. Both columns write to the one TUMOR entry: AD comes
  // from the first and AF, 0.5, from the second.
  EXPECT_EQ(lazy.format, whole.format);
  TNRecordScope scope(lazy);
  EXPECT_EQ(readerAnswers(lazy), readerAnswers(whole));
}
