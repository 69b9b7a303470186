/*
 * Exercises the C-style functions through which the CRAM codec draws bases from a CramRef cache,
 * the gzip helper, and the code that fills missing M5 tags on @SQ header lines. The FASTA files
 * are mostly generated in a scratch folder, and the expected bases come from syntheticBases called
 * with the seed of the contig. A Writer ties a header, an open CRAM file and a root cache
 * together, and the file must be closed before the root it draws from is released. The counters of
 * the root show whether a step asked it for bases at all.
 */
#include "readdata/fun4cram/cram_ref_callbacks.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "readdata/cram/cram_if.h"
#include "readdata/cram/cram_io.h"
#include "readdata/fa_handle.h"
#include "readdata/fun4cram/cram_ref.h"
#include "readdata/fun4cram/fasta_fixture.h"
#include "readdata/scratch_dir.h"
#include "test_paths.h"

namespace {

// Each byte becomes two lower-case digits, high half first, so a byte of 15 gives 0f and the 16
// bytes of an MD5 give 32 characters.
std::string md5Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_md5(), nullptr);
  static const char hex[] = "0123456789abcdef";
  std::string s;
  for (unsigned i = 0; i < n; ++i) {
    s += hex[digest[i] >> 4];
    s += hex[digest[i] & 15];
  }
  return s;
}

// A write-mode file state whose reference list comes from header and whose
// reference source is the root cache of fasta.
struct Writer {
  ScratchDir dir;
  CramFd* fd;
  std::unique_ptr<FAHandle> fa;
  CramRef* root = nullptr;
  Writer(const std::string& header, const std::string& fasta) {
    fd = cram_open_file(dir.file("out.cram").c_str(), "wb");
    EXPECT_EQ(cram_replace_header(fd, sam_hdr_from_text(header.data(), static_cast<int64_t>(header.size()))), 0);
    // An empty path leaves fa and root null and the source untouched, which is how a test gets a
    // file without a reference.
    if (!fasta.empty()) {
      fa = std::make_unique<FAHandle>(fasta.c_str());
      root = CramRef::acquire(fa.get());
      fd->refs->source = root;
    }
  }
  ~Writer() {
    // The file is closed first because its refs->source still points at root. The members are
    // destroyed after this body, so the handle is still alive for the release.
    EXPECT_EQ(cram_close_file(fd), 0);
    if (fa != nullptr) CramRef::release(fa.get());
  }
  std::string m5(const char* contig) {
    CramSamHeaderRecord* line = sam_hdr_lookup_record(fd->header, "SQ", "SN", contig);
    // An unknown contig and a line without the tag both end in the empty string. The tag text
    // starts with "M5:", hence the offset of 3 below.
    CramSamHeaderTag* tag = line ? sam_hdr_lookup_tag(fd->header, line, "M5", nullptr) : nullptr;
    return tag ? std::string(tag->text + 3) : "";
  }
};

