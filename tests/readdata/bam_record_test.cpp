#include "readdata/bam_record.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/exception.h"

namespace {

using RecordPtr = std::unique_ptr<BamRecord, BamRecordFree>;

// "5M3B5M" -> CIGAR words.
std::vector<uint32_t> parseCigar(const std::string& text) {
  std::vector<uint32_t> out;
  uint32_t len = 0;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      len = len * 10 + static_cast<uint32_t>(c - '0');
      continue;
    }
    out.push_back(len << 4 | static_cast<uint32_t>(std::strchr(kCigarLetters, c) - kCigarLetters));
    len = 0;
  }
  return out;
}

RecordPtr makeRecord(const std::string& cigar, const std::string& seq, int32_t pos = 100, uint32_t flag = 0,
                     uint32_t mapq = 60, const std::vector<uint8_t>& quals = {},
                     const std::vector<uint8_t>& aux = {}, const std::string& name = "r1") {
  RecordPtr r(newBamRecord());
  std::vector<uint32_t> c = parseCigar(cigar);
  int32_t end = pos + 1;
  EXPECT_EQ(0, bam1_build(r.get(), name.data(), static_cast<int>(name.size()), flag, 0, pos, end, mapq,
                          static_cast<int>(c.size()), c.data(), 0, 300, 0, static_cast<int32_t>(seq.size()),
                          seq.data(), quals.empty() ? nullptr : quals.data(), static_cast<int32_t>(aux.size()),
                          aux.data()));
  return r;
}

std::string seqOf(const BamRecord* r, bool revcomp = false) {
  std::string s(static_cast<size_t>(r->l_qseq), '?');
  bam1_get_seq(r, s.data(), revcomp);
  return s;
}

std::string cigarOf(const BamRecord* r) {
  std::string s;
  for (int k = 0; k < static_cast<int>(r->n_cigar); ++k)
    s += std::to_string(bam1_cigar_len(bam1_cigar(r), k)) + kCigarLetters[bam1_cigar_op(bam1_cigar(r), k)];
  return s;
}

void appendTag(BamRecord* r, const char* tag, char type, const void* v, int len) {
  ASSERT_EQ(0, bam1_aux_append(r, tag, type, len, v));
}

TEST(BamRecord, ReferenceEndWalksBackOverB) {
  struct Case {
    const char* cigar;
    int32_t end;
  } cases[] = {
      {"5M3B5M", 107}, {"5M3B", 105}, {"3B5M", 105}, {"5M2D3M", 110}, {"2S5M1I3M4N", 112},
      {"2M5B3M", 103},  // B longer than the query before it: end resets to pos
      {"3M2D3M4B3M", 105},
  };
  for (const Case& c : cases) {
    RecordPtr r = makeRecord(c.cigar, "");
    EXPECT_EQ(c.end, bam1_ref_end(r.get(), bam1_cigar(r.get()))) << c.cigar;
  }
}

TEST(BamRecord, CigarChecksAndExtraBits) {
  struct Case {
    const char* cigar;
    int lq;
    uint32_t mapq;
    uint32_t extra;  // shifted into 16-22
  } cases[] = {
      {"3S2D5M", 8, 60, kFlagBadCigar},
      {"5M2I1D5M", 12, 60, kFlagBadCigar},
      {"2H3S5M3S2H", 11, 60, 0},
      {"5M10N5M", 10, 60, kFlagNcigar},
      {"", 10, 60, kFlagBadCigar | kFlagZeroRefLen},
      {"", 0, 60, kFlagBadCigar | kFlagZeroRefLen | kFlagMalformedNcigar},
      {"10M", 9, 60, kFlagMalformedNcigar},
      {"10M", 10, 255, kFlagNoMapQual},
      {"10M", 10, 0, kFlagZeroMapQual},
      {"5S5I", 10, 60, kFlagZeroRefLen},
      {"5M0I5M", 10, 60, kFlagBadCigar},
  };
  for (const Case& c : cases) {
    RecordPtr r = makeRecord(c.cigar, std::string(static_cast<size_t>(c.lq), 'A'), 100, 0, c.mapq);
    EXPECT_EQ(c.extra, flagExtraBits(r.get()) << 16) << c.cigar << " lq " << c.lq;
  }
  // Unmapped records skip the CIGAR check.
  RecordPtr u = makeRecord("", "ACGT", 100, 0x4);
  EXPECT_EQ(0u, flagExtraBits(u.get()));
  // Paired, mate mapped on another contig.
  RecordPtr m = makeRecord("4M", "ACGT", 100, 0x1);
  m->mtid = 3;
  EXPECT_EQ(kFlagBadMate, flagExtraBits(m.get()) << 16);
}

