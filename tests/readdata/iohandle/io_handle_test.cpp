/*
 * Exercises file handles from the lowest layer up: plain POSIX reads, writes, seeks and
 * duplicates, then the line, printf and copy helpers built on them, then opening by name with BGZF
 * or remote schemes, and last the C-style entry points. Tests write into a scratch directory and
 * compare bytes or return codes. A recurring rule is that an error stays recorded in its handle,
 * so a later close returns -1 even if the data was written. One test forks, because the sweep it
 * triggers holds a lock until its process ends.
 */
#include "readdata/iohandle/io_handle.h"
#include "readdata/remote/http_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "base/failure_cleanup.h"
#include "base/tempfile.h"
#include "readdata/bgzfhandle/bgzf_handle.h"
#include "readdata/iohandle/ioh.h"
#include "readdata/iohandle/posix_io_handle.h"
#include "readdata/scratch_dir.h"

namespace {

using Handle = std::unique_ptr<IOHandle>;

// ASSERT macros need a void function, so this one records the failure with EXPECT and still
// returns the null handle.
Handle openOrFail(const std::string& path, const char* mode) {
  IOHandle* h = openIOHandle(path.c_str(), mode);
  EXPECT_NE(h, nullptr) << path << ": " << strerror(errno);
  return Handle(h);
}

TEST(POSIXIOHandle, ReadsAtAndAcrossTheEnd) {
  ScratchDir dir;
  spill(dir.file("a"), "0123456789");
  Handle h = openOrFail(dir.file("a"), "r");
  char buf[16];
  // A zero-length read returns 0 without meaning end of file; after the last byte, 0 does mean the
  // end.
  EXPECT_EQ(h->read(buf, 0), 0);
  EXPECT_EQ(h->read(buf, 4), 4);
  EXPECT_EQ(h->read(buf, 16), 6);  // across the end: what was there
  EXPECT_EQ(std::string(buf, 6), "456789");
  EXPECT_EQ(h->read(buf, 16), 0);
  EXPECT_EQ(h->size(), 10);
  EXPECT_EQ(h->close(), 0);
}

TEST(POSIXIOHandle, ReadUntilStopsAtDelimiterOnBufferEdge) {
  ScratchDir dir;
  // The newline becomes byte kBufferSize - 1, the last one of the first bufferful, and the next
  // line starts exactly at the refill. The returned count includes the delimiter.
  std::string text(POSIXIOHandle::kBufferSize - 1, 'x');
  text += '\n';
  text += "next\n";
  spill(dir.file("a"), text);
  Handle h = openOrFail(dir.file("a"), "r");
  // Larger than the first line, so the delimiter and not the capacity ends the read.
  std::string buf(POSIXIOHandle::kBufferSize + 100, '\0');
  EXPECT_EQ(h->read_until(buf.data(), buf.size(), '\n'), POSIXIOHandle::kBufferSize);
  EXPECT_EQ(buf[POSIXIOHandle::kBufferSize - 1], '\n');
  EXPECT_EQ(h->read_until(buf.data(), buf.size(), '\n'), 5);
  EXPECT_EQ(buf.substr(0, 5), "next\n");
  EXPECT_EQ(h->read_until(buf.data(), buf.size(), '\n'), 0);
}

TEST(POSIXIOHandle, SeekBoundsAndWithinBuffer) {
  ScratchDir dir;
  spill(dir.file("a"), "abcdefghij");
  Handle h = openOrFail(dir.file("a"), "r");
  char c;
  ASSERT_EQ(h->read(&c, 1), 1);
  // The second argument works as in lseek: 0 from the start, 1 from the current position, 2 from
  // the end. The result is the new absolute position.
  EXPECT_EQ(h->seek(10, 0), 10);  // exactly the size
  EXPECT_EQ(h->read(&c, 1), 0);
  EXPECT_EQ(h->seek(11, 0), -1);
  EXPECT_EQ(h->error(), EINVAL);
  // A refused seek leaves the position where it was, at 10.
  EXPECT_EQ(h->seek(0, 1), 10);  // unchanged
  EXPECT_EQ(h->seek(-3, 2), 7);
  ASSERT_EQ(h->read(&c, 1), 1);
  EXPECT_EQ(c, 'h');
  // Reading 'h' at 7 left the position at 8, and 8 - 5 = 3 is 'd'.
  EXPECT_EQ(h->seek(-5, 1), 3);  // back inside the buffered bytes
  ASSERT_EQ(h->read(&c, 1), 1);
  EXPECT_EQ(c, 'd');
  EXPECT_EQ(h->seek(-1, 0), -1);
}

TEST(POSIXIOHandle, WriterTellsButDoesNotSeek) {
  ScratchDir dir;
  Handle h = openOrFail(dir.file("w"), "w");
  std::string data(40000, 'z');
  EXPECT_EQ(h->write(data.data(), data.size()), 40000);
  // A zero move from the current position only asks where the writer is, so it is allowed; a real
  // move fails with EBADF.
  EXPECT_EQ(h->seek(0, 1), 40000);
  EXPECT_EQ(h->seek(5, 0), -1);
  EXPECT_EQ(h->error(), EBADF);
  char c;
  EXPECT_EQ(h->read(&c, 1), -1);
  EXPECT_EQ(h->dup(), nullptr);
  // The earlier failures stay recorded, so close reports them.
  EXPECT_EQ(h->close(), -1);
  // The -1 from close does not mean lost data: the 40,000 bytes are in the file.
  EXPECT_EQ(slurp(dir.file("w")), data);
}

// Every write to /dev/full fails with ENOSPC. Two bufferfuls force write itself to reach the
// device; a short text could sit in the buffer and fail only at the flush.
TEST(POSIXIOHandle, FullDiskFailsWriteFlushAndClose) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  Handle h = openOrFail("/dev/full", "w");
  std::string data(POSIXIOHandle::kBufferSize * 2, 'z');
  EXPECT_EQ(h->write(data.data(), data.size()), -1);
  EXPECT_EQ(h->error(), ENOSPC);
  EXPECT_EQ(h->flush(), -1);
  EXPECT_EQ(h->close(), -1);
  EXPECT_STREQ(h->errorString(), strerror(ENOSPC));
}

