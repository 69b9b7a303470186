/*
 * Parses text records of reads with expected recalibration values into structs, and sums how far
 * computed values lie from the expected ones. The two readers take a line, reset the output struct
 * and fill it field by field, so a false return may leave it partly filled. One layout is split at
 * tabs and commas; the other takes its per-base fields by length. Readers and accumulator add
 * their processor time to a counter that the caller owns and starts.
 */
#include "algo/qcal/recal_check_records.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sstream>

// The text "5,,7," gives "5", "" and "7"; an empty text gives no field at all, which still
// satisfies a list of n = 0.
std::vector<std::string> splitFields(const std::string& text, char delimiter) {
  std::vector<std::string> fields;
  std::istringstream in(text);
  std::string field;
  while (std::getline(in, field, delimiter)) fields.push_back(field);
  return fields;
}

bool parseByteList(const std::string& text, int n, std::vector<uint8_t>& out) {
  const std::vector<std::string> f = splitFields(text, ',');
  // Fields beyond n are ignored, and out is untouched on failure. A negative n has to be refused
  // here because the cast in the resize would turn it into a huge size.
  if (n < 0 || static_cast<int>(f.size()) < n) return false;
  out.resize(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) out[static_cast<size_t>(i)] = static_cast<uint8_t>(atoi(f[static_cast<size_t>(i)].c_str()));
  return true;
}

bool parseDoubleList(std::vector<double>& out, const std::string& text, int n) {
  const std::vector<std::string> f = splitFields(text, ',');
  if (n < 0 || static_cast<int>(f.size()) < n) return false;
  out.resize(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) out[static_cast<size_t>(i)] = atof(f[static_cast<size_t>(i)].c_str());
  return true;
}

// With n = 5 and position 0 on the line "ab", followed by the line "cdef", out becomes a, b, a
// line break, c, d, and position ends at 2 on the new line. If the stream runs out, out stays
// shorter than n, which the caller detects by its size.
void readWrappedField(std::string& out, std::istream& in, std::string& line, size_t n, size_t& position) {
  out.clear();
  // Callers step over a separator without checking that one is there, so position may lie one past
  // the end; unclamped, the subtraction below would wrap.
  position = std::min(position, line.size());
  const size_t first = std::min(n, line.size() - position);
  out.append(line, position, first);
  position += first;
  std::string next;
  while (out.size() < n && std::getline(in, next)) {
    line = next;
    out += '\n';
    const size_t take = std::min(n - out.size(), line.size());
    out.append(line, 0, take);
    position = take;
  }
}

namespace {

// Adds the processor time of its scope to a counter.
class ScopedCpuTime {
 public:
  explicit ScopedCpuTime(double& seconds) : seconds_(seconds) {}
  ~ScopedCpuTime() { seconds_ += static_cast<double>(std::clock() - start_) / CLOCKS_PER_SEC; }
  ScopedCpuTime(const ScopedCpuTime&) = delete;
  ScopedCpuTime& operator=(const ScopedCpuTime&) = delete;

 private:
  double& seconds_;
  std::clock_t start_ = std::clock();
};

// Items alternate length and operator: "5,S,10,M" gives ops 16, 1 and lens 5, 10. An odd item at
// the end is ignored, and line serves only the error message.
bool parseCheckCigar(const std::string& text, const std::string& line, CheckCigar& out) {
  const std::vector<std::string> items = splitFields(text, ',');
  out = CheckCigar{};
  for (size_t i = 0; i + 1 < items.size(); i += 2) {
    const int32_t len = atoi(items[i].c_str());
    const std::string& op = items[i + 1];
    int32_t code = 0;
    if (op == "M" || op == "=" || op == "X") code = 1;
    else if (op == "I") code = 2;
    else if (op == "D") code = 4;
    else if (op == "S") code = 16;
    // Hard clips set flags and add no operation, so the last entry of ops is the last operation
    // that is not a hard clip.
    if (op == "H") {
      if (i == 0) out.clippedStart = true;
      if (i + 2 >= items.size()) out.clippedEnd = true;
      continue;
    }
    if (code == 0) {
      // A malformed record, not the end of the process.
      fprintf(stderr, "Error: unrecognized CIGAR operator %s,%s,%s\n", items[i].c_str(), op.c_str(), line.c_str());
      return false;
    }
    out.ops.push_back(code);
    out.lens.push_back(len);
  }
  return true;
}

bool isTrue(const std::vector<std::string>& f, size_t i) { return i < f.size() && f[i] == "true"; }

}  // namespace

