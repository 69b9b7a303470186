/*
 * Keeps the per-position values of GVCF reference blocks as runs, joins neighbouring blocks, and
 * converts blocks to VCF records, VCF text and "#FGQB" lines and back. A block comes from
 * parseGQBlock or readGQBlockLine. mergeGQBlock then takes the block held open and the next one,
 * leaving the finished part in its first argument and the block to carry into the next call in its
 * second. Positions in memory are 0-based and half-open, while the text forms write start + 1.
 * GQs, DPs and refs are indexed from start, so moving start or end means trimming them in the same
 * step.
 */
#include "readdata/gq_block.h"

#include <algorithm>
#include <cassert>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "readdata/iohandle/io_handle.h"
#include "readdata/vcf_record.h"

int32_t RunLengthInts::operator[](size_t i) const {
  for (const Run& r : runs_) {
    if (i < r.count) return r.value;
    i -= r.count;
  }
  assert(false && "RunLengthInts index out of range");
  return 0;
}

std::vector<int32_t> RunLengthInts::values() const {
  std::vector<int32_t> out;
  out.reserve(size_);
  for (const Run& r : runs_) out.insert(out.end(), r.count, r.value);
  return out;
}

// Extends the last run when it has the same value, so 5x3 plus two more 5s becomes 5x5 and not a
// second run.
void RunLengthInts::append(int32_t v, size_t n) {
  if (n == 0) return;
  size_ += n;
  // Runs over 4 G positions split; no block is that long.
  while (n > 0) {
    const auto take = static_cast<uint32_t>(std::min<size_t>(n, UINT32_MAX));
    // Comparing with UINT32_MAX - take keeps the 32-bit count from wrapping; a run that would pass
    // the limit starts a new one.
    if (!runs_.empty() && runs_.back().value == v && runs_.back().count <= UINT32_MAX - take) {
      runs_.back().count += take;
    } else {
      runs_.push_back({v, take});
    }
    n -= take;
  }
}

// Skips whole runs while from covers them, then takes the rest of the run it falls in. With other
// = 7x3, 9x2 and from = 4, the 7s use up 3, the remaining 1 comes off the 9s, and a single 9 is
// appended.
void RunLengthInts::append(const RunLengthInts& other, size_t from) {
  for (const Run& r : other.runs_) {
    if (from >= r.count) {
      from -= r.count;
      continue;
    }
    append(r.value, r.count - from);
    from = 0;
  }
}

void RunLengthInts::resize(size_t n, int32_t v) {
  if (n >= size_) {
    append(v, n - size_);
    return;
  }
  size_t kept = 0;
  size_t k = 0;
  // The strict comparison stops at the run holding the last kept value, so that run keeps at least
  // one. Cutting 7x3, 9x2 to 3 values stops at the 7s with kept = 0 and leaves 7x3.
  for (; k < runs_.size() && kept + runs_[k].count < n; ++k) kept += runs_[k].count;
  // With n = 0 the code below would leave a run of count zero.
  if (n == 0) {
    clear();
    return;
  }
  runs_[k].count = static_cast<uint32_t>(n - kept);
  runs_.resize(k + 1);
  size_ = n;
}

void RunLengthInts::eraseFront(size_t n) {
  if (n >= size_) {
    clear();
    return;
  }
  size_ -= n;
  size_t k = 0;
  // n is below size_ here, so the walk ends inside the runs, and the run it stops at keeps at
  // least one value.
  for (; n >= runs_[k].count; ++k) n -= runs_[k].count;
  runs_[k].count -= static_cast<uint32_t>(n);
  runs_.erase(runs_.begin(), runs_.begin() + static_cast<ptrdiff_t>(k));
}