TEST(BamRecord, FlagLetters) {
  char buf[24];
  EXPECT_STREQ("-----1R---Pp", flagToLetters(0x63, buf));
  EXPECT_STREQ("------b---------1R---Pp", flagToLetters(0x10063, buf));
}

TEST(BamRecord, BuildEncodesBasesQualitiesAndBin) {
  RecordPtr r = makeRecord("8M", "acgT=*xN", 100, 0x10, 60, {}, {}, "readA");
  EXPECT_EQ("ACGT=NNN", seqOf(r.get()));
  EXPECT_EQ("NNN=ACGT", seqOf(r.get(), true));
  EXPECT_STREQ("readA", bam1_qname(r.get()));
  EXPECT_EQ(6u, r->l_qname);
  EXPECT_EQ(0xff, bam1_qual(r.get())[0]);
  EXPECT_EQ(4681u + (100 >> 14), r->bin);
  EXPECT_EQ(r->data_len, 6 + 4 + 4 + 8);
  EXPECT_EQ(32, r->m_data);

  bam1_set_seq(r.get(), "ACGTTTTA", true);
  EXPECT_EQ("TAAAACGT", seqOf(r.get()));
  bam1_set_seq(r.get(), "ACGTTTTA", false);
  EXPECT_EQ("ACGTTTTA", seqOf(r.get()));

  RecordPtr longName(newBamRecord());
  std::string name(255, 'n');
  EXPECT_EQ(-1, bam1_build(longName.get(), name.data(), 255, 0, 0, 0, 1, 0, 0, nullptr, -1, -1, 0, 0, "",
                           nullptr, 0, nullptr));
}

TEST(BamRecord, DupAndCopy) {
  RecordPtr a = makeRecord("4M", "ACGT", 7, 0, 60, {10, 20, 30, 40});
  a->end = 11;
  RecordPtr d(bam1_dup(a.get()));
  EXPECT_EQ(a->data_len, d->m_data);
  EXPECT_EQ(0, d->end);
  EXPECT_EQ(0, std::memcmp(a.get(), d.get(), kBamCoreSize));
  RecordPtr c(newBamRecord());
  ASSERT_EQ(c.get(), bam1_copy(c.get(), a.get()));
  EXPECT_EQ(11, c->end);
  EXPECT_EQ(0, bam1_compare(a.get(), c.get(), 5, nullptr));
}