bool readRecalCheckRecord(std::istream& in, int64_t counter, int64_t limit, int32_t offset, RecalCheckRecord& out,
                          double& seconds) {
  std::string line;
  if (counter >= limit || !std::getline(in, line)) return false;
  ScopedCpuTime time(seconds);
  const std::vector<std::string> f = splitFields(line, '\t');
  auto has = [&f](size_t i) { return i < f.size(); };
  if (!has(10)) return false;
  out = RecalCheckRecord{};
  out.name = f[0];
  out.bases = f[5];
  const int length = static_cast<int>(out.bases.size());
  out.a = atoi(f[6].c_str());
  out.b = atoi(f[7].c_str());
  if (!parseByteList(f[9], length, out.quals)) return false;
  size_t k;
  // Field 10 tells whether two lists of indel qualities follow. k marks the first field after
  // them: 13 with the lists, 11 without, where 45 is used for each base.
  if (f[10] == "true") {
    if (!has(12) || !parseByteList(f[11], length, out.insQuals) || !parseByteList(f[12], length, out.delQuals))
      return false;
    k = 13;
  } else {
    out.insQuals.assign(static_cast<size_t>(length), 45);
    out.delQuals.assign(static_cast<size_t>(length), 45);
    k = 11;
  }
  for (uint8_t& q : out.insQuals) q = static_cast<uint8_t>(q + 33);
  for (uint8_t& q : out.delQuals) q = static_cast<uint8_t>(q + 33);
  // This one check covers the direct uses of f up to k + 15; isTrue checks its own index.
  if (!has(k + 15) || !parseCheckCigar(f[k], line, out.cigar)) return false;
  // A mismatch with the repeated a and b is printed but does not reject the record.
  if (atoi(f[k + 1].c_str()) != out.a || atoi(f[k + 2].c_str()) != out.b)
    printf("%s\t%d\t%s\t%d\n", f[k + 1].c_str(), out.a, f[k + 2].c_str(), out.b);
  out.c = atoi(f[k + 3].c_str());
  out.text4 = f[k + 4];
  out.text5 = f[k + 5];
  const int m = static_cast<int>(out.text5.size());
  out.text6 = f[k + 6];
  out.flag8 = isTrue(f, k + 8);
  out.text9 = f[k + 9];
  out.flag10 = isTrue(f, k + 10);
  out.flag11 = isTrue(f, k + 11);
  int64_t sum = 0;
  for (size_t v = k + 12; v <= k + 14; ++v) {
    std::vector<int32_t> values;
    for (const std::string& s : splitFields(f[v], ',')) {
      values.push_back(atoi(s.c_str()));
      sum += values.back();
    }
    out.vectors.push_back(std::move(values));
  }
  if (!parseCheckCigar(f[k + 15], line, out.secondCigar)) return false;
  const CheckCigar& second = out.secondCigar;
  // An insertion that ends the second CIGAR with no hard clip after it raises the bound: with
  // offset 10, b 100 and a final insertion of 5, limit is set for c below 115. The sum is done in
  // 64 bits so that it cannot overflow.
  const int32_t tail = !second.ops.empty() && second.ops.back() == 2 && !second.clippedEnd ? second.lens.back() : 0;
  out.limit = static_cast<int64_t>(out.c) < static_cast<int64_t>(offset) + out.b + tail;
  out.expected = true;
  // Expected values are read from field k + 16 when the three vectors sum to 0, or from k + 22
  // when field k + 16 is not "true" and limit is unset. Four byte lists and three double lists
  // follow, each as long as text5, not as the read.
  if (sum == 0 || (!isTrue(f, k + 16) && !out.limit)) {
    const size_t e = sum == 0 ? k + 16 : k + 22;
    if (!has(e + 6)) return false;
    for (size_t j = 0; j < 4; ++j)
      if (!parseByteList(f[e + j], m, out.expectedBytes[j])) return false;
    for (size_t j = 0; j < 3; ++j)
      if (!parseDoubleList(out.expectedDoubles[j], f[e + 4 + j], m)) return false;
  } else {
    out.expected = false;
  }
  return true;
}

