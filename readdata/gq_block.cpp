#include "readdata/gq_block.h"

#include <algorithm>
#include <cassert>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "readdata/iohandle/io_handle.h"
#include "readdata/vcf_record.h"

void GQBlock::reset() {
  lo = hi = -1;
  start = end;
  minPL.clear();
  GQs.clear();
  DPs.clear();
  refs.clear();
}

namespace {

std::vector<std::string> splitAt(const char* text, char sep) {
  std::vector<std::string> pieces;
  const char* at = text;
  for (const char* c; (c = std::strchr(at, sep)) != nullptr; at = c + 1) pieces.emplace_back(at, c);
  pieces.emplace_back(at);
  return pieces;
}

// b1 stays open unchanged (moved into b2); b1 becomes empty at b2's end.
void keepFirst(GQBlock& b1, GQBlock& b2) {
  b2.reset();
  std::swap(b1, b2);
  b1.lo = -1;
}

void dropFront(GQBlock& b, uint32_t n) {
  b.GQs.erase(b.GQs.begin(), b.GQs.begin() + n);
  b.DPs.erase(b.DPs.begin(), b.DPs.begin() + n);
  b.refs.erase(b.refs.begin(), b.refs.begin() + n);
  b.start += n;
}

void cutAt(GQBlock& b, uint32_t end) {
  b.GQs.resize(end - b.start);
  b.DPs.resize(end - b.start);
  b.refs.resize(end - b.start);
  b.end = end;
}

}  // namespace

void parseGQBlock(GQBlock& block, const char* keys, const char* values) {
  std::vector<std::string> k = splitAt(keys, ':');
  std::vector<std::string> v = splitAt(values, ':');
  assert(k.size() == v.size());
  uint32_t n = block.end - block.start;
  for (size_t i = 0; i < k.size() && i < v.size(); ++i) {
    if (k[i] == "DP") {
      block.DPs.assign(n, std::atoi(v[i].c_str()));
    } else if (k[i] == "GQ") {
      block.GQs.assign(n, std::atoi(v[i].c_str()));
    } else if (k[i] == "PL") {
      block.minPL.clear();
      for (const std::string& pl : splitAt(v[i].c_str(), ',')) block.minPL.push_back(std::atoi(pl.c_str()));
    }
  }
  assert(!block.DPs.empty());
  assert(!block.GQs.empty());
  block.refs.assign(n, '.');
  block.lo = block.hi = block.GQs.empty() ? -1 : block.GQs[0];
}

void mergeGQBlock(GQBlock& b1, GQBlock& b2) {
  uint32_t s1 = b1.start, e1 = b1.end, s2 = b2.start, e2 = b2.end;
  if (s2 > e2) {
    if (s1 > e1) {
      if (e2 <= e1 || s1 >= s2) keepFirst(b1, b2);
    } else if (e2 < s1) {
      keepFirst(b1, b2);
    } else if (e2 <= e1) {
      cutAt(b1, e2);
    }
    return;
  }
  if (s1 > e1) {
    if (e2 <= s1) {
      keepFirst(b1, b2);
    } else if (s1 >= s2) {
      dropFront(b2, s1 - s2);
    }
    return;
  }
  if (e2 <= s1) {
    keepFirst(b1, b2);
  } else if (e2 <= e1) {
    cutAt(b1, e2);
    keepFirst(b1, b2);
  } else if (e1 < s2) {
    // a gap: b1 finished, b2 open
  } else if (b1.lo != b2.lo) {
    dropFront(b2, e1 - s2);
  } else {
    uint32_t from = e1 - s2;
    b1.GQs.insert(b1.GQs.end(), b2.GQs.begin() + from, b2.GQs.end());
    b1.DPs.insert(b1.DPs.end(), b2.DPs.begin() + from, b2.DPs.end());
    b1.refs.insert(b1.refs.end(), b2.refs.begin() + from, b2.refs.end());
    assert(b1.minPL.size() == b2.minPL.size());
    for (size_t i = 0; i < b1.minPL.size() && i < b2.minPL.size(); ++i)
      b1.minPL[i] = std::min(b1.minPL[i], b2.minPL[i]);
    b1.end = e2;
    b2.reset();
    std::swap(b1, b2);
    b1.lo = -1;
  }
}

namespace {

// Smallest and median depth of a block; the depth list is not reordered.
void depthSummary(const std::vector<int32_t>& dps, int32_t& minDp, int32_t& medianDp) {
  thread_local std::vector<int32_t> work;
  work.assign(dps.begin(), dps.end());
  auto mid = work.begin() + static_cast<ptrdiff_t>(work.size() / 2);
  std::nth_element(work.begin(), mid, work.end());
  medianDp = *mid;
  minDp = *std::min_element(work.begin(), mid + 1);
}

// The smallest PL and the GQ of a block's lowest PLs, capped at 99.
int blockGq(const std::vector<int32_t>& minPL) {
  int32_t best = INT32_MAX, second = INT32_MAX;
  for (int32_t pl : minPL) {
    if (pl < best) {
      second = best;
      best = pl;
    } else if (pl < second) {
      second = pl;
    }
  }
  return minPL.size() < 2 ? 0 : static_cast<int>(std::min<int64_t>(int64_t(second) - best, 99));
}

void appendInt(std::string& out, int64_t v) {
  char num[24];
  out.append(num, static_cast<size_t>(std::to_chars(num, num + sizeof num, v).ptr - num));
}

}  // namespace