TEST(BamRecord, TagsAppendUpdateDelete) {
  RecordPtr r = makeRecord("4M", "ACGT");
  int32_t big = -1;
  appendTag(r.get(), "XI", 'I', &big, 4);
  appendTag(r.get(), "PG", 'Z', "prog", 5);
  appendTag(r.get(), "XA", 'A', "Q", 1);
  appendTag(r.get(), "XZ", 'Z', "abc", 4);
  EXPECT_EQ(4 + 3 + 5 + 3 + 1 + 3 + 4 + 3, r->l_aux);

  EXPECT_EQ(-1, bam1_aux_int(bam1_aux_get(r.get(), "XI")));
  EXPECT_EQ(0, bam1_aux_int(bam1_aux_get(r.get(), "XZ")));
  EXPECT_EQ(0, bam1_aux_int(nullptr));
  EXPECT_EQ('Q', bam1_aux_char(bam1_aux_get(r.get(), "XA")));
  EXPECT_EQ(nullptr, bam1_aux_get(r.get(), "NO"));

  // Grow then shrink a value in the middle; later tags follow it.
  ASSERT_EQ(0, bam1_aux_update(r.get(), "PG", 'Z', 12, "longer-prog"));
  EXPECT_STREQ("longer-prog", bam1_aux_str(bam1_aux_get(r.get(), "PG")));
  EXPECT_STREQ("abc", bam1_aux_str(bam1_aux_get(r.get(), "XZ")));
  ASSERT_EQ(0, bam1_aux_update(r.get(), "PG", 'Z', 2, "p"));
  EXPECT_STREQ("abc", bam1_aux_str(bam1_aux_get(r.get(), "XZ")));
  ASSERT_EQ(0, bam1_aux_update(r.get(), "NW", 'Z', 2, "n"));  // missing: appended
  EXPECT_STREQ("n", bam1_aux_str(bam1_aux_get(r.get(), "NW")));

  bam1_remove_pg(r.get());
  EXPECT_EQ(nullptr, bam1_aux_get(r.get(), "PG"));
  std::vector<uint8_t*> list;
  bam1_aux_list(r.get(), list);
  ASSERT_EQ(4u, list.size());
  std::string names;
  for (uint8_t* t : list) names += std::string(reinterpret_cast<char*>(t), 2) + ",";
  EXPECT_EQ("XI,XA,XZ,NW,", names);
  EXPECT_EQ(r->data_len, r->l_qname + 4 + 2 + 4 + r->l_aux);
}

TEST(BamRecord, TagTextForms) {
  RecordPtr r = makeRecord("4M", "ACGT");
  uint8_t c = 200;
  int16_t s = -5;
  uint32_t i = 0xFFFFFFFF;
  float f = 1.5f;
  double d = 2.25;
  uint8_t arr[] = {'c', 2, 0, 0, 0, 1, 2};
  appendTag(r.get(), "XC", 'C', &c, 1);
  appendTag(r.get(), "Xs", 's', &s, 2);
  appendTag(r.get(), "XI", 'I', &i, 4);
  appendTag(r.get(), "XF", 'f', &f, 4);
  appendTag(r.get(), "XD", 'd', &d, 8);
  appendTag(r.get(), "XB", 'B', arr, sizeof arr);
  appendTag(r.get(), "XH", 'H', "1AE3", 5);
  appendTag(r.get(), "XA", 'A', "z", 1);
  std::vector<uint8_t*> tags;
  bam1_aux_list(r.get(), tags);
  std::vector<std::string> want = {"XC:i:200", "Xs:i:-5", "XI:i:-1", "XF:f:1.500000", "XD:d:2.250000",
                                   "XB:B:-", "XH:H:1AE3", "XA:A:z"};
  ASSERT_EQ(want.size(), tags.size());
  for (size_t k = 0; k < tags.size(); ++k) {
    char buf[64];
    int n = bam1_aux_format(buf, sizeof buf, tags[k]);
    EXPECT_EQ(want[k], buf);
    EXPECT_EQ(static_cast<int>(want[k].size()), n);
  }
  char small[4];
  EXPECT_EQ(8, bam1_aux_format(small, sizeof small, tags[0]));
  EXPECT_STREQ("XC:", small);
}

