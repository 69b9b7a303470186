// Seeking: slices restarted without decoding again, landmark checks, region
// scans that step over cached containers, and seeks on a stream.
#include "readdata/cram/cram_seek.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "readdata/cram/cram_decode.h"
#include "readdata/cram/cram_io.h"
#include "readdata/cram/cram_test_util.h"
#include "readdata/fa_handle.h"
#include "readdata/fun4cram/cram_ref.h"
#include "readdata/scratch_dir.h"

namespace {

// 1404_index_multislice: containers at 405 (ref 0, 3 slices), 1740 (ref 0),
// 2610 (ref 1), 3001 (ref 2), 4339 (ref 2), 5209 and 6442 (unmapped).
class CramSeek : public testing::Test {
 protected:
  // Takes the reference cache from the FASTA handle and hangs it on the open file, so slices
  // decode against ce_head.fa. If the file does not open, the assertion ends SetUp with fd_ still
  // null, which is why TearDown tests for it.
  void SetUp() override {
    fasta_ = std::make_unique<FAHandle>(cramFixture("ce_head.fa").c_str());
    CramRef* cache = CramRef::acquire(fasta_.get());
    fd_ = cram_open_file(cramFixture("1404_index_multislice.cram").c_str(), "rb");
    ASSERT_NE(fd_, nullptr);
    fd_->refs->source = cache;
  }
  // The file goes before the cache is released, because fd_->refs->source points at that cache
  // while the file is open. The FASTA handle outlives both, as a member destroyed after TearDown.
  void TearDown() override {
    freeBamRecord(bam_);
    if (fd_ != nullptr && cram_close_file(fd_) != 0) (void)cram_close_file(fd_);
    CramRef::release(fasta_.get());
  }
  int64_t stat(int counter) const { return fd_->stats.counts[counter].load(); }

