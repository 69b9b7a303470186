/*
 * Checks BAM output written in two ways: whole by one writer, or as shard parts that a joiner
 * strings together. loadInput cuts a sorted file into shards, writeSharded writes and joins them,
 * and checkWithPeer compares the result with samtools on records, header and index. Further tests
 * cover empty and damaged parts, a full disk, abandoned writers, standard output and the refused
 * CRAM type. A part must be closed before its index data is taken, and parts must be merged in
 * genome order.
 */
#include "readdata/bam_writer/bam_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/coop/thread_coop.h"
#include "base/exception.h"
#include "readdata/bam_writer/parallel_bam_writer.h"
#include "readdata/bamimpl/bam_impl.h"
#include "readdata/output_sam_header.h"
#include "readdata/sam_header.h"
#include "tests/readdata/bamimpl/bam_test_util.h"

namespace {

namespace fs = std::filesystem;
using bamtest::dataPath;
using RecordPtr = std::unique_ptr<BamRecord, BamRecordFree>;

// Many contigs, unplaced reads at the end.
const char* const kInput = "index_test.bam";

// Both vectors own separate copies of the records, so either can be used without the other. The
// reader stays in the struct because the tests borrow its header long after the last record was
// read.
struct Input {
  std::unique_ptr<BAMImpl> bam;
  std::vector<std::vector<RecordPtr>> shards;  // in genome order, unplaced last
  std::vector<RecordPtr> all;
};

// Reads the input and cuts it into shards of the given width per contig.
Input loadInput(const std::string& path, int64_t shardWidth = 20000000) {
  Input in;
  in.bam = std::make_unique<BAMImpl>(path);
  in.bam->open("r");
  EXPECT_EQ(in.bam->readHeader(), 0);
  BamRecord* rec = nullptr;
  // Keys of this input are not negative, so the first record differs from -2 and opens a shard
  // before back() is used.
  int64_t lastKey = -2;
  while (in.bam->readRecord(&rec) > 0) {
    // The contig sits above bit 32 and the window number below it. With width 20000000, tid 1 and
    // pos 45000000 give window 2 and key 4294967298. Unplaced reads share the largest key and so
    // form one shard.
    const int64_t key = rec->tid < 0 ? INT64_MAX : (int64_t{rec->tid} << 32) + rec->pos / shardWidth;
    // Only a change from the previous record cuts a shard, so the input must be sorted; a key that
    // came back later would start a second shard.
    if (key != lastKey) in.shards.emplace_back();
    lastKey = key;
    // The reader fills the same record again on the next call, so each vector needs its own
    // duplicate.
    in.shards.back().emplace_back(bam1_dup(rec));
    in.all.emplace_back(bam1_dup(rec));
  }
  freeBamRecord(rec);
  EXPECT_EQ(in.bam->error(), 0);
  return in;
}

// The sharded flow: parts written by pool workers (every other one with block
// compression on the pool), then joined in order by the output side.
void writeSharded(Input& in, const std::string& out, const WriterOptions& opts, const ScratchDir& dir,
                  BamHeader* header = nullptr) {
  const size_t n = in.shards.size();
  // Sized before the workers start: each worker fills only the slots of the indexes it drew, so no
  // lock is needed and the results stay in shard order whichever part finishes first.
  std::vector<std::unique_ptr<ParallelReadWriter::Result>> results(n);
  std::atomic<size_t> next{0};
  thread_coop pool;
  auto worker = [&] {
    // fetch_add hands each index to one worker only. A worker that draws n or more has no shard
    // left and ends.
    for (size_t i; (i = next.fetch_add(1)) < n;) {
      std::string part = dir.file("part" + std::to_string(i));
      BamWriter w(part, opts);
      w.open(nullptr, nullptr, 0, 1);
      if (i % 2) w.setAsync(&pool);
      for (auto& r : in.shards[i]) ASSERT_EQ(w.write(*r), 0) << w.errorString();
      ASSERT_EQ(w.close(), 0) << w.errorString();
      // The index data is complete only after close, so it is taken here and travels with the
      // part's path to the joiner.
      results[i] = std::make_unique<ParallelReadWriter::Result>(part, w.takeData());
    }
  };
  pool.spawn(worker);
  pool.spawn(worker);
  pool.join();
  std::unique_ptr<ParallelReadWriter> pw(ParallelReadWriter::create(out, nullptr, opts, "BAM"));
  pw->open(header ? header : in.bam->header());
  // release gives the Result away, so this vector no longer frees it. Merging in slot order keeps
  // the joined file in genome order.
  for (auto& r : results) pw->merge(r.release());
  pw->close();
  // Joining uses up the parts: their files must be gone once the output is closed.
  for (size_t i = 0; i < n; ++i) EXPECT_FALSE(fs::exists(dir.file("part" + std::to_string(i))));
  EXPECT_FALSE(fs::exists(out + "_-1"));
}

// 500 regions around the input's reads, and the unplaced reads.
std::string regionArgs(const Input& in) {
  // The fixed seed makes the same regions on each run, so a failure can be repeated.
  std::mt19937 rng(11);
  std::string args;
  const BamHeader* h = in.bam->header();
  for (int k = 0; k < 500; ++k) {
    const BamRecord* r = in.all[rng() % in.all.size()].get();
    // An unplaced read has no contig name to build a region from. Such draws are dropped, and the
    // '*' at the end asks for those reads instead.
    if (r->tid < 0) continue;
    // pos counts from 0 and region text from 1, so the start is held at 1 or above: pos 99 with a
    // draw of 500 gives -401, which becomes 1. The end is at least pos + 1, so the region covers
    // the chosen read's first base.
    const int64_t beg = std::max<int64_t>(1, r->pos - static_cast<int64_t>(rng() % 40000));
    const int64_t end = r->pos + 1 + static_cast<int64_t>(rng() % 200000);
    args += std::string(" ") + h->target_name[r->tid] + ":" + std::to_string(beg) + "-" + std::to_string(end);
  }
  // The quotes keep the shell from expanding the star to file names.
  return args + " '*'";
}

// Checks an output with the peer: integrity, records, header, and our index
// against the peer's own on read counts and region queries.
void checkWithPeer(const Input& in, const std::string& inPath, const std::string& out, const std::string& bai,
                   const ScratchDir& dir, const BamHeader* header = nullptr) {
  bool ok = false;
  bamtest::run("samtools quickcheck -v " + out, &ok);
  EXPECT_TRUE(ok) << out;
  EXPECT_EQ(bamtest::run("samtools view " + out, &ok), bamtest::run("samtools view " + inPath + " 2>/dev/null"));
  // With --no-PG samtools does not add a program line of its own, which would make the texts
  // differ.
  EXPECT_EQ(bamtest::run("samtools view -H --no-PG " + out),
            header ? std::string(header->text, header->l_text)
                   : bamtest::run("samtools view -H --no-PG " + inPath + " 2>/dev/null"));
  ASSERT_TRUE(fs::exists(bai)) << bai;
  // Both copies hold the same BAM bytes and differ only in who made the index, so a difference in
  // the answers below comes from the index. The .bam.bai name lets idxstats find ours.
  fs::copy_file(out, dir.file("ours.bam"), fs::copy_options::overwrite_existing);
  fs::copy_file(bai, dir.file("ours.bam.bai"), fs::copy_options::overwrite_existing);
  fs::copy_file(out, dir.file("peer.bam"), fs::copy_options::overwrite_existing);
  ASSERT_EQ(bamtest::run("samtools index " + dir.file("peer.bam"), &ok), "");
  ASSERT_TRUE(ok);
  const std::string stats = bamtest::run("samtools idxstats " + dir.file("ours.bam"), &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(stats, bamtest::run("samtools idxstats " + dir.file("peer.bam")));
  const std::string regions = regionArgs(in);
  const std::string ours =
      bamtest::run("samtools view -X " + dir.file("ours.bam") + " " + dir.file("ours.bam.bai") + regions, &ok);
  EXPECT_TRUE(ok);
  const std::string peer = bamtest::run("samtools view " + dir.file("peer.bam") + regions);
  // Two empty answers would be equal too, so the peer must return a fair number of records before
  // the comparison means anything.
  EXPECT_GT(bamtest::lines(peer).size(), 1000u);
  // Comparing to a bool keeps a failure from printing both texts in full.
  EXPECT_TRUE(ours == peer) << "region results differ";
}

bool havePeer() { return onPath("samtools"); }

TEST(ParallelBamWriter, ShardedPassThroughMatchesPeer) {
  if (!havePeer()) GTEST_SKIP() << "samtools not on PATH";
  // Wide shards, and narrow ones whose boundaries fall inside index bins.
  for (int64_t width : {20000000, 6000000}) {
    SCOPED_TRACE(width);
    ScratchDir dir;
    // Neither width is a multiple of 16384, the span of the smallest BAI bin: 6000000 / 16384 is
    // about 366.2. Two neighbouring parts can therefore both hold records of one bin, and the
    // joined index has to cover both.
    Input in = loadInput(dataPath(kInput), width);
    ASSERT_GT(in.shards.size(), 20u);
    // The output header as the system makes it: the merged input header with
    // our program record after the input's chain.
    SamHeader merged({{dataPath(kInput), in.bam->header()}}, {}, 1);
    OutputSamHeader outHeader(&merged);
    addProgramRecord(outHeader, "quorvale-passthrough", "driver --algo passthrough -i in.bam", "");
    // The struct itself is released last, because freeBamHeader still needs the pointers stored in
    // it.
    std::unique_ptr<BamHeader, void (*)(BamHeader*)> header(makeBamHeader(outHeader), [](BamHeader* h) {
      freeBamHeader(h);
      std::free(h);
    });
    const std::string text(header->text, header->l_text);
    // rfind with position 0 can match only at the very start, so this is a prefix test.
    EXPECT_EQ(text.rfind("@HD\tVN:1.5\tSO:coordinate\n@SQ\tSN:chrM\tLN:16571\tM5:d2ed829b8a1628d16cbeee88e88e39eb\tSP:Homo "
                         "sapiens\tUR:file:/seq/",
                         0),
              0u)
        << text;
    // The leading newline ties the match to the start of a line. PP must name the input's last
    // program, which links the new record to the existing chain. The version value is left open.
    EXPECT_NE(text.find("\n@PG\tID:quorvale-passthrough\tCL:driver --algo passthrough -i in.bam\tPN:quorvale-passthrough"
                        "\tPP:ImperfectLookupTable\tVN:"),
              std::string::npos)
        << text;

    const std::string out = dir.file("joined.bam");
    writeSharded(in, out, {}, dir, header.get());
    checkWithPeer(in, dataPath(kInput), out, out + ".bai", dir, header.get());
  }
}

TEST(BamWriter, WholeFileWithIndexMatchesPeer) {
  if (!havePeer()) GTEST_SKIP() << "samtools not on PATH";
  for (bool async : {false, true}) {
    SCOPED_TRACE(async ? "async" : "sync");
    ScratchDir dir;
    Input in = loadInput(dataPath(kInput));
    const std::string out = dir.file("whole.bam");
    thread_coop pool;
    pool.spawn([] {});
    {
      // The inner block destroys the writer before the pool is joined, since in the async round
      // the writer still uses the pool.
      std::unique_ptr<ReadWriter> w(ReadWriter::create(out, nullptr, {}, "bam"));
      w->open(nullptr, in.bam->header(), 1, 1);
      if (async) w->setAsync(&pool);
      for (auto& r : in.all) ASSERT_EQ(w->write(*r), 0);
      ASSERT_EQ(w->close(), 0) << w->errorString();
      // A writer that made a complete file with its own index has nothing to pass on; the parts in
      // writePart do return index data here.
      EXPECT_EQ(w->takeData(), nullptr);
    }
    pool.join();
    checkWithPeer(in, dataPath(kInput), out, out + ".bai", dir);
  }
}

TEST(ParallelBamWriter, CompressionLevelsAndIndexPath) {
  if (!havePeer()) GTEST_SKIP() << "samtools not on PATH";
  Input in = loadInput(dataPath(kInput));
  const std::string inText = bamtest::run("samtools view " + dataPath(kInput) + " 2>/dev/null");
  std::vector<uintmax_t> sizes;
  size_t chr1 = 0;
  // Contig 0 is chrM in this file, so tid 1 is chr1. The count is taken from the records
  // themselves, independent of any index.
  for (auto& r : in.all) chr1 += r->tid == 1;
  for (const char* level : {"0", "1", "9"}) {
    SCOPED_TRACE(level);
    ScratchDir dir;
    const std::string out = dir.file("out.bam"), bai = dir.file("elsewhere.bai");
    writeSharded(in, out, {{"bam_compression", level}, {"output_index_file", bai}}, dir);
    // output_index_file replaces the default place, so no second index may appear beside the
    // output.
    EXPECT_FALSE(fs::exists(out + ".bai"));
    EXPECT_TRUE(fs::exists(bai));
    bool ok = false;
    bamtest::run("samtools quickcheck -v " + out, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(bamtest::run("samtools view " + out), inText);
    // The count goes through our index at its unusual path; a missed chunk would make it lower
    // than the count from the records.
    EXPECT_EQ(bamtest::run("samtools view -c -X " + out + " " + bai + " chr1"), std::to_string(chr1) + "\n");
    sizes.push_back(fs::file_size(out));
  }
  // Stored blocks, then fast, then best compression.
  EXPECT_GT(sizes[0], sizes[1]);
  EXPECT_GT(sizes[1], sizes[2]);
}

// A shard part with the given records, closed; its result for the joiner.
ParallelReadWriter::Result* writePart(const std::string& path, const std::vector<RecordPtr>& recs) {
  BamWriter w(path, {});
  // Without a header the part holds only record blocks and the end-of-file block, so the joiner
  // can put it behind a header of its own.
  w.open(nullptr, nullptr, 0, 1);
  for (auto& r : recs) EXPECT_EQ(w.write(*r), 0);
  EXPECT_EQ(w.close(), 0);
  // The caller owns the returned Result until it hands it to merge.
  return new ParallelReadWriter::Result(path, w.takeData());
}

TEST(ParallelBamWriter, EmptyPartsAddNothing) {
  if (!havePeer()) GTEST_SKIP() << "samtools not on PATH";
  ScratchDir dir;
  Input in = loadInput(dataPath("records.bam"));
  const std::string out = dir.file("out.bam");
  // Held in a unique_ptr so that a failed assertion before the merge does not leak it.
  std::unique_ptr<ParallelReadWriter::Result> empty(writePart(dir.file("empty"), {}));
  auto* data = dynamic_cast<BamIndexData*>(empty->data);
  ASSERT_NE(data, nullptr);
  EXPECT_TRUE(data->entries.empty());
  EXPECT_EQ(data->builder, nullptr);
  // With no records the file is just the BGZF end-of-file block, which is 28 bytes long.
  EXPECT_EQ(fs::file_size(dir.file("empty")), 28u);
  // A second empty part under its own name, merged later without index data: the joiner has to
  // accept a null there for a part with no records.
  spill(dir.file("eofonly"), slurp(dir.file("empty")));
  ASSERT_EQ(in.shards.size(), 3u);
  auto* p1 = writePart(dir.file("p1"), in.shards[0]);
  // Read now, because joining removes the part file.
  const std::string p1Bytes = slurp(dir.file("p1"));
  {
    ParallelBamWriter pw(out, {});
    pw.open(in.bam->header());
    pw.merge(empty.release());
    pw.merge(p1);
    pw.merge(new ParallelReadWriter::Result(dir.file("eofonly"), nullptr));
    pw.merge(writePart(dir.file("p2"), in.shards[1]));
    pw.merge(writePart(dir.file("p3"), in.shards[2]));
    pw.close();
  }
  ParallelBamWriter headerOnly(dir.file("h.bam"), {});
  headerOnly.open(in.bam->header());
  headerOnly.close();
  // Header blocks, the part's blocks, one end-of-file block.
  const std::string bytes = slurp(out), head = slurp(dir.file("h.bam"));
  const std::string eof = head.substr(head.size() - 28);
  // Both pieces lose their 28-byte end block. With a 128-byte header file and a 528-byte part, the
  // first 100 + 500 bytes must match exactly. The empty part merged ahead of p1 would shift them
  // if its end block were kept, and recompressing would change them.
  EXPECT_EQ(bytes.substr(0, head.size() - 28 + p1Bytes.size() - 28),
            head.substr(0, head.size() - 28) + p1Bytes.substr(0, p1Bytes.size() - 28));
  EXPECT_EQ(bytes.substr(bytes.size() - 28), eof);
  EXPECT_EQ(bamtest::run("samtools view " + out), bamtest::run("samtools view " + dataPath("records.bam")));
}

// The failures of joining: each leaves no output behind.
TEST(ParallelBamWriter, BadPartsFailAndRemoveTheOutput) {
  ScratchDir dir;
  Input in = loadInput(dataPath("records.bam"));
  struct Case {
    const char* name;
    std::string bytes;  // the part's content; empty: no file at all
    const char* message;
  };
  std::unique_ptr<ParallelReadWriter::Result> good(writePart(dir.file("good"), in.shards[0]));
  const std::string goodBytes = slurp(dir.file("good"));
  // "short" is 27 bytes, one less than an end-of-file block can be. "noeof" loses the whole block
  // and "cut" only its last byte, and both must be reported as lacking the block.
  const Case cases[] = {
      {"missing", "", "Failed to open file"},
      {"short", goodBytes.substr(goodBytes.size() - 27), "Corrupted file"},
      {"noeof", goodBytes.substr(0, goodBytes.size() - 28), "end-of-file block"},
      {"cut", goodBytes.substr(0, goodBytes.size() - 1), "end-of-file block"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string part = dir.file(c.name), out = dir.file(std::string("out_") + c.name + ".bam");
    if (!c.bytes.empty()) spill(part, c.bytes);
    ParallelBamWriter pw(out, {});
    pw.open(in.bam->header());
    // Written anew in each round, since the merge uses the file up.
    spill(dir.file("good2"), goodBytes);
    // A good part goes first, so the output already holds records when the bad one arrives.
    pw.merge(new ParallelReadWriter::Result(dir.file("good2"), nullptr));
    try {
      pw.merge(new ParallelReadWriter::Result(part, nullptr));
      ADD_FAILURE() << "no error";
    } catch (const RuntimeError& e) {
      // The message has to give the cause and also the path of the part, or a user could not tell
      // which shard failed.
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(part), std::string::npos) << e.what();
    }
    // close must be callable after a failed merge, and afterwards neither the output nor an index
    // may exist.
    pw.close();
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(fs::exists(out + ".bai"));
  }
}

TEST(AlignmentWriters, FullDiskIsReported) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  ScratchDir dir;
  Input in = loadInput(dataPath(kInput));
  // Taken from the system, so the check does not depend on the platform's wording.
  const std::string noSpace = std::strerror(ENOSPC);
  {
    BamWriter w("/dev/full", {});
    w.open(nullptr, nullptr, 0, 0);
    // A block that cannot be written fails the write that needed the room, or the close.
    std::string message;
    try {
      // Records are gathered into blocks before they reach the device, so early writes can
      // succeed. The error may come from a later write, from close or as an exception, and each
      // way ends up in message.
      for (auto& r : in.all)
        if (w.write(*r) != 0) break;
      if (w.error() == 0 && w.close() != 0) message = w.errorString();
      if (w.error() != 0) message = w.errorString();
    } catch (const RuntimeError& e) {
      message = e.what();
    }
    EXPECT_NE(message.find(noSpace), std::string::npos) << message;
  }
  {
    const std::string out = dir.file("full.bam");
    // The link gives the joiner an ordinary output path while the bytes go to the full device.
    fs::create_symlink("/dev/full", out);
    // The part itself is written to the scratch directory, so only the joined output can run out
    // of space.
    std::unique_ptr<ParallelReadWriter::Result> part(writePart(dir.file("p"), in.shards[1]));
    ParallelBamWriter pw(out, {});
    try {
      pw.open(in.bam->header());
      pw.merge(part.release());
      pw.close();
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      EXPECT_NE(std::string(e.what()).find(noSpace), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(out), std::string::npos) << e.what();
    }
  }
  // Cleaning up after the failures must not delete the device.
  EXPECT_TRUE(fs::exists("/dev/full"));
}

// A writer given up before close (an error on the way) leaves no output that
// looks finished; a device it wrote to is left alone.
TEST(BamWriter, AbandonedOutputIsRemoved) {
  ScratchDir dir;
  Input in = loadInput(dataPath("records.bam"));
  for (bool async : {false, true}) {
    const std::string out = dir.file(async ? "a.bam" : "s.bam");
    // Declared outside the writer's block, so the pool outlives the writer that may have blocks on
    // it.
    thread_coop pool;
    pool.spawn([] {});
    {
      BamWriter w(out, {});
      w.open(nullptr, in.bam->header(), 1, 1);
      if (async) w.setAsync(&pool);
      // The block ends without close, so the writer's destructor has to remove the output and any
      // index.
      for (auto& r : in.all) ASSERT_EQ(w.write(*r), 0);
    }
    pool.join();
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(fs::exists(out + ".bai"));
  }
  {
    BamWriter w("/dev/null", {});
    w.open(nullptr, in.bam->header(), 1, 0);
  }
  EXPECT_TRUE(fs::exists("/dev/null"));
}

// Sends the process's standard output to a file for the scope's life.
class StdoutTo {
 public:
  // Text already buffered is flushed first, so it goes to the old output and not into the file.
  // Descriptor 1 then refers to the file, and the extra descriptor can be closed.
  explicit StdoutTo(const std::string& path) {
    std::fflush(stdout);
    saved_ = dup(1);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    ::close(fd);
  }
  // The flush must come before dup2, or text still buffered would land in the restored output
  // instead of the file.
  ~StdoutTo() {
    std::fflush(stdout);
    dup2(saved_, 1);
    ::close(saved_);
  }

 private:
  // A duplicate of the original descriptor 1, owned by this object until the destructor puts it
  // back.
  int saved_;
};

// Standard output gets the file, and no "-.bai" appears.
TEST(AlignmentWriters, StandardOutputWritesNoIndex) {
  if (!havePeer()) GTEST_SKIP() << "samtools not on PATH";
  ScratchDir dir;
  Input in = loadInput(dataPath("records.bam"));
  // Restores the working directory on any exit from the test. It is declared after dir and so
  // destroyed first, which means the process has left the scratch directory before that object
  // goes.
  struct Cwd {
    fs::path saved = fs::current_path();
    ~Cwd() { fs::current_path(saved); }
  } cwd;
  // A stray "-.bai" or "-_-1" would be created relative to the working directory, where the checks
  // below can find it.
  fs::current_path(dir.file(""));
  for (bool sharded : {false, true}) {
    SCOPED_TRACE(sharded ? "sharded" : "whole");
    const std::string captured = dir.file(sharded ? "sharded.bam" : "whole.bam");
    {
      // Lives only in this block: standard output is flushed and restored before the captured file
      // is read.
      StdoutTo redirect(captured);
      if (sharded) {
        ParallelBamWriter pw("-", {});
        pw.open(in.bam->header());
        for (size_t i = 0; i < in.shards.size(); ++i)
          pw.merge(writePart(dir.file("p" + std::to_string(i)), in.shards[i]));
        pw.close();
      } else {
        BamWriter w("-", {});
        w.open(nullptr, in.bam->header(), 1, 1);
        for (auto& r : in.all) EXPECT_EQ(w.write(*r), 0);
        EXPECT_EQ(w.close(), 0);
      }
    }
    EXPECT_FALSE(fs::exists(dir.file("-.bai")));
    EXPECT_FALSE(fs::exists(dir.file("-_-1")));
    EXPECT_EQ(bamtest::run("samtools view " + captured), bamtest::run("samtools view " + dataPath("records.bam")));
  }
}

TEST(AlignmentWriters, CramNeedsItsLayer) {
  for (const char* type : {"cram", "CRAM"}) {
    try {
      // create is expected to throw, so delete runs only if a writer is returned after all, and
      // then frees it.
      delete ReadWriter::create("x.cram", nullptr, {}, type);
      ADD_FAILURE() << "no error";
    } catch (const RuntimeError& e) {
      EXPECT_NE(std::string(e.what()).find("CRAM support is not built yet"), std::string::npos) << e.what();
    }
    EXPECT_THROW(delete ParallelReadWriter::create("x.cram", nullptr, {}, type), RuntimeError);
  }
}

}  // namespace
