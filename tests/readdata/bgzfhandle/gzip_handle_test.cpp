/*
 * Runs the gzip handle against files made by the gzip program and checks its own output with that
 * program, covering joined members, truncation, an empty file and a missing inner handle. Tests
 * drain a handle through readAll, whose last result separates a clean end from an error. Those
 * needing gzip to make their input are skipped without it.
 */
#include "readdata/bgzfhandle/gzip_handle.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>

#include "readdata/iohandle/ioh.h"
#include "readdata/scratch_dir.h"

namespace {

// Hands back the final read result through last: 0 for a clean end, -1 for an error. Bytes read
// before an error are still returned.
std::string readAll(IOHandle& h, int64_t* last) {
  std::string out;
  char buf[5000];
  while ((*last = h.read(buf, sizeof buf)) > 0) out.append(buf, *last);
  return out;
}

TEST(GzipHandle, ConcatenatedMembersReadAsOne) {
  if (!onPath("gzip")) GTEST_SKIP() << "gzip not on PATH";
  ScratchDir dir;
  std::string a = sampleBytes(70000, 1), b = "tail member\n";
  spill(dir.file("a"), a);
  spill(dir.file("b"), b);
  // The second command appends, giving one file with two complete gzip members.
  ASSERT_EQ(run("gzip -c " + dir.file("a") + " > " + dir.file("ab.gz") + " && gzip -c " + dir.file("b") + " >> " +
                dir.file("ab.gz")),
            0);
  IOHandle* h = ioh_gzopen(dir.file("ab.gz").c_str(), "r");
  ASSERT_NE(h, nullptr);
  int64_t last;
  EXPECT_EQ(readAll(*h, &last), a + b);
  EXPECT_EQ(last, 0);
  // Even asking for the position is refused on this handle, and dup has no copy to offer.
  EXPECT_EQ(h->seek(0, 1), -1);
  EXPECT_EQ(h->error(), EINVAL);
  EXPECT_EQ(h->dup(), nullptr);
  ioh_close(h);
}

TEST(GzipHandle, TruncatedMemberIsAnError) {
  if (!onPath("gzip")) GTEST_SKIP() << "gzip not on PATH";
  ScratchDir dir;
  spill(dir.file("a"), sampleBytes(200000, 2));
  ASSERT_EQ(run("gzip -c " + dir.file("a") + " > " + dir.file("a.gz")), 0);
  std::string whole = slurp(dir.file("a.gz"));
  // The three cuts hit different parts of a member: the last four bytes of its 8-byte trailer, the
  // middle of the compressed data, and the 10-byte header. Each must give the same error.
  for (size_t keep : {whole.size() - 4, whole.size() / 2, size_t{5}}) {
    spill(dir.file("cut.gz"), whole.substr(0, keep));
    GzipHandle h(openIOHandle(dir.file("cut.gz").c_str(), "r"), -1);
    int64_t last;
    readAll(h, &last);
    EXPECT_EQ(last, -1) << keep;
    EXPECT_STREQ(h.errorString(), "truncated file") << keep;
    EXPECT_EQ(h.close(), -1);
  }
  // A file of zero bytes counts as an empty stream, not as a truncated member.
  spill(dir.file("empty.gz"), "");
  GzipHandle empty(openIOHandle(dir.file("empty.gz").c_str(), "r"), -1);
  int64_t last;
  EXPECT_EQ(readAll(empty, &last), "");
  EXPECT_EQ(last, 0);
}

TEST(GzipHandle, WritesWhatGzipReads) {
  ScratchDir dir;
  std::string data = sampleBytes(100000, 3);
  {
    IOHandle* w = ioh_gzopen(dir.file("w.gz").c_str(), "w9");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->write(data.data(), data.size()), static_cast<int64_t>(data.size()));
    // Closing comes before the file is reopened, as the end of the stream is written then.
    EXPECT_EQ(ioh_close(w), 0);
  }
  GzipHandle r(openIOHandle(dir.file("w.gz").c_str(), "r"), -1);
  int64_t last;
  EXPECT_EQ(readAll(r, &last), data);
  if (onPath("gzip")) {
    EXPECT_EQ(run("gzip -t " + dir.file("w.gz")), 0);
    EXPECT_EQ(run("gzip -dc " + dir.file("w.gz") + " > " + dir.file("w")), 0);
    EXPECT_EQ(slurp(dir.file("w")), data);
  }
}

TEST(GzipHandle, NoInnerHandle) {
  GzipHandle h(nullptr, -1);
  char c;
  EXPECT_EQ(h.read(&c, 1), -1);
  // Construction accepts a null inner handle, and the problem shows up at the first read.
  EXPECT_EQ(h.error(), EBADF);
  EXPECT_EQ(ioh_gzopen("/nonexistent/x.gz", "r"), nullptr);
}

}  // namespace
