/*
 * Checks the count store of the quality calibration: its array layout, how read groups get ids,
 * how counts are merged, and the binary partial files that sharded runs exchange. Counts sit in
 * one array per read-group id, split into a section for each of three events. Partial files go
 * through readPartial, which checks a file and returns its arrays, and mergeArrays, which adds
 * them; mergePartials does this for a list and also checks that the genome ranges fit together.
 * The damage tests patch bytes at computed offsets, so they depend on the exact file layout.
 */
#include "algo/qcal/align_qual_base/align_qual_base.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>

#include "algo/qcal/read_qual_cal.h"
#include "base/exception.h"
#include "readdata/scratch_dir.h"

namespace {

// Counts (cycles up to 20) with two Illumina groups on one platform unit, one PacBio group and
// one SOLID group, and a few counted cells.
void fill(AlignQualBase& c) {
  c.setMaxCycle(20);  // small arrays
  // The ids are 0 for a and b together, 1 for p and 2 for s; the tests below use these numbers.
  c.getRGId("a", "PU1", "ILLUMINA", true);
  c.getRGId("b", "PU1", "illumina", true);
  c.getRGId("p", "PU9", "PacBio", true);
  // Registering an unsupported platform prints a warning, which is captured and dropped here.
  testing::internal::CaptureStderr();
  c.getRGId("s", nullptr, "SOLID", true);
  testing::internal::GetCapturedStderr();
}

// Adds to one cell of an event's section. The errors are raw fixed-point units, 1 << 24 for one
// whole error, so a plain 3 is a tiny fraction.
void count(AlignQualBase& c, int32_t id, int event, int64_t cell, int64_t observations, uint64_t errors) {
  QCalDataUnit& u = c.section(id, event)[cell];
  u.observations += observations;
  u.errors += errors;
}

// Returns the text of the exception f throws, or empty text if it returns normally.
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
  // One read-group cell, 94 qualities, then contexts and cycles per quality: 1 + 94 + 1598 + 94188
  // = 95881 cells.
  const int64_t mismatch = 1 + 94 + 94 * 17 + 94 * 1002;
  // The two indel sections differ from the mismatch one in having 65 contexts per quality instead
  // of 17, which gives 100393 cells each.
  const int64_t indel = 1 + 94 + 94 * 65 + 94 * 1002;
  EXPECT_EQ(c.cellsPerReadGroup(), mismatch + 2 * indel);
  EXPECT_EQ(c.sectionOffset(1), mismatch);
  EXPECT_EQ(c.sectionOffset(2), mismatch + indel);
  // The second value is the chance of a correct base. Entry 0 uses the error rate of quality 4,
  // 10^-0.4 or about 0.398, where the plain formula would give 1 and leave nothing.
  EXPECT_DOUBLE_EQ(c.emission[0].second, 1 - std::pow(10, -0.4));
  // The first value is the error rate split over the three other bases: 0.001 / 3 for quality 30.
  EXPECT_DOUBLE_EQ(c.emission[30].first, 0.001 * 0.33333333333);
  const int32_t* table = c.cycleIndexTable();
  c.setMaxCycle(500);  // the current value keeps the tables
  EXPECT_EQ(c.cycleIndexTable(), table);
  c.setMaxCycle(100);
  // The columns are twice the maximum cycle plus 2: 202 for 100, and 1002 for the default 500.
  EXPECT_EQ(c.cycleColumns(), 202);
  EXPECT_EQ(c.cellsPerReadGroup(), (1 + 94 + 94 * 17 + 94 * 202) + 2 * (1 + 94 + 94 * 65 + 94 * 202));
}