TEST(POSIXIOHandle, DupReadsFromTheStartWithoutMovingTheOriginal) {
  ScratchDir dir;
  spill(dir.file("a"), "abcdefghij");
  Handle h = openOrFail(dir.file("a"), "r");
  char buf[4];
  ASSERT_EQ(h->read(buf, 3), 3);
  // The copy has its own position, starting at 0, although the original stands at 3. Moving or
  // closing the copy must not disturb the original, which goes on with "de" and "fg".
  Handle copy(h->dup());
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(copy->read(buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "abcd");
  EXPECT_EQ(copy->seek(8, 0), 8);
  ASSERT_EQ(h->read(buf, 2), 2);
  EXPECT_EQ(std::string(buf, 2), "de");
  EXPECT_EQ(copy->close(), 0);  // the shared descriptor stays open
  ASSERT_EQ(h->read(buf, 2), 2);
  EXPECT_EQ(std::string(buf, 2), "fg");
}

TEST(POSIXIOHandle, PipeHasNoSizeAndCannotSeek) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Three bytes fit in the pipe without a reader. The write end is closed next, so the later read
  // of 8 gets 3 bytes and end of file instead of waiting for more.
  ASSERT_EQ(::write(fds[1], "xyz", 3), 3);
  ::close(fds[1]);
  POSIXIOHandle h(fds[0], false);
  EXPECT_EQ(h.size(), -1);
  EXPECT_EQ(h.seek(1, 0), -1);
  EXPECT_EQ(h.error(), EBADF);
  char buf[8];
  EXPECT_EQ(h.read(buf, 8), 3);
}

// A worker opening its part just after another thread's failure swept the
// parts away must not create it again: it blocks until the process ends.
// The sweep holds its lock until then, so each case runs in a child process.
TEST(POSIXIOHandle, WriterNeverRecreatesAPartAfterTheSweep) {
  // Both ways of creating a part must respect the sweep. Each opener closes what it opened, so a
  // part wrongly created would remain as a file for the parent to find.
  const std::pair<const char*, std::function<bool(const std::string&)>> openers[] = {
      {"openIOHandle", [](const std::string& p) { return Handle(openIOHandle(p.c_str(), "w")) != nullptr; }},
      {"fopenBeforeSweep", [](const std::string& p) {
         FILE* f = fopenBeforeSweep(p, "w");
         return f != nullptr && fclose(f) == 0;
       }},
  };
  for (const auto& [name, open] : openers) {
    ScratchDir dir;
    // Named before the fork, so parent and child mean the same path.
    const std::string part = tempfile("", dir.file("out_10.vcf"), 4);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Holds the worker back until the sweep is over; opening earlier would test an ordinary
      // removal instead.
      std::atomic<bool> swept{false};
      std::thread worker([&] {
        while (!swept) std::this_thread::yield();
        open(part);
      });
      // The worker is expected to block for good, so joining it would hang the child.
      worker.detach();
      removeFilesOfFailedRun();
      swept = true;
      // Gives the worker time to create the file if nothing stops it; without the pause the child
      // could exit first and the test would pass for no reason.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      // Skips destructors and exit handlers, so the child does not tear down objects it copied
      // from the parent.
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Separates a child that crashed or failed from one that ended normally but left the part
    // behind.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << name;
    EXPECT_EQ(access(part.c_str(), F_OK), -1) << name << ": " << part << " outlived the sweep";
  }
}

