// The CRAM writer's encoding on the pool: containers encoded out of order are
// written in order with their index entries, a failed encoding is reported and
// leaves nothing, and the Blocks a pool lends out.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <algorithm>
#include <vector>

#include "base/coop/thread_coop.h"
#include "base/exception.h"
#include "readdata/cram/cram_encode.h"
#include "readdata/cram/cram_structs.h"
#include "readdata/fa_handle.h"
#include "readdata/fun4cram/cram_impl.h"
#include "readdata/fun4cram/cram_ref.h"
#include "readdata/fun4cram/cram_writer.h"
#include "test_paths.h"
#include "tests/readdata/fun4cram/cram_test_dir.h"

namespace {

using cram_test::fixture;
using cram_test::TempDir;
using cram_test::exists;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> craiLines(const std::string& path) {
  std::vector<std::string> lines;
  gzFile f = gzopen(path.c_str(), "rb");
  if (f == nullptr) return lines;
  char line[256];
  while (gzgets(f, line, sizeof line) != nullptr) lines.emplace_back(line);
  gzclose(f);
  return lines;
}

// The 4th field of a .crai line: its container offset.
int64_t containerOffset(const std::string& line) {
  size_t at = 0;
  for (int i = 0; i < 3; ++i) at = line.find('\t', at) + 1;
  return std::stoll(line.substr(at));
}

// Workers that only serve tasks, joined at the end.
class Pool {
 public:
  explicit Pool(int workers) {
    for (int i = 0; i < workers; ++i) pool.spawn([] {});
  }
  ~Pool() { pool.join(); }
  thread_coop pool;
};

// Encodes through the codec after a delay chosen per container, and can fail
// one container; notes the order in which encodings finish.
class TimedWriter : public CramWriter {
 public:
  using CramWriter::CramWriter;
  std::vector<int> delaysMs;  // per container, in the order they are closed
  int failing = -1;           // that container's encoding fails
  std::vector<int> finished;
  // Per container: the quality-score block's trials left when its encoding began.
  std::map<int, int32_t> startTrials;

 protected:
  int encodeContainer(CramFd* fd, CramContainer* c) override {
    const int k = next_++;
    const int32_t trials = c->metrics[kSeriesQS]->trial;
    if (k < static_cast<int>(delaysMs.size())) std::this_thread::sleep_for(std::chrono::milliseconds(delaysMs[k]));
    const int r = k == failing ? -1 : CramWriter::encodeContainer(fd, c);
    std::lock_guard<std::mutex> lock(mutex_);
    finished.push_back(k);
    startTrials[k] = trials;
    return r;
  }

 private:
  std::atomic<int> next_{0};
  std::mutex mutex_;
};

class CramWriterAsync : public testing::Test {
 protected:
  void SetUp() override {
    CRAMImpl cram(fixture("1406_index_long.cram"));
    cram.open("r");
    cram.setReference(fasta.get());
    ASSERT_EQ(cram.readHeader(), 0);
    header = dupBamHeader(cram.header());
    BamRecord* rec = nullptr;
    while (cram.readRecord(&rec) > 0) {
      records.push_back(rec);
      rec = nullptr;
    }
    freeBamRecord(rec);
    ASSERT_GE(records.size(), 200u);
  }
  void TearDown() override {
    for (BamRecord* r : records) freeBamRecord(r);
    if (header != nullptr) {
      freeBamHeader(header);
      free(header);
    }
    CramRef::release(fasta.get());
  }

  // Containers of 20 records: each settles the block methods on its own.
  WriterOptions options(const std::string& crai) const {
    return {{"reads_per_slice", "20"}, {"output_index_file", crai}};
  }

  // A whole file with its .crai, encoded here (pool null) or on pool.
  void writeWhole(TimedWriter& w, thread_coop* pool, size_t count) {
    w.open(nullptr, header, 1, 1);
    if (pool != nullptr) w.setAsync(pool);
    for (size_t i = 0; i < count; ++i) ASSERT_EQ(w.write(*records[i]), 0) << i;
    ASSERT_EQ(w.close(), 0) << w.errorString();
  }

