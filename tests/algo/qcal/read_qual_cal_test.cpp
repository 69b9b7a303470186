#include "algo/qcal/read_qual_cal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "algo/qcal/qcal_test_util.h"
#include "base/coop/thread_coop.h"
#include "base/exception.h"
#include "readdata/read/read_test_util.h"
#include "readdata/sam_header.h"
#include "readdata/scratch_dir.h"

namespace {

// One read group with a mismatch row, per-quality cells at 20 and 30, a
// context cell (AC at 30), a cycle cell (cycle 2 at 30) and an insertion row
// without per-quality cells.
TableText sample() {
  TableText t;
  t.readGroups = {"rg1\tM\t27.0000\t27.0000\t100000\t200.00", "rg1\tI\t45.0000\t45.0000\t100000\t0.00",
                  "rg2\tM\t30.0000\t30.0000\t1000\t1.00"};
  t.qualities = {"rg1\t20\tM\t20.0000\t1000\t30.00", "rg1\t30\tM\t30.0000\t5000\t1.00",
                 "rg2\t30\tM\t30.0000\t1000\t1.00"};
  t.covariates = {"rg1\t30\tAC\tContext\tM\t30.0000\t1000\t5.00", "rg1\t30\t2\tCycle\tM\t30.0000\t500\t5.00",
                  "rg1\t30\t-1\tCycle\tM\t30.0000\t500\t0.00"};
  return t;
}

std::unique_ptr<ReadQualCal> loaded(const ScratchDir& dir, const TableText& t,
                                    const std::function<void(ReadQualCal&)>& options = nullptr) {
  const std::string path = dir.file("t.table");
  spill(path, t.str());
  auto table = std::make_unique<ReadQualCal>(path, false);
  if (options) options(*table);
  table->loadTable(false);
  return table;
}

double estimate(int64_t observations, double errors, double prior) {
  QCalDataUnit u;
  u.observations = observations;
  u.errors = static_cast<uint64_t>(std::rint(errors * kErrorScale));
  return u.empiricalQuality(93, prior);
}

// Recalibrated qualities of a forward first-of-pair read.
std::vector<int> recal(const ReadQualCal& t, int group, const char* bases, std::vector<uint8_t> quals) {
  t.recalibrateBases(group, static_cast<int>(quals.size()), bases, 0, false, false, false, quals.data(), nullptr,
                     nullptr);
  return std::vector<int>(quals.begin(), quals.end());
}

}  // namespace

TEST(ReadQualCal, AppliesTheMostSpecificCells) {
  ScratchDir dir;
  auto t = loaded(dir, sample());
  const int rg1 = t->mapReadGroup("rg1", "ILLUMINA");
  ASSERT_EQ(rg1, 0);
  const double qrg = estimate(100000, 200, 27);
  const double e20 = estimate(1000, 30, qrg);
  const double e30 = estimate(5000, 1, qrg);
  const double dc = estimate(1000, 5, e30) - e30;
  const double dy2 = estimate(500, 5, e30) - e30;
  // Bases AC: position 1 has context AC and cycle 2; position 0 has neither.
  EXPECT_EQ(recal(*t, rg1, "AC", {30, 30}), (std::vector<int>{static_cast<int>(e30), static_cast<int>(e30 + dc + dy2)}));
  // Cycle 2 without the context (GC) and the context without the cycle.
  EXPECT_EQ(recal(*t, rg1, "GCA", {30, 30, 30})[1], static_cast<int>(e30 + dy2));
  EXPECT_EQ(recal(*t, rg1, "CAC", {30, 30, 30})[2], static_cast<int>(e30 + dc));
  // A per-quality cell alone; outside the range the read-group value; 5 stays, 6 changes.
  EXPECT_EQ(recal(*t, rg1, "AAAA", {20, 40, 5, 6}),
            (std::vector<int>{static_cast<int>(e20), static_cast<int>(qrg), 5, static_cast<int>(qrg)}));
  // Qualities 21..29 have no cell: the read-group value.
  EXPECT_EQ(recal(*t, rg1, "A", {25})[0], static_cast<int>(qrg));
}

