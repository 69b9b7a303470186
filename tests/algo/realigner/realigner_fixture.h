// Reads built from the realigner tests' reference (tests/algo/realigner/data),
// written to sorted, indexed BAM and to known-sites VCF with the peer tools,
// and runs of the real driver on them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/readdata/bamimpl/bam_test_util.h"
#include "tests/readdata/scratch_dir.h"
#include "test_paths.h"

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
  std::string qual;  // Phred+33 text; empty: '?' (30) everywhere
};

class RealignerFixture : public testing::Test {
 protected:
  static inline const std::string kDriver = QV_BUILD_DIR + "/driver";

  void SetUp() override {
    if (!onPath("samtools") || !onPath("bgzip") || !onPath("tabix")) GTEST_SKIP() << "samtools/htslib tools missing";
    loadReference(refPath_);
  }

  static std::string dataRef() { return std::string(QV_TEST_DATA) + "/ref.fa"; }
  const std::string& refPath() const { return refPath_; }

  // Switches to a reference of these contigs, written with its .fai.
  void useReference(const std::map<std::string, std::string>& contigs) {
    refPath_ = path("custom.fa");
    {
      std::ofstream out(refPath_);
      for (const auto& [name, seq] : contigs) out << ">" << name << "\n" << seq << "\n";
    }
    bool ok = false;
    bamtest::run("samtools faidx " + refPath_, &ok);
    EXPECT_TRUE(ok);
    loadReference(refPath_);
  }

  void loadReference(const std::string& fasta) {
    ref_.clear();
    std::ifstream in(fasta);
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
                       (r.qual.empty() ? std::string(bases.size(), '?') : r.qual);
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
  std::string refPath_ = dataRef();
  std::map<std::string, std::string> ref_;
};

inline const char* const kIllumina = "@RG\tID:g1\tSM:s\tPL:ILLUMINA";

// Runs of the Realigner on reads written for the test, every output checked
// to hold each input read once, sorted.
class RealignerRun : public RealignerFixture {
 protected:
  void SetUp() override {
    RealignerFixture::SetUp();
    if (!IsSkipped() && !std::filesystem::exists(kDriver)) GTEST_SKIP() << "driver not built";
  }

  // Runs the realigner on the reads (written to in.bam, output out.bam);
  // its standard error.
  std::string realign(const std::vector<std::string>& rgLines, const std::vector<SamRead>& reads, int level,
                      const std::string& options = "", const std::string& driverOptions = "") {
    const std::string in = writeBam("in.bam", rgLines, reads);
    std::string err;
    const int status = runDriver(driverOptions + " -i " + in + " --algo Realigner " + options + " " + path("out.bam"),
                                 err, "dbglevel=" + std::to_string(level));
    EXPECT_EQ(status, 0) << err.substr(0, 2000);
    expectSameReads(in, path("out.bam"));
    return err;
  }

  // Every input read written once, sorted.
  void expectSameReads(const std::string& in, const std::string& out) {
    auto keys = [](const std::string& bam) {
      std::vector<std::string> k = bamtest::lines(bamtest::run("samtools view " + bam + " | cut -f1,2,10,11"));
      std::sort(k.begin(), k.end());
      return k;
    };
    EXPECT_EQ(keys(in), keys(out));
    bool ok = false;
    bamtest::run("samtools index " + out + " 2>&1", &ok);
    EXPECT_TRUE(ok) << "output not sorted";
  }

  // Processed events of the 0x4 trace.
  static std::vector<std::string> processed(const std::string& err) {
    std::vector<std::string> out;
    for (const std::string& line : bamtest::lines(err))
      if (line.rfind("c1:", 0) == 0 || line.rfind("c2:", 0) == 0) out.push_back(line);
    return out;
  }

  // The output record of a read (name and flag), split into columns.
  std::vector<std::string> outputRecord(const std::string& name, uint32_t flag = 0) {
    for (const std::string& line : records(path("out.bam"))) {
      std::vector<std::string> f;
      std::istringstream in(line);
      for (std::string col; std::getline(in, col, '\t');) f.push_back(col);
      if (f.size() > 1 && f[0] == name && f[1] == std::to_string(flag)) return f;
    }
    return {};
  }
};

inline SamRead read(const std::string& name, int64_t pos, const std::string& cigar = "100M", uint32_t flag = 0) {
  SamRead r;
  r.name = name;
  r.pos = pos;
  r.cigar = cigar;
  r.flag = flag;
  return r;
}

inline SamRead pairRead(const std::string& name, int64_t pos, uint32_t flag, int64_t tlen) {
  SamRead r = read(name, pos, "100M", 0x1 | flag);
  r.rnext = "=";
  r.pnext = pos + 500;
  r.tlen = tlen;
  return r;
}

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
    } else if (line.rfind("progress ", 0) == 0) {
      // The driver's progress line, written by its own thread between any two trace lines.
    } else if (inList) {
      out.back().push_back(line.substr(0, line.find('\t')));
    }
  }
  return out;
}