  std::unique_ptr<FAHandle> fasta_;
  CramFd* fd_ = nullptr;
  BamRecord* bam_ = nullptr;
};

// The counters tell a restart from a second decode: the position alone would match either way.
// kStatSlices must stay at 1 while kStatRewindSlices grows with each repeated seek.
TEST_F(CramSeek, SecondSeekToTheSameSliceRestartsIt) {
  ASSERT_EQ(cram_seek_to_slice(fd_, 405, 1, 0), 0);
  ASSERT_GE(cram_record_to_bam(fd_, &bam_), 0);
  const int32_t first = bam_->pos;
  // A second record moves the slice's cursor on, so a repeated seek that did nothing would deliver
  // the third record instead of the first.
  ASSERT_GE(cram_record_to_bam(fd_, &bam_), 0);
  ASSERT_EQ(cram_seek_to_slice(fd_, 405, 1, 0), 0);
  ASSERT_GE(cram_record_to_bam(fd_, &bam_), 0);
  EXPECT_EQ(bam_->pos, first);
  EXPECT_EQ(stat(kStatSlices), 1);
  EXPECT_EQ(stat(kStatRewindSlices), 1);
  // The same slice by its landmark is still the loaded one.
  const int32_t landmark = fd_->ctr->landmarks[1];
  // The last argument chooses how the third is read: 0 takes it as a slice number, 1 as a
  // landmark, the byte offset of the slice within its container.
  ASSERT_EQ(cram_seek_to_slice(fd_, 405, landmark, 1), 0);
  EXPECT_EQ(stat(kStatSlices), 1);
  EXPECT_EQ(stat(kStatRewindSlices), 2);
}

// The two kinds of bad target end differently. A landmark that matches nothing fails with -1,
// while a slice number past the end succeeds on the last slice and only prints a warning.
TEST_F(CramSeek, LandmarksAndSliceNumbersAreChecked) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(cram_seek_to_slice(fd_, 405, 12345, 1), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "slice offset within container does not match to numbers in landmarks: container offset 405, slice offset "
            "12345\n");
  testing::internal::CaptureStderr();
  ASSERT_EQ(cram_seek_to_slice(fd_, 1740, 3, 0), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  // The count comes from the container just loaded, so the expected warning follows the fixture
  // instead of a fixed number.
  const int32_t slices = fd_->ctr->landmarkCount;
  EXPECT_EQ(err, "Cram seek to container (@1740) slice 3, beyond the number of slices " + std::to_string(slices) +
                     ". Seek to slice " + std::to_string(slices - 1) + " instead.\n");
  // Landing on the last slice, number slices - 1, leaves slicesUsed equal to the full count.
  EXPECT_EQ(fd_->ctr->slicesUsed, slices);
}

// Scans twice from 405 for positions 1 to 100 of reference 2. The first scan fills the container
// cache and the second must profit from it, reaching the same container with fewer header reads.
TEST_F(CramSeek, RegionScanStepsOverCachedContainers) {
  CramRange range{2, 1, 100};
  ASSERT_EQ(cram_set_option(fd_, kCramOptRange, &range), 0);
  const int64_t start = 405;
  for (int pass = 0; pass < 2; ++pass) {
    // The counter runs on over the life of the file, so each pass is measured as a difference.
    const int64_t before = stat(kStatContainers);
    ASSERT_EQ(cram_seek_bytes(fd_, start, SEEK_SET), 0);
    // Starts at a value the call is not expected to give, so the check for 0 below proves that
    // done was written.
    int done = -1;
    CramContainer* c = cram_container_next_in_range(fd_, &done);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->offset, 3001);
    EXPECT_EQ(c->refId, 2);
    EXPECT_EQ(done, 0);
    // First pass: four headers read; then the three before the region are
    // stepped over by their cached sizes.
    EXPECT_EQ(stat(kStatContainers) - before, pass == 0 ? 4 : 1);
    // The returned container belongs to the caller, who frees it on each pass.
    cram_container_free(c);
  }
  // One entry each for 405, 1740, 2610 and 3001; the second pass adds none.
  EXPECT_EQ(cram_cache_size(fd_->cache), 4);
  // The next container lies after the region: the scan stops, the handle
  // stays at its start.
  int64_t offset = 4339;
  // A null container alone does not say why the scan ended. The verdict of 1 marks a container
  // past the region; here 4339 has the right reference but starts after position 100.
  int verdict = 0;
  EXPECT_EQ(cram_container_read_at(fd_, &offset, &verdict), nullptr);
  EXPECT_EQ(verdict, 1);
  EXPECT_EQ(offset, 4339);
  // Unmapped containers sort after every mapped reference.
  range = {-1, 0, INT_MAX};
  ASSERT_EQ(cram_set_option(fd_, kCramOptRange, &range), 0);
  // From 3001 the scan has to pass two mapped containers, 3001 and 4339, before the first unmapped
  // one at 5209.
  ASSERT_EQ(cram_seek_bytes(fd_, 3001, SEEK_SET), 0);
  int done = 0;
  CramContainer* c = cram_container_next_in_range(fd_, &done);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->offset, 5209);
  cram_container_free(c);
}

// Reads records with only a range set and no explicit seek, so the range itself must bring the
// reader to the region and end the loop.
TEST_F(CramSeek, RegionRecordsStopAtTheNextReference) {
  CramRange range{0, 250, 260};
  ASSERT_EQ(cram_set_option(fd_, kCramOptRange, &range), 0);
  int records = 0;
  while (cram_record_to_bam(fd_, &bam_) >= 0) {
    EXPECT_EQ(bam_->tid, 0);
    EXPECT_GE(bam_->end, 250);  // records ending before the start are skipped
    ++records;
  }
  // The loop ends on any negative result, an error included. These two checks make sure it was the
  // end of the region.
  EXPECT_EQ(fd_->errorFlags, 0);
  EXPECT_EQ(cram_eof_state(fd_), 1);
  // Without a record the checks inside the loop would pass without having run, and the skipped
  // count shows that records before position 250 really were met.
  EXPECT_GT(records, 0);
  EXPECT_GT(stat(kStatSkipped), 0);
}

TEST(CramSeekStream, ForwardSeekOnAPipeReads) {
  ScratchDir dir;
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for writing blocks until a reader opens it, so the writer needs its own thread.
  std::thread writer([&] {
    FILE* out = fopen(fifo.c_str(), "wb");
    for (int i = 0; i < 200000; ++i) fputc(i & 0xff, out);
    fclose(out);
  });
  {
    BareFd fd(fifo, 'r', kCramV3);
    // A pipe cannot be repositioned, so a forward seek has to read and drop 100000 bytes. The next
    // byte is then 100000 & 0xff = 160.
    ASSERT_EQ(cram_seek_bytes(fd, 100000, SEEK_CUR), 0);
    uint8_t b = 0;
    ASSERT_EQ(ioh_read(&b, 1, 1, fd->io), 1);
    EXPECT_EQ(b, 100000 & 0xff);
    // Bytes already taken from a pipe are gone, so going back must fail.
    EXPECT_EQ(cram_seek_bytes(fd, -5, SEEK_CUR), -1);
    uint8_t rest[4096];
    // Drains the pipe so the writer can finish. Closing the read end early would leave it writing
    // to a broken pipe.
    while (ioh_read(rest, 1, sizeof rest, fd->io) > 0) {
    }
  }
  writer.join();
}

}  // namespace