// Sorts the runs, not the single values, and walks their counts up to the middle rank. The values
// must not be empty, since the first sorted run is read unconditionally. For 30x2, 10x2 the rank
// is 2: the two 10s are passed and the median is 30, the upper of the two middle values.
void RunLengthInts::minAndMedian(int32_t& minValue, int32_t& median) const {
  // A scratch buffer per thread, so that repeated calls reuse its memory.
  thread_local std::vector<Run> sorted;
  sorted.assign(runs_.begin(), runs_.end());
  std::sort(sorted.begin(), sorted.end(), [](const Run& a, const Run& b) { return a.value < b.value; });
  minValue = sorted.front().value;
  size_t rank = size_ / 2;
  for (const Run& r : sorted) {
    if (rank < r.count) {
      median = r.value;
      return;
    }
    rank -= r.count;
  }
}

void GQBlock::reset() {
  lo = hi = -1;
  start = end;
  minPL.clear();
  GQs.clear();
  DPs.clear();
  refs.clear();
}

namespace {

// Empty pieces are kept, so n separators give n + 1 pieces and keys and values still pair up by
// index.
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

// Needs at least n bases in refs. The band, minPL and end stay as they are.
void dropFront(GQBlock& b, uint32_t n) {
  b.GQs.eraseFront(n);
  b.DPs.eraseFront(n);
  b.refs.erase(b.refs.begin(), b.refs.begin() + n);
  b.start += n;
}

// end must not lie before b.start, as the difference is unsigned. minPL is kept, although it may
// stem from positions cut off here.
void cutAt(GQBlock& b, uint32_t end) {
  b.GQs.resize(end - b.start);
  b.DPs.resize(end - b.start);
  // refs may hold only the first base; it is shortened but never padded.
  if (b.refs.size() > end - b.start) b.refs.resize(end - b.start);
  b.end = end;
}

}  // namespace

bool parseGQBlock(GQBlock& block, const char* keys, const char* values) {
  std::vector<std::string> k = splitAt(keys, ':');
  std::vector<std::string> v = splitAt(values, ':');
  if (k.size() != v.size()) return false;
  // The record carries one DP and one GQ for the whole block, so each is repeated over all n
  // positions.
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
  // Also rejects a block of zero length, whose vectors stay empty, so GQs[0] below exists.
  if (block.DPs.empty() || block.GQs.empty()) return false;
  block.refs.assign(n, '.');
  block.lo = block.hi = block.GQs[0];
  return true;
}

bool gqBlocksJoinable(const GQBlock& b1, const GQBlock& b2) {
  const uint32_t s1 = b1.start, e1 = b1.end, s2 = b2.start, e2 = b2.end;
  // This is the condition under which mergeGQBlock reaches its last branch; the two must change
  // together. Blocks that only touch (e1 == s2) count as joined.
  const bool joined = s2 <= e2 && s1 <= e1 && e2 > s1 && e2 > e1 && e1 >= s2 && b1.lo == b2.lo;
  return !joined || b1.minPL.size() == b2.minPL.size();
}