TEST(ReadQualCal, ReadGroupsPlatformsAndReads) {
  ScratchDir dir;
  auto t = loaded(dir, sample());
  EXPECT_EQ(t->mapReadGroup("nope", "ILLUMINA"), -1);
  EXPECT_EQ(t->mapReadGroup("rg2", "ONT"), -1);
  EXPECT_EQ(t->mapReadGroup("rg2", nullptr), 1);
  EXPECT_EQ(t->mapReadGroup("rg1", "illumina"), 0);
  ReadGroupRecord rg;
  rg.id = "rg1";
  RecordSpec spec;
  spec.cigar = "4M";
  spec.qual = 30;
  auto read = makeRead(spec, &rg);
  std::vector<uint8_t> quals(read->getQual(), read->getQual() + 4);
  // A negative read-group index or no read group leaves the read alone.
  EXPECT_FALSE(t->recalibrateRead(*read, quals.data(), nullptr, nullptr, {0, -1}));
  EXPECT_EQ(quals, std::vector<uint8_t>(4, 30));
  // rg2 has no platform class recorded: unchanged.
  EXPECT_FALSE(t->recalibrateRead(*read, quals.data(), nullptr, nullptr, {0, 1}));
  EXPECT_TRUE(t->recalibrateRead(*read, quals.data(), nullptr, nullptr, {0, 0}));
  EXPECT_NE(quals, std::vector<uint8_t>(4, 30));
  // Longer than the table's maximum cycle value: the cycle message.
  spec.cigar = "501M";
  auto longRead = makeRead(spec, &rg);
  EXPECT_THROW(t->recalibrateRead(*longRead, longRead->getQual(), nullptr, nullptr, {0, 0}), InvalidArgument);
}

TEST(ReadQualCal, InsertionsDeletionsAndEmptyRanges) {
  ScratchDir dir;
  TableText text = sample();
  text.readGroups.push_back("rg1\tD\t40.0000\t40.0000\t100000\t0.00");
  text.qualities.push_back("rg1\t40\tD\t40.0000\t100000\t1.00");
  auto t = loaded(dir, text);
  ASSERT_EQ(t->mapReadGroup("rg1", "ILLUMINA"), 0);
  // The insertion event has a row but no quality cells: a one-byte table.
  EXPECT_TRUE(t->builtRange(0, ReadQualCal::kInsertion).empty());
  const uint8_t* ins = t->applyTable(0, ReadQualCal::kInsertion);
  ASSERT_NE(ins, nullptr);
  EXPECT_EQ(ins[0], estimate(100000, 0, 45) + 33);
  EXPECT_EQ(t->applyTable(1, ReadQualCal::kDeletion), nullptr);
  std::vector<uint8_t> quals(10, 30);
  std::string bi(10, 'N'), bd(10, 'I');  // 45 and 40 as Phred + 33
  t->recalibrateBases(0, 10, "ACGTACGTAC", 0, false, false, false, quals.data(),
                      reinterpret_cast<uint8_t*>(bi.data()), reinterpret_cast<uint8_t*>(bd.data()));
  const int qd = static_cast<int>(estimate(100000, 1, estimate(100000, 0, 40)));
  for (char c : bi) EXPECT_EQ(c, static_cast<char>(estimate(100000, 0, 45) + 33));
  for (char c : bd) EXPECT_EQ(c, static_cast<char>(qd + 33));
}