TEST(AlignQualBase, ReadGroupKeys) {
  AlignQualBase c;
  EXPECT_EQ(c.getRGId("a", "PU1", "ILLUMINA", true), 0);
  EXPECT_EQ(c.getRGId("b", "PU1", "ILLUMINA", true), 0);  // same platform unit, same id
  // Without a platform unit the group's own name makes the key, so it gets a new id.
  EXPECT_EQ(c.getRGId("c", nullptr, "ILLUMINA", true), 1);
  // A PacBio group is keyed by its own name even when it has a platform unit, so it does not join
  // id 0, which has the same PU1.
  EXPECT_EQ(c.getRGId("p", "PU1", "PACBIO", true), 2);
  testing::internal::CaptureStderr();
  // Unsupported platforms are still registered and get an id; the class -1 checked below marks
  // them.
  EXPECT_EQ(c.getRGId("s", "PU7", "SOLID", true), 3);
  EXPECT_EQ(c.getRGId("o", "PU8", "ONT", true), 4);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Warning: Unsupported platform: SOLID, no recalibration will be performed. \n"
            "Warning: Unsupported platform: ONT, no recalibration will be performed. \n");
  // The key is the prefix PU followed by the unit's text, here PU1; groups without a unit get the
  // prefix RG.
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
  // With the last argument false, an unknown group is not added but answered with -1, so the count
  // below stays at five.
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
  // Copies play the part of worker threads: they know the groups but start without arrays, so
  // their counts begin at zero.
  AlignQualBase t1(c), t2(c);
  count(t1, 0, 0, 5, 10, 3);
  count(t2, 0, 0, 5, 1, 1);
  count(t2, 2, 1, 80, 7, 0);
  c.merge(t1);
  // Remembers the address, to show that the first merge moves the array over and the second adds
  // into it instead of replacing it.
  const QCalDataUnit* adopted = c.countArrays()[0].get();
  c.merge(t2);
  EXPECT_EQ(c.countArrays()[0].get(), adopted);  // the first array is taken as is
  EXPECT_EQ(c.section(0, 0)[5].observations, 11);
  EXPECT_EQ(c.section(0, 0)[5].errors, 4u);
  EXPECT_EQ(c.section(2, 1)[80].observations, 7);
  EXPECT_EQ(c.section(0, 0)[5].empiricalCache, -1.0);
  // merge empties its source even where the counts were added and not moved, so a merged copy has
  // nothing left to merge twice.
  for (const auto& a : t2.countArrays()) EXPECT_EQ(a, nullptr);
}

TEST(AlignQualBase, PartialFilesRoundTrip) {
  ScratchDir dir;
  // One object gets the counts once and is written to two files; the other gets them doubled and
  // serves as the expected result of merging both files.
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
  // The inner call takes the file's groups and names into merged and hands back the arrays; the
  // counts arrive only with mergeArrays.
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
  // The comparison is of whole files, so rows, order and number format must all agree.
  EXPECT_EQ(slurp(dir.file("direct.table")), slurp(dir.file("merged.table")));
}

