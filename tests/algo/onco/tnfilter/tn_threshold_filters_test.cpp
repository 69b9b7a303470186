/*
 * Exercises eleven threshold filters of TNfilter, each built by makeFilter from its key and text
 * options. The prediction rows turn INFO and tumor FORMAT text into a record, call predict and
 * compare the list it returns: one value per ALT, 1 to mark and 0 to pass, or an empty list when
 * there is nothing to judge by. Further tables fix whether a filter reports per site or per
 * allele, its header line, and how its option values are checked. The tests share no state, and
 * each row builds its own filter, so the order of rows does not matter.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "algo/onco/tnfilter/tn_filter.h"
#include "base/exception.h"
#include "tn_filter_test_util.h"

using namespace tn_filter_test;

namespace {

using List = std::vector<double>;

// One row of the Predict table. A null entry in alts stands for a symbolic ALT. For expected, {}
// and {0} are different answers: the first is no result at all, the second is one ALT that passes.
struct PredictCase {
  const char* key;
  // Left empty, the filter runs on its defaults; a row that names one option leaves the others at
  // theirs.
  TNFilterOptions options;
  const char* ref;
  std::vector<const char*> alts;
  std::string info;
  std::string tumor;
  List expected;
};

// Each row is one record with one ALT list. Pairs of rows sit on either side of a limit, so a
// change from "at least" to "more than" in a filter shows up here.
TEST(TNThresholdFilters, Predict) {
  // Worked limits: n_ratio divides NCount by the summed ALT depths, so 5/10 = 0.5 reaches
  // max_n_ratio 0.5 and marks, 5/11 = 0.45 passes, and depths 6 and 4 again make 10. For
  // multiallelic 5 log10(e) is about 2.17, so TLOD 2.5 counts and 2.0 does not. With max_mfrl_diff
  // 50, a fragment difference of 300 - 250 = 50 still passes. For map_qual, A to ACGTACG inserts 6
  // bases: long by default, but short once long_indel_length is 10, and then the ALT's own 25
  // decides.
  const PredictCase cases[] = {
      // base_qual: REF first, one value per ALT; fewer than two, or a count
      // that disagrees with the ALTs, give nothing.
      {"base_qual", {}, "A", {"C", "G"}, "MBQ=30,10,25", "", {1, 0}},
      {"base_qual", {}, "A", {"C"}, "MBQ=30", "", {}},
      {"base_qual", {}, "A", {"C"}, "MBQ=30,10,25", "", {}},
      {"base_qual", {}, "A", {"C"}, "MBQ=30,20", "", {0}},  // equal passes
      {"base_qual", {}, "A", {"C"}, "MBQ=30,.", "", {0}},
      {"base_qual", {{"min_median_base_qual", "35"}}, "A", {"C"}, "MBQ=30,30", "", {1}},
      {"base_qual", {}, "A", {"C"}, "DP=3", "", {}},
      // fragment: one value repeated per ALT.
      {"fragment", {}, "A", {"C", "G"}, "MFRL=300,250,10", "", {0, 0}},
      {"fragment", {{"max_mfrl_diff", "10"}}, "A", {"C", "G"}, "MFRL=300,250,10", "", {1, 1}},
      {"fragment", {{"max_mfrl_diff", "50"}}, "A", {"C"}, "MFRL=300,250", "", {0}},
      {"fragment", {}, "A", {"C"}, "MFRL=300", "", {}},
      // map_qual: long insertions by the REF's quality; symbolic ALTs 0.
      {"map_qual", {}, "A", {"C"}, "MMQ=60,25", "", {1}},
      {"map_qual", {}, "A", {"ACGTACG"}, "MMQ=25,60", "", {1}},
      {"map_qual", {}, "A", {"ACGTACG"}, "MMQ=60,25", "", {0}},
      {"map_qual", {}, "ACGTACG", {"A"}, "MMQ=60,25", "", {1}},  // deletions by their own reads
      {"map_qual", {}, "A", {"ACGTAC"}, "MMQ=60,25", "", {0}},   // d = 5: long
      {"map_qual", {}, "A", {"ACGTA"}, "MMQ=60,25", "", {1}},    // d = 4: short
      {"map_qual", {{"long_indel_length", "10"}}, "A", {"ACGTACG"}, "MMQ=60,25", "", {1}},
      {"map_qual", {}, "A", {"C", nullptr}, "MMQ=60,40,10", "", {0, 0}},
      {"map_qual", {}, "A", {"C", "G"}, "MMQ=60,10", "", {1}},  // stops at the last value
      {"map_qual", {}, "A", {"C"}, "MMQ=60,10,10", "", {1}},    // and at the last ALT
      // low_allele_frac: the tumor's AF.
      {"low_allele_frac", {}, "A", {"C", "G"}, "", "AF=0.02,0.3", {0, 0}},
      {"low_allele_frac", {{"min_tumor_af", "0.05"}}, "A", {"C", "G"}, "", "AF=0.02,0.3", {1, 0}},
      {"low_allele_frac", {{"min_tumor_af", "0.05"}}, "A", {"C", "G"}, "", "AF=0.02", {}},
      {"low_allele_frac", {{"min_tumor_af", "0.05"}}, "A", {"C"}, "", "", {}},
      // position: -1 means unknown.
      {"position", {}, "A", {"C"}, "MPOS=0", "", {1}},
      {"position", {}, "A", {"C"}, "MPOS=-1", "", {0}},
      {"position", {}, "A", {"C"}, "MPOS=1", "", {0}},
      {"position", {{"min_median_pos", "5"}}, "A", {"C", "G"}, "MPOS=4,5", "", {1, 0}},
      {"position", {}, "A", {"C", "G"}, "MPOS=0", "", {}},
      // multiallelic: TLOD values above 5 log10(e).
      {"multiallelic", {}, "A", {"C", "G"}, "TLOD=6.3,2.5", "", {1, 1}},
      {"multiallelic", {}, "A", {"C", "G"}, "TLOD=6.3,2.0", "", {0, 0}},
      {"multiallelic", {{"max_alt_count", "2"}}, "A", {"C", "G"}, "TLOD=6.3,2.5", "", {0, 0}},
      {"multiallelic", {}, "A", {"C", "G"}, "TLOD=6.3,2.5,7", "", {}},
      // clustered_events.
      {"clustered_events", {}, "A", {"C", "G"}, "ECNT=3", "", {1, 1}},
      {"clustered_events", {}, "A", {"C"}, "ECNT=2", "", {0}},
      {"clustered_events", {}, "A", {"C"}, "ECNT=.", "", {}},
      // duplicate: off by default.
      {"duplicate", {}, "A", {"C"}, "AS_UNIQ_ALT_READ_COUNT=0", "", {0}},
      {"duplicate", {{"unique_alt_reads", "3"}}, "A", {"C", "G"}, "AS_UNIQ_ALT_READ_COUNT=2,3", "", {1, 0}},
      {"duplicate", {{"unique_alt_reads", "3"}}, "A", {"C"}, "", "", {}},
      // strict_strand: counts against 0 once switched on.
      {"strict_strand", {}, "A", {"C"}, "AS_SB_TABLE=10,8|0,5", "", {}},
      {"strict_strand", {{"min_alt_reads_per_strand", "1"}}, "A", {"C"}, "AS_SB_TABLE=10,8|0,5", "", {1}},
      {"strict_strand", {{"min_alt_reads_per_strand", "1"}}, "A", {"C"}, "AS_SB_TABLE=10,8|3,5", "", {0}},
      {"strict_strand", {{"min_alt_reads_per_strand", "5"}}, "A", {"C"}, "AS_SB_TABLE=[10,8]|[3,4]", "", {0}},
      {"strict_strand", {{"min_alt_reads_per_strand", "5"}}, "A", {"C"}, "AS_SB_TABLE=10,8|0,9", "", {1}},
      {"strict_strand", {{"min_alt_reads_per_strand", "1"}}, "A", {nullptr}, "AS_SB_TABLE=10,8|0,5", "", {}},
      {"strict_strand", {{"min_alt_reads_per_strand", "1"}}, "A", {"C", nullptr}, "AS_SB_TABLE=10,8|0,5|0,0", "",
       {1, 0}},
      {"strict_strand", {{"min_alt_reads_per_strand", "1"}}, "A", {"C", "G"}, "AS_SB_TABLE=10,8|0,5", "", {}},
      // n_ratio: off unless below 1.
      {"n_ratio", {}, "A", {"C"}, "NCount=5", "AD=10,10", {}},
      {"n_ratio", {{"max_n_ratio", "1"}}, "A", {"C"}, "NCount=5", "AD=10,10", {}},
      {"n_ratio", {{"max_n_ratio", "0.5"}}, "A", {"C"}, "NCount=5", "AD=10,10", {1}},
      {"n_ratio", {{"max_n_ratio", "0.5"}}, "A", {"C"}, "NCount=5", "AD=10,11", {0}},
      {"n_ratio", {{"max_n_ratio", "0.5"}}, "A", {"C", "G"}, "NCount=5", "AD=10,6,4", {1, 1}},
      {"n_ratio", {{"max_n_ratio", "0.5"}}, "A", {"C"}, "NCount=0", "AD=10,10", {}},
      {"n_ratio", {{"max_n_ratio", "0.5"}}, "A", {"C"}, "", "AD=10,10", {}},
      {"n_ratio", {{"max_n_ratio", "0.5"}}, "A", {"C"}, "NCount=5", "AD=10,0", {}},
      {"n_ratio", {{"max_n_ratio", "0.5"}}, "A", {"C"}, "NCount=5", "", {}},
      {"n_ratio", {{"max_n_ratio", "0.5"}}, "A", {"C"}, "NCount=5", "AD=10,.", {}},
      // panel_of_normals: the flag alone marks.
      {"panel_of_normals", {}, "A", {"C", "G"}, "PON", "", {1, 1}},
      {"panel_of_normals", {}, "A", {"C"}, "DP=4", "", {}},
  };
  for (const PredictCase& c : cases) {
    // Names the row in a failure message, since every row fails at the same source lines. Rows
    // that differ only in their options print the same trace.
    SCOPED_TRACE(std::string(c.key) + " " + c.info + " " + c.tumor);
    const auto filter = makeFilter(c.key, c.options);
    // The filter is dereferenced below, so a null one has to end the test here; the rows after it
    // are then not run.
    ASSERT_NE(filter, nullptr);
    const VCFRecord record = makeRecord(c.ref, c.alts, c.info, c.tumor);
    // Exact comparison is enough because the expected values are plain 0 and 1, and it also
    // compares the lengths, which tells an empty result from a list of zeros.
    EXPECT_EQ(filter->predict(record, {}, 0), c.expected);
    // Clones answer the same.
    const std::unique_ptr<TNFilter> copy(filter->clone());
    // The copy has to carry the options as well as the type: with max_mfrl_diff 10 the fragment
    // row expects {1, 1}, while a copy back on its defaults would answer {0, 0}.
    EXPECT_EQ(copy->predict(record, {}, 0), c.expected);
    EXPECT_EQ(copy->name(), c.key);
  }
}

// With a normal sample named, the ratio still rests on the tumor's ALT depth: 5/10 = 0.5 reaches
// the limit and marks the site. The normal's ALT depth of 0 would leave nothing to divide by and
// give an empty list, as the AD=10,0 row above does.
TEST(TNThresholdFilters, NRatioUsesTheTumorAltCountWithANormal) {
  const auto filter = makeFilter("n_ratio", {{"max_n_ratio", "0.5"}}, kNormal);
  VCFRecord record = makeRecord("A", {"C"}, "NCount=5", "AD=10,10");
  // makeRecord is given tumor fields only, so the normal's depths are added afterwards, REF first.
  record.format[kNormal]["AD"] = {"30", "0"};
  // The braces make a list holding the single value 1.0; List(1) would be one zero instead.
  EXPECT_EQ(filter->predict(record, {}, 0), List{1});
}

// Fixes where each filter reports its result. A site filter returns no allele names and puts the
// probability in the site map; an allele filter returns names and leaves a neutral 1.0 in the site
// map.
TEST(TNThresholdFilters, ScopeKindAndHeader) {
  struct Case {
    const char* key;
    // True if one result covers the whole record, false if each ALT gets its own.
    bool site;
    const char* description;
  };
  const Case cases[] = {
      {"base_qual", false, "alt median base quality"},
      {"fragment", true, "abs(ref - alt) median fragment length"},
      {"map_qual", false, "ref - alt median mapping quality"},
      {"low_allele_frac", false, "Allele fraction is below specified threshold"},
      {"position", false, "median distance of alt variants from end of reads"},
      {"multiallelic", true, "Site filtered because too many alt alleles pass tumor LOD"},
      {"clustered_events", true, "Clustered events observed in the tumor"},
      {"duplicate", false, "evidence for alt allele is overrepresented by apparent duplicates"},
      {"strict_strand", false, "Evidence for alt allele is not represented in both directions"},
      {"n_ratio", true, "Ratio of N to alt exceeds specified ratio"},
      {"panel_of_normals", true, "Blacklisted site in panel of normals"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const auto f = makeFilter(c.key);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->errorKind(), kArtifactError);
    // Both ALTs get 0.7, above the threshold of 0.5, so an allele filter must return names. As the
    // two values are equal, the site value below is 0.7 whichever ALT it is taken from.
    const std::vector<std::string> names = f->alleleFilters({0.7, 0.7}, 0.5);
    EXPECT_EQ(names.empty(), c.site);
    const std::map<std::string, double> site = f->siteFilters({0.7, 0.7}, 0.5);
    // at() throws if the key is absent, so allele filters too must have an entry in the site map.
    EXPECT_EQ(site.at(c.key), c.site ? 0.7 : 1.0);
    VCFHeader header;
    f->addHeaderLines(header);
    size_t at = 0;
    const VCFHeaderEntry* e = header.findDefinition("FILTER", c.key, at);
    ASSERT_NE(e, nullptr);
    // The description has to be the only attribute, and the size is asserted before the element is
    // read.
    ASSERT_EQ(e->attributes.size(), 1u);
    // The stored text includes the quotes around the description.
    EXPECT_EQ(e->attributes[0], std::string("Description=\"") + c.description + "\"");
  }
}

// Option values are checked while the filter is being built, before any record is seen. Text that
// does not parse as the option's type gives an "Invalid ... value" message, as 20.5 does for the
// int max_event_count; a number that parses but lies outside the limits gives a message naming the
// range. Limits are inclusive: 255 is accepted for min_median_base_qual and 0 for max_n_ratio.
TEST(TNThresholdFilters, OptionRanges) {
  struct Case {
    const char* key;
    const char* option;
    const char* value;
    const char* message;  // null: accepted
  };
  const Case cases[] = {
      {"base_qual", "min_median_base_qual", "300", "TNfilter: min_median_base_qual 300 is out of range [0, 255]."},
      {"base_qual", "min_median_base_qual", "255", nullptr},
      {"base_qual", "min_median_base_qual", "abc", "TNfilter: Invalid min_median_base_qual value abc."},
      {"fragment", "max_mfrl_diff", "-1", "TNfilter: max_mfrl_diff -1 is not an int >= 0."},
      {"map_qual", "min_median_map_qual", "-0.5", "TNfilter: min_median_map_qual -0.5 is out of range [0, 255]."},
      {"map_qual", "long_indel_length", "-2", "TNfilter: long_indel_length -2 is not an int >= 0."},
      {"low_allele_frac", "min_tumor_af", "1.5", "TNfilter: min_tumor_af 1.5 is out of range [0, 1]."},
      {"position", "min_median_pos", "-3", "TNfilter: min_median_pos -3 is not an int >= 0."},
      {"multiallelic", "max_alt_count", "0", "TNfilter: max_alt_count 0 is not an int >= 1."},
      {"clustered_events", "max_event_count", "0", "TNfilter: max_event_count 0 is not an int >= 1."},
      {"clustered_events", "max_event_count", "20", nullptr},
      {"clustered_events", "max_event_count", "20.5", "TNfilter: Invalid max_event_count value 20.5."},
      {"duplicate", "unique_alt_reads", "-1", "TNfilter: unique_alt_reads -1 is not an int >= 0."},
      {"strict_strand", "min_alt_reads_per_strand", "x1", "TNfilter: Invalid min_alt_reads_per_strand value x1."},
      {"n_ratio", "max_n_ratio", "1.5", "TNfilter: max_n_ratio 1.5 is out of range [0, 1]."},
      {"n_ratio", "max_n_ratio", "0", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.option) + "=" + c.value);
    if (!c.message) {
      EXPECT_NE(makeFilter(c.key, {{c.option, c.value}}), nullptr);
      // Without this the accepted value would go on to the block below, which counts acceptance as
      // a failure.
      continue;
    }
    try {
      makeFilter(c.key, {{c.option, c.value}});
      // Reached only if nothing was thrown. The failure is not fatal, so the remaining rows still
      // run.
      ADD_FAILURE() << "accepted";
    } catch (const InvalidArgument& e) {
      // The exception puts "Error: " before the message, so the table holds the text without it.
      // An exception of another type is not caught here and fails the whole test.
      EXPECT_EQ(std::string(e.what()), std::string("Error: ") + c.message);
    }
  }
}

}  // namespace