TEST(CramRefCallbacks, BasesAndFailuresThroughTheCallbacks) {
  ScratchDir dir;
  // The index entry for cut claims 50,000 bases while only 100 are written, so a read that goes
  // beyond those comes up short.
  writeFasta(dir.file("r.fa"), {{"c1", 5000, 1}, {"cut", 50000, 2, false, 100}});
  FAHandle fa(dir.file("r.fa").c_str());
  CramRef* root = CramRef::acquire(&fa);
  // Positions are 1-based and the end is inclusive: 1 to 100 is the zero-based half-open range [0,
  // 100) of syntheticBases.
  const char* p = get_ref(root, "c1", 1, 100, 0, nullptr);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::string(p, 100), syntheticBases(1, 0, 100));
  free_ref(root, p);
  EXPECT_EQ(get_ref_length(root, "c1"), 5000);
  EXPECT_EQ(get_ref_length(root, "zz"), -1);
  EXPECT_EQ(get_ref_length(nullptr, "c1"), -1);

  struct Case {
    void* handle;
    const char* contig;
    std::string error;
  };
  // A null handle still yields a root object. It answers requests with an error and has to be
  // released with the same null key.
  CramRef* none = CramRef::acquire(nullptr);
  // The request for cut fails although its 100 bases are in the file, because a miss reads a whole
  // window and not just the range asked for.
  const Case cases[] = {
      {root, "zz", "CramRef: Unknow reference zz"},
      {none, "c1", "CramRef: Missing reference"},
      {nullptr, "c1", "CramRef: Missing reference"},
      {root, "cut", "CramRef: Failed to fetch reference cut:1-100 from " + dir.file("r.fa")},
  };
  testing::internal::CaptureStderr();
  for (const Case& c : cases) {
    EXPECT_EQ(get_ref(c.handle, c.contig, 1, 100, 0, nullptr), nullptr) << c.contig;
    EXPECT_EQ(std::string(cram_ref_error()), c.error);
  }
  (void)testing::internal::GetCapturedStderr();
  CramRef::release(nullptr);

  // The codec's fetch keeps the text for the file's error string.
  ScratchDir out;
  CramFd* fd = cram_open_file(out.file("o.cram").c_str(), "wb");
  // Sequence ids follow the @SQ lines: c1 is 0 and zz is 1. The FASTA has no zz, so id 1 passes
  // the list but fails at the source, while id 7 further down is outside the list.
  ASSERT_EQ(cram_replace_header(fd, sam_hdr_from_text("@SQ\tSN:c1\tLN:5000\n@SQ\tSN:zz\tLN:10\n", 0)), 0);
  fd->refs->source = root;
  // The range 11 to 20 is inclusive and gives 10 bases, zero-based [10, 20).
  const char* ok = cram_fetch_ref(fd, nullptr, 0, 11, 20, 0);
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(std::string(ok, 10), syntheticBases(1, 10, 20));
  cram_release_ref(fd, nullptr, ok);
  EXPECT_EQ(cram_fetch_ref(fd, nullptr, 1, 1, 5, 0), nullptr);
  EXPECT_EQ(cram_if_errcode(fd), kCramErrReference);
  EXPECT_STREQ(cram_if_strerror(fd), "CramRef: Unknow reference zz");
  EXPECT_EQ(cram_fetch_ref(fd, nullptr, 7, 1, 5, 0), nullptr);

  // Kept bases: fetched from position 1 and fetched again for a larger end.
  const int64_t gets = root->counters().gets;
  // The last argument of 1 asks the file to keep the bases. As the kept block starts at position
  // 1, the pointer for 101 lies 100 bases into it; the next request, 1 to 150, must return the
  // start of that same block without another get.
  const char* kept = cram_fetch_ref(fd, nullptr, 0, 101, 200, 1);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(std::string(kept, 100), syntheticBases(1, 100, 200));
  EXPECT_EQ(cram_fetch_ref(fd, nullptr, 0, 1, 150, 1), kept - 100);
  EXPECT_EQ(root->counters().gets, gets + 1);
  EXPECT_NE(cram_fetch_ref(fd, nullptr, 0, 4000, 5000, 1), nullptr);
  EXPECT_EQ(root->counters().gets, gets + 1 + (fd->keptLength >= 5000 ? 0 : 1));
  EXPECT_GE(fd->keptLength, 5000);
  // The header names zz, which the FASTA cannot supply, so the file is told to do without a
  // reference before the close that has to return 0.
  EXPECT_EQ(cram_set_option(fd, kCramOptNoRef, 1), 0);
  EXPECT_EQ(cram_close_file(fd), 0);
  // The root goes last, since fd->refs->source pointed at it until the close.
  CramRef::release(&fa);
}

TEST(CramRefCallbacks, CloneReleaseLockAndHook) {
  ScratchDir dir;
  writeFasta(dir.file("r.fa"), {{"c1", 500, 1}});
  FAHandle fa(dir.file("r.fa").c_str());
  CramRef* root = CramRef::acquire(&fa);
  EXPECT_EQ(cram_ref_clone(nullptr), nullptr);
  void* clone = cram_ref_clone(root);
  ASSERT_NE(clone, nullptr);
  // Both ends count, so 10 to 20 is 11 bases.
  const char* p = get_ref(clone, "c1", 10, 20, 0, nullptr);
  EXPECT_EQ(std::string(p, 11), syntheticBases(1, 9, 20));
  free_ref(clone, p);
  // A root registered for the clone's own handle goes with it.
  CramRef* shadow = CramRef::acquire(static_cast<CramRef*>(clone)->handle());
  EXPECT_NE(shadow, nullptr);
  // This also ends shadow, so neither pointer may be used afterwards.
  cram_ref_release_clone(clone);
  cram_ref_release_clone(nullptr);
  // The lock is taken and given back in a pair; leaving it held could block later users.
  cram_ref_lock();
  cram_ref_unlock();
  cram_ref_hook();
  CramRef::release(&fa);
}

