// Records built from text, scratch directories, and a BAM round trip through
// samtools for the primer trimming tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/cigar_text.h"
#include "readdata/bam_record.h"
#include "readdata/bam_writer/bam_writer.h"

namespace amptest {

// Packs each operation as its length shifted left by 4 with the letter's index in kCigarLetters in
// the low bits, so "2I" becomes 2 << 4 | 1 = 33. The text may hold only digits and letters from
// that table; empty text gives an empty CIGAR.
inline std::vector<uint32_t> parseCigar(const std::string& text) {
  std::vector<uint32_t> out;
  uint32_t n = 0;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      n = n * 10 + static_cast<uint32_t>(c - '0');
      continue;
    }
    const char* p = strchr(kCigarLetters, c);
    out.push_back(n << 4 | static_cast<uint32_t>(p - kCigarLetters));
    n = 0;
  }
  return out;
}

struct RecordSpec {
  std::string name = "r";
  uint32_t flag = 0;
  int32_t tid = 0;
  int32_t pos = 0;
  std::string cigar;
  std::string bases;  // empty: "ACGT..." of the CIGAR's query length
  int32_t mtid = -1;
  int32_t mpos = -1;
  int32_t isize = 0;
};

// Cutting or shifting by a count that is not a multiple of 4 changes the text, so a comparison
// notices bases kept from the wrong offset.
inline std::string cycleBases(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "ACGT"[i % 4];
  return s;
}

// Owns its record; qualities are 30 + i % 10.
struct Rec {
  BamRecord* b = newBamRecord();
  explicit Rec(const RecordSpec& s) {
    const std::vector<uint32_t> cigar = parseCigar(s.cigar);
    int32_t qlen = 0, rlen = 0;
    for (uint32_t w : cigar) {
      if (cigarConsumesQuery(w & 0xf)) qlen += static_cast<int32_t>(w >> 4);
      if (cigarConsumesRef(w & 0xf)) rlen += static_cast<int32_t>(w >> 4);
    }
    const std::string bases = s.bases.empty() ? cycleBases(qlen) : s.bases;
    std::vector<uint8_t> quals(bases.size());
    for (size_t i = 0; i < quals.size(); ++i) quals[i] = static_cast<uint8_t>(30 + i % 10);
    // A record without a CIGAR spans one base, so pos 500 ends at 501.
    const int32_t end = s.pos + (cigar.empty() ? 1 : rlen);
    EXPECT_EQ(bam1_build(b, s.name.c_str(), static_cast<int>(s.name.size()), s.flag, s.tid, s.pos, end, 60,
                         static_cast<int>(cigar.size()), cigar.data(), s.mtid, s.mpos, s.isize,
                         static_cast<int32_t>(bases.size()), bases.c_str(), quals.data(), 0, nullptr),
              0);
    // Cleared after the build, so a correct end seen after trimming must have been set by the
    // trimming.
    b->end = 0;
  }
  ~Rec() { freeBamRecord(b); }
  // A copy would free the same record twice.
  Rec(const Rec&) = delete;
  Rec& operator=(const Rec&) = delete;
  void addString(const char tag[2], const std::string& value) {
    // The length counts the terminating zero byte, which is part of a Z value.
    EXPECT_EQ(bam1_aux_append(b, tag, 'Z', static_cast<int>(value.size()) + 1, value.c_str()), 0);
  }
  std::string cigar() const {
    std::vector<uint32_t> words;
    for (int i = 0; i < static_cast<int>(b->n_cigar); ++i) words.push_back(bam1_cigar_word(bam1_cigar(b), i));
    return cigarToString(words);
  }
  // Gives an empty string for an absent tag and "?" for one that is present but yields no string.
  std::string tag(const char name[2]) const {
    const uint8_t* t = bam1_aux_get(b, name);
    const char* s = t ? bam1_aux_str(t) : nullptr;
    return s ? s : (t ? "?" : "");
  }
};

struct ScratchDir {
  std::filesystem::path path;
  ScratchDir() {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array.
    char tmpl[] = "/tmp/amplicon_test_XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~ScratchDir() { std::filesystem::remove_all(path); }
  std::string file(const std::string& name) const { return (path / name).string(); }
};

inline void writeText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string run(const std::string& command) {
  // Collects standard output only; the exit status is dropped, and a failed popen looks the same
  // as a command that printed nothing.
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

inline bool haveSamtools() { return std::system("samtools --version >/dev/null 2>&1") == 0; }

// Writes the records to a BAM over one contig "chr1" of 1 Mb and returns
// `samtools view` of it.
inline std::string viaSamtools(const ScratchDir& dir, const std::vector<const BamRecord*>& records) {
  // The name is fixed, so a second call with the same directory replaces the first BAM.
  const std::string path = dir.file("rt.bam");
  std::string name = "chr1";
  char* names[] = {name.data()};
  uint32_t lens[] = {1000000};
  std::string text = "@SQ\tSN:chr1\tLN:1000000\n";
  BamHeader header{1, names, lens, static_cast<uint32_t>(text.size()), text.data()};
  BamWriter w(path, {});
  EXPECT_EQ(w.open(path.c_str(), &header, 1, 0), 0);
  for (const BamRecord* r : records) EXPECT_EQ(w.write(*r), 0);
  // The writer is closed before samtools starts, so the file it reads is complete.
  EXPECT_EQ(w.close(), 0);
  return run("samtools view " + path + " 2>&1");
}

}  // namespace amptest