namespace {

// Returns what the command prints and drops its exit status. A command that cannot be started
// gives an empty string, so callers must compare against text they know is not empty.
std::string commandOutput(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  pclose(p);
  return out;
}

// Merges two files behind one header, then walks the result container by container and, where
// samtools is present, compares the records with those of the inputs.
TEST(CramMerge, ContainersOfTwoFilesContinueTheRecordCounter) {
  ScratchDir dir;
  const std::string merged = dir.file("merged.cram");
  const std::string first = cramFixture("0800_ctr.cram"), second = cramFixture("1404_index_multislice.cram");
  CramFd* out = cram_open_file(merged.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  CramFd* in = cram_open_file(first.c_str(), "rb");
  ASSERT_NE(in, nullptr);
  // The output gets a header of its own, parsed from the first input's text, because that input is
  // closed while the output is still being written.
  CramSamHeader* h = sam_hdr_from_text(sam_hdr_text(in->header), sam_hdr_text_length(in->header));
  ASSERT_EQ(cram_replace_header(out, h), 0);
  // Set before the header is written, since a CRAM file states its version at the very start.
  ASSERT_EQ(cram_set_option(out, kCramOptVersion, "3.0"), 0);
  ASSERT_EQ(cram_set_option(out, kCramOptNoRef, 1), 0);
  ASSERT_EQ(cram_header_write(out, out->header), 0);
  out->recordCounter = 100;  // as if 100 records were written before
  FILE* index = tmpfile();
  ASSERT_EQ(cram_merge_file(out, in, index), 0);
  EXPECT_EQ(cram_close_file(in), 0);
  in = cram_open_file(second.c_str(), "rb");
  ASSERT_NE(in, nullptr);
  ASSERT_EQ(cram_merge_file(out, in, nullptr), 0);
  EXPECT_EQ(cram_close_file(in), 0);
  ASSERT_EQ(cram_close_file(out), 0);

  // Record counters continue from 100; one end-of-file container.
  CramFd* check = cram_open_file(merged.c_str(), "rb");
  ASSERT_NE(check, nullptr);
  int64_t expected = 100;
  // More than one would mean that an input's end marker was copied into the middle of the output.
  int eofContainers = 0;
  while (CramContainer* c = cram_container_read(check)) {
    if (check->lastContainerEof) {
      ++eofContainers;
    } else {
      EXPECT_EQ(c->recordCounter, expected);
      expected += c->records;
    }
    // Reading a container takes in its header only, so the walk jumps over the blocks: start, plus
    // header bytes, plus the length the header gives for them.
    ASSERT_EQ(cram_seek_bytes(check, c->offset + c->headerLength + c->length, SEEK_SET), 0);
    cram_container_free(c);
  }
  EXPECT_EQ(eofContainers, 1);
  EXPECT_EQ(cram_eof_state(check), 1);
  EXPECT_EQ(cram_close_file(check), 0);
  rewind(index);
  char line[256];
  int lines = 0;
  while (fgets(line, sizeof line, index) != nullptr) ++lines;
  fclose(index);
  EXPECT_GT(lines, 0);
  // Comes last among the setup-free checks, so the counters, end marker and index are still tested
  // on machines without samtools.
  if (!onPath("samtools")) GTEST_SKIP() << "samtools not on the path: records not compared";
  const std::string ref = cramFixture("ce_head.fa");
  const std::string both = commandOutput("samtools view -T " + ref + " " + first + " && samtools view -T " + ref + " " + second);
  // Guards the comparison below, which two empty outputs would also pass.
  EXPECT_GT(std::count(both.begin(), both.end(), '\n'), 900);
  EXPECT_EQ(commandOutput("samtools view -T " + ref + " " + merged), both);
  EXPECT_EQ(commandOutput("samtools quickcheck " + merged + " && echo ok"), "ok\n");
}

}  // namespace
