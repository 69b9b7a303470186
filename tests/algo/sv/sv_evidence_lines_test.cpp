#include "algo/sv/sv_evidence_lines.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/exception.h"
#include "readdata/vcf_field_iterator.h"
#include "tests/readdata/scratch_dir.h"

namespace sv {
namespace {

// One evidence line parsed as the readers get it (CR kept, as the cache keeps it).
struct Parsed {
  explicit Parsed(const std::string& line) : text(line) {
    if (ev.parse(text.data()) != 0) ADD_FAILURE() << "unparsed: " << line;
  }
  std::string text;
  VCFCacheEvent ev;
};

std::string dataLine(const std::string& info) { return "c1\t100\t*\t*\t*\t*\t*\t" + info; }
std::string mateLine(const std::string& flag, const std::string& info) {
  return "c1\t100\tr1\t*\t*\t" + flag + "\t*\t" + info;
}

const char kGoodData[] = "end=101;rct=7;type=R;ref=ACGTA;alt=GG;tmapq=420;rd=31";
const char kGoodMate[] = "AR=0;TN=1;OR=0;aprrname=c2;aprpos=5000;aprmapq=60;aprend=5100";

TEST(SvEvidenceLines, DataLines) {
  DataEvidence d;
  {
    Parsed p(dataLine(kGoodData) + "\r");
    ASSERT_EQ(readDataEvidence(p.ev, d), kEvidenceUsable);
    EXPECT_EQ(d.side, 'R');
    EXPECT_EQ(d.ref, "ACGTA");
    EXPECT_EQ(d.alt, "GG");
    EXPECT_EQ(d.support, 7u);
    EXPECT_EQ(d.mapqSum, 420u);
    EXPECT_EQ(d.depth, 31);
  }
  const struct {
    const char* info;
    EvidenceFault fault;
  } cases[] = {
      {"rct=7;type=R;ref=A;alt=G;tmapq=4294967295;rd=2147483647", kEvidenceUsable},
      {"rct=7;type=R;ref=A;alt=G;tmapq=42", kEvidenceMissingKey},
      {".", kEvidenceMissingKey},
      {"rct;type=R;ref=A;alt=G;tmapq=42;rd=3", kEvidenceBadNumber},
      {"rct=abc;type=R;ref=A;alt=G;tmapq=42;rd=3", kEvidenceBadNumber},
      {"rct=7;type=R;ref=A;alt=G;tmapq=42;rd=1.5", kEvidenceBadNumber},
      {"rct=7;type=R;ref=A;alt=G;tmapq=42;rd=inf", kEvidenceBadNumber},
      {"rct=7;type=R;ref=A;alt=G;tmapq=42;rd=-4", kEvidenceBadNumber},
      {"rct=7;type=R;ref=A;alt=G;tmapq=12abc;rd=3", kEvidenceBadNumber},
      {"rct=7;type=R;ref=A;alt=G;tmapq=4294967296;rd=3", kEvidenceBadNumber},
      {"rct=2147483648;type=R;ref=A;alt=G;tmapq=42;rd=3", kEvidenceBadNumber},
      {"rct=7;type=;ref=A;alt=G;tmapq=42;rd=3", kEvidenceEmptyText},
      {"rct=7;type=R;ref=A;alt;tmapq=42;rd=3", kEvidenceEmptyText},
      {"rct=7;type=X;ref=A;alt=G;tmapq=42;rd=3", kEvidenceBadText},
      {"rct=7;type=LR;ref=A;alt=G;tmapq=42;rd=3", kEvidenceBadText},
      {"rct=7;type=R;ref=A;alt=999999999999999999999999999999999999;tmapq=42;rd=3", kEvidenceBadText},
      {"rct=7;type=R;ref=ACNT;alt=G;tmapq=42;rd=3", kEvidenceBadText},
      {"rct=7;type=R;ref=A;alt=acgt;tmapq=42;rd=3", kEvidenceBadText},
  };
  for (const auto& c : cases) {
    Parsed p(dataLine(c.info));
    EXPECT_EQ(readDataEvidence(p.ev, d), c.fault) << c.info;
  }
  Parsed tooLong(dataLine("rct=7;type=R;ref=A;alt=" + std::string(40000, 'A') + ";tmapq=42;rd=3"));
  EXPECT_EQ(readDataEvidence(tooLong.ev, d), kEvidenceTooLong);
}

TEST(SvEvidenceLines, MateLines) {
  MateEvidence m;
  {
    Parsed p(mateLine("145", kGoodMate) + "\r");
    ASSERT_EQ(readMateEvidence(p.ev, m), kEvidenceUsable);
    EXPECT_EQ(m.flag, 145u);
    EXPECT_EQ(m.kind, 0);
    EXPECT_EQ(m.tumor, 1);
    EXPECT_EQ(m.contig, "c2");
    EXPECT_EQ(m.pos, 5000);
    EXPECT_EQ(m.mapq, 60);
    EXPECT_EQ(m.end, 5100);
  }
  const struct {
    const char* flag;
    const char* info;
    EvidenceFault fault;
  } cases[] = {
      {"65535", "AR=2;TN=0;aprrname=c2;aprpos=0;aprmapq=255;aprend=2147483647", kEvidenceUsable},
      {"145", "AR=0;TN=1;OR=0;aprpos=5000;aprmapq=60;aprend=5100", kEvidenceMissingKey},
      {"145", "AR=0;TN=1;OR=0;aprrname=c2;aprmapq=60;aprend=5100", kEvidenceMissingKey},
      {"145", "AR=0;TN=1;OR=0;aprrname=c2;aprpos=5000;aprend=5100", kEvidenceMissingKey},
      {"145", "AR=0;TN=1;OR=0;aprrname=c2;aprpos=5000;aprmapq=60", kEvidenceMissingKey},
      {"145", "TN=1;OR=0;aprrname=c2;aprpos=5000;aprmapq=60;aprend=5100", kEvidenceMissingKey},
      {"145", "AR=0;TN=1;OR=0;aprrname=c2;aprpos=abc;aprmapq=60;aprend=5100", kEvidenceBadNumber},
      {"145", "AR=abc;TN=1;OR=0;aprrname=c2;aprpos=5000;aprmapq=60;aprend=5100", kEvidenceBadNumber},
      {"145", "AR=3;TN=1;OR=0;aprrname=c2;aprpos=5000;aprmapq=60;aprend=5100", kEvidenceBadNumber},
      {"145", "AR=0;TN=2;OR=0;aprrname=c2;aprpos=5000;aprmapq=60;aprend=5100", kEvidenceBadNumber},
      {"145", "AR=0;TN=1;OR=0;aprrname=c2;aprpos=5000;aprmapq=256;aprend=5100", kEvidenceBadNumber},
      {"145", "AR=0;TN=1;OR=0;aprrname=c2;aprpos=5000;aprmapq=60;aprend=-1", kEvidenceBadNumber},
      {"abc", kGoodMate, kEvidenceBadNumber},
      {"65536", kGoodMate, kEvidenceBadNumber},
      {"145", "AR=0;TN=1;OR=0;aprrname=;aprpos=5000;aprmapq=60;aprend=5100", kEvidenceEmptyText},
  };
  for (const auto& c : cases) {
    Parsed p(mateLine(c.flag, c.info));
    EXPECT_EQ(readMateEvidence(p.ev, m), c.fault) << c.flag << " " << c.info;
  }
}

TEST(SvEvidenceLines, KindOfALine) {
  const struct {
    std::string line;
    std::optional<EvidenceFile> kind;
  } cases[] = {
      {dataLine(kGoodData), EvidenceFile::kData},
      {mateLine("145", kGoodMate), EvidenceFile::kMate},
      // The four keys of a kind tell it, whatever the other keys hold.
      {dataLine("type=X;ref=;alt=1;rct=abc"), EvidenceFile::kData},
      {mateLine("*", "AR=9;TN;aprrname=;aprpos=x"), EvidenceFile::kMate},
      {dataLine("rct=7;type=R;ref=A;tmapq=42;rd=3"), std::nullopt},  // no alt
      {mateLine("145", "AR=0;TN=1;OR=0;aprrname=c2;aprmapq=60;aprend=5100"), std::nullopt},  // no aprpos
      {dataLine("."), std::nullopt},
      {dataLine("END=500;SVTYPE=DEL"), std::nullopt},
      {dataLine(std::string(kGoodData) + ";" + kGoodMate), std::nullopt},  // both
  };
  for (const auto& c : cases) {
    Parsed p(c.line);
    EXPECT_EQ(evidenceLineKind(p.ev), c.kind) << c.line;
  }
  EXPECT_STREQ(evidenceKindName(EvidenceFile::kData), "data");
  EXPECT_STREQ(evidenceKindName(EvidenceFile::kMate), "mate");
}

TEST(SvEvidenceLines, KindsOfAFile) {
  EvidenceKinds none;
  EXPECT_FALSE(none.otherThan(EvidenceFile::kData));
  EXPECT_FALSE(none.otherThan(EvidenceFile::kMate));
  EvidenceKinds mates;
  Parsed mate(mateLine("145", kGoodMate));
  Parsed neither(dataLine("."));
  mates.add(mate.ev);
  mates.add(neither.ev);
  EXPECT_EQ(mates.mate, 1u);
  EXPECT_EQ(mates.data, 0u);
  EXPECT_TRUE(mates.otherThan(EvidenceFile::kData));
  EXPECT_FALSE(mates.otherThan(EvidenceFile::kMate));
  // One line of the expected kind: a damaged file, not the other kind.
  Parsed data(dataLine(kGoodData));
  mates.add(data.ev);
  EXPECT_FALSE(mates.otherThan(EvidenceFile::kData));
}

const char kHeader[] =
    "##fileformat=VCFv4.2\n##contig=<ID=c1,length=5000>\n##contig=<ID=c2,length=5000>\n"
    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";

std::string data(const char* contig, int pos, const std::string& info) {
  return std::string(contig) + "\t" + std::to_string(pos) + "\t*\t*\t*\t*\t*\t" + info + "\n";
}

// Scans body (after the header) as kind; stderr in err.
struct Scanned {
  EvidenceScan scan;
  std::string err;
  std::string path;
};
Scanned scanText(const ScratchDir& dir, const std::string& body, EvidenceFile kind) {
  Scanned s;
  s.path = dir.file("e.vcf");
  spill(s.path, kHeader + body);
  testing::internal::CaptureStderr();
  try {
    s.scan = scanEvidenceFile("SvCore", s.path, kind);
  } catch (...) {
    (void)testing::internal::GetCapturedStderr();
    throw;
  }
  s.err = testing::internal::GetCapturedStderr();
  return s;
}

// The message of what scanning body throws.
std::string refusal(const ScratchDir& dir, const std::string& body, EvidenceFile kind = EvidenceFile::kData) {
  try {
    (void)scanText(dir, body, kind);
  } catch (const RuntimeError& e) {
    return e.what();
  }
  return "";
}

TEST(SvEvidenceLines, ScanCountsSkippedLinesOncePerKind) {
  ScratchDir dir;
  const std::string good = "rct=2;type=L;ref=AC;alt=G;tmapq=12;rd=3";
  const Scanned s = scanText(dir,
                             data("c1", 100, good) +                                         // line 5
                                 data("c1", 110, "rct=2;type=L;alt=G;rd=3") +                // 6
                                 data("c1", 120, "rct=2;type=L;ref=AC;alt=G;tmapq=12;rd=inf") +  // 7
                                 data("c1", 130, "rct=2;type=L;ref=AC;alt=99999;tmapq=12;rd=3") +
                                 data("c1", 140, "rct=2;type=L;ref=AC;alt=G;rd=3") +         // 9
                                 data("c2", 5, "rct=2;type=L;ref=;alt=G;tmapq=12;rd=3") +    // 10
                                 data("c2", 6, "rct=2;type=L;ref=AC;alt=" + std::string(40000, 'A') +
                                                   ";tmapq=12;rd=3") +
                                 data("c2", 7, "rct=1.5;type=L;ref=AC;alt=G;tmapq=12;rd=3"),
                             EvidenceFile::kData);
  EXPECT_EQ(s.scan.lines, 8u);
  EXPECT_EQ(s.scan.skipped, 7u);
  const std::string w = "Warning: " + s.path + ": ";
  EXPECT_EQ(s.err,
            w + "2 evidence lines without one of the keys type, ref, alt, rct, tmapq and rd are skipped (the first "
                "at line 6, c1:110)\n" +
                w + "2 evidence lines whose rct, tmapq or rd is not a whole number in range are skipped (the first "
                    "at line 7, c1:120)\n" +
                w + "1 evidence lines with an empty type, ref or alt are skipped (the first at line 10, c2:5)\n" +
                w + "1 evidence lines whose type is not L or R, or whose ref or alt holds letters other than A, C, "
                    "G and T are skipped (the first at line 8, c1:130)\n" +
                w + "1 evidence lines with a ref or alt too long for a breakpoint record are skipped (the first at "
                    "line 11, c2:6)\n");

  const Scanned m = scanText(dir,
                             "c1\t100\tr1\t*\t*\t145\t*\t" + std::string(kGoodMate) + "\n" +
                                 "c1\t101\tr2\t*\t*\t145\t*\tAR=0;TN=1;OR=0\n" +
                                 "c1\t102\tr3\t*\t*\t145\t*\tAR=0;TN=1;aprrname=c2;aprpos=abc;aprmapq=60;aprend=9\n",
                             EvidenceFile::kMate);
  EXPECT_EQ(m.scan.lines, 3u);
  EXPECT_EQ(m.scan.skipped, 2u);
  EXPECT_EQ(m.err, "Warning: " + m.path +
                       ": 1 evidence lines without one of the keys AR, TN, aprrname, aprpos, aprmapq and aprend are "
                       "skipped (the first at line 6, c1:101)\nWarning: " +
                       m.path +
                       ": 1 evidence lines whose flags (QUAL), AR, TN, aprpos, aprmapq or aprend are not whole "
                       "numbers in range are skipped (the first at line 7, c1:102)\n");
}

TEST(SvEvidenceLines, ScanTakesCrlfLines) {
  ScratchDir dir;
  const Scanned s = scanText(dir, "c1\t100\t*\t*\t*\t*\t*\trct=2;type=L;ref=AC;alt=G;tmapq=12;rd=3\r\n",
                             EvidenceFile::kData);
  EXPECT_EQ(s.scan.lines, 1u);
  EXPECT_EQ(s.scan.skipped, 0u);
  EXPECT_EQ(s.err, "");
}

TEST(SvEvidenceLines, ScanRefusesRepeatsAndDisorder) {
  ScratchDir dir;
  const std::string a = data("c1", 100, "rct=2;type=L;ref=AC;alt=G;tmapq=12;rd=3");
  const std::string b = data("c1", 100, "rct=3;type=R;ref=AC;alt=G;tmapq=12;rd=3");
  const std::string c = data("c2", 7, "rct=2;type=L;ref=AC;alt=G;tmapq=12;rd=3");
  // Lines of one place that differ are fine, as are equal lines at two places.
  EXPECT_EQ(refusal(dir, a + b + c), "");
  EXPECT_EQ(refusal(dir, "c1\t100\t" + a.substr(7) + "c1\t101\t" + a.substr(7)), "");
  const std::string path = dir.file("e.vcf");
  EXPECT_EQ(refusal(dir, a + b + a + c),
            "Error: SvCore: Line 7 of evidence file " + path + " repeats line 5 (c1:100); is a part merged twice?\n");
  // The whole file twice: the first repeat is reported.
  EXPECT_EQ(refusal(dir, a + a + b + b),
            "Error: SvCore: Line 6 of evidence file " + path + " repeats line 5 (c1:100); is a part merged twice?\n");
  // A CRLF line repeats its LF twin; so do mate lines.
  EXPECT_NE(refusal(dir, a + a.substr(0, a.size() - 1) + "\r\n").find("repeats line 5"), std::string::npos);
  const std::string mate = "c1\t100\tr1\t*\t*\t145\t*\t" + std::string(kGoodMate) + "\n";
  EXPECT_NE(refusal(dir, mate + mate, EvidenceFile::kMate).find("Line 6 of evidence file"), std::string::npos);
  EXPECT_EQ(refusal(dir, c + a), "");  // contigs in any order, each once
  EXPECT_EQ(refusal(dir, a + c + b),
            "Error: SvCore: Line 7 of evidence file " + path +
                " returns to contig c1 after lines of another: the file is not sorted by position\n");
  EXPECT_EQ(refusal(dir, b + data("c1", 99, "x")),
            "Error: SvCore: Line 6 of evidence file " + path + " (c1:99) comes after line 5 (c1:100): the file is not "
            "sorted by position\n");
  EXPECT_EQ(refusal(dir, a + std::string("c1\t101\t*\t*") + '\0' + "*\t*\t*\tx\n"),
            "Error: SvCore: Line 6 of evidence file " + path + " holds a NUL byte\n");
  EXPECT_NE(refusal(dir, a + "c1\tx\t*\n").find(path), std::string::npos);
}

TEST(SvEvidenceLines, ScanRefusesTheOtherKind) {
  ScratchDir dir;
  const std::string path = dir.file("e.vcf");
  const std::string d = data("c1", 100, "rct=2;type=L;ref=AC;alt=G;tmapq=12;rd=3");
  const std::string m = "c1\t200\tr1\t*\t*\t145\t*\t" + std::string(kGoodMate) + "\n";
  EXPECT_EQ(refusal(dir, m, EvidenceFile::kData),
            "Error: SvCore: The lines of evidence file " + path +
                " are mate evidence lines (keys AR, TN, aprrname, aprpos), not data evidence lines: the data and mate "
                "evidence files look swapped\n");
  EXPECT_EQ(refusal(dir, d, EvidenceFile::kMate),
            "Error: SvCore: The lines of evidence file " + path +
                " are data evidence lines (keys type, ref, alt, rct), not mate evidence lines: the data and mate "
                "evidence files look swapped\n");
  // Refused before any line is reported as skipped.
  spill(path, kHeader + m + data("c2", 5, "rct=2"));
  testing::internal::CaptureStderr();
  EXPECT_THROW((void)scanEvidenceFile("SvCore", path, EvidenceFile::kData), RuntimeError);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // No line, or lines of neither kind: nothing to tell; lines of both kinds:
  // a damaged file whose strays are skipped with a warning.
  EXPECT_EQ(scanText(dir, "", EvidenceFile::kData).err, "");
  EXPECT_EQ(scanText(dir, "", EvidenceFile::kMate).err, "");
  EXPECT_EQ(scanText(dir, data("c1", 100, "x"), EvidenceFile::kMate).scan.skipped, 1u);
  const Scanned both = scanText(dir, d + m, EvidenceFile::kData);
  EXPECT_EQ(both.scan.lines, 2u);
  EXPECT_EQ(both.scan.skipped, 1u);
}

TEST(SvEvidenceLines, ScanOfAMissingFile) {
  ScratchDir dir;
  try {
    (void)scanEvidenceFile("SvCore", dir.file("none.vcf.gz"), EvidenceFile::kMate);
    ADD_FAILURE() << "no refusal";
  } catch (const RuntimeError& e) {
    EXPECT_NE(std::string(e.what()).find("none.vcf.gz"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace sv