TEST(BamRecord, TagComparison) {
  uint8_t i5[] = {'i', 5, 0, 0, 0}, c7[] = {'C', 7}, f1[] = {'f', 0, 0, 128, 63}, f2[] = {'f', 0, 0, 0, 64};
  uint8_t za[] = {'Z', 'a', 0}, zb[] = {'Z', 'b', 0}, aa[] = {'A', 'x'};
  EXPECT_LT(bam1_aux_compare(nullptr, i5), 0);
  EXPECT_GT(bam1_aux_compare(i5, nullptr), 0);
  EXPECT_EQ(0, bam1_aux_compare(nullptr, nullptr));
  EXPECT_GT(bam1_aux_compare(c7, i5), 0);
  EXPECT_EQ(0, bam1_aux_compare(f1, f2));
  EXPECT_LT(bam1_aux_compare(za, zb), 0);
  EXPECT_LT(bam1_aux_compare(i5, za), 0);  // integer class before string
  EXPECT_LT(bam1_aux_compare(aa, za), 0);  // character before string
}

TEST(BamRecord, TrimBIBD) {
  std::vector<uint8_t> block;
  auto add = [&block](const char* tag, const char* val) {
    block.insert(block.end(), {static_cast<uint8_t>(tag[0]), static_cast<uint8_t>(tag[1]), 'Z'});
    block.insert(block.end(), val, val + std::strlen(val) + 1);
  };
  add("XX", "keep");
  add("BI", "ABCDEFG");
  add("BD", "HI");
  add("YY", "tail");
  int outSize = 0;
  uint8_t* out = trimBIBDTags(block.data(), static_cast<int>(block.size()), &outSize, 2, 1);
  ASSERT_NE(out, block.data());
  std::vector<uint8_t> want;
  std::swap(block, want);
  add("XX", "keep");
  add("BI", "CDEF");
  add("BD", "");
  add("YY", "tail");
  EXPECT_EQ(std::vector<uint8_t>(out, out + outSize), block);
  std::free(out);

  uint8_t plain[] = {'X', 'X', 'A', 'q'};
  EXPECT_EQ(plain, trimBIBDTags(plain, 4, &outSize, 1, 1));
  EXPECT_EQ(4, outSize);
}

TEST(BamRecord, CoreOrderAndCompareLevels) {
  RecordPtr a = makeRecord("4M", "ACGT", 100);
  RecordPtr b = makeRecord("4M", "ACGT", 100);
  b->tid = -1;
  EXPECT_LT(bam1_core_compare(a.get(), b.get(), false, 0), 0);  // unplaced last
  b->tid = 0;
  b->flag = 0x10;
  EXPECT_LT(bam1_core_compare(a.get(), b.get(), false, 0), 0);  // forward first
  b->flag = 0x400;
  EXPECT_EQ(0, bam1_core_compare(a.get(), b.get(), false, 0x400));
  b->flag = 0;
  b->isize = 9;
  EXPECT_EQ(0, bam1_core_compare(a.get(), b.get(), false, 0x10000000));
  b->isize = 0;

  RecordPtr c = makeRecord("4M", "ACGA", 100);
  int core = 7;
  EXPECT_EQ(0, bam1_compare(a.get(), c.get(), 0, nullptr, &core));
  EXPECT_EQ(0, core);
  EXPECT_NE(0, bam1_compare(a.get(), c.get(), 1, nullptr));

  // Tags: level 2 with a list looks only at the listed ones, level 4 ignores order.
  uint8_t one = 1, two = 2;
  appendTag(a.get(), "XA", 'C', &one, 1);
  appendTag(a.get(), "XB", 'C', &two, 1);
  appendTag(b.get(), "XB", 'C', &two, 1);
  appendTag(b.get(), "XA", 'C', &one, 1);
  std::vector<std::string> xb = {"XB"};
  EXPECT_EQ(0, bam1_compare(a.get(), b.get(), 2, &xb));
  EXPECT_EQ(0, bam1_compare(a.get(), b.get(), 4, nullptr));
  EXPECT_NE(0, bam1_compare(a.get(), b.get(), 5, nullptr));
  appendTag(b.get(), "XC", 'C', &one, 1);
  std::vector<std::string> xc = {"XC"};
  EXPECT_LT(bam1_compare(a.get(), b.get(), 4, nullptr), 0);
  EXPECT_EQ(0, bam1_compare(a.get(), b.get(), 4, &xc));

  // A BI string shorter than the read is corrupt when compared by tag.
  appendTag(a.get(), "BI", 'Z', "AB", 3);
  std::vector<std::string> bi = {"BI"};
  try {
    bam1_compare(a.get(), b.get(), 2, &bi);
    FAIL() << "no exception";
  } catch (const RuntimeError& e) {
    EXPECT_NE(std::string::npos, std::string(e.what()).find("tag BI in the first bam file, read name r1"));
  }
}

