/*
 * Checks how annotation IDs are resolved to builders, and how createAnnotators turns sets of
 * enabled IDs into annotator objects plus header definitions. One extra builder is registered
 * during static initialization, so the lookup tests can see an algo-bound builder compete with a
 * standard one for the same ID. That registration lasts for the whole process, so the builder
 * count and order asserted here include it. The creation tests pass a mode of 0 or 1 and compare
 * header IDs as ordered lists, so a change of order fails them as surely as a missing ID.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "algo/annotator/annotator.h"
#include "algo/annotator/raw_data.h"
#include "algo/annotator/standard_annotators.h"
#include "readdata/vcf_header.h"

namespace {

// Just enough of an Algo to be instantiated: merge frees the result it is handed and createEngine
// yields none, so it serves as an identity for builder lookup and cannot run anything.
class TestAlgo : public Algo {
 public:
  TestAlgo(AlgoContext* context, int argc, char** argv) : Algo(context, argc, argv) {}
  void merge(const Shard&, Result* result) override { delete result; }
  Engine* createEngine(AlgoContext*) override { return nullptr; }
};
// Shows that a builder bound to TestAlgo also matches a subclass of it, not only the exact type.
class DerivedAlgo : public TestAlgo {
 public:
  using TestAlgo::TestAlgo;
};

// A stand-in for an algo-specific annotator of a tumor/normal caller.
class SpecialDPAnnotator : public Annotator {
 public:
  using Annotator::Annotator;
  void annotate(VCFRecord&, const AnnotationContext&) const override {}
};
// The row of null pointers ends the table, which carries no length of its own.
const AnnotationDescriptor kSpecialDescriptors[] = {
    {kAnnotationInfo, "_TestDP", "1", "Integer", "\"test\""},
    {0, nullptr, nullptr, nullptr, nullptr},
};
// DP is also a standard ID, so two builders compete for it. The list ends at nullptr.
const char* const kSpecialIds[] = {"DP", "_TestDP", nullptr};
AlgoSpecificAnnotatorBuilder<SpecialDPAnnotator, TestAlgo> gSpecialBuilder(kSpecialDescriptors);
// Registers as a side effect of initialization, before the tests run. Objects in one translation
// unit are initialized in order of definition, so gSpecialBuilder must stay above this. The
// registry hands back the same pointer later, so the builder needs static lifetime.
const bool gRegistered = [] {
  registerAnnotatorBuilder(&gSpecialBuilder, kSpecialIds, nullptr);
  return true;
}();

// Backing storage for an Algo. argv holds one entry and a closing null, matching the argc of 1 the
// tests pass, and name is an array because argv needs writable char pointers. Declare it before
// the algo so that it is destroyed after it.
struct AlgoFixture {
  AlgoContext context;
  char name[8] = "Test";
  char* argv[2] = {name, nullptr};
};

// Keeps the stored order so that tests can assert it. A section without definitions gives an empty
// vector.
std::vector<std::string> ids(const VCFHeader& header, const char* key) {
  std::vector<std::string> out;
  auto it = header.definitions.find(key);
  if (it != header.definitions.end())
    for (const VCFHeaderEntry& e : it->second) out.push_back(e.id);
  return out;
}

// The set discards the order of the default list, so the order later seen in a header cannot come
// from this input.
std::set<std::string> defaultInfo() {
  std::set<std::string> out;
  for (const char* const* id = kDefaultInfoAnnotations; *id; ++id) out.insert(*id);
  return out;
}

struct Created {
  VCFHeader header;
  std::vector<std::unique_ptr<Annotator>> annotators;
  bool ok = false;
};

// createAnnotators returns raw pointers that the caller must free, so they move into unique_ptrs
// at once. The outcome is only stored in ok; each test decides whether to check it.
std::unique_ptr<Created> create(const std::set<std::string>& info, const std::set<std::string>& format,
                                int gvcfMode, const Algo* algo = nullptr) {
  auto out = std::make_unique<Created>();
  std::vector<Annotator*> made;
  out->ok = createAnnotators(info, format, algo, gvcfMode, out->header, made);
  for (Annotator* a : made) out->annotators.emplace_back(a);
  return out;
}

TEST(AnnotatorRegistry, AlgoSpecificBuilderWinsOnlyForItsAlgo) {
  ASSERT_TRUE(gRegistered);
  AlgoFixture f;
  TestAlgo own(&f.context, 1, f.argv);
  DerivedAlgo derived(&f.context, 1, f.argv);
  AlgoFixture g;
  class Unrelated : public Algo {
   public:
    using Algo::Algo;
    void merge(const Shard&, Result* result) override { delete result; }
    Engine* createEngine(AlgoContext*) override { return nullptr; }
  } unrelated(&g.context, 1, g.argv);

  // A null algo yields the standard builder, which is the reference for the Unrelated case below.
  AnnotatorBuilder* standard = findAnnotatorBuilder(infoAnnotatorRegistry(), "DP", nullptr);
  ASSERT_NE(standard, nullptr);
  // The standard builder supports TestAlgo too, so the specific one wins DP by preference, not as
  // the sole candidate.
  EXPECT_EQ(standard->supports(&own), 1);
  EXPECT_EQ(findAnnotatorBuilder(infoAnnotatorRegistry(), "DP", &own), &gSpecialBuilder);
  EXPECT_EQ(findAnnotatorBuilder(infoAnnotatorRegistry(), "DP", &derived), &gSpecialBuilder);
  EXPECT_EQ(findAnnotatorBuilder(infoAnnotatorRegistry(), "DP", &unrelated), standard);
  // An ID only the specific builder serves is unknown to other algos.
  EXPECT_EQ(findAnnotatorBuilder(infoAnnotatorRegistry(), "_TestDP", &unrelated), nullptr);
  EXPECT_EQ(findAnnotatorBuilder(infoAnnotatorRegistry(), "_TestDP", nullptr), nullptr);
  EXPECT_EQ(findAnnotatorBuilder(infoAnnotatorRegistry(), "NoSuchID", &own), nullptr);
  // The specific builder comes after every standard one in builder order.
  EXPECT_EQ(annotatorBuilders().back(), &gSpecialBuilder);
  // Twelve builders besides gSpecialBuilder; registering another one in this binary changes the
  // number.
  EXPECT_EQ(annotatorBuilders().size(), 13u);
}

TEST(AnnotatorRegistry, RegistriesHoldEveryStandardId) {
  EXPECT_EQ(formatAnnotatorRegistry().size(), 9u);  // MIN_DP SB SAC MBQ MPOS MFRL MMQ PGT PID
  for (const char* id : {"AN", "CCC", "ExcessHet", "MQ0", "AS_RAW_MQRankSum", "AS_SB_TABLE", "RPA", "GC", "Entropy"})
    EXPECT_NE(findAnnotatorBuilder(infoAnnotatorRegistry(), id, nullptr), nullptr) << id;
  for (const char* id : {"MIN_DP", "SB", "SAC", "MBQ", "PGT"})
    EXPECT_NE(findAnnotatorBuilder(formatAnnotatorRegistry(), id, nullptr), nullptr) << id;
  // DP is served as INFO only, and the two registries are looked up separately.
  EXPECT_EQ(findAnnotatorBuilder(formatAnnotatorRegistry(), "DP", nullptr), nullptr);
}

TEST(AnnotatorRegistry, RawDataKindsFollowTheIds) {
  struct Case {
    const char* id;
    const char* kind;  // "sum", "median", "assum", "askv", "" for none
  };
  const Case cases[] = {{"DP", "sum"},          {"RAW_MQ", "sum"},       {"UDP", "sum"},
                        {"AS_RAW_MQ", "assum"}, {"QD", ""},              {"AS_QD", ""},
                        {"MQ", "median"},       {"AN", ""},              {"NCC", ""},
                        {"ExcessHet", ""},      {"MQ0", "sum"},          {"AS_RAW_MQRankSum", "askv"},
                        {"MQRankSum", "median"}, {"AS_SB_TABLE", "assum"}, {"FS", "median"},
                        {"RPA", ""},            {"GC", ""},              {"Entropy", "sum"}};
  for (const Case& c : cases) {
    AnnotatorBuilder* b = findAnnotatorBuilder(infoAnnotatorRegistry(), c.id, nullptr);
    ASSERT_NE(b, nullptr) << c.id;
    // The caller owns the raw data. For IDs with an empty kind the pointer is expected to be null;
    // dynamic_cast of null gives null, so kind then stays empty.
    std::unique_ptr<Annotator::RawData> raw(b->createRawData(c.id));
    std::string kind;
    if (dynamic_cast<SumRawData*>(raw.get())) kind = "sum";
    if (dynamic_cast<MedianRawData*>(raw.get())) kind = "median";
    // Either element type counts as "assum", so the table does not tell them apart.
    if (dynamic_cast<ASSumRawData<double>*>(raw.get()) || dynamic_cast<ASSumRawData<int32_t>*>(raw.get()))
      kind = "assum";
    if (dynamic_cast<ASKVRawData<int, int>*>(raw.get())) kind = "askv";
    EXPECT_EQ(kind, c.kind) << c.id;
    if (raw) {
      EXPECT_EQ(raw->name, c.id);
    }
  }
  for (const char* id : {"MBQ", "PGT"}) {
    std::unique_ptr<Annotator::RawData> raw(
        findAnnotatorBuilder(formatAnnotatorRegistry(), id, nullptr)->createRawData(id));
    EXPECT_NE(dynamic_cast<MedianRawData*>(raw.get()), nullptr) << id;
  }
}

// The enabled set iterates as AC, AF, AN, yet the header ends with AN, AC, AF, because the order
// follows the descriptor table. MLEAC came from an input and is not enabled, so its stale line is
// dropped, while the foreign ID Other stays in front.
TEST(AnnotatorFramework, OneAnnotatorPerClassDeclaresItsEnabledIdsInTableOrder) {
  VCFHeader header;
  header.addInfo("MLEAC", "A", "Integer", "\"from an input\"");
  header.addInfo("Other", "1", "Integer", "\"kept\"");
  std::vector<Annotator*> made;
  ASSERT_TRUE(createAnnotators({"AF", "AN", "AC"}, {}, nullptr, 0, header, made));
  ASSERT_EQ(made.size(), 1u);
  std::unique_ptr<Annotator> annotator(made[0]);
  EXPECT_NE(dynamic_cast<AlleleCountAnnotator*>(annotator.get()), nullptr);
  EXPECT_EQ(annotator->infoIds(), (std::set<std::string>{"AC", "AF", "AN"}));
  EXPECT_EQ(ids(header, "INFO"), (std::vector<std::string>{"Other", "AN", "AC", "AF"}));
}

// DP is valid, but one unknown ID fails the whole call and made stays empty, so the caller has
// nothing to free. In the second call DP is the bad ID, since it is looked up as FORMAT.
TEST(AnnotatorFramework, UnknownIdFailsAndLeavesNothing) {
  VCFHeader header;
  std::vector<Annotator*> made;
  std::string bad;
  EXPECT_FALSE(createAnnotators({"DP", "Nope"}, {}, nullptr, 0, header, made, &bad));
  EXPECT_EQ(bad, "Nope");
  EXPECT_TRUE(made.empty());
  EXPECT_FALSE(createAnnotators({}, {"DP"}, nullptr, 0, header, made, &bad));
  EXPECT_EQ(bad, "DP");
}

TEST(AnnotatorFramework, HeaderSetsOfTheDefaultSetByMode) {
  auto vcf = create(defaultInfo(), {}, 0);
  ASSERT_TRUE(vcf->ok);
  EXPECT_EQ(ids(vcf->header, "INFO"),
            (std::vector<std::string>{"AN", "AC", "AF", "MLEAC", "MLEAF", "DP", "MQ", "QD", "InbreedingCoeff",
                                      "ExcessHet", "MQ0", "BaseQRankSum", "ClippingRankSum", "MQRankSum",
                                      "ReadPosRankSum", "FS", "SOR"}));
  EXPECT_TRUE(ids(vcf->header, "FORMAT").empty());
  // Seventeen IDs come from six objects, as one annotator serves a group of related IDs.
  EXPECT_EQ(vcf->annotators.size(), 6u);

  // In mode 1 MQ turns into RAW_MQ, FS and SOR leave INFO, and FORMAT gains MIN_DP and SB although
  // no FORMAT ID was requested.
  auto gvcf = create(defaultInfo(), {}, 1);
  ASSERT_TRUE(gvcf->ok);
  EXPECT_EQ(ids(gvcf->header, "INFO"),
            (std::vector<std::string>{"AN", "AC", "AF", "MLEAC", "MLEAF", "DP", "RAW_MQ", "QD", "InbreedingCoeff",
                                      "ExcessHet", "MQ0", "BaseQRankSum", "ClippingRankSum", "MQRankSum",
                                      "ReadPosRankSum"}));
  EXPECT_EQ(ids(gvcf->header, "FORMAT"), (std::vector<std::string>{"MIN_DP", "SB"}));

  // "!FS" leaves SOR, and with it the strand-bias annotator.
  std::set<std::string> noFs = defaultInfo();
  noFs.erase("FS");
  auto edited = create(noFs, {}, 0);
  std::vector<std::string> info = ids(edited->header, "INFO");
  EXPECT_EQ(std::count(info.begin(), info.end(), "FS"), 0);
  EXPECT_EQ(info.back(), "SOR");

  // Enabling nothing counts as success.
  auto none = create({}, {}, 0);
  EXPECT_TRUE(none->ok);
  EXPECT_TRUE(none->annotators.empty());
  EXPECT_TRUE(ids(none->header, "INFO").empty());
}

// The swaps are not exact inverses. SOR with AS_FS becomes AS_SB_TABLE and SB in mode 1, but going
// back from those two gives all of FS, SOR, AS_FS and AS_SOR. Likewise RAW_MQ with AS_RAW_MQ comes
// back as MQ, QD and AS_MQ, and MIN_DP vanishes in mode 0.
TEST(AnnotatorFramework, ModeSwapsGoBothWays) {
  struct Case {
    std::set<std::string> info, format;
    int gvcf;
    std::vector<std::string> wantInfo, wantFormat;
  };
  const Case cases[] = {
      {{"AS_MQ", "DP"}, {}, 1, {"DP", "AS_RAW_MQ"}, {"MIN_DP"}},
      {{"RAW_MQ", "AS_RAW_MQ"}, {"MIN_DP"}, 0, {"MQ", "QD", "AS_MQ"}, {}},
      {{"AS_MQRankSum", "AS_BaseQRankSum"}, {}, 1, {"AS_RAW_BaseQRankSum", "AS_RAW_MQRankSum"}, {}},
      {{"AS_RAW_ReadPosRankSum"}, {}, 0, {"AS_ReadPosRankSum"}, {}},
      {{"SOR", "AS_FS"}, {}, 1, {"AS_SB_TABLE"}, {"SB"}},
      {{"AS_SB_TABLE"}, {"SB"}, 0, {"FS", "SOR", "AS_FS", "AS_SOR"}, {}},
  };
  for (const Case& c : cases) {
    auto made = create(c.info, c.format, c.gvcf);
    ASSERT_TRUE(made->ok);
    EXPECT_EQ(ids(made->header, "INFO"), c.wantInfo);
    EXPECT_EQ(ids(made->header, "FORMAT"), c.wantFormat);
  }
}

}  // namespace