  std::unique_ptr<FAHandle> fasta{new FAHandle(fixture("ce_head.fa").c_str())};
  BamHeader* header = nullptr;
  std::vector<BamRecord*> records;
  TempDir dir;
};

TEST_F(CramWriterAsync, BlocksFollowTheWorkers) {
  EXPECT_EQ(CramWriter::blocksFor(nullptr), 0);
  thread_coop idle;
  EXPECT_EQ(CramWriter::blocksFor(&idle), 0) << "a pool without workers encodes synchronously";
  Pool three(3);
  EXPECT_EQ(CramWriter::blocksFor(&three.pool), 3);
  Pool forty(40);
  EXPECT_EQ(CramWriter::blocksFor(&forty.pool), 32);
  // Without workers the writer stays synchronous and still writes the file.
  TimedWriter w(dir.file("s.cram"), fasta.get(), options(dir.file("s.crai")));
  writeWhole(w, &idle, 100);
  EXPECT_TRUE(exists(dir.file("s.cram")) && exists(dir.file("s.crai")));
}

TEST_F(CramWriterAsync, OutOfOrderEncodingsAreWrittenInOrder) {
  const size_t count = 200;  // ten containers
  TimedWriter sync(dir.file("a.cram"), fasta.get(), options(dir.file("a.crai")));
  writeWhole(sync, nullptr, count);
  Pool workers(4);
  TimedWriter async(dir.file("b.cram"), fasta.get(), options(dir.file("b.crai")));
  // The earlier a container is closed, the later its encoding finishes.
  async.delaysMs = {0, 120, 90, 60, 30, 0, 40, 20, 0, 0};
  writeWhole(async, &workers.pool, count);
  EXPECT_EQ(CramWriter::busyBlocks(&workers.pool), 0) << "every Block went back";
  ASSERT_EQ(async.finished.size(), 10u);
  EXPECT_FALSE(std::is_sorted(async.finished.begin(), async.finished.end())) << "the encodings overlapped";
  // The same bytes after the header container, and the same index lines.
  const std::vector<std::string> a = craiLines(dir.file("a.crai")), b = craiLines(dir.file("b.crai"));
  ASSERT_EQ(a.size(), 10u);
  ASSERT_EQ(b.size(), a.size());
  const int64_t shift = containerOffset(b[0]) - containerOffset(a[0]);
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(containerOffset(b[i]) - containerOffset(a[i]), shift) << i;
    EXPECT_EQ(a[i].substr(0, a[i].find('\t', a[i].find('\t', a[i].find('\t') + 1) + 1)),
              b[i].substr(0, b[i].find('\t', b[i].find('\t', b[i].find('\t') + 1) + 1)))
        << i;
  }
  const std::string x = slurp(dir.file("a.cram")), y = slurp(dir.file("b.cram"));
  EXPECT_EQ(x.substr(static_cast<size_t>(containerOffset(a[0]))), y.substr(static_cast<size_t>(containerOffset(b[0]))));
}

TEST_F(CramWriterAsync, LaterContainersStartFromTheFirstOnesChoices) {
  // The first container of an output tries the block methods; every later
  // one starts from what it settled, encoded here or on the pool; the next
  // output learns its own.
  Pool workers(3);
  for (thread_coop* pool : {static_cast<thread_coop*>(nullptr), &workers.pool}) {
    SCOPED_TRACE(pool != nullptr ? "pool" : "here");
    TimedWriter w(dir.file("c.cram"), fasta.get(), options(dir.file("c.crai")));
    for (int output = 0; output < 2; ++output) {
      w.startTrials.clear();
      writeWhole(w, pool, 100);
      ASSERT_EQ(w.startTrials.size(), 5u);
      auto it = w.startTrials.begin();  // in the order closed
      EXPECT_EQ(it->second, 1) << output;
      for (++it; it != w.startTrials.end(); ++it) EXPECT_EQ(it->second, 0) << output << " " << it->first;
    }
  }
}