TEST(BamRecord, RemoveBackOperator) {
  std::vector<uint8_t> q = {30, 30, 30, 30, 30, 40, 20, 30, 30, 30};
  uint8_t nm = 3;
  RecordPtr r = makeRecord("5M2B5M", "ACGTACGTAC", 100, 0, 60, q);
  appendTag(r.get(), "NM", 'C', &nm, 1);
  ASSERT_EQ(0, bam1_remove_B(r.get()));
  EXPECT_EQ("8M", cigarOf(r.get()));
  EXPECT_EQ("ACGCATAC", seqOf(r.get()));
  const uint8_t* qual = bam1_qual(r.get());
  EXPECT_EQ((std::vector<uint8_t>{30, 30, 30, 10, 10, 30, 30, 30}), std::vector<uint8_t>(qual, qual + 8));
  EXPECT_EQ(3, bam1_aux_int(bam1_aux_get(r.get(), "NM")));
  EXPECT_EQ(r->data_len, 3 + 4 + 4 + 8 + 4);

  RecordPtr bad = makeRecord("2M5B3M", "ACGTA");
  std::vector<uint8_t> before(bad->data, bad->data + bad->data_len);
  EXPECT_EQ(-1, bam1_remove_B(bad.get()));
  EXPECT_TRUE(bad->flag & 0x4);
  EXPECT_EQ(before, std::vector<uint8_t>(bad->data, bad->data + bad->data_len));

  RecordPtr lead = makeRecord("2B3M", "ACG");
  EXPECT_EQ(-1, bam1_remove_B(lead.get()));
  RecordPtr trail = makeRecord("3M2B", "ACG");
  ASSERT_EQ(0, bam1_remove_B(trail.get()));
  EXPECT_EQ("3M", cigarOf(trail.get()));
  EXPECT_EQ(0xff, bam1_qual(trail.get())[0]);
}

TEST(BamRecord, TextForms) {
  char n0[] = "chr1";
  char* names[] = {n0};
  std::vector<uint8_t> q = {0, 1, 2, 40};
  RecordPtr r = makeRecord("2M1D2M", "ACGT", 99, 0x63, 60, q);
  uint8_t nm = 1;
  appendTag(r.get(), "NM", 'C', &nm, 1);
  char buf[512];
  bam1_to_text(r.get(), buf, sizeof buf, 0, names, 1);
  EXPECT_STREQ("chr1 100 105 99 r1 60 chr1 301 0", buf);
  bam1_to_text(r.get(), buf, sizeof buf, 2, names, 1);
  EXPECT_STREQ("r1\t99\tchr1\t100\t60\t2M1D2M\t=\t301\t0\tACGT\t!\"#I\tNM:i:1", buf);
  r->pos = 70000;
  bam1_to_text(r.get(), buf, sizeof buf, 2, names, 1);
  EXPECT_NE(nullptr, std::strstr(buf, "\tbin=4681(!)"));
  int n = bam1_to_text(r.get(), buf, 8, 2, names, 1);
  EXPECT_EQ(7, n);
  EXPECT_STREQ("r1\t99\tc", buf);

  RecordPtr longRead = makeRecord("3000M", std::string(3000, 'A'));
  longRead->mtid = 5;
  bam1_to_text(longRead.get(), buf, sizeof buf, 2, names, 1);
  EXPECT_STREQ("r1\t0\tchr1\t101\t60\t...\tINVALID_TID\t301\t0\t...\t...", buf);
  EXPECT_STREQ("#qname flag tid pos qual cigar mtid mpos isize bases quals", bam1_text_header(buf, true));
}