// b2 must hold all its bases, since its front may be dropped or its tail copied; b1 may hold only
// the first. Where the two overlap in different bands, b1 keeps the shared positions.
void mergeGQBlock(GQBlock& b1, GQBlock& b2) {
  uint32_t s1 = b1.start, e1 = b1.end, s2 = b2.start, e2 = b2.end;
  // b2 is a marker, start > end. With b1 = [100, 200) and a marker of start 153 and end 150, b1 is
  // cut to [100, 150) and finished, and the marker stays open.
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
  // b1 is a marker: what b2 has before s1 is taken. After the marker 153/150, a block [151, 300)
  // loses 2 positions and starts at 153; one ending at or before 153 is dropped whole and the
  // marker stays open.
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
    // b2 ends inside b1, so b1 is shortened to that end and stays open, while b2's values are
    // discarded.
    cutAt(b1, e2);
    keepFirst(b1, b2);
  } else if (e1 < s2) {
    // a gap: b1 finished, b2 open
  } else if (b1.lo != b2.lo) {
    // Different bands: b1 is finished, and b2 gives up the overlap. For [100, 150) and [140, 200),
    // 10 positions go and b2 becomes [150, 200).
    dropFront(b2, e1 - s2);
  } else {
    // The overlap to skip in b2; it is less than b2's length because e2 > e1.
    uint32_t from = e1 - s2;
    b1.GQs.append(b2.GQs, from);
    b1.DPs.append(b2.DPs, from);
    // refsWhole compares refs with end - start, so it has to be asked before b1.end moves.
    if (b1.refsWhole()) b1.refs.insert(b1.refs.end(), b2.refs.begin() + from, b2.refs.end());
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

// The smallest PL and the GQ of a block's lowest PLs, capped at 99.
int blockGq(const std::vector<int32_t>& minPL) {
  // A tie for the lowest value lands in second, so PLs 0,0,30 give 0, while 0,45,600 give 45 and
  // 0,120,1800 give 99.
  int32_t best = INT32_MAX, second = INT32_MAX;
  for (int32_t pl : minPL) {
    if (pl < best) {
      second = best;
      best = pl;
    } else if (pl < second) {
      second = pl;
    }
  }
  // The difference is taken in 64 bits because a negative lowest PL could overflow 32.
  return minPL.size() < 2 ? 0 : static_cast<int>(std::min<int64_t>(int64_t(second) - best, 99));
}

void appendInt(std::string& out, int64_t v) {
  // An int64_t needs at most 20 characters, so the conversion cannot run out of room.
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
  // The exclusive 0-based end is the same number as the inclusive 1-based END: [99, 150) covers
  // positions 100 to 150.
  record.addInfoInt("END", static_cast<int>(block.end));
  if (!block.DPs.empty()) {
    int32_t minDp = 0, medianDp = 0;
    block.DPs.minAndMedian(minDp, medianDp);
    record.addFormatInt(sample, "MIN_DP", minDp);
    record.addFormatInt(sample, "DP", medianDp);
  }
  for (int32_t pl : block.minPL) record.addFormatInt(sample, "PL", pl);
  std::string gt;
  // One "0" fewer than there are PLs, as a ploidy of p has p + 1 genotypes with two alleles: 3 PLs
  // give "0/0", 2 give "0".
  for (size_t i = 1; i < block.minPL.size(); ++i) gt += i == 1 ? "0" : "/0";
  record.format[sample]["GT"].assign(1, gt);
  record.addFormatInt(sample, "GQ", blockGq(block.minPL));
}

// Field order, genotype and GQ rules have to follow setGQBlock, as both describe the same record.
bool appendGQBlockText(std::string& out, const GQBlock& block, const char* contig) {
  if (block.DPs.empty() || block.minPL.size() < 2 || block.refs.empty() || contig == nullptr || contig[0] == '\0')
    return false;
  out += contig;
  out += '\t';
  appendInt(out, int64_t{block.start} + 1);
  out += "\t.\t";
  // An unknown base '.' and any other letter than A, C, G or T come out as N. The cast to unsigned
  // char is needed because toupper is undefined for negative values.
  const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(block.refs[0])));
  out += (c == 'A' || c == 'C' || c == 'G' || c == 'T') ? c : 'N';
  out += "\t<NON_REF>\t.\t.\tEND=";
  appendInt(out, block.end);
  out += "\tGT:DP:GQ:MIN_DP:PL\t0";
  for (size_t i = 2; i < block.minPL.size(); ++i) out += "/0";
  int32_t minDp = 0, medianDp = 0;
  block.DPs.minAndMedian(minDp, medianDp);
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

