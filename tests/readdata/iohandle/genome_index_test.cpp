/*
 * Checks the parts shared by the index kinds: choosing a kind from a file name, keeping the contig
 * list, merging chunks, translating offsets and refusing to append a different kind. A contig
 * index is created by its parent index, filled with an offset and records, and then registered,
 * after which it is found by contig name. Tabix and LinearIndex stand in for the common base where
 * a concrete object is needed.
 */
#include "readdata/iohandle/genome_index.h"

#include <gtest/gtest.h>

#include <memory>
#include <typeinfo>

#include "readdata/linearindex/linear_index.h"
#include "readdata/scratch_dir.h"
#include "readdata/tabix/tabix.h"

namespace {

using Chunk = GenomeIndex::Chunk;
using Chunks = std::vector<Chunk>;

// Only a final, lower-case ".gz" with its dot selects Tabix by name. A reader lets an index file
// beside the data override that, in both directions: ".tbi" for x.vcf and ".idx" for y.vcf.gz.
TEST(NewGenomeIndex, KindFromNameAndIndexFilesBeside) {
  ScratchDir dir;
  struct Case {
    const char* name;
    const char* existing;  // index file lying beside the data, or ""
    const char* format;    // "" for a reader
    bool tabix;
  } cases[] = {
      {"out.vcf", "", "", false},
      {"out.vcf.gz", "", "", true},
      {"x.vcf", "x.vcf.tbi", "", true},
      {"y.vcf.gz", "y.vcf.gz.idx", "", false},
      {"upper.vcf.GZ", "", "", false},
      {"calls.vcfgz", "", "", false},
      {"d.gz/plain", "", "", false},
      // A writer goes by the name alone, whatever stale index lies beside it.
      {"w.vcf.gz", "w.vcf.gz.idx", "vcf", true},
      {"w.vcf", "w.vcf.tbi", "vcf", false},
  };
  std::filesystem::create_directories(dir.file("d.gz"));
  for (const Case& c : cases) {
    // The content is not a valid index, so the choice can rest only on the file's presence. All
    // rows share one directory, so a new row needs a data name that no earlier row left an index
    // for.
    if (*c.existing) spill(dir.file(c.existing), "x");
    GenomeIndex::Param param;
    param.format = c.format;
    std::unique_ptr<GenomeIndex> index(newGenomeIndex(dir.file(c.name).c_str(), param));
    EXPECT_EQ(dynamic_cast<Tabix*>(index.get()) != nullptr, c.tabix) << c.name;
  }
}

TEST(GenomeIndex, ContigListAndRegistration) {
  Tabix index(GenomeIndex::Param{});
  std::string a = "chr1", b = "chr2";
  index.setContigs({{a.c_str(), 0, 1000}, {b.c_str(), 0, 2000}});
  ASSERT_EQ(index.contigs().size(), 2u);
  // Names point into the index, not at the caller's text.
  EXPECT_EQ(index.contigs()[0].name, index.contigIndexes().find("chr1")->first.c_str());

  auto* ci = index.newContigIndex("chr1");
  ci->setOffset(0);
  ci->add(10, 11, 50);
  index.addContigIndex(ci);
  EXPECT_EQ(index.contigs().size(), 2u) << "a listed contig fills its slot";
  // Lookup returns the very object registered, not a copy.
  EXPECT_EQ(index.getContigIndex("chr1"), ci);
  // A listed contig without an index and an unknown contig both give null, so the result cannot
  // tell them apart.
  EXPECT_EQ(index.getContigIndex("chr2"), nullptr);
  EXPECT_EQ(index.getContigIndex("chrX"), nullptr);

  // A name missing from the list is appended after the listed ones, with end 0 because no length
  // was given. The total then counts records over both contig indexes: 1 + 2 = 3.
  auto* extra = index.newContigIndex("chrM");
  extra->add(0, 1, 10);
  extra->add(1, 2, 20);
  index.addContigIndex(extra);
  ASSERT_EQ(index.contigs().size(), 3u);
  EXPECT_STREQ(index.contigs()[2].name, "chrM");
  EXPECT_EQ(index.contigs()[2].end, 0u);
  EXPECT_EQ(index.total(), 3);

  // A new list keeps registered indexes; dropped names stay in the map.
  std::string c = "chr3";
  // chr1 moves from slot 0 to slot 1 and keeps its index, so the link goes by name and not by
  // position. The map still holds chr1, chr2, chrM and chr3, although the list has two.
  index.setContigs({{c.c_str(), 0, 10}, {a.c_str(), 0, 1000}});
  EXPECT_EQ(index.getContigIndex("chr1"), ci);
  EXPECT_EQ(index.contigs().size(), 2u);
  EXPECT_EQ(index.contigIndexes().size(), 4u);
}

// Chunks are sorted first, then joined when the next begin, shifted right, is no greater than the
// current end, shifted right. With shift 16, 0x20005 and 0x20010 both become 2 and join; with
// shift 0, 10 and 11 stay apart. A contained chunk such as {5, 10} must not pull the end back from
// 100.
TEST(MergeChunks, ShiftDecidesWhatTouches) {
  struct Case {
    Chunks in;
    int shift;
    Chunks out;
  } cases[] = {
      {{{0x20010, 0x30000}, {0x10000, 0x20005}}, 16, {{0x10000, 0x30000}}},
      {{{0, 10}, {11, 20}}, 0, {{0, 10}, {11, 20}}},
      {{{10, 20}, {0, 10}}, 0, {{0, 20}}},
      {{{0, 100}, {5, 10}, {50, 150}, {200, 210}}, 0, {{0, 150}, {200, 210}}},
      {{}, 0, {}},
  };
  for (Case& c : cases) {
    // Merges in place, which is why the loop takes the case by non-const reference.
    mergeChunks(c.in, c.shift);
    EXPECT_EQ(c.in, c.out);
  }
}

// Each map entry starts a segment that maps its key to its value, so 150 becomes 1000 + (150 -
// 100) = 1050. The last segment has no upper limit. With an empty map the second argument is
// simply added: 5 + 37 = 42.
TEST(OffsetTranslator, SegmentsOfTheMapOrOneShift) {
  OffsetMap map{{100, 1000}, {200, 5000}};
  OffsetTranslator t(map, 0);
  EXPECT_EQ(t(100), 1000);
  EXPECT_EQ(t(150), 1050);
  EXPECT_EQ(t(200), 5000);
  EXPECT_EQ(t(120), 1020) << "going back looks the segment up again";
  EXPECT_EQ(t(1 << 20), 5000 + (1 << 20) - 200);
  EXPECT_EQ(t(90), 990) << "below the first key: the first segment";

  OffsetMap empty;
  OffsetTranslator shift(empty, 37);
  EXPECT_EQ(shift(5), 42);
}

// The linear and interval-tree layouts share the LinearIndex class, but their contig indexes are
// different types and cannot be mixed either. These contig indexes are not registered with a
// parent, so the test owns and frees them.
TEST(GenomeIndex, AppendingAnotherKindIsABadCast) {
  Tabix tabix(GenomeIndex::Param{});
  LinearIndex linear(GenomeIndex::Param{}, LinearIndex::kLinear);
  std::unique_ptr<GenomeIndex::ContigIndex> t(tabix.newContigIndex("c"));
  std::unique_ptr<GenomeIndex::ContigIndex> l(linear.newContigIndex("c"));
  LinearIndex tree(GenomeIndex::Param{}, LinearIndex::kIntervalTree);
  std::unique_ptr<GenomeIndex::ContigIndex> i(tree.newContigIndex("c"));
  OffsetMap none;
  EXPECT_THROW(t->addIndex(*l, none), std::bad_cast);
  EXPECT_THROW(l->addIndex(*i, none), std::bad_cast);
  EXPECT_THROW(i->addIndex(*t, none), std::bad_cast);
}

}  // namespace
