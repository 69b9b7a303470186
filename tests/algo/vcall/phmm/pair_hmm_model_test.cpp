/*
 * Checks how the haplotype, tumor/normal and indel models turn a read's qualities into engine
 * input, and how the haplotype model adjusts a finished row of likelihoods. A recording engine
 * stands in for a real one: setupRead calls its setRead for each position, and the tests compare
 * what was stored. Parameters go in through setParams as a sorted map, so key order decides which
 * of two overlapping settings wins. Expected numbers follow the Phred convention, with qualities
 * in strings offset by 33.
 */
#include "algo/vcall/phmm/pair_hmm_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "algo/vcall/phmm/pair_hmm_engine.h"
#include "base/exception.h"

namespace {

using Params = std::map<std::string, double>;

// Records what a model loads; computes nothing.
class RecordingEngine : public PairHMM::Engine {
 public:
  struct Position {
    int length, i;
    uint8_t base, ins, del, gcp;
    bool operator==(const Position&) const = default;
  };
  // Positions are stored in call order, so comparing loaded[i].i with i also checks that a model
  // loads the read from front to back.
  void setRead(int length, int i, uint8_t base, uint8_t ins, uint8_t del, uint8_t gcp) override {
    loaded.push_back({length, i, base, ins, del, gcp});
  }
  double compute(int, const char*, int, const char*, bool) override { return 0; }
  std::vector<Position> loaded;
};

// Owns the buffers that view() points into, so it must outlive the view and must not be changed
// while one is in use.
struct OneRead {
  OneRead(std::string b, std::vector<uint8_t> q, std::string i = "", std::string d = "")
      : bases(std::move(b)), quals(std::move(q)), bi(std::move(i)), bd(std::move(d)) {}

  std::string bases;
  std::vector<uint8_t> quals;
  std::string bi, bd;  // empty: none
  uint8_t mapQual = 60;
  int sample = 0;

  // An empty bi or bd becomes a null pointer, which tells the model that the read carries no gap
  // qualities of its own. refStart is zero-based and refEnd exclusive: three bases give 100 and
  // 103, which the debug line prints as 101-103.
  PairHMMRead view() const {
    PairHMMRead r;
    r.name = "r1";
    r.bases = bases.data();
    r.quals = quals.data();
    r.bi = bi.empty() ? nullptr : bi.data();
    r.bd = bd.empty() ? nullptr : bd.data();
    r.length = static_cast<int>(bases.size());
    r.refStart = 100;
    r.refEnd = 100 + static_cast<uint32_t>(bases.size());
    r.mapQual = mapQual;
    r.sampleIndex = sample;
    return r;
  }
};

// Runs setupRead on a list of one read and returns what it loaded. The haplotype length of 1 is a
// placeholder, as no likelihood is computed, while the third argument comes from the model's own
// numStates.
std::vector<RecordingEngine::Position> load(const PairHMM::Model& model, const OneRead& read,
                                            bool debug = false) {
  const PairHMMRead view = read.view();
  PairHMMReadList reads(&view, 1);
  RecordingEngine engine;
  engine.initialize(view.length, 1, model.numStates(view.length));
  model.setupRead(reads, 0, engine, debug);
  return engine.loaded;
}

TEST(HaploModel, RejectedValuesAreReportedAndLaterOnesStillApplied) {
  struct Case {
    const char* name;
    double value;
    const char* message;  // empty: accepted
  };
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Integer parameters accept a tiny rounding error, so 40.0000000001 is taken as 40 but 30.5 is
  // refused. The smallest 32-bit integer passes and 3e9 does not fit. NaN is reported as "not an
  // integer" for an integer parameter and "not a number" for a floating one.
  const Case cases[] = {
      {"insQualCap", 30.5, "PairHMM param insQualCap value 30.500000 is not an integer\n"},
      {"insQualCap", 300, "PairHMM param insQualCap value 300.000000 is out of range\n"},
      {"insQualCap", -1, "PairHMM param insQualCap value -1.000000 is out of range\n"},
      {"insQualCap", nan, "PairHMM param insQualCap value nan is not an integer\n"},
      {"insQualCap", 40.0000000001, ""},
      {"filterPoorlyModeledRead", 3e9, "PairHMM param filterPoorlyModeledRead value 3000000000.000000 is out of range\n"},
      {"filterPoorlyModeledRead", -2147483648.0, ""},
      {"log10MismapRate", inf, "PairHMM param log10MismapRate value inf is out of range\n"},
      {"log10MismapRate", -inf, "PairHMM param log10MismapRate value -inf is out of range\n"},
      {"log10MismapRate", nan, "PairHMM param log10MismapRate value nan is not a number\n"},
      {"log10MismapRate", -3.25, ""},
  };
  for (const Case& c : cases) {
    HaploModel model(0);
    testing::internal::CaptureStderr();
    // "delQualCap" sorts before and "useSymmetricalCap" after every name above.
    const bool ok = model.setParams({{c.name, c.value}, {"delQualCap", 20}, {"useSymmetricalCap", 1}});
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ok, *c.message == '\0') << c.name << " " << c.value;
    EXPECT_EQ(err, c.message) << c.name << " " << c.value;
    EXPECT_EQ(model.delQualCap(), 20) << c.name;
    EXPECT_EQ(model.useSymmetricalCap(), 1) << c.name;
    if (*c.message != '\0') {
      // A rejected value leaves the default in place: 255 for the cap and -4.5 for the rate.
      EXPECT_EQ(model.insQualCap(), 255);
      EXPECT_EQ(model.log10MismapRate(), -4.5);
    }
  }
  HaploModel model(0);
  // An unknown key is ignored and does not make setParams fail, even when its value is NaN.
  EXPECT_TRUE(model.setParams({{"insQualCap", 40.0000000001}, {"unknownKey", nan}}));
  EXPECT_EQ(model.insQualCap(), 40);
}