// Writes the length as a signed number, so a marker with start 153 and end 150 gives -3. The
// layout has to match what readGQBlockLine parses.
bool writeGQBlockLine(const GQBlock& block, IOHandle* out, const char* contig) {
  std::string line = "#FGQB\t" + std::to_string(static_cast<int32_t>(block.end - block.start)) + "\t" +
                     std::to_string(block.lo) + "\t" + std::to_string(block.hi) + "\t" + contig + "\t" +
                     std::to_string(block.start + 1) + "\t";
  for (size_t i = 0; i < block.refs.size();) {
    size_t j = i;
    while (j < block.refs.size() && block.refs[j] == block.refs[i]) ++j;
    line += block.refs[i];
    // The number counts the further repeats, not the run length: AAAC becomes "A2C". The depth and
    // GQ runs below use the full count instead, as in "30x3+28".
    if (j - i > 1) line += std::to_string(j - i - 1);
    i = j;
  }
  line += '\t';
  for (const RunLengthInts* v : {&block.DPs, &block.GQs}) {
    const std::vector<RunLengthInts::Run>& runs = v->runs();
    for (size_t i = 0; i < runs.size(); ++i) {
      line += std::to_string(runs[i].value);
      if (runs[i].count > 1) line += "x" + std::to_string(runs[i].count);
      if (i + 1 < runs.size()) line += '+';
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
  // Unsigned, so that a byte 0xFF is returned as 255 and not mistaken for the -1 of a failed read.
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
    // Checked after each digit, so value cannot overflow however long the number is; the limit
    // still admits every uint32_t.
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

// For count 4, "30x3+28" gives 30, 30, 30, 28. On false, values may already hold some of the runs.
bool readRunLengthInts(IOHandle* in, RunLengthInts& values, size_t count) {
  values.clear();
  size_t filled = 0;
  int c = nextByte(in);
  // An empty field is how a block without per-position values is written.
  if (c == '\t') return count == 0;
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
    // filled never exceeds count, so the subtraction cannot wrap, and an oversized run is refused
    // before it is stored.
    if (static_cast<size_t>(run) > count - filled) return false;
    values.append(static_cast<int32_t>(value), static_cast<size_t>(run));
    filled += static_cast<size_t>(run);
    if (c == '\t') return filled == count;
    if (c != '+') return false;
    c = nextByte(in);
  }
}

bool readGQBlockLine(GQBlock& block, IOHandle* in, char* contig, int size) {
  // Remembered so that a line of another kind can be handed back unread.
  int64_t at = in->seek(0, 1);
  char tag[8];
  int64_t got = in->read_until(tag, 6, '\t');
  if (got != 6 || std::memcmp(tag, "#FGQB\t", 6) != 0) {
    if (in->seek(at, 0) < 0) return false;
    block.reset();
    contig[0] = '\0';
    return true;
  }
  // All header fields are checked before block is changed. A failure in a later field leaves block
  // partly filled, so its content is of no use after false.
  int64_t length, lo, hi, start;
  if (!readField(in, length) || !readField(in, lo) || !readField(in, hi)) return false;
  if (length < INT32_MIN || length > INT32_MAX || lo < INT32_MIN || lo > INT32_MAX || hi < INT32_MIN || hi > INT32_MAX)
    return false;
  // The loop stops at size - 1 characters, leaving room for the terminating zero.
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
  // Keeps the marker's end from falling below zero; start field 154 with length -3 gives start 153
  // and end 150.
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
  // An ordinary block needs a base for every position, so a longer one written with only its first
  // base cannot be read back.
  if (!marker && filled != count) return false;
  block.lo = static_cast<int32_t>(lo);
  block.hi = static_cast<int32_t>(hi);
  block.start = static_cast<uint32_t>(start - 1);
  block.end = static_cast<uint32_t>(start - 1 + length);
  block.refs.clear();
  block.refs.reserve(filled);
  for (const auto& [base, runLength] : runs) block.refs.insert(block.refs.end(), runLength, base);
  // A marker must have both value fields empty.
  const size_t positions = marker ? 0 : count;
  if (!readRunLengthInts(in, block.DPs, positions) || !readRunLengthInts(in, block.GQs, positions)) return false;
  block.minPL.clear();
  c = nextByte(in);
  // The PL list may be empty; otherwise it must end in a newline, so a line cut short by the end
  // of the file is refused.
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