bool readRecalBlockRecord(std::istream& in, int64_t counter, int64_t limit, RecalBlockRecord& out, double& seconds) {
  std::string line;
  if (counter >= limit || !std::getline(in, line)) return false;
  ScopedCpuTime time(seconds);
  out = RecalBlockRecord{};
  const size_t tab0 = line.find('\t');
  if (tab0 == std::string::npos) return false;
  const size_t tab1 = line.find('\t', tab0 + 1);
  if (tab1 == std::string::npos) return false;
  out.bases = line.substr(0, tab0);
  out.name = line.substr(tab0 + 1, tab1 - tab0 - 1);
  const size_t length = out.bases.size();
  size_t position = tab1 + 1;
  // These fields are taken by count, not up to the next tab, so a tab or line break inside one
  // stays part of it.
  for (int j = 0; j < 3; ++j) {
    if (j > 0) ++position;  // the separator after the previous field
    readWrappedField(out.perBase[j], in, line, length, position);
    if (out.perBase[j].size() != length) return false;
  }
  for (int j = 1; j < 3; ++j)
    for (char& ch : out.perBase[j]) ch = static_cast<char>(ch + 33);
  if (position + 1 > line.size()) return false;
  const std::vector<std::string> rest = splitFields(line.substr(position + 1), '\t');
  if (rest.size() < 5) return false;
  const std::string& reads = rest[0];
  const size_t first = reads.find_first_not_of('N');
  // "NNACGTN" gives leadingN 2 and trimmedLength 4; a field of only N leaves both at 0.
  if (first != std::string::npos) {
    out.leadingN = static_cast<int32_t>(first);
    out.trimmedLength = static_cast<int32_t>(reads.find_last_not_of('N') - first + 1);
  }
  out.flag1 = rest[1] == "true";
  out.text2 = rest[2];
  out.flag3 = rest[3] == "true";
  out.flag4 = rest[4] == "true";
  // The three trailing per-base fields start after those five fields and their separators.
  position = position + 1;
  for (int j = 0; j < 5; ++j) position += rest[static_cast<size_t>(j)].size() + 1;
  for (int j = 0; j < 3; ++j) {
    if (j > 0) ++position;
    readWrappedField(out.tail[j], in, line, length, position);
    if (out.tail[j].size() != length) return false;
  }
  return true;
}

void addRecalCheckDifferences(int64_t& disagreements, bool a, bool b, int64_t& records, const double* expected,
                              bool compare, int n, RecalCheckRecord& record, double sums[3], const double* x,
                              const double* y, const double* z, double& seconds) {
  ScopedCpuTime time(seconds);
  if (a != b) ++disagreements;
  // The sums start anew on each call, while disagreements and records accumulate over calls.
  sums[0] = sums[1] = sums[2] = 0;
  if (a) {
    ++records;
    // expected holds three runs of n values: for n = 2, x is compared with entries 0-1, y with 2-3
    // and z with 4-5.
    if (n > 0 && compare)
      for (int i = 0; i < n; ++i) {
        sums[0] += std::fabs(x[i] - expected[i]);
        sums[1] += std::fabs(y[i] - expected[n + i]);
        sums[2] += std::fabs(z[i] - expected[2 * n + i]);
      }
  }
  record.bases.clear();
  record.quals.clear();
  record.insQuals.clear();
  record.delQuals.clear();
  record.cigar = CheckCigar{};
  record.secondCigar = CheckCigar{};
  record.text4.clear();
  record.text5.clear();
  for (auto& e : record.expectedBytes) e.clear();
}