// The count includes the delimiter, so an empty line gives 1 and the end of the file gives 0,
// where the POSIX getline gives -1. A last line without a delimiter is still returned.
TEST(IOHandle, GetlineGrowsAndEndsWithoutDelimiter) {
  ScratchDir dir;
  std::string longLine(10000, 'L');
  spill(dir.file("a"), "short\n" + longLine + "\n\nlast");
  Handle h = openOrFail(dir.file("a"), "r");
  char* line = nullptr;
  size_t cap = 0;
  EXPECT_EQ(h->getline(&line, &cap, '\n'), 6);
  EXPECT_STREQ(line, "short\n");
  // Starting from a null pointer and zero capacity, the first call allocates the buffer; the
  // 10,001-byte line then makes it grow. The caller keeps it between calls and frees it at the
  // end.
  EXPECT_EQ(cap, 4096u);
  EXPECT_EQ(h->getline(&line, &cap, '\n'), 10001);
  EXPECT_EQ(std::string(line), longLine + "\n");
  EXPECT_EQ(h->getline(&line, &cap, '\n'), 1);
  EXPECT_EQ(h->getline(&line, &cap, '\n'), 4);
  EXPECT_STREQ(line, "last");
  EXPECT_EQ(h->getline(&line, &cap, '\n'), 0);
  EXPECT_EQ(h->getline(nullptr, &cap, '\n'), -1);
  free(line);
}

TEST(IOHandle, PrintfShortAndLong) {
  ScratchDir dir;
  Handle h = openOrFail(dir.file("p"), "w");
  std::string big(3000, 'b');
  EXPECT_EQ(h->printf("%s:%d\n", "chr1", 42), 8);
  // A long result must arrive whole, and the return value counts all 3,000 letters and the bar.
  EXPECT_EQ(h->printf("%s|", big.c_str()), 3001);
  EXPECT_EQ(h->close(), 0);
  EXPECT_EQ(slurp(dir.file("p")), "chr1:42\n" + big + "|");
}

TEST(IOHandle, CopyFromReportsShortCopies) {
  ScratchDir dir;
  std::string data = sampleBytes(5000);
  spill(dir.file("src"), data);
  Handle src = openOrFail(dir.file("src"), "r");
  Handle dst = openOrFail(dir.file("dst"), "w");
  // The range is half-open: 4100 - 100 = 4,000 bytes.
  EXPECT_EQ(dst->copyFrom(src.get(), 100, 4100, nullptr), 0);
  // Only 1,000 of the 2,000 bytes asked for exist. Such shortfalls belong to the copy's result and
  // are not recorded in the destination, whose close still returns 0.
  EXPECT_EQ(dst->copyFrom(src.get(), 4000, 6000, nullptr), -2);  // source ends early
  EXPECT_EQ(dst->copyFrom(src.get(), 7000, 8000, nullptr), -2);  // seek beyond the end
  EXPECT_EQ(dst->close(), 0);
  // Only the first 4,000 bytes are compared, since the short copy may have added some after them.
  EXPECT_EQ(slurp(dir.file("dst")).substr(0, 4000), data.substr(100, 4000));
}

TEST(OpenIOHandle, MissingFilesAndRemoteSchemes) {
  errno = 0;
  EXPECT_EQ(openIOHandle("/nonexistent/dir/file", "r"), nullptr);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(getFileSize("/nonexistent/dir/file"), -1);
  // Without a registered opener a remote scheme is refused.
  for (RemoteScheme scheme : {RemoteScheme::S3, RemoteScheme::OSS, RemoteScheme::HTTP})
    registerRemoteOpener(scheme, nullptr);
  for (const char* url : {"s3://bucket/key.bam", "oss://bucket/key", "http://host/x.vcf.gz", "https://host/y"}) {
    // Reset on each pass, so the value left by the previous URL cannot satisfy the check.
    errno = 0;
    EXPECT_EQ(openIOHandle(url, "r"), nullptr) << url;
    EXPECT_EQ(errno, EPROTONOSUPPORT) << url;
  }
  // The openers are shared by the whole process, so they are put back for the tests that run
  // later.
  registerRemoteFiles();
}

