// Decoding: compression and slice headers, and slices built in memory (every
// series EXTERNAL, an embedded reference) decoded to BAM records.
#include "readdata/cram/cram_decode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "readdata/cram/cram_io.h"
#include "readdata/cram/cram_test_util.h"

namespace {

// Series ids of the values a record stores.
enum : int {
  // These ids key SyntheticSlice::series, are written into the encodings of the compression
  // header, and index the 1024-entry block table in decode(). All three uses must agree, so a new
  // id has to be unique and below 1024.
  kRN = 11, kQS = 12, kIN = 13, kSC = 14, kBF = 15, kCF = 16, kAP = 17, kRG = 18, kMQ = 19, kNS = 20, kMF = 21,
  kTS = 22, kNP = 23, kNF = 24, kRL = 25, kFN = 26, kFC = 27, kFP = 28, kDL = 29, kBA = 30, kBS = 31, kTL = 32,
  kRI = 33, kRS = 34, kPD = 35, kHC = 36, kBB = 37, kQQ = 38,
};
constexpr int kRefId = 10;  // embedded reference block
constexpr int kTagId = 40;  // the "NM" tag's values

// Which member counts depends on the code: X and D use value, while S, I, B and Q use bytes. For B
// the first byte is the base and the second its quality.
struct Feature {
  char code;
  int32_t pos;  // 1-based read position
  std::string bytes;  // bases / qualities
  int32_t value = 0;  // lengths, substitution code
};

// The defaults describe a mapped read of 100 bases at position 1000 with no features and no read
// group, so a test sets just what it is about.
struct Rec {
  int32_t bf = 0, cf = 0, rl = 100, ap = 1000, rg = -1, mq = 60;
  std::string name = "r";
  std::vector<Feature> features;
  int32_t tagLine = 0;
  std::string tagValue;  // one byte per tag of the line
  int32_t nf = -1;       // mate distance (CF 4)
  std::string bases;     // unmapped reads
};

// Five bytes is the longest ITF8 encoding of a 32-bit value.
void appendItf8(std::string* out, int32_t v) {
  uint8_t b[5];
  out->append(reinterpret_cast<char*>(b), static_cast<size_t>(itf8_encode(b, v)));
}

// A container of one slice built from records, every series EXTERNAL.
struct SyntheticSlice {
  std::map<int, std::string> series;  // content id -> bytes
  bool names = true;
  std::string reference;
  int32_t sliceStart = 1;

  void integer(int id, int32_t v) { appendItf8(&series[id], v); }
  void bytes(int id, const std::string& b) { series[id] += b; }

  // Writes one record into the per-series strings. Calls for different series may be reordered
  // freely, but order within a series must match the decoder's. That matters for BA, shared by B
  // features and unmapped reads, and for QS, shared by B and Q.
  void add(const Rec& r) {
    integer(kBF, r.bf);
    integer(kCF, r.cf);
    integer(kRL, r.rl);
    integer(kAP, r.ap);
    integer(kRG, r.rg);
    // The NUL is the stop byte that compressionHeader() declares for RN; SC and IN end the same
    // way.
    if (names) bytes(kRN, r.name + '\0');
    // NF exists in the stream only for records with CF bit 4. Writing it for others would shift
    // the values of later records.
    if (r.cf & 4) integer(kNF, r.nf);
    integer(kTL, r.tagLine);
    bytes(kTagId, r.tagValue);
    // An unmapped read stores its bases outright and has neither features nor a mapping quality,
    // hence the early return.
    if (r.bf & 4) {
      bytes(kBA, r.bases);
      return;
    }
    integer(kFN, static_cast<int32_t>(r.features.size()));
    int32_t last = 0;
    for (const Feature& f : r.features) {
      bytes(kFC, std::string(1, f.code));
      // Positions are stored as the distance from the previous feature, so features must be listed
      // in ascending order. Two deletions at 21 become 21 and 0.
      integer(kFP, f.pos - last);
      last = f.pos;
      switch (f.code) {
        case 'X': bytes(kBS, std::string(1, static_cast<char>(f.value))); break;
        case 'D': integer(kDL, f.value); break;
        case 'S': bytes(kSC, f.bytes + '\0'); break;
        case 'I': bytes(kIN, f.bytes + '\0'); break;
        case 'B': bytes(kBA, f.bytes.substr(0, 1)), bytes(kQS, f.bytes.substr(1, 1)); break;
        case 'Q': bytes(kQS, f.bytes); break;
        // A code without a case still gets its FC and FP entries but no payload, which is how the
        // unknown code Z reaches the decoder.
        default: break;
      }
    }
    integer(kMQ, r.mq);
  }