// The lookup tables beside the per-event ones: the interleaved insertion and
// deletion cells when both have one range, the three-event table when those
// ranges hold one and the same quality and the contexts are the usual 2 and 3
// bases; each holds the per-event tables' bytes.
TEST(ReadQualCal, InterleavedAndThreeEventTables) {
  ScratchDir dir;
  // rg1 alone unless `both`: several groups get no three-event table.
  auto withIndels = [](int insQuality, int delQuality, const std::string& context = "ACG", bool both = false) {
    TableText text = sample();
    auto other = [both](const std::string& row) { return !both && row.rfind("rg2\t", 0) == 0; };
    std::erase_if(text.readGroups, other);
    std::erase_if(text.qualities, other);
    text.readGroups.push_back("rg1\tD\t40.0000\t40.0000\t100000\t0.00");
    text.qualities.push_back("rg1\t" + std::to_string(insQuality) + "\tI\t45.0000\t100000\t3.00");
    text.qualities.push_back("rg1\t" + std::to_string(delQuality) + "\tD\t40.0000\t100000\t5.00");
    text.covariates.push_back("rg1\t45\t" + context + "\tContext\tI\t45.0000\t1000\t2.00");
    text.covariates.push_back("rg1\t45\t3\tCycle\tD\t45.0000\t1000\t4.00");
    return text;
  };
  auto t = loaded(dir, withIndels(45, 45));
  const uint8_t* ins = t->applyTable(0, ReadQualCal::kInsertion);
  const uint8_t* del = t->applyTable(0, ReadQualCal::kDeletion);
  const uint8_t* pairs = t->indelPairTable(0);
  ASSERT_TRUE(ins && del && pairs);
  const size_t bytes = t->applyTableBytes(0, ReadQualCal::kInsertion);
  ASSERT_GT(bytes, 1u);
  for (size_t i = 0; i < bytes; ++i) ASSERT_TRUE(pairs[2 * i] == ins[i] && pairs[2 * i + 1] == del[i]) << i;
  // Every mismatch block (0 outside the range), cycle and full indel context.
  const uint8_t* mismatch = t->applyTable(0, ReadQualCal::kMismatch);
  const uint8_t* combined = t->combinedTable(0);
  ASSERT_TRUE(mismatch && combined);
  const ReadQualCal::DimensionIndex range = t->builtRange(0, ReadQualCal::kMismatch);
  ASSERT_FALSE(range.empty());
  const size_t columns = (bytes - 1) / 65, block = columns * 64;
  for (size_t m = 0; m <= static_cast<size_t>(range.hi - range.lo + 1); ++m)
    for (size_t c = 0; c < columns; ++c)
      for (size_t x = 0; x < 64; ++x) {
        const uint8_t* v = combined + 3 * (m * block + c * 64 + x);
        ASSERT_EQ(v[0], m == 0 ? mismatch[0] : mismatch[1 + (m - 1) * columns * 17 + c * 17 + (x >> 2)]) << m;
        ASSERT_TRUE(v[1] == ins[1 + c * 65 + x] && v[2] == del[1 + c * 65 + x]) << c << " " << x;
      }
  // Insertion and deletion at other qualities: neither. A second group (no
  // deletions): the interleaved table of rg1 only, no three-event table.
  auto apart = loaded(dir, withIndels(45, 40));
  EXPECT_EQ(apart->indelPairTable(0), nullptr);
  EXPECT_EQ(apart->combinedTable(0), nullptr);
  auto two = loaded(dir, withIndels(45, 45, "ACG", true));
  EXPECT_NE(two->indelPairTable(0), nullptr);
  EXPECT_EQ(two->indelPairTable(1), nullptr);
  EXPECT_EQ(two->combinedTable(0), nullptr);
  EXPECT_EQ(two->combinedTable(1), nullptr);
  // Other context sizes: the interleaved table only.
  auto shorter = loaded(dir, withIndels(45, 45, "AC").set("indels_context_size", "2"));
  EXPECT_NE(shorter->indelPairTable(0), nullptr);
  EXPECT_EQ(shorter->combinedTable(0), nullptr);
}