void VCFRecord::setGQBlock(VCFRecord& record, const GQBlock& block, const std::string& contig,
                           const std::string& sample) {
  record.clear();
  record.chrom = contig;
  record.pos = static_cast<int32_t>(block.start);
  record.end = static_cast<int32_t>(block.end);
  record.ref = Allele{block.refs.data(), 1, 1};
  record.alt.assign(1, NON_REF_ALLELE);
  record.addInfoInt("END", static_cast<int>(block.end));
  if (!block.DPs.empty()) {
    int32_t minDp = 0, medianDp = 0;
    depthSummary(block.DPs, minDp, medianDp);
    record.addFormatInt(sample, "MIN_DP", minDp);
    record.addFormatInt(sample, "DP", medianDp);
  }
  for (int32_t pl : block.minPL) record.addFormatInt(sample, "PL", pl);
  std::string gt;
  for (size_t i = 1; i < block.minPL.size(); ++i) gt += i == 1 ? "0" : "/0";
  record.format[sample]["GT"].assign(1, gt);
  record.addFormatInt(sample, "GQ", blockGq(block.minPL));
}

bool appendGQBlockText(std::string& out, const GQBlock& block, const char* contig) {
  if (block.DPs.empty() || block.minPL.size() < 2 || block.refs.empty() || contig == nullptr || contig[0] == '\0')
    return false;
  out += contig;
  out += '\t';
  appendInt(out, int64_t{block.start} + 1);
  out += "\t.\t";
  const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(block.refs[0])));
  out += (c == 'A' || c == 'C' || c == 'G' || c == 'T') ? c : 'N';
  out += "\t<NON_REF>\t.\t.\tEND=";
  appendInt(out, block.end);
  out += "\tGT:DP:GQ:MIN_DP:PL\t0";
  for (size_t i = 2; i < block.minPL.size(); ++i) out += "/0";
  int32_t minDp = 0, medianDp = 0;
  depthSummary(block.DPs, minDp, medianDp);
  out += ':';
  appendInt(out, medianDp);
  out += ':';
  appendInt(out, blockGq(block.minPL));
  out += ':';
  appendInt(out, minDp);
  out += ':';
  for (size_t i = 0; i < block.minPL.size(); ++i) {
    if (i) out += ',';
    appendInt(out, block.minPL[i]);
  }
  out += '\n';
  return true;
}

bool writeGQBlockLine(const GQBlock& block, IOHandle* out, const char* contig) {
  std::string line = "#FGQB\t" + std::to_string(static_cast<int32_t>(block.end - block.start)) + "\t" +
                     std::to_string(block.lo) + "\t" + std::to_string(block.hi) + "\t" + contig + "\t" +
                     std::to_string(block.start + 1) + "\t";
  for (size_t i = 0; i < block.refs.size();) {
    size_t j = i;
    while (j < block.refs.size() && block.refs[j] == block.refs[i]) ++j;
    line += block.refs[i];
    if (j - i > 1) line += std::to_string(j - i - 1);
    i = j;
  }
  line += '\t';
  for (const std::vector<int32_t>* v : {&block.DPs, &block.GQs}) {
    for (size_t i = 0; i < v->size();) {
      size_t j = i;
      while (j < v->size() && (*v)[j] == (*v)[i]) ++j;
      line += std::to_string((*v)[i]);
      if (j - i > 1) line += "x" + std::to_string(j - i);
      if (j < v->size()) line += '+';
      i = j;
    }
    line += '\t';
  }
  for (size_t i = 0; i < block.minPL.size(); ++i) {
    if (i > 0) line += ',';
    line += std::to_string(block.minPL[i]);
  }
  line += '\n';
  (void)out->write(line.data(), static_cast<int64_t>(line.size()));
  return out->error() == 0;
}

namespace {

// One byte of the line; -1 at the end of the file or on a read error.
int nextByte(IOHandle* in) {
  unsigned char c;
  return in->read(&c, 1) == 1 ? c : -1;
}

// A number: optional sign and decimal digits; c receives the byte after it.
bool readNumber(IOHandle* in, int64_t& value, int& c) {
  c = nextByte(in);
  bool negative = false;
  if (c == '+' || c == '-') {
    negative = c == '-';
    c = nextByte(in);
  }
  if (c < '0' || c > '9') return false;
  value = 0;
  while (c >= '0' && c <= '9') {
    value = value * 10 + (c - '0');
    if (value > INT64_C(0xffffffff)) return false;
    c = nextByte(in);
  }
  if (negative) value = -value;
  return true;
}

bool readField(IOHandle* in, int64_t& value) {
  int c;
  return readNumber(in, value, c) && c == '\t';
}

}  // namespace