  // The compression header: names as configured, positions absolute, one
  // empty tag line and one with NM:C.
  std::string compressionHeader() const {
    std::string pres;
    // The number of entries that follow: RN, AP, RR and TD. Adding a key means raising it.
    appendItf8(&pres, 4);
    pres += "RN";
    pres += static_cast<char>(names ? 1 : 0);
    pres += "AP";
    pres += '\0';
    pres += "RR";
    pres += '\1';
    pres += "TD";
    const std::string td = std::string("\0NMC\0", 5);
    appendItf8(&pres, static_cast<int32_t>(td.size()));
    pres += td;
    std::string ds;
    int count = 0;
    // An entry is the two-letter key, the codec, the byte length of its parameters, then the
    // parameters. For BF that is the key, the codec number, 1 and 15.
    auto external = [&](const char* key, int id) {
      ds += key;
      appendItf8(&ds, kCodecExternal);
      appendItf8(&ds, itf8_size(id));
      appendItf8(&ds, id);
      ++count;
    };
    // This codec has two parameters, the stop byte and the content id, so RN gets a parameter
    // length of 2 followed by 0 and 11.
    auto stop = [&](const char* key, int id) {
      ds += key;
      appendItf8(&ds, kCodecByteArrayStop);
      appendItf8(&ds, 1 + itf8_size(id));
      ds += '\0';
      appendItf8(&ds, id);
      ++count;
    };
    const std::pair<const char*, int> ints[] = {{"BF", kBF}, {"CF", kCF}, {"RL", kRL}, {"AP", kAP}, {"RG", kRG},
                                                {"NF", kNF}, {"TL", kTL}, {"FN", kFN}, {"FC", kFC}, {"FP", kFP},
                                                {"DL", kDL}, {"BS", kBS}, {"BA", kBA}, {"QS", kQS}, {"MQ", kMQ}};
    for (const auto& [k, id] : ints) external(k, id);
    stop("RN", kRN);
    stop("SC", kSC);
    stop("IN", kIN);
    std::string tags;
    // The tag map is keyed by the two name letters and the type packed into one integer, here
    // 0x4E4D43 for NM:C.
    appendItf8(&tags, 'N' << 16 | 'M' << 8 | 'C');
    appendItf8(&tags, kCodecExternal);
    appendItf8(&tags, itf8_size(kTagId));
    appendItf8(&tags, kTagId);
    std::string out;
    // A map starts with its size in bytes, and that size includes the entry count as well as the
    // entries. The body is therefore assembled first and measured afterwards.
    auto map = [&](const std::string& body, int entries) {
      std::string m;
      appendItf8(&m, entries);
      m += body;
      appendItf8(&out, static_cast<int32_t>(m.size()));
      out += m;
    };
    // The preservation body already starts with its count.
    appendItf8(&out, static_cast<int32_t>(pres.size()));
    out += pres;
    map(ds, count);
    map(tags, 1);
    return out;
  }
};

struct BlockFree {
  void operator()(CramBlock* b) const { cram_block_free(b); }
};

CramBlock* rawBlock(int type, int id, const std::string& bytes) {
  CramBlock* b = cram_block_new(type, id);
  EXPECT_EQ(cram_block_append(b, bytes.data(), static_cast<int64_t>(bytes.size())), 0);
  b->uncompressedSize = static_cast<int32_t>(bytes.size());
  b->compressedSize = b->uncompressedSize;
  // Appending leaves byte at the end of the data; it is set back so that decoding starts at the
  // first byte.
  b->byte = 0;
  return b;
}

// LN matches the 2000 bases of reference_. Read group numbers in records index the @RG lines from
// 0, so 0 is grp0 and 1 is UNKNOWN.
const char kHeader[] =
    "@HD\tVN:1.6\n@SQ\tSN:chr1\tLN:2000\n@RG\tID:grp0\tSM:s\n@RG\tID:UNKNOWN\tSM:s\n";

// An open fd (for its tables) with our header, decoding synthetic slices.
class CramDecode : public testing::Test {
 protected:
  void SetUp() override {
    // The fixture's file name matters too: it becomes the prefix of generated read names, as in
    // 0100_header1.cram:101.
    fd_ = cram_open_file(cramFixture("0100_header1.cram").c_str(), "rb");
    ASSERT_NE(fd_, nullptr);
    CramSamHeader* h = sam_hdr_from_text(kHeader, static_cast<int64_t>(strlen(kHeader)));
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(cram_replace_header(fd_, h), 0);
    // A fixed seed gives the same reference on each run, so a failure can be repeated.
    std::mt19937 rng(3);
    reference_.resize(2000);
    for (char& c : reference_) c = "ACGT"[rng() % 4];
  }
  void TearDown() override {
    freeBamRecord(bam_);
    if (cram_close_file(fd_) != 0) (void)cram_close_file(fd_);
  }