TEST(HaploModel, PcrRepeatTableFollowsTheRate) {
  // Indexed by repeat length from 0 to 20. Entry 10 is 17, the value SetupReadCapsFloorsAndLowers
  // expects for a run of ten bases, and from entry 11 on the table stays at 10.
  const std::vector<uint8_t> hostile = {40, 40, 39, 38, 37, 36, 34, 32, 28, 23, 17,
                                        10, 10, 10, 10, 10, 10, 10, 10, 10, 10};
  EXPECT_TRUE(HaploModel(0).pcrRepeatQuals().empty());
  EXPECT_EQ(HaploModel(1).pcrRepeatQuals(), hostile);
  const std::vector<uint8_t> conservative = HaploModel(3).pcrRepeatQuals();
  ASSERT_EQ(conservative.size(), 21u);
  EXPECT_EQ(conservative.front(), 40);
  EXPECT_EQ(conservative.back(), 33);

  // The table must follow each change of the rate: 0 empties it, which turns the lowering off, and
  // setting 1 again rebuilds the same 21 entries.
  HaploModel model(1);
  EXPECT_TRUE(model.setParams({{"pcrErrorRate", 0}}));
  EXPECT_TRUE(model.pcrRepeatQuals().empty());
  OneRead read{"AAAAAAAAAA", std::vector<uint8_t>(10, 30)};
  for (const auto& p : load(model, read)) EXPECT_EQ(p.ins, 45) << p.i;  // 'N' - 33, not lowered
  EXPECT_TRUE(model.setParams({{"pcrErrorRate", 1}}));
  EXPECT_EQ(model.pcrRepeatQuals(), hostile);
}

TEST(HaploModel, PcrModelIndexOutsideTheTableIsInvalid) {
  for (int index : {-1, 4, 100}) {
    // The braces matter: with parentheses the statement would declare a variable called index
    // instead of constructing a model from it.
    EXPECT_THROW(HaploModel{index}, InvalidArgument) << index;
    EXPECT_THROW(PairHMM::haplotype(index), InvalidArgument) << index;
    EXPECT_THROW(PairHMM::tumorNormal(index, 0), InvalidArgument) << index;
  }
  try {
    PairHMM::haplotype(7);
  } catch (const InvalidArgument& e) {
    EXPECT_NE(std::string(e.what()).find("7"), std::string::npos) << e.what();
  }
}