TEST(AlignQualBase, PartialFilesMatchReadGroupsByKey) {
  // Jobs that named their inputs, or a BAM's @RG lines, in another order
  // number the read groups otherwise: merged by key, the table is the one of
  // the summed counts in the first file's order.
  ScratchDir dir;
  // The ids differ between the two: in first, PUPU1 is 0, p is 1 and RGs is 2; in reordered, RGs
  // is 0, PUPU1 is 1 and p is 2.
  AlignQualBase first, reordered, direct;
  fill(first);  // PUPU1 (a, b), p, RGs
  fill(direct);
  reordered.setMaxCycle(20);
  testing::internal::CaptureStderr();
  reordered.getRGId("s", nullptr, "SOLID", true);
  testing::internal::GetCapturedStderr();
  reordered.getRGId("b", "PU1", "illumina", true);
  reordered.getRGId("a", "PU1", "ILLUMINA", true);
  reordered.getRGId("p", "PU9", "PacBio", true);
  count(first, 0, 0, 31, 100, 5u << 24);
  // Id 1 is PUPU1 here, so this has to join id 0 of the first file: 100 + 50 observations and 5 +
  // 1 errors, as counted in direct. Merging by number would put it under p.
  count(reordered, 1, 0, 31, 50, 1u << 24);
  count(reordered, 2, 1, 40, 7, 0);  // p: no counts in the first file
  count(direct, 0, 0, 31, 150, 6u << 24);
  count(direct, 1, 1, 40, 7, 0);
  first.writeTable(dir.file("p1"), true);
  reordered.writeTable(dir.file("p2"), true);
  AlignQualBase merged;
  merged.mergeArrays(merged.readPartial(dir.file("p1")));
  merged.mergeArrays(merged.readPartial(dir.file("p2")));
  direct.writeTable(dir.file("direct.table"), false);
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
  // Removes 7 bytes from the end, so the file stops inside its trailer.
  spill(dir.file("short"), good.substr(0, good.size() - 7));
  spill(dir.file("cut"), good.substr(0, 600));
  spill(dir.file("text"), "#:QUORVALE_QCAL_TABLE.V1:5\n" + std::string(400, 'x'));
  std::string args = good;
  args.replace(27, 4, "\xff\xff\xff\xff");  // maximum_cycle_value -1
  spill(dir.file("args"), args);
  spill(dir.file("long"), good + "x");
  // The trailer: its magic, the count of a read group's cells (after the
  // magic, the ranges, the contigs and the checksum, all empty here).
  const size_t trailer = good.size() - 20;
  // Stops the test if the trailer is not where the offset says, before the patches below hit other
  // bytes. The 20 bytes are the 8 of the magic and 12 for what follows it.
  ASSERT_EQ(good.substr(trailer, 8), "QVSHARDS");
  std::string bytes = good;
  bytes[trailer] = 'q';
  spill(dir.file("magic"), bytes);
  bytes = good;
  // One changed bit in a name leaves a file that still parses, so the checksum is what has to find
  // it.
  bytes[trailer - 1] ^= 4;  // the last name's last byte
  spill(dir.file("crc"), bytes);
  // Cell 31 of the first group: its observations, then its errors.
  const size_t cells = good.find("PUPU1") + 5;
  // A cell takes 32 bytes, with the observations at byte 16 and the errors at byte 24. The cells
  // of the first group follow directly after its 5-letter key.
  const size_t cell31 = cells + 31 * 32;
  int64_t observations = 0;
  memcpy(&observations, good.data() + cell31 + 16, 8);
  // Confirms the offset by finding the 100 counted above, since a wrong one would make the patches
  // below meaningless.
  ASSERT_EQ(observations, 100);
  bytes = good;
  observations = -100;
  memcpy(bytes.data() + cell31 + 16, &observations, 8);
  spill(dir.file("negative"), bytes);
  bytes = good;
  // One unit of 2^-24 more than 100 whole errors. This is the smallest excess there is, and it
  // prints as 100.00 after rounding.
  const uint64_t errors = (100ull << 24) + 1;
  memcpy(bytes.data() + cell31 + 24, &errors, 8);
  spill(dir.file("errors"), bytes);
  bytes = good;
  const uint32_t one = 1;
  memcpy(bytes.data() + cells - 5 - 4 - 4, &one, 4);  // the group's cell count, before its key
  spill(dir.file("size"), bytes);
  // The key-name count past the file.
  bytes = good;
  const uint32_t many = 1u << 30;
  // The last PUPU1 in the file belongs to the name list. Going back over its 4-byte length and the
  // 4-byte count reaches the number of keys.
  const size_t names = good.rfind("PUPU1") - 4 - 4;
  memcpy(bytes.data() + names, &many, 4);
  spill(dir.file("names"), bytes);
  // On Linux a directory can be opened for reading, and the failure comes with the first read,
  // hence the other wording than for a missing file.
  std::filesystem::create_directory(dir.file("folder"));
  AlignQualBase other;
  fill(other);
  // One group more than in the good file, to provoke the mismatch of read groups.
  other.getRGId("extra", nullptr, "ILLUMINA", true);
  other.writeTable(dir.file("groups"), true);
  AlignQualBase cycles;
  fill(cycles);
  // Changed after the groups are registered and with nothing counted, so the file differs from the
  // good one in its arguments.
  cycles.setMaxCycle(100);
  cycles.writeTable(dir.file("cycles"), true);

  const struct {
    const char* file;
    std::string message;
  } cases[] = {
      {"none", "Error: Failed to open file " + dir.file("none") + ": No such file or directory\n"},
      {"short", "Error: File " + dir.file("short") + " terminated unexpectedly"},
      {"cut", "Error: File " + dir.file("cut") + " terminated unexpectedly"},
      // A final table given as a part: the reader's text, then what it is.
      {"text", "Error: File " + dir.file("text") + " terminated unexpectedly: the file is a final calibration table (a "
                   "merge's output or a run without --shard), not a part of a sharded run; merge the parts of all "
                   "jobs in one step"},
      {"args", "Error: File " + dir.file("args") + " is not a partial count file of this run: arguments out of range"},
      {"long", "Error: File " + dir.file("long") + " is damaged: 1 more byte follows its trailer"},
      {"magic", "Error: File " + dir.file("magic") +
                    " is damaged: the bytes after its read-group names are no trailer of a partial count file"},
      {"crc", "Error: File " + dir.file("crc") + " is damaged: its checksum does not match its bytes (CRC32 "},
      {"negative", "Error: File " + dir.file("negative") +
                       " holds counts that no run writes: cell 31 of read group PUPU1 has -100 observations and 0.00 "
                       "errors (negative observations); the file is damaged"},
      {"errors", "Error: File " + dir.file("errors") +
                     " holds counts that no run writes: cell 31 of read group PUPU1 has 100 observations and 100.00 "
                     "errors (more errors than observations); the file is damaged"},
      {"size", "Error: File " + dir.file("size") + " is not a partial count file of this run: read-group array size "
                   "(read group 0 holds 1 cells; the file's sections make " + std::to_string(c.cellsPerReadGroup()) + ")"},
      {"names", "Error: File " + dir.file("names") + " terminated unexpectedly"},
      {"folder", "Error: Failed to read file " + dir.file("folder") + ": Is a directory\n"},
      {"groups", "Error: File " + dir.file("groups") + " holds other read groups than the files before it"},
      {"cycles", "Error: File " + dir.file("cycles") + " was counted with other arguments than the files before it"},
  };
  for (const auto& k : cases) {
    // A fresh object reads the good file first, because the last two cases are errors only in
    // comparison with an earlier file.
    AlignQualBase m;
    m.mergeArrays(m.readPartial(dir.file("good")));
    const std::string message = thrown([&] { m.readPartial(dir.file(k.file)); });
    // The checksum values follow this message, so only its beginning is compared.
    if (std::string(k.file) == "crc")
      EXPECT_EQ(message.rfind(k.message, 0), 0u) << message;
    else
      EXPECT_EQ(message, k.message) << k.file;
  }
}