  // Decodes the records: 0 or -1 (the slice failed).
  int decode(SyntheticSlice& b, const std::vector<Rec>& recs) {
    // The records are appended to whatever b already holds, so a SyntheticSlice should go through
    // decode() once.
    for (const Rec& r : recs) b.add(r);
    auto* c = static_cast<CramContainer*>(calloc(1, sizeof(CramContainer)));
    std::unique_ptr<CramBlock, BlockFree> ch(rawBlock(kCramCompressionHeader, 0, b.compressionHeader()));
    c->compHeader = cram_read_compression_header(fd_, ch.get());
    EXPECT_NE(c->compHeader, nullptr);
    std::vector<CramBlock*> blocks = {rawBlock(kCramCore, 0, "")};
    blocks.push_back(rawBlock(kCramExternal, kRefId, reference_));
    for (const auto& [id, bytes] : b.series) blocks.push_back(rawBlock(kCramExternal, id, bytes));
    std::string sh;
    // The slice is declared on reference 0 from position 1 over 2000 bases, so the embedded
    // reference covers the whole contig.
    appendItf8(&sh, 0);  // reference id
    appendItf8(&sh, 1);
    appendItf8(&sh, 2000);
    appendItf8(&sh, static_cast<int32_t>(recs.size()));
    sh += '\x64';  // record counter 100 (LTF8)
    appendItf8(&sh, static_cast<int32_t>(blocks.size()));
    // No content ids are listed. The blockById table filled in below by hand takes the place of
    // one derived from the header.
    appendItf8(&sh, 0);
    appendItf8(&sh, kRefId);
    sh += std::string(16, '\0');
    CramSlice* s = cram_slice_new(kCramMappedSlice, 0);
    // cram_slice_new comes with a header of its own, which is released before the parsed one
    // replaces it.
    cram_slice_header_free(s->header);
    s->headerBlock = rawBlock(kCramMappedSlice, 0, sh);
    s->header = cram_read_slice_header(fd_, s->headerBlock);
    EXPECT_NE(s->header, nullptr);
    s->header->blockCount = static_cast<int32_t>(blocks.size());
    // Only the pointers are copied. The blocks belong to the slice from here on, and the vector
    // merely goes out of scope.
    s->blocks = static_cast<CramBlock**>(malloc(sizeof(CramBlock*) * blocks.size()));
    memcpy(s->blocks, blocks.data(), sizeof(CramBlock*) * blocks.size());
    s->blockById = static_cast<CramBlock**>(calloc(1024, sizeof(CramBlock*)));
    // The core block has content id 0 and is left out, so it cannot be found as an external block.
    for (CramBlock* x : blocks)
      if (x->contentType == kCramExternal) s->blockById[x->contentId] = x;
    c->slice = s;
    c->landmarkCount = 1;
    c->slicesUsed = 1;
    c->records = static_cast<int32_t>(recs.size());
    // The fd takes the new container after the old one is freed. next() pulls its records through
    // the fd, so the container must stay attached after decode() returns.
    cram_container_free(fd_->ctr);
    fd_->ctr = c;
    return cram_decode_slice_records(fd_, c, s, fd_->header);
  }