// The repeat unit starts at the base after i. Copies running forward from there are added to
// copies running back that end at i. In ACACACAC at 1 the unit AC follows three times and bases
// 0..1 are one more copy, giving 4. The total stops at 20, the last index of the 21-entry table.
TEST(HaploModel, RepeatLength) {
  struct Case {
    const char* bases;
    int i, want;
  };
  const Case cases[] = {
      {"ACACACAC", 0, 3},  // unit CA, three copies forward, none back
      {"ACACACAC", 1, 4},  // unit AC: three forward, one back
      {"ACGT", 0, 1},      // no repeat: the next base alone
      {"AAAAA", 0, 5},     // unit A: four forward, one back
      {"AAAAA", 3, 5},     // one forward copy only (F = 1) still counts back
      {"TTTTTTTTTTTTTTTTTTTTTTTTTTTTTT", 0, 20},
      {"GACGTTACGTTACGTTC", 0, 3},  // unit ACGTT
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HaploModel::repeatLength(c.bases, static_cast<int>(strlen(c.bases)), c.i), c.want)
        << c.bases << " at " << c.i;
  }
}

TEST(HaploModel, SetupReadCapsFloorsAndLowers) {
  HaploModel model(1);
  OneRead read{"AAAAAAAAAA", {30, 10, 70, 18, 17, 2, 40, 40, 40, 40}};
  read.mapQual = 60;
  const auto loaded = load(model, read);
  ASSERT_EQ(loaded.size(), 10u);
  // Base qualities: below 18 becomes 6; above the mapping quality is capped.
  const uint8_t wantBase[] = {30, 6, 60, 18, 6, 6, 40, 40, 40, 40};
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(loaded[i].length, 10);
    EXPECT_EQ(loaded[i].i, i);
    EXPECT_EQ(loaded[i].base, wantBase[i]) << i;
    EXPECT_EQ(loaded[i].gcp, 10);
  }
  // 'N' gaps (45) lowered by the repeat table: repeat 10 at 0 gives 17;
  // the last position is never lowered.
  EXPECT_EQ(loaded[0].ins, 17);
  EXPECT_EQ(loaded[0].del, 17);
  // No base follows position 9, so there is no repeat unit to count from there.
  EXPECT_EQ(loaded[9].ins, 45);
  EXPECT_EQ(loaded[9].del, 45);

  // Caps, the floor of 6, a fixed mapping-quality cap and the GCP modulo 128.
  OneRead gapped{"ACGT", {50, 50, 50, 50}, "+!%(", "II!I"};
  // The fixed mapQualCap of 45 replaces this read's own mapping quality. Were 10 used as the cap,
  // the base qualities would end up at the floor of 6 instead of 45.
  gapped.mapQual = 10;
  HaploModel capped(0);
  ASSERT_TRUE(capped.setParams({{"insQualCap", 5}, {"delQualCap", 30}, {"mapQualCap", 45}, {"constantGCP", 130}}));
  const auto g = load(capped, gapped);
  // The floor is applied after the cap. The insertion string decodes to 10, 0, 4 and 7; the cap of
  // 5 leaves 5, 0, 4 and 5, and all are raised to 6. For deletions 'I' is 40, capped to 30, and
  // '!' is 0, raised to 6.
  const uint8_t wantIns[] = {6, 6, 6, 6}, wantDel[] = {30, 30, 6, 30};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(g[i].ins, wantIns[i]) << i;
    EXPECT_EQ(g[i].del, wantDel[i]) << i;
    EXPECT_EQ(g[i].base, 45) << i;
    EXPECT_EQ(g[i].gcp, 2) << i;
  }
}

TEST(HaploModel, DebugLineShowsTheClipArrays) {
  HaploModel model(0);
  // The debug line prints the qualities as they came in, before caps and floors: 0, 30 and 93 plus
  // 33 are '!', '?' and '~', although 93 is above the mapping quality of 60.
  OneRead read{"ACG", {0, 30, 93}, "ABC", "DEF"};
  testing::internal::CaptureStderr();
  load(model, read, true);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "r1\t101-103\tACG\t!?~\tABC\tDEF\n");
  // An empty read still prints all its fields, with null gap arrays shown as empty text.
  OneRead empty{"", {}};
  testing::internal::CaptureStderr();
  load(model, empty, true);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "r1\t101-100\t\t\t\t\n");
}

