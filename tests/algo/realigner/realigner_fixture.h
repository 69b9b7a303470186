// Reads built from the realigner tests' reference (tests/algo/realigner/data),
// written to sorted, indexed BAM and to known-sites VCF with the peer tools,
// and runs of the real driver on them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/readdata/bamimpl/bam_test_util.h"
#include "tests/readdata/scratch_dir.h"

struct SamRead {
  std::string name = "r";
  uint32_t flag = 0;
  std::string contig = "c1";
  int64_t pos = 0;  // 0-based
  int mapq = 60;
  std::string cigar = "100M";
  std::string rnext = "*";
  int64_t pnext = -1;  // 0-based; -1 prints 0
  int64_t tlen = 0;
  std::string rg = "g1";  // empty: no RG tag
  std::string inserted = "TTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTT";
  std::string tags;  // extra SAM tags, tab-separated
  std::string seq;   // replaces the bases built from the reference
};

class RealignerFixture : public testing::Test {
 protected:
  static constexpr const char* kDriver = QV_BUILD_DIR "/driver";

  void SetUp() override {
    if (!onPath("samtools") || !onPath("bgzip") || !onPath("tabix")) GTEST_SKIP() << "samtools/htslib tools missing";
    std::ifstream in(refPath());
    std::string line, name;
    while (std::getline(in, line)) {
      if (line.empty()) continue;
      if (line[0] == '>') {
        name = line.substr(1);
      } else {
        ref_[name] += line;
      }
    }
  }

  static std::string refPath() { return std::string(QV_TEST_DATA) + "/ref.fa"; }
  const std::string& ref(const std::string& contig) { return ref_[contig]; }
  std::string path(const std::string& name) const { return dir_.file(name); }

  // The read's bases: the reference along its CIGAR, inserted bases from
  // r.inserted, clipped bases from the reference around it.
  std::string basesOf(const SamRead& r) {
    if (!r.seq.empty()) return r.seq;
    const std::string& s = ref(r.contig);
    std::string out;
    int64_t at = r.pos;
    size_t ins = 0;
    std::vector<std::pair<int64_t, char>> ops;
    std::istringstream c(r.cigar);
    int64_t n;
    char op;
    while (c >> n >> op) ops.emplace_back(n, op);
    for (size_t k = 0; k < ops.size(); ++k) {
      const auto [len, o] = ops[k];
      if (o == 'M' || o == '=' || o == 'X') {
        out += s.substr(static_cast<size_t>(at), static_cast<size_t>(len));
        at += len;
      } else if (o == 'D' || o == 'N') {
        at += len;
      } else if (o == 'I') {
        for (int64_t i = 0; i < len; ++i) out += r.inserted[ins++ % r.inserted.size()];
      } else if (o == 'S') {
        const int64_t from = k == 0 ? at - len : at;
        for (int64_t i = 0; i < len; ++i) {
          const int64_t p = from + i;
          out += p >= 0 && p < static_cast<int64_t>(s.size()) ? s[static_cast<size_t>(p)] : 'A';
        }
      }
    }
    return out;
  }

  std::string samLine(const SamRead& r) {
    const std::string bases = r.cigar == "*" && r.seq.empty() ? std::string(50, 'A') : basesOf(r);
    std::string line = r.name + "\t" + std::to_string(r.flag) + "\t" + r.contig + "\t" + std::to_string(r.pos + 1) +
                       "\t" + std::to_string(r.mapq) + "\t" + r.cigar + "\t" + r.rnext + "\t" +
                       std::to_string(r.pnext + 1) + "\t" + std::to_string(r.tlen) + "\t" + bases + "\t" +
                       std::string(bases.size(), '?');
    if (!r.rg.empty()) line += "\tRG:Z:" + r.rg;
    if (!r.tags.empty()) line += "\t" + r.tags;
    return line;
  }

  // A sorted, indexed BAM of the reads; rgLines are whole @RG lines.
  std::string writeBam(const std::string& name, const std::vector<std::string>& rgLines,
                       const std::vector<SamRead>& reads) {
    const std::string sam = path(name + ".sam");
    {
      std::ofstream out(sam);
      out << "@HD\tVN:1.6\tSO:coordinate\n";
      for (const auto& [contig, seq] : ref_) out << "@SQ\tSN:" << contig << "\tLN:" << seq.size() << "\n";
      for (const std::string& l : rgLines) out << l << "\n";
      for (const SamRead& r : reads) out << samLine(r) << "\n";
    }
    const std::string bam = path(name);
    bool ok = false;
    bamtest::run("samtools sort -o " + bam + " " + sam + " 2>&1 && samtools index " + bam, &ok);
    EXPECT_TRUE(ok) << name;
    return bam;
  }

  // A bgzipped, indexed VCF with the given data lines ("c1\t101\t.\tA\tG").
  std::string writeVcf(const std::string& name, const std::vector<std::string>& lines,
                       const std::string& contigLines = "") {
    const std::string plain = path(name);
    {
      std::ofstream out(plain);
      out << "##fileformat=VCFv4.2\n";
      if (contigLines.empty()) {
        for (const auto& [contig, seq] : ref_) out << "##contig=<ID=" << contig << ",length=" << seq.size() << ">\n";
      } else {
        out << contigLines;
      }
      out << "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
      for (const std::string& l : lines) out << l << "\t.\tPASS\t.\n";
    }
    bool ok = false;
    bamtest::run("bgzip -f " + plain + " && tabix -f -p vcf " + plain + ".gz", &ok);
    EXPECT_TRUE(ok) << name;
    return plain + ".gz";
  }

  // Runs the driver with the test reference; its standard error in err.
  int runDriver(const std::string& args, std::string& err, const std::string& env = "") {
    const std::string log = path("driver.log");
    const std::string cmd = "cd " + dir_.file("") + " && env -u dbglevel " + env + " " + kDriver + " -r " +
                            refPath() + " " + args + " 2>" + log + " >/dev/null";
    const int status = std::system(cmd.c_str());
    std::ifstream in(log);
    err.assign(std::istreambuf_iterator<char>(in), {});
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // The records of a BAM as samtools prints them.
  std::vector<std::string> records(const std::string& bam) { return bamtest::lines(bamtest::run("samtools view " + bam)); }

  ScratchDir dir_;
  std::map<std::string, std::string> ref_;
};

// The read names listed under a label of the 0x2 trace ("readsToClean:"),
// one list per event, in order.
inline std::vector<std::vector<std::string>> tracedLists(const std::string& err, const std::string& label) {
  std::vector<std::vector<std::string>> out;
  std::istringstream in(err);
  std::string line;
  bool inList = false;
  while (std::getline(in, line)) {
    if (line == label) {
      out.emplace_back();
      inList = true;
    } else if (line == "readsToClean:" || line == "readsNotToClean:" || line == "-----") {
      inList = false;
    } else if (inList) {
      out.back().push_back(line.substr(0, line.find('\t')));
    }
  }
  return out;
}
