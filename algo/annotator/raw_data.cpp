/*
 * Parses raw annotation texts, folds them into running state and prints the merged result. The
 * expected order is reset, one accumulate call per text, then format, which returns false while no
 * data was collected. The per-allele classes cut a text at '|' into one field per input allele and
 * at ',' inside a field, and use the allele map to route each field to its output allele. They add
 * while they parse, so numbers ahead of a failing piece stay in the state.
 */
#include "algo/annotator/raw_data.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

// strtod over exactly len bytes; false unless the whole text is consumed.
bool parseDouble(const char* text, size_t len, double& out) {
  // The copy supplies the terminating NUL that strtod needs, since text is only a pointer and a
  // length.
  std::string copy(text, len);
  char* end = nullptr;
  out = std::strtod(copy.c_str(), &end);
  // "1.5x" fails with 3 of 4 characters consumed. An empty text passes as 0, because nothing is
  // consumed and len is 0.
  return static_cast<size_t>(end - copy.c_str()) == len;
}

// strtol base 0 over exactly len bytes.
bool parseLong(const char* text, size_t len, long& out) {
  std::string copy(text, len);
  char* end = nullptr;
  // Base 0 follows the prefix, so "0x10" gives 16. A number beyond the range of long comes back as
  // LONG_MAX or LONG_MIN and still counts as parsed.
  out = std::strtol(copy.c_str(), &end, 0);
  return static_cast<size_t>(end - copy.c_str()) == len;
}

// Scans text backwards while it is digits: 1 when it is all digits, 0 at the
// first other byte. Leaves isInteger alone for an empty text.
void updateIsInteger(int32_t& isInteger, const char* text, size_t len) {
  // The loop condition makes 0 sticky: after "1.5" has stopped at the '.', later digit-only texts
  // change nothing until reset. A minus sign is not a digit either, so "-3" also switches the
  // output to "%.3f".
  for (size_t i = len; i > 0 && isInteger != 0; --i) {
    unsigned char c = static_cast<unsigned char>(text[i - 1]);
    if (c & 0x80) {
      isInteger = 0;
    } else if (c >= '0' && c <= '9') {
      isInteger = 1;
    } else {
      isInteger = 0;
    }
  }
}

// The value cut toward zero, kept inside the int range.
int truncToInt(double v) {
  // NaN fails both comparisons below and would reach the cast, which is undefined for it.
  if (std::isnan(v)) return 0;
  if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(v);
}

std::string formatNumber(const char* fmt, double v) {
  char buf[64];
  // snprintf returns the full length even when the buffer is too small. A value such as 1e100
  // needs 105 characters with "%.3f" and takes the second pass into a string of the right size.
  int n = std::snprintf(buf, sizeof buf, fmt, v);
  if (n < 0) return std::string();
  if (n < static_cast<int>(sizeof buf)) return std::string(buf, static_cast<size_t>(n));
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(out.data(), out.size(), fmt, v);
  out.resize(static_cast<size_t>(n));
  return out;
}

// Pieces between separators; a trailing separator leaves an empty last piece,
// an empty text gives none.
std::vector<std::string_view> splitPieces(const char* text, size_t len, char sep) {
  std::vector<std::string_view> out;
  if (len == 0) return out;
  size_t start = 0;
  // Running one step past the last byte lets the end close the final piece: "1,2," gives "1", "2"
  // and "". The pieces are views into text and must not outlive it.
  for (size_t i = 0; i <= len; ++i) {
    if (i == len || text[i] == sep) {
      out.emplace_back(text + start, i - start);
      start = i + 1;
    }
  }
  return out;
}

}  // namespace

void MedianRawData::reset() {
  isInteger = -1;
  values.clear();
}

bool MedianRawData::accumulate(const std::vector<int>&, const char* text, size_t len) {
  double v;
  // Parsing comes before any change of state, so a rejected text leaves the accumulator as it was.
  if (!parseDouble(text, len, v)) return false;
  values.push_back(v);
  updateIsInteger(isInteger, text, len);
  return true;
}

bool MedianRawData::format(std::string& key, std::string& value) {
  if (values.empty()) return false;
  std::sort(values.begin(), values.end());
  // With four values 1, 2, 3, 4 the index is 2, which picks 3; no mean is taken.
  double median = values[values.size() / 2];
  key = name;
  value = isInteger != 0 ? std::to_string(truncToInt(median)) : formatNumber("%.3f", median);
  return true;
}

void SumRawData::reset() {
  // format reads -1 as nothing seen, so 0 would not do here.
  isInteger = -1;
  total = 0;
}

bool SumRawData::accumulate(const std::vector<int>&, const char* text, size_t len) {
  double v;
  if (!parseDouble(text, len, v)) return false;
  total += v;
  updateIsInteger(isInteger, text, len);
  return true;
}

bool SumRawData::format(std::string& key, std::string& value) {
  // A total of 0 cannot tell an empty sum from a real one, so isInteger is the marker. Empty texts
  // leave it at -1 and do not count as data.
  if (isInteger == -1) return false;
  key = name;
  value = isInteger == 1 ? std::to_string(truncToInt(total)) : formatNumber("%.3f", total);
  return true;
}