TEST(OpenIOHandle, ByNameWrapsOnlyALastGzExtension) {
  ScratchDir dir;
  std::filesystem::create_directory(dir.file("d.gz"));
  struct Case {
    std::string name;
    bool bgzf;
  } cases[] = {{"a.gz", true}, {"a.vcf.gz", true}, {"a.gz.txt", false}, {"d.gz/plain", false}, {"agz", false}};
  for (const Case& c : cases) {
    Handle w(openIOHandleByName(dir.file(c.name).c_str(), "w"));
    ASSERT_NE(w, nullptr) << c.name;
    EXPECT_EQ(dynamic_cast<BGZFHandle*>(w.get()) != nullptr, c.bgzf) << c.name;
    EXPECT_EQ(w->write("hello", 5), 5);
    EXPECT_EQ(w->close(), 0);
    Handle r(openIOHandleByName(dir.file(c.name).c_str(), "r"));
    ASSERT_NE(r, nullptr);
    char buf[8];
    EXPECT_EQ(r->read(buf, 8), 5) << c.name;
  }
  // Five bytes on disk for "hello" show that the name ending in .txt was written uncompressed.
  EXPECT_EQ(getFileSize(dir.file("a.gz.txt").c_str()), 5);
}

TEST(OpenIOHandle, WarnsWhenTheEndOfFileBlockIsMissing) {
  ScratchDir dir;
  {
    BGZFHandle w(openIOHandle(dir.file("a.gz").c_str(), "w"), 6);
    ASSERT_EQ(w.write("data", 4), 4);
    ASSERT_EQ(w.close(), 0);
  }
  std::string bytes = slurp(dir.file("a.gz"));
  // The BGZF end-of-file marker is an empty block of 28 bytes, so this removes the marker and
  // leaves the data block whole. Opening warns but succeeds, and the 4 bytes can still be read.
  spill(dir.file("cut.gz"), bytes.substr(0, bytes.size() - 28));
  testing::internal::CaptureStderr();
  Handle h(openIOHandleByName(dir.file("cut.gz").c_str(), "r"));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("cut.gz"), std::string::npos) << err;
  EXPECT_NE(err.find("end-of-file marker is absent"), std::string::npos) << err;
  ASSERT_NE(h, nullptr);
  char buf[8];
  EXPECT_EQ(h->read(buf, 8), 4);
}

TEST(CEntryPoints, StdioShapedCalls) {
  ScratchDir dir;
  IOHandle* w = ioh_open(dir.file("c").c_str(), "w");
  ASSERT_NE(w, nullptr);
  int32_t items[3] = {1, 2, 3};
  // Size and count come in the order of fwrite, but the result is in bytes, 12, and not in items.
  EXPECT_EQ(ioh_write(items, 4, 3, w), 12);
  EXPECT_EQ(ioh_putc(0x141, w), 0x141);  // low byte written, value returned
  EXPECT_EQ(ioh_write("line one\nline two\n", 1, 18, w), 18);
  // 12 bytes of integers, 1 from putc and 18 of text.
  EXPECT_EQ(ioh_tell(w), 31);
  EXPECT_EQ(ioh_flush(w), 0);
  EXPECT_EQ(ioh_close(w), 0);

  IOHandle* r = ioh_open(dir.file("c").c_str(), "r");
  ASSERT_NE(r, nullptr);
  int32_t back[3];
  EXPECT_EQ(ioh_read(back, 4, 3, r), 12);
  EXPECT_EQ(back[2], 3);
  EXPECT_EQ(ioh_getc(r), 0x41);
  char line[6];
  // As with fgets, a buffer of 6 takes at most 5 characters and the terminator, so the first line
  // comes in two pieces.
  EXPECT_STREQ(ioh_gets(line, sizeof line, r), "line ");
  EXPECT_STREQ(ioh_gets(line, sizeof line, r), "one\n");
  // Returns 0 for success, like fseek, where the handle's own seek returns the position. Offset 13
  // is the start of the text, after 12 + 1 bytes.
  EXPECT_EQ(ioh_seek(r, 13, 0), 0);
  EXPECT_EQ(ioh_tell(r), 13);
  EXPECT_EQ(ioh_seek(r, 1000, 0), -1);
  IOHandle* d = ioh_dup(r);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(ioh_read(back, 4, 1, d), 4);
  EXPECT_EQ(ioh_close(d), 0);
  EXPECT_EQ(ioh_seek(r, 0, 2), 0);
  EXPECT_EQ(ioh_getc(r), -1);
  EXPECT_EQ(ioh_gets(line, sizeof line, r), nullptr);
  EXPECT_EQ(ioh_close(r), -1);  // the failed seek stays on record
}

}  // namespace