bool readRunLengthInts(IOHandle* in, std::vector<int32_t>& values) {
  size_t filled = 0;
  int c = nextByte(in);
  if (c == '\t') return values.empty();
  for (;;) {
    // Put the byte back for readNumber by handling the sign and digits here.
    int64_t value = 0;
    bool negative = false;
    if (c == '+' || c == '-') {
      negative = c == '-';
      c = nextByte(in);
    }
    if (c < '0' || c > '9') return false;
    while (c >= '0' && c <= '9') {
      value = value * 10 + (c - '0');
      if (value > INT32_MAX) return false;
      c = nextByte(in);
    }
    if (negative) value = -value;
    int64_t run = 1;
    if (c == 'x' && (!readNumber(in, run, c) || run < 1)) return false;
    if (static_cast<size_t>(run) > values.size() - filled) return false;
    std::fill_n(values.begin() + static_cast<int64_t>(filled), run, static_cast<int32_t>(value));
    filled += static_cast<size_t>(run);
    if (c == '\t') return filled == values.size();
    if (c != '+') return false;
    c = nextByte(in);
  }
}

bool readGQBlockLine(GQBlock& block, IOHandle* in, char* contig, int size) {
  int64_t at = in->seek(0, 1);
  char tag[8];
  int64_t got = in->read_until(tag, 6, '\t');
  if (got != 6 || std::memcmp(tag, "#FGQB\t", 6) != 0) {
    if (in->seek(at, 0) < 0) return false;
    block.reset();
    contig[0] = '\0';
    return true;
  }
  int64_t length, lo, hi, start;
  if (!readField(in, length) || !readField(in, lo) || !readField(in, hi)) return false;
  if (length < INT32_MIN || length > INT32_MAX || lo < INT32_MIN || lo > INT32_MAX || hi < INT32_MIN || hi > INT32_MAX)
    return false;
  int n = 0;
  for (int c; (c = nextByte(in)) != '\t'; contig[n++] = static_cast<char>(c))
    if (c < 0 || c == '\n' || n >= size - 1) return false;
  contig[n] = '\0';
  if (!readField(in, start) || start < 1 || start > UINT32_MAX) return false;
  if (length > kMaxGQBlockLength || start - 1 + length > UINT32_MAX) return false;
  // A negative length is the marker left after a variant (start > end): it
  // has no per-position values, only the reference base the engine keeps for
  // the position after the variant.
  const bool marker = length < 0;
  if (marker && (-length > kMaxGQBlockLength || start - 1 + length < 0)) return false;
  // The refs runs are checked against the length before any per-position
  // vector is sized, so a corrupt length allocates nothing.
  auto count = static_cast<size_t>(marker ? kMaxGQBlockLength : length);
  std::vector<std::pair<char, size_t>> runs;
  size_t filled = 0;
  int c = nextByte(in);
  while (c != '\t') {
    if (c < 0 || c == '\n' || filled >= count) return false;
    char base = static_cast<char>(c);
    int64_t extra = 0;
    c = nextByte(in);
    while (c >= '0' && c <= '9') {
      extra = extra * 10 + (c - '0');
      if (extra > INT32_MAX) return false;
      c = nextByte(in);
    }
    if (static_cast<size_t>(extra) + 1 > count - filled) return false;
    runs.emplace_back(base, static_cast<size_t>(extra) + 1);
    filled += static_cast<size_t>(extra) + 1;
  }
  if (!marker && filled != count) return false;
  block.lo = static_cast<int32_t>(lo);
  block.hi = static_cast<int32_t>(hi);
  block.start = static_cast<uint32_t>(start - 1);
  block.end = static_cast<uint32_t>(start - 1 + length);
  block.refs.clear();
  block.refs.reserve(filled);
  for (const auto& [base, runLength] : runs) block.refs.insert(block.refs.end(), runLength, base);
  const size_t positions = marker ? 0 : count;
  block.DPs.assign(positions, 0);
  block.GQs.assign(positions, 0);
  if (!readRunLengthInts(in, block.DPs) || !readRunLengthInts(in, block.GQs)) return false;
  block.minPL.clear();
  c = nextByte(in);
  if (c == '\n') return true;
  for (;;) {
    bool negative = false;
    if (c == '+' || c == '-') {
      negative = c == '-';
      c = nextByte(in);
    }
    if (c < '0' || c > '9') return false;
    int64_t value = 0;
    while (c >= '0' && c <= '9') {
      value = value * 10 + (c - '0');
      if (value > INT32_MAX) return false;
      c = nextByte(in);
    }
    block.minPL.push_back(static_cast<int32_t>(negative ? -value : value));
    if (c == '\n') return true;
    if (c != ',') return false;
    c = nextByte(in);
  }
}