  // The next record as SAM-like text fields.
  struct Out {
    std::string name, cigar, seq, md;
    int32_t flag = 0, pos = 0, tlen = 0, nm = -1;
    std::string rg;
  };
  // Returns false at the end and on an error alike; cram_eof_state tells them apart. bam_ is
  // reused between calls, so a test may look at raw fields of the latest record until the next
  // call.
  bool next(Out* o) {
    if (cram_record_to_bam(fd_, &bam_) < 0) return false;
    o->name = bam1_qname(bam_);
    o->flag = bam_->flag;
    o->pos = bam_->pos + 1;
    o->tlen = bam_->isize;
    o->cigar.clear();
    for (uint32_t i = 0; i < bam_->n_cigar; ++i)
      o->cigar += std::to_string(bam1_cigar_len(bam1_cigar(bam_), i)) + kCigarLetters[bam1_cigar_op(bam1_cigar(bam_), i)];
    o->seq.assign(static_cast<size_t>(bam_->l_qseq), ' ');
    bam1_get_seq(bam_, o->seq.data(), false);
    // Absent tags become an empty string or -1, which lets tests assert that MD, NM or RG was not
    // written.
    const uint8_t* md = bam1_aux_get(bam_, "MD");
    o->md = md != nullptr ? bam1_aux_str(md) : "";
    const uint8_t* nm = bam1_aux_get(bam_, "NM");
    o->nm = nm != nullptr ? bam1_aux_int(nm) : -1;
    const uint8_t* rg = bam1_aux_get(bam_, "RG");
    o->rg = rg != nullptr ? bam1_aux_str(rg) : "";
    return true;
  }
  // Takes a 1-based position, as SAM does: ref(1000, 9) starts at index 999.
  std::string ref(int32_t pos, int32_t n) const { return reference_.substr(static_cast<size_t>(pos - 1), static_cast<size_t>(n)); }

