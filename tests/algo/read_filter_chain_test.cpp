#include "algo/read_filter_chain.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "readdata/bam_handle/bam_handle.h"
#include "readdata/read/read.h"
#include "readdata/read_cache.h"
#include "readdata/read_filter.h"
#include "test_paths.h"

namespace {

// Reads made by the test transforms; the set holds the live ones, so a
// double delete or a leak shows as a difference.
std::set<const Read*> liveCopies;
int copiesDeleted = 0;

class CountedRead : public Read {
 public:
  explicit CountedRead(const Read& from) : Read(from) { liveCopies.insert(this); }
  ~CountedRead() override {
    EXPECT_EQ(liveCopies.erase(this), 1u) << "deleted twice";
    ++copiesDeleted;
  }
};

// "Copy" replaces every read; "DropLong" drops reads spanning more than
// max_len reference bases (option "max_len=N").
class CopyTransform : public ReadFilter {
 public:
  using ReadFilter::ReadFilter;
  Read* apply(Read* read) override { return new CountedRead(*read); }
  ReadFilter* clone(FAHandle*) override { return new CopyTransform(*this); }
  static void printHelp(const char*) {}
};

class DropLong : public ReadFilter {
 public:
  using ReadFilter::ReadFilter;
  bool parse(const char* options) override {
    if (!options) return true;
    if (strncmp(options, "max_len=", 8) != 0) {
      fprintf(stderr, "%s: bad option %s\n", name_.c_str(), options);
      return false;
    }
    maxLen_ = static_cast<uint32_t>(atoi(options + 8));
    return true;
  }
  bool init(const SamHeader* header, FAHandle*, thread_coop*) override { return header && maxLen_ > 0; }
  Read* apply(Read* read) override { return read->end - read->pos > maxLen_ ? nullptr : read; }
  ReadFilter* clone(FAHandle*) override { return new DropLong(*this); }
  static void printHelp(const char*) {}

 private:
  uint32_t maxLen_ = 100;
};

}  // namespace

QV_REGISTER_READ_FILTER("ZChainCopy", "__INTERNAL__", CopyTransform)
QV_REGISTER_READ_FILTER("ZChainDropLong", "__INTERNAL__", DropLong)

namespace {

// A read cache over the fixture (112 reads; on CHROMOSOME_I reads at 914 to
// about 1300 of 100 bases, some with deletions spanning 101).
class ReadFilterChainTest : public testing::Test {
 protected:
  void SetUp() override {
    input_.reset(openReadInput(std::string(QV_TEST_DATA) + "/range.bam", nullptr, true));
    cache_ = std::make_unique<ReadCache>(std::vector<BAMHandle*>{input_.get()});
    ctx_.readCache = cache_.get();
    ASSERT_NE(cache_->setContig("CHROMOSOME_I"), nullptr);
    cache_->moveWindow(0, 2000);
    liveCopies.clear();
    copiesDeleted = 0;
  }
  void TearDown() override {
    cache_.reset();
    input_.reset();
    EXPECT_TRUE(liveCopies.empty()) << liveCopies.size() << " reads made by filters were never deleted";
  }
  // The window's reads as the cache hands them out, and how many are longer
  // than 100 reference bases.
  std::list<Read*> windowReads(uint32_t start, uint32_t end) {
    std::list<Read*> out;
    cache_->getReads(start, end, 0, out);
    return out;
  }