TEST_F(CramWriterAsync, FailedEncodingIsReportedAndLeavesNothing) {
  struct Case {
    const char* what;
    int failing;
    bool wholeFile;
    bool drainBySetAsync;
  };
  const Case cases[] = {
      {"a middle container, found at a later close", 3, true, false},
      {"the last container, found by close", 9, true, false},
      {"the last container of a part, found while switching back", 9, false, true},
  };
  Pool workers(3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string out = dir.file("f.cram");
    {
      TimedWriter w(out, fasta.get(), options(dir.file("f.crai")));
      w.failing = c.failing;
      // The failing container finishes last, after those closed later.
      w.delaysMs.assign(10, 0);
      w.delaysMs[static_cast<size_t>(c.failing)] = 80;
      w.open(nullptr, header, c.wholeFile, 1);
      w.setAsync(&workers.pool);
      int failedAt = -1;
      for (size_t i = 0; i < 200 && failedAt < 0; ++i)
        if (w.write(*records[i]) < 0) failedAt = static_cast<int>(i);
      if (c.drainBySetAsync && failedAt < 0) {
        try {
          w.setAsync(nullptr);
          ADD_FAILURE() << "the drain must throw";
        } catch (const RuntimeError& e) {
          EXPECT_NE(std::string(e.what()).find("Failed to write to " + out + ": Failed to encode container"),
                    std::string::npos)
              << e.what();
        }
      } else if (failedAt < 0) {
        EXPECT_EQ(w.close(), -1);
      } else {
        EXPECT_GT(failedAt, 20 * c.failing) << "reported once the container is found failed";
        EXPECT_EQ(w.close(), -1);
      }
      EXPECT_EQ(w.error(), 512);
      EXPECT_EQ(w.errorString(), "Failed to encode container");
    }
    EXPECT_FALSE(exists(out) || exists(dir.file("f.crai"))) << "nothing half-written stays";
    EXPECT_EQ(CramWriter::busyBlocks(&workers.pool), 0);
  }
}

// The reference, start and span of a .crai line.
std::string coordinates(const std::string& line) {
  return line.substr(0, line.find('\t', line.find('\t', line.find('\t') + 1) + 1));
}

TEST_F(CramWriterAsync, PartsJoinWithTheirEntriesOrReadBack) {
  // Parts encoded on the pool hand their entries to the joiner, which moves
  // them to the joined file; a part without entries makes the joiner index
  // the joined file by reading it instead. The joined bytes are the same, so
  // the two indexes must be too, and their coordinates those of the parts'
  // records written whole.
  Pool workers(3);
  const size_t cuts[] = {0, 90, 90, 200};  // one part empty
  std::vector<std::string> expected;
  for (int p = 0; p < 3; ++p) {
    TimedWriter one(dir.file("one.cram"), fasta.get(), options(dir.file("one.crai")));
    one.open(nullptr, header, 1, 1);
    for (size_t i = cuts[p]; i < cuts[p + 1]; ++i) ASSERT_EQ(one.write(*records[i]), 0);
    ASSERT_EQ(one.close(), 0);
    for (const std::string& l : craiLines(dir.file("one.crai"))) expected.push_back(coordinates(l));
  }
  std::vector<std::string> joined[2];
  for (int withEntries : {1, 0}) {
    SCOPED_TRACE(withEntries);
    const std::string out = dir.file("j.cram");
    std::unique_ptr<ParallelReadWriter> joiner(
        ParallelReadWriter::create(out, fasta.get(), options(dir.file("j.crai")), "cram"));
    joiner->open(header);
    TimedWriter w(out, fasta.get(), options(""));
    for (int p = 0; p < 3; ++p) {
      const std::string part = dir.file("part" + std::to_string(p));
      w.open(part.c_str(), header, 0, withEntries || p != 2 ? 1 : 0);
      w.setAsync(&workers.pool);
      for (size_t i = cuts[p]; i < cuts[p + 1]; ++i) ASSERT_EQ(w.write(*records[i]), 0);
      ASSERT_EQ(w.close(), 0) << w.errorString();
      joiner->merge(new ParallelReadWriter::Result(w.currentPath(), w.takeData()));
    }
    joiner->close();
    joined[withEntries] = craiLines(dir.file("j.crai"));
    std::vector<std::string> got;
    for (const std::string& l : joined[withEntries]) got.push_back(coordinates(l));
    EXPECT_EQ(got, expected);
  }
  EXPECT_EQ(joined[1], joined[0]);
}

}  // namespace