TEST(ReadQualCal, OptionsAndLevels) {
  ScratchDir dir;
  auto plain = loaded(dir, sample());
  auto prior = loaded(dir, sample(), [](ReadQualCal& t) { t.args.priorQuality = 25; });
  plain->mapReadGroup("rg1", "ILLUMINA");
  prior->mapReadGroup("rg1", "ILLUMINA");
  EXPECT_EQ(plain->applyTable(0, 0)[0], estimate(100000, 200, 27));
  EXPECT_EQ(prior->applyTable(0, 0)[0], estimate(100000, 200, 25));
  EXPECT_EQ(plain->applyTable(0, 1)[0], prior->applyTable(0, 1)[0]);

  auto minQual = loaded(dir, sample(), [](ReadQualCal& t) { t.args.minQualToRecalibrate = 31; });
  minQual->mapReadGroup("rg1", "ILLUMINA");
  EXPECT_EQ(recal(*minQual, 0, "AAA", {30, 31, 40})[0], 30);

  auto levels = loaded(dir, sample(), [](ReadQualCal& t) { t.setQuantLevels({10, 20, 30}); });
  levels->mapReadGroup("rg1", "ILLUMINA");
  std::set<int> seen;
  for (int q = 6; q <= 60; ++q)
    for (int v : recal(*levels, 0, "ACGTACGT", std::vector<uint8_t>(8, static_cast<uint8_t>(q)))) seen.insert(v);
  for (int v : seen) EXPECT_TRUE(v == 6 || v == 10 || v == 20 || v == 30) << v;

  testing::internal::CaptureStderr();
  auto none = loaded(dir, sample(), [](ReadQualCal& t) { t.setQuantLevels({}); });
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning: the static quantization level is 0!\n");
  none->mapReadGroup("rg1", "ILLUMINA");
  EXPECT_EQ(recal(*none, 0, "AC", {30, 30}), recal(*plain, 0, "AC", {30, 30}));
}

TEST(ReadQualCal, ParallelBuildEqualsSerial) {
  ScratchDir dir;
  TableText text = sample();
  // Many read groups with distinct counts.
  for (int g = 0; g < 24; ++g) {
    const std::string rg = "g" + std::to_string(g);
    text.readGroups.push_back(rg + "\tM\t20\t" + std::to_string(15 + g) + "\t" + std::to_string(5000 + g) + "\t40.00");
    for (int q = 10; q <= 40; q += 5) {
      text.qualities.push_back(rg + "\t" + std::to_string(q) + "\tM\t1\t" + std::to_string(900 + q * g) + "\t" +
                               std::to_string(g % 7) + ".50");
      text.covariates.push_back(rg + "\t" + std::to_string(q) + "\tGT\tContext\tM\t1\t300\t" + std::to_string(g % 3));
      text.covariates.push_back(rg + "\t" + std::to_string(q) + "\t" + std::to_string(g - 12) +
                                "\tCycle\tM\t1\t200\t1.25");
    }
  }
  auto serial = loaded(dir, text);
  thread_coop pool;
  for (int i = 0; i < 4; ++i) pool.spawn([] {});
  const std::string path = dir.file("t.table");
  ReadQualCal deferred(path, false);
  deferred.loadTable(true);
  EXPECT_EQ(deferred.applyTable(0, 0), nullptr);
  deferred.setThreadPool(&pool);
  pool.join();
  ASSERT_EQ(serial->readGroupCount(), deferred.readGroupCount());
  for (size_t g = 0; g < serial->readGroupCount(); ++g) {
    const size_t bytes = serial->applyTableBytes(static_cast<int>(g), 0);
    ASSERT_EQ(bytes, deferred.applyTableBytes(static_cast<int>(g), 0));
    EXPECT_EQ(memcmp(serial->applyTable(static_cast<int>(g), 0), deferred.applyTable(static_cast<int>(g), 0), bytes), 0)
        << g;
  }
}

TEST(ReadQualCal, PlotRows) {
  ScratchDir dir;
  const std::string path = dir.file("t.table");
  spill(path, sample().str());
  ReadQualCal raw(path, true);
  raw.loadTable(false);
  std::string out;
  raw.writePlotRows(out, "Before");
  EXPECT_NE(out.find("rg1,AC,Context,Base Substitution,1000,5.00,"), std::string::npos) << out;
  EXPECT_NE(out.find("rg1,30,QualityScore,Base Substitution,5000,1.00,"), std::string::npos);
  EXPECT_NE(out.find("rg1,-1,Cycle,Base Substitution,500,0.00,"), std::string::npos);
  // Rows in read group, covariate (Context, Cycle, QualityScore), value, event order.
  EXPECT_LT(out.find(",Context,"), out.find(",Cycle,"));
  EXPECT_LT(out.find("rg1,20,QualityScore"), out.find("rg1,30,QualityScore"));
  EXPECT_LT(out.find("rg1,30,QualityScore"), out.find("rg2,"));
  EXPECT_EQ(out.back(), '\n');
  EXPECT_EQ(out.substr(out.size() - 8), ",Before\n");
}
