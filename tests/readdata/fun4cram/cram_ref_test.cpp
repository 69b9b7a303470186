/*
 * Checks the reference cache CramRef, which serves bases either from windows read on demand or
 * from whole contigs loaded in the background. Each test builds a synthetic FASTA, takes the root
 * for its handle, and compares the returned bases with syntheticBases for the same seed and range.
 * Ranges are zero-based and half-open here. Counters of gets, reads and purges reveal what the
 * cache did behind a correct answer. Tests that depend on environment variables or on output at
 * exit run their body in a child process.
 */
#include "readdata/fun4cram/cram_ref.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/exception.h"
#include "readdata/fa_handle.h"
#include "readdata/fun4cram/fasta_fixture.h"
#include "readdata/scratch_dir.h"

namespace {

// A FASTA, its handle and the root cache over it, released at the end.
struct Reference {
  // Declared first so that path can be built from it and so that the folder outlives the handle,
  // as members are destroyed in reverse order.
  ScratchDir dir;
  std::string path;
  std::unique_ptr<FAHandle> fa;
  CramRef* root = nullptr;
  explicit Reference(const std::vector<FastaContig>& contigs, int lineWidth = 60, const char* name = "ref.fa")
      : path(dir.file(name)) {
    writeFasta(path, contigs, lineWidth);
    fa = std::make_unique<FAHandle>(path.c_str());
    root = CramRef::acquire(fa.get());
  }
  // The root is looked up by its handle, so it has to be released while fa is still alive, before
  // the members are destroyed.
  ~Reference() { CramRef::release(fa.get()); }
};

// A failed fetch turns into the text "(null)", so a comparison reports a mismatch where building a
// string from a null pointer would crash.
std::string bases(const char* p, int64_t n) { return p != nullptr ? std::string(p, static_cast<size_t>(n)) : "(null)"; }

struct Expect {
  int64_t gets, getsLength, reads, readsLength, purges;
};

void expectCounters(CramRef* ref, const Expect& e, const std::string& what) {
  CramRef::Counters c = ref->counters();
  EXPECT_EQ(c.gets, e.gets) << what;
  EXPECT_EQ(c.getsLength, e.getsLength) << what;
  EXPECT_EQ(c.reads, e.reads) << what;
  EXPECT_EQ(c.readsLength, e.readsLength) << what;
  EXPECT_EQ(c.purges, e.purges) << what;
}

TEST(CramRefWindows, HitsPartialOverlapsAndContigEnds) {
  Reference r({{"c1", 100000, 1}, {"c2", 20000, 2}, {"short", 5000, 3}});
  CramRef* ref = r.root;
  EXPECT_EQ(CramRef::acquire(r.fa.get()), ref);  // one root per handle

  // [1000, 1100) reads the window [1000, 17384); [1050, 1150) is a hit.
  const char* a = ref->getRef("c1", 1000, 1100, false, nullptr);
  EXPECT_EQ(bases(a, 100), syntheticBases(1, 1000, 1100));
  const char* b = ref->getRef("c1", 1050, 1150, false, nullptr);
  EXPECT_EQ(b, a + 50);
  // Two requests of 100 bases cost a single read of 16,384 bases.
  expectCounters(ref, {2, 200, 1, 16384, 0}, "hit");
  // The returned pointers are released, but the window remains cached without users until a later
  // miss evicts it.
  ref->freeRef(a);
  ref->freeRef(b);

  // [0, 16384) cached, then [10000, 40000): only the tail is read.
  const char* first = ref->getRef("c1", 0, 16384, false, nullptr);
  expectCounters(ref, {3, 16584, 2, 32768, 1}, "the window at 1000 is evicted by the miss");
  // The window behind first is still in use, so this miss cannot evict it. Its bases cover the
  // request up to 16384, and the read fetches the remaining 40000 - 16384 = 23616.
  const char* wide = ref->getRef("c1", 10000, 40000, false, nullptr);
  EXPECT_EQ(bases(wide, 30000), syntheticBases(1, 10000, 40000));
  expectCounters(ref, {4, 46584, 3, 32768 + 23616, 1}, "partial overlap");
  ref->freeRef(first);
  ref->freeRef(wide);

  // Near the end of a 20,000-base contig: a window [19000, 20000).
  const char* tail = ref->getRef("c2", 19000, 19100, false, nullptr);
  EXPECT_EQ(bases(tail, 100), syntheticBases(2, 19000, 19100));
  EXPECT_EQ(ref->counters().readsLength, 32768 + 23616 + 1000);
  // A request past the end is served up to the end from that window.
  EXPECT_EQ(ref->getRef("c2", 19500, 25000, false, nullptr), tail + 500);
  // Each getRef needs its own freeRef, and the pointer may lie inside a window: this one is 500
  // bases into the window of tail.
  ref->freeRef(tail + 500);
  ref->freeRef(tail);

  // A whole short contig is freed with its last pointer.
  const size_t before = ref->windowCount();
  const char* whole = ref->getRef("short", 0, 100, false, nullptr);
  EXPECT_EQ(ref->windowCount(), 1u);  // the miss evicted every unused window
  EXPECT_LE(before, 3u);
  ref->freeRef(whole);
  EXPECT_EQ(ref->windowCount(), 0u);
  EXPECT_EQ(ref->windowTotal(), 0);
  EXPECT_EQ(ref->getRefLength("short"), 5000);
  EXPECT_EQ(ref->getRefLength("nope"), -1);
}

TEST(CramRefWindows, DefaultEvictionDropsEveryUnusedWindow) {
  Reference r({{"c1", 1000000, 1}});
  CramRef* ref = r.root;
  const char* held = ref->getRef("c1", 0, 10, false, nullptr);
  // The starts are 40,000 apart and a window spans 16,384, so each request misses. The first miss
  // finds only the held window and purges nothing; the other 19 purge one window each, which
  // leaves the held window and the latest one.
  for (int i = 1; i <= 20; ++i) ref->freeRef(ref->getRef("c1", i * 40000, i * 40000 + 10, false, nullptr));
  // Every miss evicted all unreferenced windows; the held one stays.
  EXPECT_EQ(ref->windowCount(), 2u);
  EXPECT_EQ(ref->counters().purges, 19);
  EXPECT_EQ(bases(held, 10), syntheticBases(1, 0, 10));
  ref->freeRef(held);
  // Null and pointers the cache never returned are ignored.
  ref->freeRef(nullptr);
  ref->freeRef("not handed out");
}

TEST(CramRefWindows, TotalLengthLimitEvictsOnlyDownToIt) {
  // In this style the child process starts the test program afresh, so it does not inherit state
  // that earlier tests left in memory.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Twenty windows of 16,384 bases total 327,680, well below this limit, so only the window count
  // triggers eviction. Releases 17 to 20 each bring 17 windows back to 16, which makes 4 purges.
  // The window at 0 went first, so asking for it again is read 21 and leaves 17 windows.
  setenv("cram_ref_cache_total_len_max", "1000000", 1);
  EXPECT_EXIT(
      {
        Reference r({{"c1", 1000000, 1}});
        for (int i = 0; i < 20; ++i) r.root->freeRef(r.root->getRef("c1", i * 40000, i * 40000 + 10, false, nullptr));
        // Above 16 windows a release evicts in key order until the total
        // fits, here after one window each time.
        const bool ok = r.root->windowCount() == 16 && r.root->counters().purges == 4 &&
                        r.root->getRef("c1", 0, 10, false, nullptr) != nullptr &&
                        r.root->counters().reads == 21;  // the first window had gone
        fprintf(stderr, "windows %zu purges %ld\n", r.root->windowCount(), static_cast<long>(r.root->counters().purges));
        exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "windows 17 purges 4");
  // Removed again so that later tests in this process run with the default eviction.
  unsetenv("cram_ref_cache_total_len_max");
}

TEST(CramRefWhole, FirstChunkServesTheStartOfALongContig) {
  Reference r({{"small", 1000, 5}, {"big", 100000000, 6}}, 1000);
  int64_t length = 0;
  // A whole request returns once the part it needs is loaded, and length tells how many bases are
  // ready from the start of the contig.
  const char* p = r.root->getRef("big", 0, 1000, true, &length);
  EXPECT_EQ(bases(p, 1000), syntheticBases(6, 0, 1000));
  EXPECT_GE(length, 8388608);
  // Loading advances in chunks of 8,388,608 bases. The contig is 11 such chunks plus 7,725,312
  // bases, so a multiple means that its end has not been reached.
  EXPECT_EQ(length % 8388608, 0);
  // The root stays in whole-contig mode; a child's window requests do not.
  const char* again = r.root->getRef("big", 50000000, 50000100, false, &length);
  EXPECT_EQ(bases(again, 100), syntheticBases(6, 50000000, 50000100));
  EXPECT_GE(length, 50000100);
  CramRef* child = r.root->clone();
  const char* window = child->getRef("small", 10, 20, false, nullptr);
  EXPECT_EQ(bases(window, 10), syntheticBases(5, 10, 20));
  EXPECT_EQ(child->windowCount(), 1u);
  child->freeRef(window);
  // A whole request of a child goes to its root; an end past the contig
  // waits only for the contig.
  const char* viaChild = child->getRef("small", 0, 5000, true, &length);
  EXPECT_EQ(bases(viaChild, 1000), syntheticBases(5, 0, 1000));
  EXPECT_EQ(length, 1000);
  // The child goes before r, whose destructor releases the root that the child refers to.
  delete child;
  // Released while the loader may still run: the destructor joins it.
}

TEST(CramRefWhole, PreloadQueuesEveryContigInIndexOrder) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The contig a takes two reads, 8,388,608 and 611,392 bases, and b and c one each, which gives
  // the 4 reads expected below. The anchored pattern also requires that nothing else is printed.
  setenv("cram_ref_preload", "1", 1);
  EXPECT_EXIT(
      {
        Reference r({{"a", 9000000, 1}, {"b", 5000, 2}, {"c", 3000, 3}});
        int64_t length = 0;
        const char* p = r.root->getRef("c", 0, 100, false, &length);
        // "c" loads last: once it is there, so are "a" (two chunks) and "b".
        const bool ok = p != nullptr && std::string(p, 100) == syntheticBases(3, 0, 100) && length == 3000 &&
                        r.root->counters().reads == 4 && r.root->getRef("a", 8999000, 9000000, false, &length) != nullptr;
        exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "^CramRef preloads all references\n$");
  unsetenv("cram_ref_preload");
}

TEST(CramRefStats, DumpStatPrintsOneLinePerPathAtExit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child process prints these totals at exit, after the roots are released, so the figures
  // must outlive the caches. For a.fa, 100 + 100 + 10 gives 210 bases in 3 gets. The clone has its
  // own windows and reads [0, 16384) itself, which makes 2 reads and 32,768 bases. The file b.fa
  // is listed although nothing was fetched from it.
  setenv("cram_dumpstat", "1", 1);
  ScratchDir dir;  // one folder: the lines come in path order
  writeFasta(dir.file("a.fa"), {{"c1", 100000, 1}});
  writeFasta(dir.file("b.fa"), {{"c2", 10, 2}});
  EXPECT_EXIT(
      {
        {
          FAHandle a(dir.file("a.fa").c_str());
          FAHandle b(dir.file("b.fa").c_str());
          CramRef* one = CramRef::acquire(&a);
          one->freeRef(one->getRef("c1", 1000, 1100, false, nullptr));
          one->freeRef(one->getRef("c1", 1050, 1150, false, nullptr));
          CramRef* child = one->clone();
          child->freeRef(child->getRef("c1", 0, 10, false, nullptr));
          CramRef::acquire(&b);
          CramRef::release(&a);
          CramRef::release(&b);
        }
        exit(0);
      },
      testing::ExitedWithCode(0),
      "CramRef stat: total 3/210 gets/len 2/32768 reads/len 0 purges, [^\n]*/a.fa\n"
      "CramRef stat: total 0/0 gets/len 0/0 reads/len 0 purges, [^\n]*/b.fa\n");
  unsetenv("cram_dumpstat");
}

TEST(CramRefBadInput, EmptyContigsOutOfRangeStartsAndTruncatedFiles) {
  Reference r({{"empty", 0, 1}, {"c", 1000, 2}, {"cut", 50000, 3, false, 20000}});
  CramRef* ref = r.root;
  testing::internal::CaptureStderr();
  // Window requests come first, because a whole request switches the root to whole-contig mode for
  // good. A start at or beyond the contig's length gives null without a message, and 1000 in a
  // contig of 1000 bases is the first such start.
  for (bool whole : {false, true}) {
    int64_t length = -7;
    EXPECT_EQ(ref->getRef("empty", 0, 10, whole, &length), nullptr) << whole;
    EXPECT_EQ(ref->getRef("c", 1000, 1010, whole, &length), nullptr) << whole;
    EXPECT_EQ(ref->getRef("c", 5000, 5010, whole, &length), nullptr) << whole;
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // The .fai promises 50,000 bases; the file holds 20,000.
  CramRef* child = ref->clone();
  testing::internal::CaptureStderr();
  EXPECT_EQ(child->getRef("cut", 30000, 30010, false, nullptr), nullptr);
  EXPECT_EQ(ref->getRef("cut", 0, 10, true, nullptr), nullptr);  // the background read fails
  EXPECT_EQ(ref->getRef("cut", 0, 10, true, nullptr), nullptr);  // and stays failed
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Truncated contig cut"), std::string::npos) << err;
  EXPECT_NE(err.find("Failed to fetch reference cut:1-50000\n"), std::string::npos) << err;
  delete child;
  // An unknown name throws in both modes, unlike a bad range or a failed read, which return null.
  EXPECT_THROW(ref->getRef("nope", 0, 10, false, nullptr), RuntimeError);
  try {
    ref->getRef("nope", 0, 10, true, nullptr);
    FAIL();
  } catch (const RuntimeError& e) {
    EXPECT_NE(std::string(e.what()).find("CramRef: Unknow reference nope\n"), std::string::npos);
  }
  CramRef* none = CramRef::acquire(nullptr);
  EXPECT_THROW(none->getRef("c", 0, 10, false, nullptr), RuntimeError);
  EXPECT_THROW(none->getRef("c", 0, 10, true, nullptr), RuntimeError);
  // Without a reference even the length throws, whereas an unknown contig in a real reference
  // gives -1.
  EXPECT_THROW(none->getRefLength("c"), RuntimeError);
  CramRef::release(nullptr);
}

TEST(CramRefThreads, ChildrenOfOneRootServeWindowsAndWholeContigs) {
  std::vector<FastaContig> contigs;
  for (uint32_t i = 0; i < 6; ++i) contigs.push_back({"chr" + std::to_string(i), 5000000, 10 + i});
  Reference r(contigs, 100);
  std::vector<std::thread> threads;
  // Each thread writes only to its own slot, so no lock is needed, and the slots are read after
  // the joins.
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      CramRef* child = r.root->clone();
      // Seeding with the thread number gives each thread the same requests on every run.
      std::mt19937 rng(static_cast<unsigned>(t));
      for (int i = 0; i < 60; ++i) {
        const uint32_t c = rng() % 6;
        const int64_t start = rng() % 4990000;
        // The largest start is 4,989,999 and the longest range 5000 bases, so the end stays below
        // the contig length of 5,000,000.
        const int64_t end = start + 1 + rng() % 5000;
        const bool whole = rng() % 4 == 0;
        int64_t length = 0;
        const char* p = child->getRef(contigs[c].name.c_str(), start, end, whole, &length);
        if (p == nullptr || std::string(p, static_cast<size_t>(end - start)) != syntheticBases(10 + c, start, end))
          ++failures[static_cast<size_t>(t)];
        // Only window pointers are given back. Whole contigs stay with the root, and a null from a
        // failed window request does no harm here.
        if (!whole) child->freeRef(p);
      }
      if (t % 2 == 0) delete child;  // the others go with their root
    });
  }
  // The joins must come before r goes out of scope, as its destructor releases the root and the
  // children still attached to it.
  for (auto& t : threads) t.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(failures[static_cast<size_t>(t)], 0) << "thread " << t;
}

}  // namespace