TEST(CramRefCallbacks, GzipHelperReplacesOnlyWithAFinishedFile) {
  ScratchDir dir;
  const std::string text = sampleBytes(100000, 4);
  spill(dir.file("a.crai"), text);
  auto gunzip = [](const std::string& path) {
    std::string out;
    gzFile gz = gzopen(path.c_str(), "rb");
    char buffer[4096];
    // The loop ends at 0 for the end of the data and at a negative value for an error, so a
    // damaged file shows up as text that differs from the input.
    for (int n; (n = gzread(gz, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
    gzclose(gz);
    return out;
  };
  // With a null output name the result goes to the input name plus ".gz".
  ASSERT_EQ(cram_gzip_file(dir.file("a.crai").c_str(), nullptr), 0);
  EXPECT_EQ(gunzip(dir.file("a.crai.gz")), text);
  EXPECT_EQ(slurp(dir.file("a.crai")), text);  // another name keeps the input
  // The same name for input and output replaces the file in place.
  ASSERT_EQ(cram_gzip_file(dir.file("a.crai").c_str(), dir.file("a.crai").c_str()), 0);
  EXPECT_EQ(gunzip(dir.file("a.crai")), text);

  testing::internal::CaptureStderr();
  EXPECT_EQ(cram_gzip_file(dir.file("missing").c_str(), nullptr), -1);
  spill(dir.file("b"), text);
  // The output folder does not exist, so the call must fail, name the path it could not create,
  // and leave b as it was.
  EXPECT_EQ(cram_gzip_file(dir.file("b").c_str(), dir.file("no/such/dir/b.gz").c_str()), -1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Failed to open file " + dir.file("missing")), std::string::npos) << err;
  EXPECT_NE(err.find(dir.file("no/such/dir/b.gz")), std::string::npos) << err;
  EXPECT_EQ(slurp(dir.file("b")), text);
}

TEST(CramSqMd5, GroupsOfConsecutiveContigs) {
  using Groups = std::vector<std::vector<int32_t>>;
  // Groups hold contig indexes, not lengths: the long contig 0 stands alone and the two short ones
  // share a group.
  EXPECT_EQ(cram_md5_groups({100, 1, 1}), (Groups{{0}, {1, 2}}));
  EXPECT_EQ(cram_md5_groups({}), Groups{});
  std::vector<int64_t> sixteenPlusTwo(16, 100);
  sixteenPlusTwo.push_back(1);
  sixteenPlusTwo.push_back(1);
  Groups g = cram_md5_groups(sixteenPlusTwo);
  ASSERT_EQ(g.size(), 16u);  // the last two contigs belong to no group
  EXPECT_EQ(g.back(), (std::vector<int32_t>{15}));
  // Fourteen groups fit thirteen of three contigs, 39 in all, and one holding the last contig.
  EXPECT_EQ(cram_md5_groups(std::vector<int64_t>(40, 10)).size(), 14u);
}

TEST(CramSqMd5, ChecksumsEqualThoseOfTheSequences) {
  // The demo reference: samtools dict gives these.
  {
    // The M5 value of chr2 is deliberately no digest, so any recomputation would be noticed.
    Writer w("@SQ\tSN:chr1\tLN:300000\n@SQ\tSN:chr2\tLN:120000\tM5:keep\n", QV_TESTS_DIR + "/../demo/ref.fa");
    ASSERT_EQ(cram_fill_sq_md5(w.fd, w.fd->header), 0);
    EXPECT_EQ(w.m5("chr1"), "f9627310521021bfd240e8ce1b0c85a6");
    EXPECT_EQ(w.m5("chr2"), "keep");  // present tags stay
  }
  // A 10 Mb contig read in three pieces, a contig no group takes (after 16
  // groups of one contig each), and a lower-case copy of the same sequences.
  ScratchDir dir;
  std::vector<FastaContig> contigs = {{"big", 10000000, 7}};
  std::string tail;
  // Contig i uses seed 20 + i, which is why s3 is checked with seed 23 and s16 with seed 36. The
  // 3-base s16 is the one left over after 16 groups.
  for (int i = 0; i < 17; ++i) {
    contigs.push_back({"s" + std::to_string(i), i < 16 ? 700000u : 3u, static_cast<uint32_t>(20 + i)});
    tail += "@SQ\tSN:s" + std::to_string(i) + "\tLN:" + std::to_string(contigs.back().length) + "\n";
  }
  writeFasta(dir.file("upper.fa"), contigs);
  for (FastaContig& c : contigs) c.lower = true;
  writeFasta(dir.file("lower.fa"), contigs);
  // Both files are compared with the same expected digests, so the case of the letters in the
  // FASTA must not affect the checksum.
  for (const char* fasta : {"upper.fa", "lower.fa"}) {
    Writer big("@SQ\tSN:big\tLN:10000000\n", dir.file(fasta));
    ASSERT_EQ(cram_fill_sq_md5(big.fd, big.fd->header), 0) << fasta;
    EXPECT_EQ(big.m5("big"), md5Hex(syntheticBases(7, 0, 10000000))) << fasta;
    Writer many(tail, dir.file(fasta));
    ASSERT_EQ(cram_fill_sq_md5(many.fd, many.fd->header), 0) << fasta;
    EXPECT_EQ(many.m5("s16"), md5Hex(syntheticBases(36, 0, 3))) << fasta;
    EXPECT_EQ(many.m5("s3"), md5Hex(syntheticBases(23, 0, 700000))) << fasta;
  }
}

TEST(CramSqMd5, CompleteHeadersReadNothingAndMissingContigsFailFirst) {
  Writer done("@SQ\tSN:chr1\tLN:300000\tM5:x\n", QV_TESTS_DIR + "/../demo/ref.fa");
  // Copied into a string, because the fill may change the text the header holds.
  const std::string before = sam_hdr_text(done.fd->header);
  ASSERT_EQ(cram_fill_sq_md5(done.fd, done.fd->header), 0);
  EXPECT_EQ(std::string(sam_hdr_text(done.fd->header)), before);
  EXPECT_EQ(done.root->counters().gets, 0);

  Writer missing("@SQ\tSN:chr1\tLN:300000\n@SQ\tSN:chr2\tLN:120000\n", QV_TESTS_DIR + "/../demo/ref.fa");
  // The name is freed before the entry that points to it, and the count is lowered so that nothing
  // walks into the freed entry.
  free(missing.fd->refs->entries[1]->name);
  free(missing.fd->refs->entries[1]);
  missing.fd->refs->count = 1;  // the list lacks chr2
  EXPECT_EQ(cram_fill_sq_md5(missing.fd, missing.fd->header), -1);
  // chr1 could have been read, yet there are no gets: the whole list is checked before the first
  // base is fetched.
  EXPECT_EQ(missing.root->counters().gets, 0);
  EXPECT_EQ(cram_if_errcode(missing.fd), kCramErrReference);
  EXPECT_STREQ(cram_if_strerror(missing.fd), "no reference sequence for chr2");

  // Without a reference source nothing can be computed.
  Writer blind("@SQ\tSN:chr1\tLN:300000\n", "");
  EXPECT_EQ(cram_fill_sq_md5(blind.fd, blind.fd->header), -1);
  EXPECT_STREQ(cram_if_strerror(blind.fd), "CramRef: Missing reference");
  // Both headers still lack M5 tags here. The option is set before the Writer destructors run, as
  // these expect the close to return 0.
  EXPECT_EQ(cram_set_option(blind.fd, kCramOptNoRef, 1), 0);
  EXPECT_EQ(cram_set_option(missing.fd, kCramOptNoRef, 1), 0);
}

TEST(CramSqMd5, HeaderWriteFillsTheChecksums) {
  Writer w("@HD\tVN:1.6\n@SQ\tSN:chr1\tLN:300000\n@SQ\tSN:chr2\tLN:120000\n", QV_TESTS_DIR + "/../demo/ref.fa");
  // Writing the header is enough to add the tags, without a separate call to cram_fill_sq_md5.
  // Each new tag goes at the end of its @SQ line.
  ASSERT_EQ(cram_header_write(w.fd, w.fd->header), 0);
  EXPECT_EQ(std::string(sam_hdr_text(w.fd->header)),
            "@HD\tVN:1.6\n@SQ\tSN:chr1\tLN:300000\tM5:f9627310521021bfd240e8ce1b0c85a6\n"
            "@SQ\tSN:chr2\tLN:120000\tM5:f3c762c13b1b37dd5b0bc1aef5f3281f\n");
}

}  // namespace
