// Read placement through both callers' realignment paths (Zovidudiru's
// realignReadChunk and the somatic realignClips): one placement rule, so the
// same start and aligned CIGAR; only each caller's presentation differs (the
// somatic caller hard-clips the bases outside the clip, Zovidudiru turns an
// insertion at either end into a soft clip). samtools calmd then finds the
// placed reads where the reference agrees with them.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "algo/assembler/cigar_utils.h"
#include "algo/assembler/haplotype.h"
#include "algo/onco/core/somatic_read_evidence.h"
#include "algo/vcall/hap_bam_writer.h"
#include "algo/vcall/zovidudiru/zovidudiru.h"
#include "readdata/bamimpl/bam_test_util.h"
#include "readdata/read/read.h"
#include "tests/readdata/scratch_dir.h"

namespace {

constexpr int32_t kWindowStart = 1000;

// A 120-base reference window with a CA repeat at [40, 48).
std::string referenceWindow() {
  std::string ref;
  uint32_t state = 7;
  for (int i = 0; i < 120; ++i) {
    state = state * 1103515245u + 12345u;
    ref += "ACGT"[(state >> 16) % 4];
  }
  ref.replace(36, 16, "GTTGCACACACATGGT");  // 40..47 = CACACACA
  return ref;
}

struct Row {
  const char* what;
  // The haplotype: the window with [editAt, editAt + editRef) replaced by
  // editAlt ("~": the base after the reference's in ACGT), its CIGAR against
  // the window.
  int editAt, editRef;
  const char* editAlt;
  const char* hapCigar;
  // The read: its bases outside the clip ([lead] before, [tail] after) and
  // the clip's bases, hap[from, from + len) followed by junk.
  const char* lead;
  int from, len;
  const char* junk;
  const char* tail;
  // Both paths.
  int32_t start;     // 0-based reference start of the placed read
  const char* placed;  // its CIGAR without either caller's presentation
  const char* germline;
  const char* somatic;
  int nm;            // samtools calmd's NM of the somatic record
};

// The CA-repeat deletion written at the repeat's right end (not
// left-aligned), as an assembler may give it.
const Row kRows[] = {
    {"leading deletion after left-alignment (3M2D10M)", 46, 2, "", "46M2D72M", "", 43, 13, "", "", 1045, "13M", "13M",
     "13M", 0},
    {"read starting at the haplotype's deletion", 46, 2, "", "46M2D72M", "", 46, 14, "", "", 1048, "14M", "14M", "14M",
     0},
    {"deletion inside the read", 46, 2, "", "46M2D72M", "", 20, 40, "", "", 1020, "20M2D20M", "20M2D20M", "20M2D20M",
     2},
    {"leading insertion", 60, 0, "GTT", "60M3I60M", "", 61, 15, "", "", 1060, "2I13M", "2S13M", "2I13M", 2},
    // The aligner's soft clip comes out of the projection as an insertion.
    {"unaligned bases at the end", 0, 0, "", "120M", "", 20, 20, "NNNNNNNNNN", "", 1020, "20M10I", "20M10S", "20M10I",
     10},
    {"bases outside the clip", 0, 0, "", "120M", "TTTTT", 70, 30, "", "AA", 1070, "30M", "30M", "5H30M2H", 0},
    {"SNP inside the read", 80, 1, "~", "120M", "", 70, 25, "", "", 1070, "25M", "25M", "25M", 1},
};

struct Placed {
  uint32_t pos = 0;
  std::string cigar, seq;
};

// A one-read clip of bases[lead, size - tail), realigned by one path.
Placed place(bool somatic, const Haplotype& refHap, Haplotype& hap, const std::string& bases, int lead, int tail,
             uint16_t flag) {
  std::vector<uint8_t> quals(bases.size(), 30);
  Read read;
  read.name = "r";
  read.seq = const_cast<char*>(bases.data());
  read.qual = quals.data();
  read.seqLen = static_cast<int32_t>(bases.size());
  read.flag = flag;
  read.pos = kWindowStart;
  read.end = kWindowStart + static_cast<uint32_t>(bases.size());
  read.mapq = 60;
  std::vector<ReadClip> clips(1);
  clips[0].read = &read;
  clips[0].queryStart = lead;
  clips[0].queryEnd = static_cast<int32_t>(bases.size()) - tail;
  clips[0].refStart = read.pos + static_cast<uint32_t>(lead);
  clips[0].refEnd = read.end;
  std::vector<Haplotype*> haps{const_cast<Haplotype*>(&refHap), &hap};
  const std::vector<double> row{-20.0, -1.0};
  if (somatic) {
    std::vector<const Haplotype*> ordered;
    realignClips(refHap, haps, row, clips, ordered, true);
  } else {
    realignReadChunk(haps, row.data(), refHap, clips, 0, 1, germlineRealignment(16));
  }
  auto* rr = dynamic_cast<RealignedRead*>(clips[0].read);
  Placed out;
  if (rr == nullptr) return out;
  EXPECT_EQ(rr->hapIndex, 1);
  EXPECT_EQ(clips[0].refStart, rr->pos);
  out.pos = rr->pos;
  out.cigar = rr->cigarString();
  out.seq.assign(rr->seq, static_cast<size_t>(rr->seqLen));
  delete rr;
  return out;
}

// The placement a CIGAR shows without either caller's presentation: hard
// clips dropped, soft-clipped ends taken back as the insertions they were.
std::string core(const std::string& text) {
  Cigar c;
  for (uint32_t e : Cigar(text))
    if (cigarOp(e) != kCigarH) c.push_back(e);
  std::string out;
  for (size_t i = 0; i < c.size(); ++i) {
    const bool end = i == 0 || i + 1 == c.size();
    out += std::to_string(cigarLen(c[i])) + (end && cigarOp(c[i]) == kCigarS ? 'I' : "MIDNSHP=XB"[cigarOp(c[i])]);
  }
  return out;
}

TEST(RealignedPlacement, SameStartAndCigarThroughBothCallers) {
  const std::string ref = referenceWindow();
  Haplotype refHap;
  setReferenceHaplotype(refHap, ref.data(), ref.size(), GenomeLoc{kWindowStart, kWindowStart + 120, "w"});
  refHap.isRef = true;
  std::string sam;
  int n = 0;
  for (const Row& r : kRows) {
    std::string hapBases = ref;
    std::string alt = r.editAlt;
    if (alt == "~") alt = std::string(1, "CGTA"[std::string("ACGT").find(ref[static_cast<size_t>(r.editAt)])]);
    hapBases.replace(static_cast<size_t>(r.editAt), static_cast<size_t>(r.editRef), alt);
    Haplotype hap;
    hap.bases = hapBases.data();
    hap.len = hapBases.size();
    hap.genomeLoc = refHap.genomeLoc;
    hap.cigar = Cigar(r.hapCigar);
    const std::string bases = std::string(r.lead) + hapBases.substr(static_cast<size_t>(r.from), static_cast<size_t>(r.len)) +
                              r.junk + r.tail;
    const int lead = static_cast<int>(strlen(r.lead)), tail = static_cast<int>(strlen(r.tail));
    for (const uint16_t flag : {uint16_t{0}, uint16_t{0x10}}) {
      const Placed germline = place(false, refHap, hap, bases, lead, tail, flag);
      const Placed somatic = place(true, refHap, hap, bases, lead, tail, flag);
      const std::string what = std::string(r.what) + (flag ? " (reverse)" : " (forward)");
      EXPECT_EQ(germline.pos, static_cast<uint32_t>(r.start)) << what;
      EXPECT_EQ(somatic.pos, static_cast<uint32_t>(r.start)) << what;
      EXPECT_EQ(germline.cigar, r.germline) << what;
      EXPECT_EQ(somatic.cigar, r.somatic) << what;
      EXPECT_EQ(core(germline.cigar), r.placed) << what;
      EXPECT_EQ(core(somatic.cigar), r.placed) << what;
      EXPECT_EQ(somatic.seq, germline.seq) << what;
      sam += "r" + std::to_string(n++) + "\t" + std::to_string(flag) + "\tw\t" + std::to_string(somatic.pos + 1) +
             "\t60\t" + somatic.cigar + "\t*\t0\t0\t" + somatic.seq + "\t*\n";
    }
  }

  // samtools calmd against the reference: NM as the rows say (0 wherever the
  // reference agrees with the read as placed).
  if (!onPath("samtools")) GTEST_SKIP() << "samtools not on PATH";
  ScratchDir dir;
  std::string fasta(static_cast<size_t>(kWindowStart), 'N');
  fasta += ref;
  spill(dir.file("ref.fa"), ">w\n" + fasta + "\n");
  spill(dir.file("r.sam"), "@SQ\tSN:w\tLN:" + std::to_string(fasta.size()) + "\n" + sam);
  const std::string out = bamtest::run("samtools calmd " + dir.file("r.sam") + " " + dir.file("ref.fa") + " 2>/dev/null");
  std::istringstream lines(out);
  int seen = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '@') continue;
    const int index = std::stoi(line.substr(1, line.find('\t') - 1));
    const Row& r = kRows[index / 2];
    const size_t at = line.find("\tNM:i:");
    ASSERT_NE(at, std::string::npos) << line;
    EXPECT_EQ(std::stoi(line.substr(at + 6)), r.nm) << r.what << ": " << line;
    ++seen;
  }
  EXPECT_EQ(seen, n);
}

}  // namespace