  std::string owner_ = "Owner";
  std::unique_ptr<BAMHandle> input_;
  std::unique_ptr<ReadCache> cache_;
  AlgoContext ctx_;
};

TEST_F(ReadFilterChainTest, TransformThenDropDeletesTheIntermediateOnce) {
  std::list<Read*> plain = windowReads(0, 2000);
  size_t longReads = 0;
  for (Read* r : plain) longReads += r->end - r->pos > 100;
  ASSERT_GT(longReads, 0u);
  ASSERT_LT(longReads, plain.size());

  ReadFilterChain master(owner_, &ctx_, 0);
  ASSERT_TRUE(master.add("ZChainCopy", nullptr));
  ASSERT_TRUE(master.add("ZChainDropLong", "max_len=100"));
  ASSERT_TRUE(master.add("ZChainCopy", nullptr));
  std::unique_ptr<ReadFilterChain> chain(master.clone(&ctx_));

  std::list<Read*> out;
  EXPECT_EQ(chain->fetch(0, 2000, out), static_cast<int>(plain.size() - longReads));
  for (Read* r : out) {
    EXPECT_TRUE(liveCopies.count(r)) << "not the last transform's copy";
    EXPECT_LE(r->end - r->pos, 100u);
  }
  // Each read's first copy is an intermediate: replaced or dropped, it went.
  EXPECT_EQ(copiesDeleted, static_cast<int>(plain.size()));

  // An overlapping fetch runs nothing again and gives the same objects.
  std::list<Read*> again;
  chain->fetch(0, 2000, again);
  EXPECT_EQ(again, out);
  EXPECT_EQ(copiesDeleted, static_cast<int>(plain.size()));

  chain->advance(0xFFFFFFFFu);  // forgets everything and frees the kept copies
  EXPECT_TRUE(liveCopies.empty());
}

TEST_F(ReadFilterChainTest, AdvanceKeepsReadsThatReachPastThePosition) {
  ReadFilterChain master(owner_, &ctx_, 0);
  ASSERT_TRUE(master.add("ZChainCopy", nullptr));
  std::unique_ptr<ReadFilterChain> chain(master.clone(&ctx_));
  std::list<Read*> out;
  ASSERT_GT(chain->fetch(0, 2000, out), 1);
  const Read* first = out.front();  // the leftmost read: pos 913, end 1014
  const uint32_t p = first->end - 1;
  size_t spanning = 0, gone = 0;
  for (Read* r : out) {
    spanning += r->pos < p && r->end > p;
    gone += r->pos < p && r->end <= p;
  }
  chain->advance(p);
  EXPECT_EQ(copiesDeleted, static_cast<int>(gone));
  std::list<Read*> after;
  chain->fetch(p, p + 1, after);
  EXPECT_NE(std::find(after.begin(), after.end(), first), after.end());  // same object, still cached
  EXPECT_GE(after.size(), spanning);
}

TEST_F(ReadFilterChainTest, WithoutFiltersFetchIsTheWindowItself) {
  ReadFilterChain master(owner_, &ctx_, 0x10);
  std::unique_ptr<ReadFilterChain> chain(master.clone(&ctx_));
  std::list<Read*> out, plain;
  chain->fetch(900, 1200, out);
  cache_->getReads(900, 1200, 0x10, plain);
  EXPECT_EQ(out, plain);
  for (Read* r : out) EXPECT_EQ(r->flag & 0x10, 0);
}

TEST_F(ReadFilterChainTest, AddFailsOnUnknownBadOrUninitialisableFilters) {
  ReadFilterChain master(owner_, &ctx_, 0);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(master.add("NoSuchFilter", nullptr));
  EXPECT_FALSE(master.add("ZChainDropLong", "bogus"));
  EXPECT_FALSE(master.add("ZChainDropLong", "max_len=0"));  // init refuses
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Unknown ReadFilter NoSuchFilter\n"
            "Owner:ZChainDropLong: bad option bogus\n");
  EXPECT_EQ(master.size(), 0u);
}

TEST_F(ReadFilterChainTest, MisuseOfMasterAndCloneStops) {
  ReadFilterChain master(owner_, &ctx_, 0);
  std::unique_ptr<ReadFilterChain> chain(master.clone(&ctx_));
  std::list<Read*> out;
  EXPECT_DEATH(master.fetch(0, 1, out), "is_clone");
  EXPECT_DEATH(master.advance(1), "is_clone");
  EXPECT_DEATH(chain->add("ZChainCopy", nullptr), "!is_clone");
  EXPECT_DEATH((void)chain->clone(&ctx_), "!is_clone");
}

}  // namespace