TEST(BamRecord, TemplateLengthAndMateFlags) {
  EXPECT_EQ(0, templateLength(0, 0, 10, 20, 1, 0, 30, 40));
  EXPECT_EQ(0, templateLength(0, 0x4, 10, 20, 0, 0, 30, 40));
  EXPECT_EQ(40, templateLength(0, 0, 10, 20, 0, 0x10, 30, 50));
  EXPECT_EQ(-40, templateLength(0, 0x10, 30, 50, 0, 0, 10, 20));
  EXPECT_EQ(0, templateLength(0, 0, 10, 20, 0, 0, 10, 20));
  uint32_t a = 0x4 | 0x20, b = 0x10 | 0x8 | 0x10000;
  syncMateFlags(&a, &b);
  EXPECT_EQ(0x4u | 0x20u, a);
  EXPECT_EQ(0x10u | 0x8u | 0x10000u, b);
  a = 0x10;
  b = 0x8;
  syncMateFlags(&a, &b);
  EXPECT_EQ(0x10u, a);
  EXPECT_EQ(0x20u, b);
}

TEST(BamRecord, ByteSwapConvertsNumbers) {
  RecordPtr r = makeRecord("3M", "ACG");
  uint16_t s = 0x0102;
  uint8_t arr[] = {'s', 2, 0, 0, 0, 1, 2, 3, 4};
  appendTag(r.get(), "XS", 'S', &s, 2);
  appendTag(r.get(), "XB", 'B', arr, sizeof arr);
  appendTag(r.get(), "XZ", 'Z', "ab", 3);
  std::vector<uint8_t> before(r->data, r->data + r->data_len);
  bam1_swap_endian(r.get(), r->data_len, r->data);  // little-endian host: nothing
  EXPECT_EQ(before, std::vector<uint8_t>(r->data, r->data + r->data_len));

  bamSwapRecordBytes(r->n_cigar, r->l_qname, r->data_len, r->l_aux, r->data);
  EXPECT_EQ(0x30, r->data[r->l_qname + 3]);  // CIGAR word reversed
  const uint8_t* xs = bam1_aux_get(r.get(), "XS");
  EXPECT_EQ(0x01, xs[1]);
  const uint8_t* xb = xs + 3 + 3;
  EXPECT_EQ((std::vector<uint8_t>{'s', 0, 0, 0, 2, 2, 1, 4, 3, 'X', 'Z', 'Z', 'a', 'b', 0}),
            std::vector<uint8_t>(xb, xb + 15));
}

TEST(BamRecord, Headers) {
  char a[] = "chr1", b[] = "chr2";
  char* names[] = {a, b};
  uint32_t lens[] = {1000, 2000};
  char text[] = "@HD\tVN:1.6\n\0tail";
  BamHeader h{2, names, lens, sizeof text - 1, text};
  BamHeader* d = dupBamHeader(&h);
  ASSERT_NE(nullptr, d);
  EXPECT_EQ(0, compareBamHeader(&h, d));
  EXPECT_EQ(0, std::memcmp(text, d->text, sizeof text));  // bytes after a NUL kept
  d->target_len[1] = 3000;
  EXPECT_LT(compareBamHeader(&h, d), 0);
  BamHeader empty{};
  EXPECT_LT(compareBamHeader(&empty, &h), 0);
  EXPECT_EQ(0, compareBamHeader(&empty, &empty));
  freeBamHeader(d);
  std::free(d);
  EXPECT_EQ(nullptr, dupBamHeader(nullptr));
}

}  // namespace