TEST(AlignQualBase, PartialTrailerRangesAndFlips) {
  ScratchDir dir;
  AlignQualBase c;
  fill(c);
  count(c, 0, 0, 31, 100, 5);
  // The first two parts tile both contigs and the reads without coordinates. The third covers chr2
  // alone, so together with the first it leaves chr1:101-200 open.
  PartRanges first, second, empty;
  ASSERT_TRUE(parseRanges("chr1:1-100", "chr1:200,chr2:50", first));
  ASSERT_TRUE(parseRanges("chr1:101-200,chr2:1-50,NO_COOR", "chr1:200,chr2:50", second));
  ASSERT_TRUE(parseRanges("chr2:1-50", "chr1:200,chr2:50", empty));
  c.writeTable(dir.file("p1"), true, first);
  c.writeTable(dir.file("p2"), true, second);
  // Groups but no counts: such a part still states which ranges it covered.
  AlignQualBase none;
  fill(none);
  none.writeTable(dir.file("e1"), true, first);
  none.writeTable(dir.file("e2"), true, empty);
  AlignQualBase::PartialFacts facts, facts2;
  AlignQualBase m;
  // With false as the last argument the file is read and checked in full, but null arrays come
  // back.
  for (const auto& a : m.readPartial(dir.file("p1"), &facts, false)) EXPECT_EQ(a, nullptr);  // checked, not kept
  EXPECT_EQ(facts.ranges.text(), "chr1:1-100");
  EXPECT_EQ(facts.ranges.contigsText(), "chr1:200,chr2:50");
  EXPECT_TRUE(facts.holdsData);
  (void)m.readPartial(dir.file("p2"), &facts2, false);
  // The digest depends on the counts and not on the ranges, which differ between these two files.
  EXPECT_EQ(facts.digest, facts2.digest);  // the same counts
  EXPECT_EQ(facts2.ranges.text(), "chr1:101-200,chr2:1-50,NO_COOR");
  (void)m.readPartial(dir.file("e1"), &facts, false);
  EXPECT_FALSE(facts.holdsData);

  // An earlier version's file: no trailer, unknown ranges, the same counts.
  const std::string p1 = slurp(dir.file("p1"));
  // Cutting the file where the magic starts removes the whole trailer and leaves the counts and
  // names in place.
  const size_t trailer = p1.rfind("QVSHARDS");
  spill(dir.file("old1"), p1.substr(0, trailer));
  spill(dir.file("old2"), p1.substr(0, trailer));
  (void)m.readPartial(dir.file("old1"), &facts, false);
  EXPECT_FALSE(facts.ranges.known);
  EXPECT_TRUE(facts.holdsData);

  // Merges the named parts into a new object. The result is the error text if merging throws, else
  // the observations of cell 31 with any warnings directly after the number.
  auto merged = [&](const std::vector<std::string>& names) {
    std::vector<std::string> paths;
    for (const std::string& n : names) paths.push_back(dir.file(n));
    AlignQualBase out;
    testing::internal::CaptureStderr();
    const std::string message = thrown([&] { out.mergePartials("QualCal", paths); });
    const std::string warnings = testing::internal::GetCapturedStderr();
    return message.empty() ? "observations " + std::to_string(out.section(0, 0)[31].observations) + warnings
                           : message;
  };
  EXPECT_EQ(merged({"p1", "p2"}), "observations 200");
  EXPECT_EQ(merged({"p2", "p1"}), "observations 200");
  // An empty part adds no counts but closes its range, so 0 + 100 is accepted without a warning.
  EXPECT_EQ(merged({"e1", "p2"}), "observations 100");
  EXPECT_EQ(merged({"p1", "e2"}).find("Error: QualCal: Partial files " + dir.file("p1") + " and " + dir.file("e2") +
                                      " leave a gap: no part holds chr1:101-200"),
            0u);
  // The part e1 holds no counts, yet its range equals that of p1, and overlap is judged by ranges
  // alone.
  EXPECT_EQ(merged({"p1", "p2", "e1"}).find("Error: QualCal: Partial files " + dir.file("p1") + " and " + dir.file("e1") +
                                            " overlap (both hold chr1:1-100)"),
            0u);
  // Parts without ranges: merged, with a warning, and one more for the equal ones.
  const std::string old = merged({"old1", "old2"});
  EXPECT_EQ(old.rfind("observations 200Warning: QualCal: partial files ", 0), 0u) << old;
  EXPECT_NE(old.find(dir.file("old1") + " and " + dir.file("old2") + " are equal"), std::string::npos) << old;
  // A part that fails its checks merges nothing: the counts are added only
  // after every part is read.
  spill(dir.file("cut"), p1.substr(0, p1.size() - 1));
  EXPECT_EQ(merged({"p2", "cut"}), "Error: File " + dir.file("cut") + " terminated unexpectedly");

  // Single-bit flips anywhere in the file: every one refused.
  std::mt19937 rng(176);
  // The generator has a fixed seed, so the same 40 flips are tried on each run.
  for (int i = 0; i < 40; ++i) {
    std::string bytes = p1;
    const size_t at = rng() % bytes.size();
    // XOR with a single set bit changes the byte in every case, so no round tests an intact file.
    bytes[at] = static_cast<char>(bytes[at] ^ (1 << (rng() % 8)));
    spill(dir.file("flip"), bytes);
    AlignQualBase f;
    // The object has read nothing before, so the refusal must come from the damaged file itself
    // and not from a comparison.
    EXPECT_NE(thrown([&] { f.readPartial(dir.file("flip")); }), "") << "byte " << at;
  }
}
