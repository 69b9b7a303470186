#include "algo/qcal/align_qual_base/align_qual_base.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>

#include "algo/qcal/read_qual_cal.h"
#include "base/exception.h"
#include "readdata/scratch_dir.h"

namespace {

// Counts (cycles up to 20) with two Illumina groups on one platform unit, one PacBio group and
// one SOLID group, and a few counted cells.
void fill(AlignQualBase& c) {
  c.setMaxCycle(20);  // small arrays
  c.getRGId("a", "PU1", "ILLUMINA", true);
  c.getRGId("b", "PU1", "illumina", true);
  c.getRGId("p", "PU9", "PacBio", true);
  testing::internal::CaptureStderr();
  c.getRGId("s", nullptr, "SOLID", true);
  testing::internal::GetCapturedStderr();
}

void count(AlignQualBase& c, int32_t id, int event, int64_t cell, int64_t observations, uint64_t errors) {
  QCalDataUnit& u = c.section(id, event)[cell];
  u.observations += observations;
  u.errors += errors;
}

std::string thrown(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

}  // namespace

TEST(AlignQualBase, Layout) {
  AlignQualBase c;
  EXPECT_EQ(c.cycleColumns(), 1002);
  const int64_t mismatch = 1 + 94 + 94 * 17 + 94 * 1002;
  const int64_t indel = 1 + 94 + 94 * 65 + 94 * 1002;
  EXPECT_EQ(c.cellsPerReadGroup(), mismatch + 2 * indel);
  EXPECT_EQ(c.sectionOffset(1), mismatch);
  EXPECT_EQ(c.sectionOffset(2), mismatch + indel);
  EXPECT_DOUBLE_EQ(c.emission[0].second, 1 - std::pow(10, -0.4));
  EXPECT_DOUBLE_EQ(c.emission[30].first, 0.001 * 0.33333333333);
  const int32_t* table = c.cycleIndexTable();
  c.setMaxCycle(500);  // the current value keeps the tables
  EXPECT_EQ(c.cycleIndexTable(), table);
  c.setMaxCycle(100);
  EXPECT_EQ(c.cycleColumns(), 202);
  EXPECT_EQ(c.cellsPerReadGroup(), (1 + 94 + 94 * 17 + 94 * 202) + 2 * (1 + 94 + 94 * 65 + 94 * 202));
}

TEST(AlignQualBase, ReadGroupKeys) {
  AlignQualBase c;
  EXPECT_EQ(c.getRGId("a", "PU1", "ILLUMINA", true), 0);
  EXPECT_EQ(c.getRGId("b", "PU1", "ILLUMINA", true), 0);  // same platform unit, same id
  EXPECT_EQ(c.getRGId("c", nullptr, "ILLUMINA", true), 1);
  EXPECT_EQ(c.getRGId("p", "PU1", "PACBIO", true), 2);
  testing::internal::CaptureStderr();
  EXPECT_EQ(c.getRGId("s", "PU7", "SOLID", true), 3);
  EXPECT_EQ(c.getRGId("o", "PU8", "ONT", true), 4);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Warning: Unsupported platform: SOLID, no recalibration will be performed. \n"
            "Warning: Unsupported platform: ONT, no recalibration will be performed. \n");
  EXPECT_EQ(c.readGroup(0).key, "PU" "PU1");
  EXPECT_EQ(c.readGroup(1).key, "RGc");
  EXPECT_EQ(c.readGroup(2).key, "p");
  EXPECT_EQ(c.readGroup(2).platformClass, 2);
  EXPECT_EQ(c.readGroup(3).platformClass, -1);
  EXPECT_EQ(c.keyNames().at("PUPU1"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(c.keyNames().count("p"), 0u);
  // Looking up uses the platform text as given.
  EXPECT_EQ(c.getRGId("b", "PU1", "ILLUMINA", false), 0);
  EXPECT_EQ(c.getRGId("p", "PU1", "PACBIO", false), 2);
  EXPECT_EQ(c.getRGId("zz", nullptr, "ILLUMINA", false), -1);
  EXPECT_EQ(c.getRGId("s", "PU7", "SOLID", false), 3);
  // The per-thread copy has the groups and names but no arrays.
  AlignQualBase copy(c);
  EXPECT_EQ(copy.readGroupCount(), 5u);
  EXPECT_EQ(copy.keyNames(), c.keyNames());
  for (const auto& a : copy.countArrays()) EXPECT_EQ(a, nullptr);
}

TEST(AlignQualBase, MergeAddsAndAdopts) {
  AlignQualBase c;
  fill(c);
  AlignQualBase t1(c), t2(c);
  count(t1, 0, 0, 5, 10, 3);
  count(t2, 0, 0, 5, 1, 1);
  count(t2, 2, 1, 80, 7, 0);
  c.merge(t1);
  const QCalDataUnit* adopted = c.countArrays()[0].get();
  c.merge(t2);
  EXPECT_EQ(c.countArrays()[0].get(), adopted);  // the first array is taken as is
  EXPECT_EQ(c.section(0, 0)[5].observations, 11);
  EXPECT_EQ(c.section(0, 0)[5].errors, 4u);
  EXPECT_EQ(c.section(2, 1)[80].observations, 7);
  EXPECT_EQ(c.section(0, 0)[5].empiricalCache, -1.0);
  for (const auto& a : t2.countArrays()) EXPECT_EQ(a, nullptr);
}

TEST(AlignQualBase, PartialFilesRoundTrip) {
  ScratchDir dir;
  AlignQualBase c, twice;
  fill(c);
  fill(twice);
  for (int times = 1; times <= 2; ++times) {
    AlignQualBase& t = times == 1 ? c : twice;
    count(t, 0, 0, 31, 100 * times, (5u << 24) * times);
    count(t, 0, 2, 1 + 78, 50 * times, times);
    count(t, 1, 0, 0, 9 * times, 0);
  }
  c.writeTable(dir.file("p1"), true);
  c.writeTable(dir.file("p2"), true);
  AlignQualBase merged;
  merged.mergeArrays(merged.readPartial(dir.file("p1")));
  merged.mergeArrays(merged.readPartial(dir.file("p2")));
  EXPECT_EQ(merged.readGroupCount(), 3u);
  EXPECT_EQ(merged.readGroup(0).key, "PUPU1");
  EXPECT_EQ(merged.readGroup(1).key, "p");
  EXPECT_EQ(merged.keyNames(), c.keyNames());
  EXPECT_EQ(merged.countArrays()[2], nullptr);  // a group without counts contributes nothing
  EXPECT_EQ(merged.section(0, 0)[31].observations, 200);
  EXPECT_EQ(merged.section(0, 0)[31].errors, 10u << 24);
  EXPECT_EQ(merged.section(0, 2)[79].observations, 100);
  EXPECT_EQ(merged.section(1, 0)[0].observations, 18);
  // Merged partial files give the table the summed counts give.
  twice.writeTable(dir.file("direct.table"), false);
  merged.writeTable(dir.file("merged.table"), false);
  EXPECT_EQ(slurp(dir.file("direct.table")), slurp(dir.file("merged.table")));
}

TEST(AlignQualBase, BadPartialFiles) {
  ScratchDir dir;
  AlignQualBase c;
  fill(c);
  count(c, 0, 0, 31, 100, 5);
  c.writeTable(dir.file("good"), true);
  const std::string good = slurp(dir.file("good"));
  spill(dir.file("short"), good.substr(0, good.size() - 7));
  spill(dir.file("cut"), good.substr(0, 600));
  spill(dir.file("text"), "#:QUORVALE_QCAL_TABLE.V1:5\n" + std::string(400, 'x'));
  std::string args = good;
  args.replace(27, 4, "\xff\xff\xff\xff");  // maximum_cycle_value -1
  spill(dir.file("args"), args);
  spill(dir.file("long"), good + "x");
  AlignQualBase other;
  fill(other);
  other.getRGId("extra", nullptr, "ILLUMINA", true);
  other.writeTable(dir.file("groups"), true);
  AlignQualBase cycles;
  fill(cycles);
  cycles.setMaxCycle(100);
  cycles.writeTable(dir.file("cycles"), true);

  const struct {
    const char* file;
    std::string message;
  } cases[] = {
      {"none", "Error: Failed to open file " + dir.file("none") + ": No such file or directory\n"},
      {"short", "Error: File " + dir.file("short") + " terminated unexpectedly"},
      {"cut", "Error: File " + dir.file("cut") + " terminated unexpectedly"},
      {"text", "Error: File " + dir.file("text") + " terminated unexpectedly"},
      {"args", "Error: File " + dir.file("args") + " is not a partial count file of this run: arguments out of range"},
      {"long", "Error: File " + dir.file("long") + " is not a partial count file of this run: data after the read-group names"},
      {"groups", "Error: File " + dir.file("groups") + " holds other read groups than the files before it"},
      {"cycles", "Error: File " + dir.file("cycles") + " was counted with other arguments than the files before it"},
  };
  for (const auto& k : cases) {
    AlignQualBase m;
    m.mergeArrays(m.readPartial(dir.file("good")));
    EXPECT_EQ(thrown([&] { m.readPartial(dir.file(k.file)); }), k.message) << k.file;
  }
}
