// Helpers for the BAM tests: fixture paths, peer tool output, SAM text of
// decoded records in the peer's own layout.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "readdata/bam_record.h"
#include "tests/readdata/scratch_dir.h"
#include "test_paths.h"

namespace bamtest {

// Plain concatenation under the fixture directory, so the name is relative and the file's
// existence is not checked.
inline std::string dataPath(const std::string& name) { return std::string(QV_TEST_DATA) + "/" + name; }

// Standard output of a shell command; ok is false when it exits non-zero.
inline std::string run(const std::string& cmd, bool* ok = nullptr) {
  // Only standard output is captured. A popen failure gives an empty string with ok set to false,
  // so a caller that passes no ok cannot tell it from a command that printed nothing.
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) {
    if (ok) *ok = false;
    return out;
  }
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // pclose waits for the command, which is why the output is drained first: a child blocked on a
  // full pipe would never exit. Status is zero only for a normal exit with code 0, so death by a
  // signal also counts as failure.
  int status = pclose(p);
  if (ok) *ok = status == 0;
  return out;
}

// Splits on newlines and drops them. Blank lines inside the text are kept, but a final newline
// adds no empty entry: "a\n\nb\n" gives "a", "", "b".
inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  return out;
}

// A record as the peer tool prints it (SAM text).
inline std::string samLine(const BamRecord* b, const BamHeader* h) {
  // Negative ids print as "*". Other ids index the header's names unchecked, so the header must
  // belong to the record.
  auto name = [h](int tid) -> std::string { return tid < 0 ? "*" : h->target_name[tid]; };
  std::string s = bam1_qname(b);
  // Positions are 0-based in the record and 1-based in SAM, so a stored -1 prints as 0.
  s += "\t" + std::to_string(b->flag) + "\t" + name(b->tid) + "\t" + std::to_string(b->pos + 1) + "\t" +
       std::to_string(b->mapq) + "\t";
  if (b->n_cigar == 0) s += "*";
  for (int k = 0; k < static_cast<int>(b->n_cigar); ++k)
    s += std::to_string(bam1_cigar_len(bam1_cigar(b), k)) + kCigarLetters[bam1_cigar_op(bam1_cigar(b), k)];
  // The negative test comes first, so a pair with neither end placed prints "*" rather than "=".
  s += "\t" + (b->mtid < 0 ? std::string("*") : b->mtid == b->tid ? std::string("=") : name(b->mtid));
  s += "\t" + std::to_string(b->mpos + 1) + "\t" + std::to_string(b->isize) + "\t";
  if (b->l_qseq == 0) {
    s += "*";
  } else {
    std::string seq(static_cast<size_t>(b->l_qseq), '?');
    bam1_get_seq(b, seq.data(), false);
    s += seq;
  }
  s += "\t";
  const uint8_t* q = bam1_qual(b);
  // A first quality byte of 0xff marks absent qualities. The length test must precede it, since an
  // empty read has no quality byte to look at.
  if (b->l_qseq == 0 || q[0] == 0xff) {
    s += "*";
  } else {
    // Phred+33 text: quality 30 becomes 63, which is '?'.
    for (int i = 0; i < b->l_qseq; ++i) s += static_cast<char>(q[i] + 33);
  }
  std::vector<uint8_t*> tags;
  bam1_aux_list(b, tags);
  char num[64];
  // Each pointer starts at the two tag letters, with the type byte at t[2] and the value from t +
  // 3. The bam1_aux_int and bam1_aux_float helpers are given the type byte's address instead.
  for (uint8_t* t : tags) {
    s += "\t";
    s += static_cast<char>(t[0]);
    s += static_cast<char>(t[1]);
    const uint8_t* v = t + 3;
    switch (t[2]) {
      case 'A': s += ":A:"; s += static_cast<char>(v[0]); break;
      case 'c': case 'C': case 's': case 'S': case 'i':
        s += ":i:" + std::to_string(bam1_aux_int(t + 2)); break;
      // Read directly as unsigned, so values above 2147483647 do not print as negative. memcpy is
      // used because tag values need not be aligned.
      case 'I': {
        uint32_t u;
        std::memcpy(&u, v, 4);
        s += ":i:" + std::to_string(u);
        break;
      }
      case 'f': std::snprintf(num, sizeof num, "%g", static_cast<double>(bam1_aux_float(t + 2))); s += ":f:"; s += num; break;
      case 'Z': case 'H': s += ":"; s += static_cast<char>(t[2]); s += ":"; s += reinterpret_cast<const char*>(v); break;
      // Array layout: a subtype letter, a 4-byte count, then packed elements from v + 5. Element k
      // sits at k times the element size, so the third 's' value starts at e + 4.
      case 'B': {
        char sub = static_cast<char>(v[0]);
        uint32_t count;
        std::memcpy(&count, v + 1, 4);
        s += ":B:";
        s += sub;
        const uint8_t* e = v + 5;
        for (uint32_t k = 0; k < count; ++k) {
          s += ",";
          switch (sub) {
            case 'c': s += std::to_string(static_cast<int8_t>(e[k])); break;
            case 'C': s += std::to_string(e[k]); break;
            case 's': { int16_t x; std::memcpy(&x, e + 2 * k, 2); s += std::to_string(x); break; }
            case 'S': { uint16_t x; std::memcpy(&x, e + 2 * k, 2); s += std::to_string(x); break; }
            case 'i': { int32_t x; std::memcpy(&x, e + 4 * k, 4); s += std::to_string(x); break; }
            case 'I': { uint32_t x; std::memcpy(&x, e + 4 * k, 4); s += std::to_string(x); break; }
            case 'f': { float x; std::memcpy(&x, e + 4 * k, 4); std::snprintf(num, sizeof num, "%g", static_cast<double>(x)); s += num; break; }
            default: break;
          }
        }
        break;
      }
      default: s += ":?"; break;
    }
  }
  return s;
}

}  // namespace bamtest