  CramFd* fd_ = nullptr;
  BamRecord* bam_ = nullptr;
  std::string reference_;
};

TEST_F(CramDecode, ReadsRebuiltFromFeatures) {
  // The read starts at 1000, so read position 10 lies over reference position 1009, which is index
  // 1008.
  const char x = reference_[1000 + 9 - 1];  // reference base under read position 10
  // The default matrix gives code 0 the first other base in A, C, G, T, N order.
  const char sub = x == 'A' ? 'C' : 'A';
  struct Case {
    const char* what;
    std::vector<Feature> features;
    std::string cigar, md;
    int32_t nm;
    std::string seq;  // empty: not checked
  };
  // Two touching deletions merge in the CIGAR, 3 + 2 giving 5D, but stay apart in MD, where a 0
  // separates the runs. An insertion leaves no mark in MD: 50 + 48 aligned bases give 98, while NM
  // counts the 2 inserted ones. A soft clip does not move the position, so its 95M still begins at
  // 1000.
  const std::vector<Case> cases = {
      {"no features", {}, "100M", "100", 0, ref(1000, 100)},
      {"X at 10", {{'X', 10, "", 0}}, "100M", "9" + std::string(1, x) + "90", 1, ref(1000, 9) + sub + ref(1010, 90)},
      {"D of 3 at 21", {{'D', 21, "", 3}}, "20M3D80M", "20^" + ref(1020, 3) + "80", 3, ref(1000, 20) + ref(1023, 80)},
      {"two D at 21", {{'D', 21, "", 3}, {'D', 21, "", 2}}, "20M5D80M", "20^" + ref(1020, 3) + "0^" + ref(1023, 2) + "80",
       5, ""},
      {"soft clip first", {{'S', 1, "GGGGG", 0}}, "5S95M", "95", 0, "GGGGG" + ref(1000, 95)},
      {"insertion", {{'I', 51, "TT", 0}}, "50M2I48M", "98", 2, ref(1000, 50) + "TT" + ref(1050, 48)},
  };
  SyntheticSlice b;
  std::vector<Rec> recs;
  for (const Case& c : cases) {
    Rec r;
    // The label doubles as the read name, which ties each decoded record to its case.
    r.name = c.what;
    r.features = c.features;
    recs.push_back(r);
  }
  ASSERT_EQ(decode(b, recs), 0);
  for (const Case& c : cases) {
    Out o;
    ASSERT_TRUE(next(&o)) << c.what;
    EXPECT_EQ(o.name, c.what);
    EXPECT_EQ(o.pos, 1000);
    EXPECT_EQ(o.cigar, c.cigar) << c.what;
    EXPECT_EQ(o.md, c.md) << c.what;
    EXPECT_EQ(o.nm, c.nm) << c.what;
    if (!c.seq.empty()) {
      EXPECT_EQ(o.seq, c.seq) << c.what;
    }
  }
  Out o;
  EXPECT_FALSE(next(&o));
  EXPECT_EQ(cram_eof_state(fd_), 1);
}

TEST_F(CramDecode, ReferenceEndTagsReadGroupsAndMates) {
  SyntheticSlice b;
  std::vector<Rec> recs(6);
  recs[0].name = "past end";  // 100 bases from 1951 on a 2000-base contig
  recs[0].ap = 1951;
  recs[1].name = "stored NM";  // tag line 1 holds NM:C: only MD is added
  recs[1].tagLine = 1;
  recs[1].tagValue = "\7";
  recs[2].name = "unknown group";
  // Index 1 is the group called UNKNOWN in the header, and the record is expected to come out
  // without an RG tag.
  recs[2].rg = 1;
  recs[3].name = "group 0";
  recs[3].rg = 0;
  recs[4].name = "pair";  // mate is the next record, 300 bases on
  recs[4].cf = 4;
  // NF counts the records between the mates, so 0 means the very next one.
  recs[4].nf = 0;
  recs[4].bf = 0x40 | 0x2;
  recs[5].name = "pair";
  recs[5].bf = 0x80 | 0x10 | 0x2;
  recs[5].ap = 1300;
  testing::internal::CaptureStderr();
  ASSERT_EQ(decode(b, recs), 0);
  Out o;
  ASSERT_TRUE(next(&o));
  EXPECT_EQ(o.seq, ref(1951, 50) + std::string(50, 'N'));
  EXPECT_EQ(o.md, "50");
  ASSERT_TRUE(next(&o));
  EXPECT_EQ(o.nm, 7);
  EXPECT_EQ(o.md, "100");
  // NM:C is 3 bytes of tag and type plus 1 of value; MD:Z:100 is 3 plus three digits and a NUL.
  EXPECT_EQ(bam_->l_aux, 4 + 7);  // NM:C and MD:Z:100, nothing appended twice
  ASSERT_TRUE(next(&o));
  EXPECT_EQ(o.rg, "");
  ASSERT_TRUE(next(&o));
  EXPECT_EQ(o.rg, "grp0");
  ASSERT_TRUE(next(&o));
  // The template runs from 1000 to the mate's last base, 1300 + 100 - 1 = 1399, which is 400
  // bases. The mate gets the same length with a minus sign.
  EXPECT_EQ(o.tlen, 400);
  // The stored flags were 0x40 and 0x2. Linking the mates adds 0x1, and 0x20 because the other
  // read has 0x10 set.
  EXPECT_EQ(o.flag, 0x40 | 0x2 | 0x1 | 0x20);
  EXPECT_EQ(bam_->mpos + 1, 1300);
  ASSERT_TRUE(next(&o));
  EXPECT_EQ(o.tlen, -400);
  EXPECT_EQ(o.flag, 0x80 | 0x10 | 0x2 | 0x1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "Ref pos outside of ref sequence boundary\n");
}

TEST_F(CramDecode, GeneratedNamesUnmappedReadsAndBatches) {
  SyntheticSlice b;
  b.names = false;
  std::vector<Rec> recs(300);
  for (int i = 0; i < 300; ++i) {
    recs[i].ap = 1 + i;  // more than one batch of 256
    recs[i].rl = 10;
  }
  recs[0].cf = 4;
  // One record lies between the mates, so the mate of record 0 is 0 + 1 + 1 = 2.
  recs[0].nf = 1;  // mate is record 2
  recs[0].bf = 0x41;
  recs[2].bf = 0x81;
  recs[299].bf = 4;  // unmapped, bases stored
  recs[299].bases = "ACGTNACGTN";
  // Turns off the derived tags; the loop below expects neither MD nor NM.
  fd_->decodeMd = 0;
  ASSERT_EQ(decode(b, recs), 0);
  Out o;
  std::vector<Out> all;
  while (next(&o)) all.push_back(o);
  ASSERT_EQ(all.size(), 300u);
  // prefix:counter + number of the pair's first read.
  EXPECT_EQ(all[0].name, "0100_header1.cram:101");
  EXPECT_EQ(all[1].name, "0100_header1.cram:102");
  // Counted by its own place this record would be 103, but mates must share a name, so it takes
  // the 101 of the first read.
  EXPECT_EQ(all[2].name, "0100_header1.cram:101");
  for (int i = 0; i < 299; ++i) {
    ASSERT_EQ(all[i].pos, 1 + i);
    EXPECT_EQ(all[i].md, "");
    EXPECT_EQ(all[i].nm, -1);
  }
  EXPECT_EQ(all[299].seq, "ACGTNACGTN");
  EXPECT_EQ(all[299].cigar, "");
  // bam_ still holds the last record, since the failed call left it in place. 0xff marks qualities
  // that were not stored.
  EXPECT_EQ(bam1_qual(bam_)[0], 0xff);
}

TEST_F(CramDecode, CorruptRecordsFailTheSlice) {
  struct Case {
    const char* what;
    Rec rec;
  };
  std::vector<Case> cases(4);
  cases[0] = {"BF 4096", {}};
  // BF is a twelve-bit flag field, so 4096 is the first value out of range.
  cases[0].rec.bf = 4096;
  cases[1] = {"feature past the read", {}};
  // The read has 100 bases, so a feature at 102 cannot belong to it.
  cases[1].rec.features = {{'X', 102, "", 0}};
  cases[2] = {"unknown feature code", {}};
  cases[2].rec.features = {{'Z', 5, "", 0}};
  cases[3] = {"tag line out of range", {}};
  cases[3].rec.tagLine = 5;
  for (const Case& c : cases) {
    SyntheticSlice b;
    // Reset per case, as a flag left by the previous one would satisfy the check.
    fd_->errorFlags = 0;
    EXPECT_EQ(decode(b, {c.rec}), -1) << c.what;
    EXPECT_NE(fd_->errorFlags & kCramErrIo, 0) << c.what;
  }
}

TEST(CramDecodeHelpers, BamRecordAssembly) {
  BamRecord* b = newBamRecord();
  // "ACGTN": 0x12 0x48 0xF0; no qualities: 0xFF each; unmapped end and bin.
  ASSERT_EQ(cram_build_bam_record(b, 0, "n", 1, 4, -1, 100, 100, 0, 0, nullptr, -1, 0, 0, 5, "ACGTN", nullptr), 0);
  const uint8_t* seq = bam1_seq(b);
  EXPECT_EQ(seq[0], 0x12);
  EXPECT_EQ(seq[1], 0x48);
  EXPECT_EQ(seq[2], 0xF0);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(bam1_qual(b)[i], 0xff);
  EXPECT_EQ(b->end, 100);
  EXPECT_EQ(b->bin, bamReg2bin(99, 100));
  EXPECT_EQ(b->pos, 99);
  const uint32_t cigar[1] = {10u << 4};
  const uint8_t quals[4] = {1, 2, 3, 4};
  ASSERT_EQ(cram_build_bam_record(b, 3, "name", 4, 0, 0, 1000, 1009, 30, 1, cigar, 0, 1, 0, 4, "acgt", quals), 0);
  EXPECT_EQ(b->end, 1009);
  // The argument after the record reserves space for aux bytes; the caller fills it in afterwards,
  // as done with the XA tag further down.
  EXPECT_EQ(b->l_aux, 3);
  EXPECT_EQ(bam1_seq(b)[0], 0x12);
  EXPECT_EQ(bam1_qual(b)[3], 4);
  EXPECT_EQ(std::string(bam1_qname(b)), "name");
  // A name longer than a BAM record holds is refused.
  EXPECT_EQ(cram_build_bam_record(b, 0, std::string(255, 'x').c_str(), 255, 4, -1, 1, 1, 0, 0, nullptr, -1, 0, 0, 0,
                                  "", nullptr),
            -1);
  // 70,000 operations: the placeholder "<length>S<reference length>N", the
  // real ones in CG:B,I behind the other tags.
  std::vector<uint32_t> longCigar;
  // 35,000 pairs of 1M1I make 70,000 operations, more than the 16-bit count of a BAM record can
  // hold. They consume 70,000 read bases but only 35,000 reference bases, hence the end at 35999.
  for (int i = 0; i < 35000; ++i) longCigar.insert(longCigar.end(), {1u << 4 | kCigarM, 1u << 4 | kCigarI});
  const std::string bases(70000, 'A');
  ASSERT_EQ(cram_build_bam_record(b, 4, "long", 4, 0, 0, 1000, 35999, 30, 70000, longCigar.data(), 0, 1, 0, 70000,
                                  bases.c_str(), nullptr),
            0);
  // The reserved bytes must be filled before the long CIGAR is appended, because CG goes behind
  // them.
  std::memcpy(bam1_aux(b), "XAAz", 4);
  ASSERT_EQ(cram_append_long_cigar(b, 70000, longCigar.data()), 0);
  ASSERT_EQ(b->n_cigar, 2u);
  EXPECT_EQ(bam1_cigar_word(bam1_cigar(b), 0), 70000u << 4 | kCigarS);
  EXPECT_EQ(bam1_cigar_word(bam1_cigar(b), 1), 35000u << 4 | kCigarN);
  EXPECT_EQ(b->end, 999 + 35000);
  std::vector<uint32_t> back;
  ASSERT_TRUE(bam1_long_cigar(b, back));
  EXPECT_EQ(back, longCigar);
  EXPECT_NE(bam1_aux_get(b, "XA"), nullptr);
  freeBamRecord(b);

  char buf[16];
  EXPECT_EQ(std::string(buf, cram_append_decimal(buf, 0)), "0");
  EXPECT_EQ(std::string(buf, cram_append_decimal(buf, 4294967295u)), "4294967295");
  const uint8_t md5[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0, 0, 0, 0, 0, 0, 0xff, 0x10};
  char hex[33];
  // The buffer of 33 holds 32 hex digits and the NUL that the string comparison relies on.
  EXPECT_STREQ(cram_md5_hex(md5, hex), "0123456789abcdef000000000000ff10");
}

}  // namespace