namespace {

// The overloads of parseNumber, addTo and appendNumber are what let one ASSumRawData body serve
// both double and int32_t.
bool parseNumber(std::string_view piece, double& out) { return parseDouble(piece.data(), piece.size(), out); }

bool parseNumber(std::string_view piece, int32_t& out) {
  long v;
  if (!parseLong(piece.data(), piece.size(), v)) return false;
  out = static_cast<int32_t>(v);
  return true;
}

// Sums wrap instead of overflowing: counts from outside must not be able to
// reach undefined behaviour.
void addTo(double& slot, double v) { slot += v; }
// The addition is done in 64 bits and the cast back wraps: 2147483647 + 1 becomes -2147483648.
void addTo(int32_t& slot, int32_t v) { slot = static_cast<int32_t>(static_cast<int64_t>(slot) + v); }

void appendNumber(std::string& out, double v) { out += formatNumber("%.3f", v); }
void appendNumber(std::string& out, int32_t v) { out += std::to_string(static_cast<long>(v)); }

}  // namespace

// amap[i] is the input field that feeds output allele i, negative for none. With dim 2, amap {0,
// 2} and "1,2|3,4|5,6", the slots 0 to 3 receive 1, 2, 5, 6.
template <class T>
bool ASSumRawData<T>::accumulate(const std::vector<int>& amap, const char* text, size_t len) {
  std::vector<std::string_view> fields = splitPieces(text, len, '|');
  const size_t want = static_cast<size_t>(dim) * amap.size();
  for (size_t i = 0; i < amap.size(); ++i) {
    if (amap[i] < 0) continue;
    // An allele map that names a field the text lacks breaks the caller's
    // invariant; the text is then treated as unparsable.
    if (static_cast<size_t>(amap[i]) >= fields.size()) return false;
    if (values.empty()) values.assign(want, T{});
    // The size is fixed by the first mapped field, so until reset every text has to come with the
    // same number of output alleles.
    if (values.size() != want) return false;
    std::string_view field = fields[static_cast<size_t>(amap[i])];
    std::vector<std::string_view> pieces = splitPieces(field.data(), field.size(), ',');
    int slot = 0;
    for (std::string_view piece : pieces) {
      if (slot >= dim) return false;
      T v;
      if (!parseNumber(piece, v)) return false;
      addTo(values[i * static_cast<size_t>(dim) + static_cast<size_t>(slot)], v);
      ++slot;
    }
    // A field must hold exactly dim numbers; an empty one yields no pieces and fails here.
    if (slot < dim) return false;
  }
  return true;
}

template <class T>
bool ASSumRawData<T>::format(std::string& key, std::string& value) {
  if (values.empty()) return false;
  key = name;
  value.clear();
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) value += i % static_cast<size_t>(dim) == 0 ? '|' : ',';
    appendNumber(value, values[i]);
  }
  return true;
}

template <class K, class V>
bool ASKVRawData<K, V>::accumulate(const std::vector<int>& amap, const char* text, size_t len) {
  std::vector<std::string_view> fields = splitPieces(text, len, '|');
  for (size_t i = 0; i < amap.size(); ++i) {
    if (amap[i] < 0) continue;
    if (static_cast<size_t>(amap[i]) >= fields.size()) return false;
    // Sized for all output alleles at once, so format keeps a place even for an allele whose map
    // stays empty.
    if (histograms.size() < amap.size()) histograms.resize(amap.size());
    std::string_view field = fields[static_cast<size_t>(amap[i])];
    std::vector<std::string_view> pieces = splitPieces(field.data(), field.size(), ',');
    long k = 0;
    bool haveKey = false;
    for (std::string_view piece : pieces) {
      long v;
      if (!parseLong(piece.data(), piece.size(), v)) return false;
      // Pieces alternate between key and count: "5,2,7,1" adds 2 under key 5 and 1 under key 7.
      if (!haveKey) {
        k = v;
        haveKey = true;
      } else {
        V& count = histograms[i][static_cast<K>(k)];
        count = static_cast<V>(static_cast<int64_t>(count) + static_cast<int64_t>(static_cast<V>(v)));
        haveKey = false;
      }
    }
    // A key left without its count means an odd number of pieces.
    if (haveKey) return false;
  }
  return true;
}

template <class K, class V>
bool ASKVRawData<K, V>::format(std::string& key, std::string& value) {
  if (histograms.empty()) return false;
  key = name;
  value.clear();
  for (size_t i = 0; i < histograms.size(); ++i) {
    if (i > 0) value += '|';
    bool first = true;
    for (const auto& [k, count] : histograms[i]) {
      // An allele with nothing to print leaves an empty field, as in "5,2|", which accumulate
      // reads back as no pairs.
      if (count == 0) continue;
      if (!first) value += ',';
      first = false;
      value += std::to_string(static_cast<long>(k));
      value += ',';
      value += std::to_string(static_cast<long>(count));
    }
  }
  return true;
}

// The member definitions are visible only here, so another element type needs a line here and its
// extern twin in the header.
template class ASSumRawData<double>;
template class ASSumRawData<int32_t>;
template class ASKVRawData<int, int>;
