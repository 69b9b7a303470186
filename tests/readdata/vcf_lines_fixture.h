// Generated VCF text for the line reader, merge and sort tests: a header with
// contig lines and deterministic data lines, plus the expected sorted body.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "readdata/contig.h"
#include "readdata/iohandle/io_handle.h"

namespace vcflines {

// Names live as long as the process: Contig does not own them.
inline std::vector<Contig> contigs(int n, uint32_t length = 100000000) {
  static std::vector<std::unique_ptr<std::string>> names;
  std::vector<Contig> list;
  for (int i = 0; i < n; ++i) {
    names.emplace_back(new std::string("chr" + std::to_string(i + 1)));
    list.push_back({names.back()->c_str(), 0, length});
  }
  return list;
}

inline std::string header(const std::vector<Contig>& list) {
  std::string h = "##fileformat=VCFv4.2\n";
  for (const Contig& c : list) h += "##contig=<ID=" + std::string(c.name) + ",length=" + std::to_string(c.end) + ">\n";
  h += "##INFO=<ID=END,Number=1,Type=Integer,Description=\"End\">\n";
  h += "##INFO=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n";
  h += "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
  return h;
}

struct Line {
  int contig;
  int pos;
  std::string text;
  bool operator<(const Line& o) const {
    if (contig != o.contig) return contig < o.contig;
    if (pos != o.pos) return pos < o.pos;
    return text < o.text;
  }
};

// n lines over the contigs at distinct positions per contig (so that every
// sorter agrees on the order), in a shuffled order.
inline std::vector<Line> shuffledLines(const std::vector<Contig>& list, int n, uint64_t seed = 7) {
  std::vector<Line> lines;
  lines.reserve(static_cast<size_t>(n));
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  auto rnd = [&x] {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    return x;
  };
  static const char* refs[] = {"A", "C", "G", "T", "AT", "GCCA"};
  int perContig = n / static_cast<int>(list.size()) + 1;
  for (int i = 0; i < n; ++i) {
    int c = i % static_cast<int>(list.size());
    int pos = 1 + (i / static_cast<int>(list.size())) * 7 + static_cast<int>(rnd() % 5);
    (void)perContig;
    char buf[256];
    std::snprintf(buf, sizeof buf, "%s\t%d\t.\t%s\tG\t%d\tPASS\tDP=%d\n", list[static_cast<size_t>(c)].name, pos,
                  refs[rnd() % 6], static_cast<int>(rnd() % 1000), static_cast<int>(rnd() % 90));
    lines.push_back({c, pos, buf});
  }
  for (size_t i = lines.size(); i > 1; --i) std::swap(lines[i - 1], lines[rnd() % i]);
  return lines;
}

inline std::string join(const std::vector<Line>& lines) {
  std::string s;
  for (const Line& l : lines) s += l.text;
  return s;
}

inline std::string sortedBody(std::vector<Line> lines) {
  std::sort(lines.begin(), lines.end());
  return join(lines);
}

// The whole data of a file, decompressed when its name ends in ".gz".
inline std::string content(const std::string& path) {
  std::unique_ptr<IOHandle> in(openIOHandleByName(path.c_str(), "r"));
  if (!in) return "<cannot open " + path + ">";
  std::string all;
  char buf[65536];
  for (int64_t n; (n = in->read(buf, sizeof buf)) > 0;) all.append(buf, static_cast<size_t>(n));
  return all;
}

// The data lines of a text.
inline std::string dataLines(const std::string& text) {
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    size_t end = nl == std::string::npos ? text.size() : nl + 1;
    if (text[at] != '#') out.append(text, at, end - at);
    at = end;
  }
  return out;
}

}  // namespace vcflines