namespace {

// A compression header from a preservation body (entries only) and
// data-series entries.
std::string headerBytes(int presEntries, const std::string& pres, int dsEntries, const std::string& ds,
                        int presSizeDelta = 0) {
  std::string out, p, d, t;
  appendItf8(&p, presEntries);
  p += pres;
  // presSizeDelta changes the declared size but not the bytes, so the declared end of the map
  // disagrees with its entries.
  appendItf8(&out, static_cast<int32_t>(p.size()) + presSizeDelta);
  out += p;
  appendItf8(&d, dsEntries);
  d += ds;
  appendItf8(&out, static_cast<int32_t>(d.size()));
  out += d;
  appendItf8(&t, 0);
  appendItf8(&out, static_cast<int32_t>(t.size()));
  out += t;
  return out;
}

TEST(CramHeaders, CompressionHeaderCases) {
  CramFd* fd = cram_open_file(cramFixture("0100_header1.cram").c_str(), "rb");
  ASSERT_NE(fd, nullptr);
  // The block is freed when this lambda returns, so the checks below also require the parsed
  // header to hold its own copies of strings such as the tag lines.
  auto parse = [&](const std::string& bytes) {
    std::unique_ptr<CramBlock, BlockFree> b(rawBlock(kCramCompressionHeader, 0, bytes));
    fd->errorFlags = 0;
    return cram_read_compression_header(fd, b.get());
  };
  const std::string golomb = std::string("BF") + char(kCodecGolomb) + char(2) + char(1) + char(1);
  const std::string tdNoNul = std::string("TD") + char(6) + "NMCXAZ";
  const std::string tdEmpty = std::string("TD") + char(0);
  struct Case {
    const char* what;
    std::string bytes;
    bool ok;
    const char* message;
  };
  // For the wrong sizes, count, key and value make 4 bytes and the header claims 3 or 6. For the
  // cut, six bytes shrink to 1, 0, 1: the second map announces one byte that is not there.
  const Case cases[] = {
      {"defaults", headerBytes(0, "", 0, ""), true, ""},
      {"RR false", headerBytes(1, std::string("RR") + char(0), 0, ""), true, ""},
      {"empty TD", headerBytes(1, tdEmpty, 0, ""), true, ""},
      {"TD without final NUL", headerBytes(1, tdNoNul, 0, ""), true, ""},
      {"unknown key", headerBytes(2, std::string("ZZ") + char(9) + "RN" + char(1), 0, ""), true,
       "Unrecognised preservation map key ZZ\n"},
      {"GOLOMB", headerBytes(0, "", 1, golomb), false, "Unimplemented codec of type GOLOMB\n"},
      {"map size too small", headerBytes(1, std::string("RN") + char(1), 0, "", -1), false, ""},
      {"map size too large", headerBytes(1, std::string("RN") + char(1), 0, "", 2), false, ""},
      {"cut", headerBytes(0, "", 0, "").substr(0, 3), false, ""},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    CramCompressionHeader* h = parse(c.bytes);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << c.what;
    EXPECT_EQ(h != nullptr, c.ok) << c.what;
    if (!c.ok) {
      EXPECT_NE(fd->errorFlags & kCramErrIo, 0) << c.what;
      continue;
    }
    const std::string what = c.what;
    // The unknown-key case puts RN after ZZ, so a 1 here shows that parsing skipped the one-byte
    // value and went on. Elsewhere RN is absent and reads as 0.
    EXPECT_EQ(h->readNamesIncluded, what == "unknown key" ? 1 : 0);
    EXPECT_EQ(h->positionDeltas, 1);
    EXPECT_EQ(h->referenceRequired, what == "RR false" ? 0 : 1);
    // Five rows of four: for A, C, G, T and N in turn, the other bases in that same order. Row A
    // is CGTN and row N is ACGT.
    EXPECT_EQ(std::string(&h->substitution[0][0], 20), "CGTNAGTNACTNACGNACGT");
    if (what == "TD without final NUL") {
      ASSERT_EQ(h->tagLineCount, 1);
      EXPECT_STREQ(h->tagLines[0], "NMCXAZ");
    } else {
      EXPECT_EQ(h->tagLineCount, 0) << c.what;
    }
    cram_compression_header_free(h);
  }
  EXPECT_EQ(fd->noRef, 0);  // reading never changes the write option

  // Slice headers: a block of another type; a 3.0 counter above 2^32.
  std::unique_ptr<CramBlock, BlockFree> ext(rawBlock(kCramExternal, 1, std::string(8, '\0')));
  fd->errorFlags = 0;
  EXPECT_EQ(cram_read_slice_header(fd, ext.get()), nullptr);
  EXPECT_EQ(fd->errorFlags, kCramErrIo);
  std::string sh;
  // An unmapped slice has no reference id, start, span or embedded reference id. The fields are
  // records 5, the counter, block count 1, id count 1, id 12 and the digest.
  appendItf8(&sh, 5);  // records
  uint8_t ltf8[9];
  sh.append(reinterpret_cast<char*>(ltf8), static_cast<size_t>(ltf8_encode(ltf8, (int64_t{1} << 32) + 7)));
  appendItf8(&sh, 1);
  appendItf8(&sh, 1);
  appendItf8(&sh, 12);
  sh += std::string(16, '\x11');
  std::unique_ptr<CramBlock, BlockFree> unmapped(rawBlock(kCramUnmappedSlice, 0, sh));
  CramSliceHeader* h = cram_read_slice_header(fd, unmapped.get());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->recordCounter, (int64_t{1} << 32) + 7);
  EXPECT_EQ(h->records, 5);
  ASSERT_EQ(h->contentIdCount, 1);
  EXPECT_EQ(h->contentIds[0], 12);
  cram_slice_header_free(h);
  // A content-id count past the block fails.
  std::string bad = sh;
  // Counting back from the end, 16 digest bytes and the one-byte id come before the id count is
  // reached. It now claims 100 ids, and with the digest cut off one byte remains to read them
  // from.
  bad[bad.size() - 16 - 2] = 100;
  std::unique_ptr<CramBlock, BlockFree> cut(rawBlock(kCramUnmappedSlice, 0, bad.substr(0, bad.size() - 16)));
  EXPECT_EQ(cram_read_slice_header(fd, cut.get()), nullptr);
  EXPECT_EQ(cram_close_file(fd), 0);
}

}  // namespace
