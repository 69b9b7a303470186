#include "algo/read_filter_chain.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "algo/read_access.h"
#include "readdata/read_filter.h"

// Until the read layer is in the build the chain sees reads only through the
// read-access hooks; these tests hand it stand-in reads.
namespace {

struct FakeRead {
  uint32_t start;
  uint32_t end;
  int generation;  // 0: made by the read window; n: made by the n-th transform
  bool fromWindow;
};

Read* asRead(FakeRead* r) { return reinterpret_cast<Read*>(r); }
FakeRead* fake(Read* r) { return reinterpret_cast<FakeRead*>(r); }

// The read window: reads owned by the test, handed out when they overlap.
std::vector<FakeRead*>* window;
int deletedByChain;
std::set<FakeRead*>* liveMade;

int fakeGetReads(ReadCache*, uint32_t start, uint32_t end, uint32_t, std::list<Read*>& out) {
  for (FakeRead* r : *window)
    if (r->start < end && r->end > start) out.push_back(asRead(r));
  return static_cast<int>(out.size());
}
uint32_t fakeStart(const Read* r) { return reinterpret_cast<const FakeRead*>(r)->start; }
uint32_t fakeEnd(const Read* r) { return reinterpret_cast<const FakeRead*>(r)->end; }
void fakeDelete(Read* r) {
  FakeRead* f = fake(r);
  ASSERT_FALSE(f->fromWindow) << "the chain deleted a read it does not own";
  ASSERT_EQ(liveMade->erase(f), 1u) << "deleted twice or never made";
  ++deletedByChain;
  delete f;
}

// "Copy": replaces every read by a new one. "DropLong": drops reads longer
// than max_len (option "max_len=N"). "Keep": keeps everything.
class CopyTransform : public ReadFilter {
 public:
  using ReadFilter::ReadFilter;
  Read* apply(Read* read) override {
    auto* copy = new FakeRead(*fake(read));
    copy->generation++;
    copy->fromWindow = false;
    liveMade->insert(copy);
    return asRead(copy);
  }
  ReadFilter* clone(FAHandle*) override { return new CopyTransform(*this); }
  static void printHelp(const char* name) { fprintf(stderr, "%s option:\n", name); }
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
  bool init(const SamHeader*, FAHandle*, thread_coop*) override { return maxLen_ > 0; }
  Read* apply(Read* read) override { return fake(read)->end - fake(read)->start > maxLen_ ? nullptr : read; }
  ReadFilter* clone(FAHandle*) override { return new DropLong(*this); }
  static void printHelp(const char*) {}

 private:
  uint32_t maxLen_ = 100;
};

}  // namespace

QV_REGISTER_READ_FILTER("ZChainCopy", "__INTERNAL__", CopyTransform)
QV_REGISTER_READ_FILTER("ZChainDropLong", "__INTERNAL__", DropLong)

namespace {

class ReadFilterChainTest : public testing::Test {
 protected:
  void SetUp() override {
    ReadAccess access;
    access.getReads = fakeGetReads;
    access.readStart = fakeStart;
    access.readEnd = fakeEnd;
    access.deleteRead = fakeDelete;
    setReadAccess(access);
    window = &reads_;
    liveMade = &made_;
    deletedByChain = 0;
  }
  void TearDown() override {
    for (FakeRead* r : reads_) delete r;
    setReadAccess(ReadAccess{});
    EXPECT_TRUE(made_.empty()) << made_.size() << " reads made by filters were never deleted";
  }
  void addRead(uint32_t start, uint32_t end) { reads_.push_back(new FakeRead{start, end, 0, true}); }

  std::string owner_ = "Owner";
  AlgoContext ctx_;
  std::vector<FakeRead*> reads_;
  std::set<FakeRead*> made_;
};

TEST_F(ReadFilterChainTest, TransformThenDropDeletesTheIntermediateOnce) {
  addRead(0, 50);    // short: copied twice, kept
  addRead(10, 400);  // long: copied, then dropped
  ReadFilterChain master(owner_, &ctx_, 0);
  ASSERT_TRUE(master.add("ZChainCopy", nullptr));
  ASSERT_TRUE(master.add("ZChainDropLong", "max_len=100"));
  ASSERT_TRUE(master.add("ZChainCopy", nullptr));
  std::unique_ptr<ReadFilterChain> chain(master.clone(&ctx_));

  std::list<Read*> out;
  EXPECT_EQ(chain->fetch(0, 1000, out), 1);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(fake(out.front())->generation, 2);
  EXPECT_EQ(fake(out.front())->start, 0u);
  // One intermediate per read: the short read's first copy, the long read's copy.
  EXPECT_EQ(deletedByChain, 2);

  // A second, overlapping fetch runs nothing again and gives the same object.
  Read* first = out.front();
  out.clear();
  EXPECT_EQ(chain->fetch(20, 30, out), 1);
  EXPECT_EQ(out.front(), first);
  EXPECT_EQ(deletedByChain, 2);

  chain->advance(0xFFFFFFFFu);  // forgets everything and frees the kept copy
  EXPECT_EQ(deletedByChain, 3);
}

TEST_F(ReadFilterChainTest, AdvanceKeepsReadsThatReachPastThePosition) {
  addRead(0, 100);
  addRead(50, 300);
  ReadFilterChain master(owner_, &ctx_, 0);
  ASSERT_TRUE(master.add("ZChainCopy", nullptr));
  std::unique_ptr<ReadFilterChain> chain(master.clone(&ctx_));
  std::list<Read*> out;
  ASSERT_EQ(chain->fetch(0, 400, out), 2);
  Read* spanning = out.back();

  chain->advance(200);  // frees the copy of [0,100), keeps [50,300)
  EXPECT_EQ(deletedByChain, 1);
  out.clear();
  ASSERT_EQ(chain->fetch(150, 250, out), 1);
  EXPECT_EQ(out.front(), spanning);
  // The clone's destructor frees what is still cached.
}

TEST_F(ReadFilterChainTest, WithoutFiltersFetchIsTheWindowItself) {
  addRead(0, 10);
  addRead(5, 20);
  ReadFilterChain master(owner_, &ctx_, 0);
  std::unique_ptr<ReadFilterChain> chain(master.clone(&ctx_));
  std::list<Read*> out;
  EXPECT_EQ(chain->fetch(0, 100, out), 2);
  EXPECT_EQ(out.front(), asRead(reads_[0]));
  EXPECT_EQ(out.back(), asRead(reads_[1]));
}

TEST_F(ReadFilterChainTest, AddFailsOnUnknownBadOrUninitialisableFilters) {
  ReadFilterChain master(owner_, &ctx_, 0);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(master.add("NoSuchFilter", nullptr));
  EXPECT_FALSE(master.add("ZChainDropLong", "bogus"));
  EXPECT_FALSE(master.add("ZChainDropLong", "max_len=0"));  // init refuses
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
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