// Cells are raised to the best score minus 4.5, so a best of -8.5 lifts -20 to -13. If the best is
// also under the limit, -4 up to 50 bases and -8 beyond, the first cell becomes NaN while the
// others keep their raised values. The reference sets no floor unless useSymmetricalCap is on, but
// its score can still save the read from being marked.
TEST(HaploModel, FinalizeFloorsAndMarksPoorlyModelledReads) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    int length;
    std::vector<double> row;
    int ref;
    Params params;
    std::vector<double> want;  // NaN first cell: poorly modelled
    uint8_t qual = 30;
    bool fixedLimit = false;
  };
  // One-base sequences: a matching read's perfect score is its qualities'
  // alone, near 0 for Q30 bases; 101 bases of Q10 (loaded as Q6) score about
  // -12.7 matching, below the usual -8, so their errors count from there.
  const Case cases[] = {
      {"floor under the best", 60, {-1, -7, -20}, -1, {}, {-1, -5.5, -5.5}},
      {"60 bases: best below -8", 60, {-8.5, -9, -20}, -1, {}, {nan, -9, -13}},
      {"60 bases: best above -8", 60, {-7.5, -9, -20}, -1, {}, {-7.5, -9, -12}},
      {"50 bases: best below -4", 50, {-4.5, -5}, -1, {}, {nan, -5}},
      {"reference left out of the best", 60, {-1, -9, -12}, 0, {}, {-1, -9, -12}},
      {"... but raised with the others", 60, {-10, -1}, 0, {}, {-5.5, -1}},
      {"... and a high reference keeps the read", 60, {-1, -20}, 0, {}, {-1, -20}},
      {"symmetrical cap counts the reference", 60, {-1, -9, -12}, 0, {{"useSymmetricalCap", 1}}, {-1, -5.5, -5.5}},
      {"filter off", 60, {-9, -20}, -1, {{"filterPoorlyModeledRead", 0}}, {-9, -13.5}},
      {"NaN cells are ignored", 60, {nan, -3, -10}, -1, {}, {nan, -3, -7.5}},
      {"no alleles", 60, {}, -1, {}, {}},
      {"101 bases of Q10: within -8 of the perfect score", 101, {-20, -22}, -1, {}, {-20, -22}, 10},
      {"101 bases of Q10: beyond it", 101, {-21, -22}, -1, {}, {nan, -22}, 10},
      {"101 bases of Q10, the fixed limit", 101, {-20, -22}, -1, {}, {nan, -22}, 10, true},
  };
  for (const Case& c : cases) {
    HaploModel model(0);
    ASSERT_TRUE(model.setParams(c.params));
    OneRead read{std::string(c.length, 'A'), std::vector<uint8_t>(c.length, c.qual)};
    const PairHMMRead view = read.view();
    PairHMMReadList reads(&view, 1);
    std::vector<double> row = c.row;
    // One-base alleles leave a single start position, so the perfect score has no start cost. For
    // 101 bases loaded as Q6 it is 101 * log10(1 - 10^-0.6), about -12.7, and the limit becomes
    // -20.7: -20 stays and -21 is marked.
    const std::vector<PairHMMAllele> alleles(row.size(), PairHMMAllele{"A", 1, 0});
    HaploModel::setFixedPoorlyModelledLimit(c.fixedLimit);
    model.finalize(reads, 0, row.data(), static_cast<int>(row.size()), c.ref, alleles.data());
    // The switch is static and shared by all models, so it is put back before the next row or test
    // can see it.
    HaploModel::setFixedPoorlyModelledLimit(false);
    ASSERT_EQ(row.size(), c.want.size());
    for (size_t a = 0; a < row.size(); ++a) {
      // NaN is not equal to itself, so it needs its own check. It stands for the poorly modelled
      // mark or for a cell that was NaN on entry.
      if (std::isnan(c.want[a])) {
        EXPECT_TRUE(std::isnan(row[a])) << c.what << " cell " << a;
      } else {
        EXPECT_DOUBLE_EQ(row[a], c.want[a]) << c.what << " cell " << a;
      }
    }
  }
}

TEST(TumorNormalModel, KeysReachOneOrBothModels) {
  TumorNormalModel model(1, 2);
  EXPECT_EQ(model.normal().mapQualCap(), 60);
  EXPECT_EQ(model.tumor().mapQualCap(), 0);
  EXPECT_EQ(model.tumor().baseQualThresh(), 18);
  EXPECT_EQ(model.normal().baseQualThresh(), 18);
  EXPECT_TRUE(model.setParams({{"normal:baseQualThresh", 10}}));
  EXPECT_EQ(model.normal().baseQualThresh(), 10);
  EXPECT_EQ(model.tumor().baseQualThresh(), 18);
  // The key without a prefix reaches both models, so the 10 set for the normal model above is
  // replaced by 12.
  EXPECT_TRUE(model.setParams({{"baseQualThresh", 12}, {"tumor:insQualCap", 33}}));
  EXPECT_EQ(model.normal().baseQualThresh(), 12);
  EXPECT_EQ(model.tumor().baseQualThresh(), 12);
  EXPECT_EQ(model.tumor().insQualCap(), 33);
  EXPECT_EQ(model.normal().insQualCap(), 255);
  // The prefixed key sorts later and wins.
  EXPECT_TRUE(model.setParams({{"mapQualCap", 20}, {"normal:mapQualCap", 30}}));
  EXPECT_EQ(model.normal().mapQualCap(), 30);
  EXPECT_EQ(model.tumor().mapQualCap(), 20);
  // A rejection by the tumor model keeps the normal model unchanged.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(model.setParams({{"tumor:insQualCap", 1.5}, {"normal:delQualCap", 7}}));
  // The message is dropped on purpose, but the call is needed: gtest allows one stderr capture at
  // a time, and the next one would abort.
  testing::internal::GetCapturedStderr();
  // Differs from a single HaploModel, which still applies the valid values next to a rejected one.
  EXPECT_EQ(model.normal().delQualCap(), 255);
}

TEST(TumorNormalModel, ReadsOfTheNormalSampleUseTheNormalModel) {
  // The second argument is the sample index of the normal. For sample 2 the normal model's cap of
  // 60 lowers Q70 to 60. For sample 1 the tumor model has no fixed cap, and Q70 passes under the
  // mapping quality of 80.
  TumorNormalModel model(0, 2);
  OneRead read{"ACGT", {70, 70, 70, 70}};
  read.mapQual = 80;
  read.sample = 2;
  EXPECT_EQ(load(model, read)[0].base, 60);
  read.sample = 1;
  EXPECT_EQ(load(model, read)[0].base, 70);
}

TEST(IndelModel, GapOpenFromHomopolymerRuns) {
  IndelModel model(45, 10);
  // Indexed by run length. Runs up to 3 keep the full 45, then each further base takes off 1, so a
  // run of 6 gives 42. The value never goes under 30: a run of 19 would give 29 and is held at 30.
  const std::vector<uint8_t> table45 = {45, 45, 45, 45, 44, 43, 42, 41, 40, 39,
                                        38, 37, 36, 35, 34, 33, 32, 31, 30, 30};
  EXPECT_EQ(model.gapOpenByRun(), table45);
  EXPECT_EQ(model.numStates(7), 7u);

  OneRead read{"AAAAAAT", {20, 21, 22, 23, 24, 25, 150}};
  const auto loaded = load(model, read);
  ASSERT_EQ(loaded.size(), 7u);
  for (int i = 0; i < 6; ++i) {
    // Each position of a run gets the value for the whole run, not for the bases left after it.
    EXPECT_EQ(loaded[i].ins, 42) << i;  // run of 6
    EXPECT_EQ(loaded[i].del, 42) << i;
    EXPECT_EQ(loaded[i].base, 20 + i) << i;  // no caps or floors
    EXPECT_EQ(loaded[i].gcp, 10) << i;
  }
  EXPECT_EQ(loaded[6].ins, 45);
  // 150 wraps to 22, since base qualities are taken modulo 128 here.
  EXPECT_EQ(loaded[6].base, 150 % 128);

  OneRead aaat{"AAAT", {30, 30, 30, 30}};
  ASSERT_TRUE(model.setParams({{"indelGOP", 60}}));
  const auto a = load(model, aaat);
  // Setting indelGOP must rebuild the table. The three A positions use the entry for a run of 3,
  // and the T the entry for a run of 1.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(a[i].ins, model.gapOpenByRun()[i < 3 ? 3 : 1]) << i;
  // 60 less 16 for a run of 19, so the lower bound of 30 plays no part here.
  EXPECT_EQ(model.gapOpenByRun()[19], 44);

  // BI and BD present: taken as they are.
  OneRead tagged{"AAAT", {30, 30, 30, 30}, "+++!", "5555"};
  const auto t = load(model, tagged);
  // '+' is 43 - 33 = 10, '!' is 0 and '5' is 20. Unlike in HaploModel, the 0 is not raised to 6,
  // and the run of A has no effect on given gap qualities.
  EXPECT_EQ(t[0].ins, 10);
  EXPECT_EQ(t[3].ins, 0);
  EXPECT_EQ(t[0].del, 20);
}

}  // namespace
