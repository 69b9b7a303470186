#include "readdata/vcf_record.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/string_util.h"
#include "readdata/iohandle/io_handle.h"
#include "readdata/vcf_header.h"

namespace {

// Entry i holds the byte i, so a code is a view of length 1 into this array.
constexpr char kCodeBytes[32] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                                 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};
constexpr char kDeletionName[] = "<*:DEL>";
constexpr char kNonRefName[] = "<NON_REF>";

bool isBracketed(const char* text, int length) {
  return length > 2 && text[0] == '<' && text[length - 1] == '>';
}

std::string formatOne(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string formatOne(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string s = vprintfString(fmt, args);
  va_end(args);
  return s;
}

// vprintfString's text, without printf for the two formats records are
// given most: "%d" and a non-null "%s" come out the same.
std::string formatArgs(const char* fmt, va_list args) {
  if (fmt[0] == '%' && (fmt[1] == 'd' || fmt[1] == 's') && fmt[2] == '\0') {
    if (fmt[1] == 'd') {
      char digits[16];
      return std::string(digits, std::to_chars(digits, digits + sizeof digits, va_arg(args, int)).ptr);
    }
    va_list copy;
    va_copy(copy, args);
    const char* text = va_arg(copy, const char*);
    va_end(copy);
    if (text) {
      std::string s(text);
      if (s.find("nan") != std::string::npos) normaliseNanText(s);
      return s;
    }
  }
  return vprintfString(fmt, args);
}

void appendJoined(std::string& out, const std::vector<std::string>& values, char sep) {
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) out += sep;
    out += values[i];
  }
}

void appendAllele(std::string& out, const Allele& a) {
  if (isSymbolicCode(a)) {
    switch (a.bases[0]) {
      case kSymbolicDeletion:
        out += kDeletionName;
        return;
      case kSymbolicNonRef:
        out += kNonRefName;
        return;
      case kSymbolicOther:
        out += '.';  // the name was not kept; written as a missing allele
        return;
      default:
        break;
    }
  }
  out.append(a.bases, a.length);
}

// [s, s + n) to d, for the short texts of a record: whole words where they
// fit, every access inside both texts.
inline void copyBytes(char* d, const char* s, size_t n) {
  if (n >= 8) {
    if (n > 16) {
      std::memcpy(d, s, n);
      return;
    }
    uint64_t a, b;
    std::memcpy(&a, s, 8);
    std::memcpy(&b, s + n - 8, 8);
    std::memcpy(d, &a, 8);
    std::memcpy(d + n - 8, &b, 8);
  } else if (n >= 4) {
    uint32_t a, b;
    std::memcpy(&a, s, 4);
    std::memcpy(&b, s + n - 4, 4);
    std::memcpy(d, &a, 4);
    std::memcpy(d + n - 4, &b, 4);
  } else if (n) {
    // 1 to 3 bytes: first, middle and last cover them.
    d[0] = s[0];
    d[n / 2] = s[n / 2];
    d[n - 1] = s[n - 1];
  }
}

// s = [p, p + n), in s's storage when it fits. A refilled value mostly keeps
// its length; assign's general path (overlap, growth) costs more than the
// copy.
inline void assignText(std::string& s, const char* p, size_t n) {
  if (n == s.size()) {
    copyBytes(s.data(), p, n);
    return;
  }
  s.clear();
  s.append(p, n);
}

// The fields of [p, p + n) split at sep, empty ones kept, into out (its
// strings' storage reused).
void splitValues(const char* p, size_t n, char sep, std::vector<std::string>& out) {
  const char* end = p + n;
  size_t used = 0;
  for (;;) {
    const char* stop = p;
    while (stop != end && *stop != sep) ++stop;
    if (used < out.size()) {
      assignText(out[used], p, static_cast<size_t>(stop - p));
    } else {
      out.emplace_back(p, stop);
    }
    ++used;
    if (stop == end) break;
    p = stop + 1;
  }
  if (used < out.size()) out.resize(used);
}

// Appends the INFO text of info (not empty): the size is counted first so
// that the bytes are copied without a growth test each.
void appendInfo(std::string& out, const std::map<std::string, VCFRecord::Values>& info) {
  size_t need = info.size() - 1;  // the ';'
  for (const auto& [key, values] : info) {
    need += key.size();
    for (const std::string& v : values) need += v.size() + 1;  // '=' or ','
  }
  const size_t at = out.size();
  out.resize(at + need);
  char* d = out.data() + at;
  auto put = [&d](const std::string& text) {
    copyBytes(d, text.data(), text.size());
    d += text.size();
  };
  bool first = true;
  for (const auto& [key, values] : info) {
    if (!first) *d++ = ';';
    first = false;
    put(key);
    char sep = '=';
    for (const std::string& v : values) {
      *d++ = sep;
      sep = ',';
      put(v);
    }
  }
}

Allele alleleView(const char* text, int length) {
  if (isBracketed(text, length)) {
    const char* code = lookupSymbolicAllele(text, length);
    // Other symbolic names (<DEL>, <DUP>, <CNV>...) keep their text.
    if (*code != kSymbolicOther) return Allele{code, 1};
  }
  return Allele{text, length};
}

}  // namespace

const Allele NON_REF_ALLELE{&kCodeBytes[kSymbolicNonRef], 1};
const Allele SPANNING_DELETION_ALLELE{"*", 1};
const Allele EMPTY_ALLELE{&kCodeBytes[kSymbolicOther], 0};
const std::vector<std::string> EMPTY_VALUES;

bool FormatKeyLess::operator()(const std::string& a, const std::string& b) const {
  bool aGt = a == "GT", bGt = b == "GT";
  if (aGt || bGt) return aGt ? !bGt && !b.empty() : false;
  return a < b;
}

const char* lookupSymbolicAllele(const char* text, int length) {
  if (length == sizeof kDeletionName - 1 && std::memcmp(text, kDeletionName, length) == 0)
    return &kCodeBytes[kSymbolicDeletion];
  if (length == sizeof kNonRefName - 1 && std::memcmp(text, kNonRefName, length) == 0)
    return &kCodeBytes[kSymbolicNonRef];
  return &kCodeBytes[kSymbolicOther];
}

std::string alleleToString(const Allele& allele) {
  if (isSymbolicCode(allele)) {
    if (allele.bases[0] == kSymbolicDeletion) return kDeletionName;
    if (allele.bases[0] == kSymbolicNonRef) return kNonRefName;
  }
  return std::string(allele.bases, allele.length);
}

VCFRecord::VCFRecord() { clear(); }

void VCFRecord::clear() {
  alt.clear();
  chrom.clear();
  pos = 0;
  end = 0;
  id.clear();
  filter.clear();
  qual = std::nan("");
  info.clear();
  format.clear();
}

void VCFRecord::addInfoInt(const std::string& key, int v) { info[key].push_back(formatOne("%d", v)); }
void VCFRecord::addInfoLong(const std::string& key, long v) { info[key].push_back(formatOne("%ld", v)); }
void VCFRecord::addInfoSize(const std::string& key, size_t v) { info[key].push_back(formatOne("%zu", v)); }
void VCFRecord::addInfoFloat(const std::string& key, double v) { info[key].push_back(formatOne("%.2f", v)); }

void VCFRecord::addInfof(const std::string& key, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  vaddInfo(key, fmt, args);
  va_end(args);
}

void VCFRecord::vaddInfo(const std::string& key, const char* fmt, va_list args) {
  info[key].push_back(formatArgs(fmt, args));
}

void VCFRecord::setInfoFlag(const std::string& key, bool on) {
  if (on)
    info[key].clear();
  else
    info.erase(key);
}

void VCFRecord::addFormatInt(const std::string& sample, const std::string& key, int v) {
  format[sample][key].push_back(formatOne("%d", v));
}
void VCFRecord::addFormatLong(const std::string& sample, const std::string& key, long v) {
  format[sample][key].push_back(formatOne("%ld", v));
}
void VCFRecord::addFormatSize(const std::string& sample, const std::string& key, size_t v) {
  format[sample][key].push_back(formatOne("%zu", v));
}
void VCFRecord::addFormatFloat(const std::string& sample, const std::string& key, double v) {
  format[sample][key].push_back(formatOne("%.2f", v));
}

void VCFRecord::addFormatf(const std::string& sample, const std::string& key, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  vaddFormat(sample, key, fmt, args);
  va_end(args);
}

void VCFRecord::vaddFormat(const std::string& sample, const std::string& key, const char* fmt,
                           va_list args) {
  format[sample][key].push_back(formatArgs(fmt, args));
}

void VCFRecord::appendText(std::string& out, const std::vector<std::string>& samples) const {
  char num[32];
  out += chrom.empty() ? "." : chrom;
  out += '\t';
  out.append(num, std::to_chars(num, num + sizeof num, pos + 1).ptr);
  out += '\t';
  out += id.empty() ? "." : id;
  out += '\t';

  for (int i = 0; i < ref.length; ++i) {
    char c = static_cast<char>(std::toupper(static_cast<unsigned char>(ref.bases[i])));
    out += (c == 'A' || c == 'C' || c == 'G' || c == 'T') ? c : 'N';
  }
  out += '\t';

  if (alt.empty()) out += '.';
  for (size_t i = 0; i < alt.size(); ++i) {
    if (i) out += ',';
    appendAllele(out, alt[i]);
  }
  out += '\t';

  if (std::isnan(qual))
    out += '.';
  else
    out += formatOne("%4.2f", qual);
  out += '\t';

  if (filter.empty()) out += '.';
  bool first = true;
  for (const auto& f : filter) {
    if (!first) out += ';';
    first = false;
    out += f;
  }
  out += '\t';

  if (info.empty())
    out += '.';
  else
    appendInfo(out, info);

  if (samples.empty()) {
    out += '\n';
    return;
  }

  // The FORMAT column is the union of every sample entry's keys, also those of
  // samples not written.
  thread_local std::vector<const std::string*> keys;
  keys.clear();
  for (const auto& [name, fields] : format)
    for (const auto& kv : fields) keys.push_back(&kv.first);
  FormatKeyLess less;
  std::sort(keys.begin(), keys.end(), [&](const std::string* a, const std::string* b) { return less(*a, *b); });
  keys.erase(std::unique(keys.begin(), keys.end(), [](const std::string* a, const std::string* b) { return *a == *b; }),
             keys.end());

  out += '\t';
  if (keys.empty()) out += "GT";
  for (size_t i = 0; i < keys.size(); ++i) {
    if (i) out += ':';
    out += *keys[i];
  }

  for (const auto& name : samples) {
    out += '\t';
    auto s = format.find(name);
    if (s == format.end() || s->second.empty() || keys.empty()) {
      out += "./.";
      continue;
    }
    for (size_t i = 0; i < keys.size(); ++i) {
      if (i) out += ':';
      auto v = s->second.find(*keys[i]);
      if (v == s->second.end() || v->second.empty())
        out += i == 0 ? "./." : ".";
      else
        appendJoined(out, v->second, ',');
    }
  }
  out += '\n';
}

void VCFRecord::write(IOHandle* handle, const std::vector<std::string>& samples) const {
  thread_local std::string line;
  line.clear();
  appendText(line, samples);
  (void)handle->write(line.data(), static_cast<int64_t>(line.size()));
}

namespace {

// A key -> values map refilled record after record from the text of a line,
// without lookups: the line's fields are sorted by key and merged into the
// map in one walk. The entries of keys that come again keep their nodes and
// storage; the nodes of keys that go are kept per thread for the next new
// keys. The result is the map a fresh fill would build.
class MapRefill {
 public:
  using Map = std::map<std::string, VCFRecord::Values>;

  // One key of the line; value is null for a flag.
  struct Field : VCFFieldText {
    bool replaced;  // a later field has the same key
    // How many ','s the value holds, their offsets in commaAt; kManyCommas
    // when they do not fit there.
    uint8_t commas;
    uint16_t commaAt[3];
  };
  static constexpr uint8_t kManyCommas = 255;

  // Notes a ',' at offset at of f's value.
  static void noteComma(Field& f, size_t at) {
    if (f.commas < 3 && at <= UINT16_MAX)
      f.commaAt[f.commas++] = static_cast<uint16_t>(at);
    else
      f.commas = kManyCommas;
  }

  // Room for the fields of one fill, per thread: the fills of one thread
  // never overlap.
  static std::vector<Field>& scratch() { return fields_; }

  // Sets the values of every key in fields (a key given twice keeps its last
  // values) and, with dropOthers, drops the entries of all other keys.
  // False when fields is empty.
  static bool fill(Map& map, std::vector<Field>& fields, bool dropOthers) {
    sortByKey(fields);
    auto it = map.begin();
    for (const Field& f : fields) {
      if (f.replaced) continue;
      // Mostly the key is the map's next one.
      if (it == map.end() || !equal(it->first, f)) {
        int c = -1;
        while (it != map.end() && (c = compare(it->first, f)) < 0) it = dropOthers ? drop(map, it) : std::next(it);
        if (c != 0) it = insert(map, it, f);
      }
      setValues(it->second, f);
      ++it;
    }
    if (dropOthers)
      while (it != map.end()) it = drop(map, it);
    return !fields.empty();
  }

 private:
  static void setValues(VCFRecord::Values& values, const Field& f) {
    if (!f.value) {
      values.clear();
    } else if (f.commas == kManyCommas) {
      splitValues(f.value, f.valueLength, ',', values);
    } else if (f.commas) {
      // The pieces between the commas noted in the scan.
      const size_t have = values.size(), n = f.commas + 1u;
      const char* from = f.value;
      for (size_t i = 0; i < n; ++i) {
        const char* stop = f.value + (i < f.commas ? f.commaAt[i] : f.valueLength);
        if (i < have)
          assignText(values[i], from, static_cast<size_t>(stop - from));
        else
          values.emplace_back(from, stop);
        from = stop + 1;
      }
      if (have > n) values.resize(n);
    } else if (values.empty()) {
      values.emplace_back(f.value, f.valueLength);
    } else {
      assignText(values[0], f.value, f.valueLength);
      if (values.size() > 1) values.resize(1);
    }
  }

  // a == [b, b + n), for short texts: whole words where they fit, every load
  // inside both texts.
  static bool equalBytes(const char* a, const char* b, size_t n) {
    uint64_t x, y, u, v;
    if (n >= 8) {
      if (n > 16) return std::memcmp(a, b, n) == 0;
      std::memcpy(&x, a, 8);
      std::memcpy(&y, b, 8);
      std::memcpy(&u, a + n - 8, 8);
      std::memcpy(&v, b + n - 8, 8);
      return ((x ^ y) | (u ^ v)) == 0;
    }
    if (n >= 4) {
      uint32_t x4, y4, u4, v4;
      std::memcpy(&x4, a, 4);
      std::memcpy(&y4, b, 4);
      std::memcpy(&u4, a + n - 4, 4);
      std::memcpy(&v4, b + n - 4, 4);
      return ((x4 ^ y4) | (u4 ^ v4)) == 0;
    }
    // 1 to 3 bytes: first, middle and last cover them.
    return n == 0 || ((a[0] ^ b[0]) | (a[n / 2] ^ b[n / 2]) | (a[n - 1] ^ b[n - 1])) == 0;
  }
  static bool equal(const std::string& a, const Field& b) {
    return a.size() == b.keyLength && equalBytes(a.data(), b.key, b.keyLength);
  }

  // std::string's order: bytes as unsigned char, then length.
  static int compare(const char* a, size_t an, const char* b, size_t bn) {
    const size_t n = std::min(an, bn);
    // Most keys differ in their first byte.
    if (n && a[0] != b[0]) return static_cast<unsigned char>(a[0]) < static_cast<unsigned char>(b[0]) ? -1 : 1;
    for (size_t i = 1; i < n; ++i)
      if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]) ? -1 : 1;
    return an < bn ? -1 : an > bn ? 1 : 0;
  }
  static int compare(const Field& a, const Field& b) { return compare(a.key, a.keyLength, b.key, b.keyLength); }
  static int compare(const std::string& a, const Field& b) { return compare(a.data(), a.size(), b.key, b.keyLength); }

  // Stable, and marks the fields a later one of the same key replaces. Lines
  // mostly come sorted already (or nearly: FORMAT puts GT first), so
  // insertion sort, from the end: a first key that belongs further on moves
  // there in one pass.
  static void sortByKey(std::vector<Field>& fields) {
    const size_t n = fields.size();
    for (size_t i = n < 2 ? 0 : n - 1; i-- > 0;) {
      int c = compare(fields[i], fields[i + 1]);
      if (c < 0) continue;
      const Field f = fields[i];
      size_t j = i;
      while (c > 0) {
        fields[j] = fields[j + 1];
        ++j;
        c = j + 1 < n ? compare(f, fields[j + 1]) : -1;
      }
      fields[j] = f;
      if (c == 0) fields[j].replaced = true;
    }
  }

  static Map::iterator drop(Map& map, Map::iterator it) {
    auto next = std::next(it);
    if (spare_.size() < kMaxSpare)
      spare_.push_back(map.extract(it));
    else
      map.erase(it);
    return next;
  }

  // A new entry for f's key just before hint, where it belongs.
  static Map::iterator insert(Map& map, Map::iterator hint, const Field& f) {
    if (spare_.empty()) return map.emplace_hint(hint, std::string(f.key, f.keyLength), VCFRecord::Values());
    Map::node_type node = std::move(spare_.back());
    spare_.pop_back();
    assignText(node.key(), f.key, f.keyLength);
    return map.insert(hint, std::move(node));
  }

  // Enough for the keys that come and go between two records.
  static constexpr size_t kMaxSpare = 64;
  static thread_local std::vector<Field> fields_;
  static thread_local std::vector<Map::node_type> spare_;
};

thread_local std::vector<MapRefill::Field> MapRefill::fields_;
thread_local std::vector<MapRefill::Map::node_type> MapRefill::spare_;

}  // namespace

namespace {

// Byte classes of the pair scans below, which read the pairs as
// VCFFieldIterator does and also note commas: 0 inside a field.
constexpr unsigned char kEnd = 1, kEquals = 2, kComma = 3;
struct PairClasses {
  unsigned char infoKey[256] = {};    // up to '=' or the field's end
  unsigned char infoValue[256] = {};  // up to the field's end
  unsigned char formatKey[256] = {};
  unsigned char sampleValue[256] = {};
  constexpr PairClasses() {
    for (unsigned char* t : {infoKey, infoValue, formatKey, sampleValue}) t[0] = t['\t'] = kEnd;
    infoKey[';'] = infoValue[';'] = kEnd;
    infoKey['='] = kEquals;
    infoValue[','] = kComma;
    formatKey[':'] = sampleValue[':'] = kEnd;
    sampleValue[','] = kComma;
  }
};
constexpr PairClasses kPair;

inline unsigned char classOf(const unsigned char* table, const char* p) {
  return table[static_cast<unsigned char>(*p)];
}

// A field as the scans below make it: with its commas noted for a refill,
// without for the readers.
inline void noteComma(MapRefill::Field& f, size_t at) { MapRefill::noteComma(f, at); }
inline void noteComma(VCFFieldText&, size_t) {}
inline MapRefill::Field makeField(const MapRefill::Field*, const char* key, const char* value, uint32_t keyLength) {
  MapRefill::Field f{};
  f.key = key;
  f.value = value;
  f.keyLength = keyLength;
  return f;
}
inline VCFFieldText makeField(const VCFFieldText*, const char* key, const char* value, uint32_t keyLength) {
  return VCFFieldText{key, value, keyLength, 0};
}

// Past the text from p that holds no byte of class kEnd, which is f's value;
// its ','s are noted in f.
template <class Field>
inline const char* scanValue(const unsigned char* table, const char* p, Field& f) {
  for (;;) {
    const unsigned char c = classOf(table, p);
    if (c == 0 || c == kEquals) {
      ++p;
    } else if (c == kComma) {
      noteComma(f, static_cast<size_t>(p - f.value));
      ++p;
    } else {
      return p;
    }
  }
}

// The INFO pairs, as VCFFieldIterator(&event, -1) walks them, but "." keys.
template <class Field>
void infoFields(const VCFCacheEvent& event, std::vector<Field>& fields) {
  const char* p = event.column(VCFCacheEvent::kInfo);
  for (;;) {
    if (*p == '\0' || *p == '\t') return;
    if (*p == ';') ++p;
    const char* key = p;
    while (classOf(kPair.infoKey, p) == 0) ++p;
    Field f = makeField(static_cast<const Field*>(nullptr), key, nullptr, static_cast<uint32_t>(p - key));
    if (*p == '=') {
      f.value = ++p;
      p = scanValue(kPair.infoValue, p, f);
      f.valueLength = static_cast<uint32_t>(p - f.value);
    }
    if (f.keyLength == 1 && key[0] == '.') continue;
    fields.push_back(f);
  }
}

// The pairs of sample column n with a value, as VCFFieldIterator(&event, n)
// walks them; false when it would walk none.
template <class Field>
bool sampleFields(const VCFCacheEvent& event, int n, std::vector<Field>& fields) {
  if (event.columnCount < 8) return false;
  const char* s = event.column(VCFCacheEvent::kSamples);
  for (; n > 0; --n) {
    s = std::strchr(s, '\t');
    if (!s) return false;
    ++s;
  }
  const char* k = event.column(VCFCacheEvent::kFormat);
  if (*k == '\0' || *k == '\t') return false;
  // A value ends at ':', a tab or NUL, so never past the column.
  const char* v = s;
  for (bool first = true;; first = false) {
    if (!first) {
      if (*k == '\0' || *k == '\t') return true;
      if (*k == ':') ++k;
      if (*v == ':') ++v;
    }
    const char* key = k;
    while (classOf(kPair.formatKey, k) == 0) ++k;
    Field f = makeField(static_cast<const Field*>(nullptr), key, v, static_cast<uint32_t>(k - key));
    v = scanValue(kPair.sampleValue, v, f);
    f.valueLength = static_cast<uint32_t>(v - f.value);
    // "." and an empty value (a column shorter than FORMAT) are both missing.
    if (f.valueLength == 0 || (f.valueLength == 1 && f.value[0] == '.')) continue;
    fields.push_back(f);
  }
}

}  // namespace

// Flattened: the scans' appends stay inline, as in copyVCFRecord.
__attribute__((flatten)) void vcfInfoFields(const VCFCacheEvent& event, std::vector<VCFFieldText>& out) {
  out.clear();
  infoFields(event, out);
}

__attribute__((flatten)) bool vcfSampleFields(const VCFCacheEvent& event, int n, std::vector<VCFFieldText>& out) {
  out.clear();
  return sampleFields(event, n, out) && !out.empty();
}

void vcfFieldValues(const VCFFieldText& field, VCFRecord::Values& values) {
  if (!field.value)
    values.clear();
  else
    splitValues(field.value, field.valueLength, ',', values);
}

void copyVCFSites(const VCFCacheEvent& event, VCFRecord& record) {
  record.alt.clear();
  record.id.clear();
  record.filter.clear();
  record.qual = std::nan("");
  const char* line = event.line;
  record.chrom = line;
  record.pos = event.pos;
  record.end = event.end;

  const char* id = event.column(VCFCacheEvent::kId);
  if (std::strcmp(id, ".") != 0) record.id = id;

  const char* ref = event.column(VCFCacheEvent::kRef);
  record.ref = alleleView(ref, static_cast<int>(std::strlen(ref)));

  const char* alt = event.column(VCFCacheEvent::kAlt);
  if (std::strcmp(alt, ".") != 0) {
    for (const char* p = alt;;) {
      const char* comma = std::strchr(p, ',');
      int n = static_cast<int>(comma ? comma - p : std::strlen(p));
      if (n > 0) record.alt.push_back(alleleView(p, n));  // empty items are not alleles
      if (!comma) break;
      p = comma + 1;
    }
  }

  const char* qual = event.column(VCFCacheEvent::kQual);
  if (std::strcmp(qual, ".") != 0) record.qual = std::strtod(qual, nullptr);

  const char* filter = event.column(VCFCacheEvent::kFilter);
  if (std::strcmp(filter, ".") != 0) {
    for (const char* p = filter;;) {
      const char* semi = std::strchr(p, ';');
      if (!semi) {
        record.filter.emplace(p);
        break;
      }
      record.filter.emplace(p, semi);
      p = semi + 1;
    }
  }
}

VCFRecord& copyVCFRecord(const VCFCacheEvent& event, const VCFHeader& header, VCFRecord& record) {
  // Everything as clear() leaves it but the INFO and FORMAT maps, refilled in
  // place: most records carry the same keys as the one before.
  copyVCFSites(event, record);
  std::vector<MapRefill::Field>& fields = MapRefill::scratch();
  fields.clear();
  // A key given twice keeps its last values, as a flag keeps none.
  infoFields(event, fields);
  MapRefill::fill(record.info, fields, true);

  // Samples without a value have no entry. A name the header gives twice
  // fills one entry: the later column adds to the earlier one's keys.
  thread_local std::vector<const void*> visited, filled;
  visited.clear();
  filled.clear();
  auto next = record.format.begin();  // mostly the entry of the next sample
  for (size_t i = 0; i < header.samples.size(); ++i) {
    fields.clear();
    if (!sampleFields(event, static_cast<int>(i), fields)) continue;
    const std::string& name = header.samples[i];
    auto entry = next != record.format.end() && next->first == name ? next : record.format.try_emplace(name).first;
    next = std::next(entry);
    const bool again = std::find(visited.begin(), visited.end(), &entry->second) != visited.end();
    if (!again) visited.push_back(&entry->second);
    if (MapRefill::fill(entry->second, fields, !again)) filled.push_back(&entry->second);
  }
  for (auto it = record.format.begin(); it != record.format.end();)
    it = std::find(filled.begin(), filled.end(), &it->second) == filled.end() ? record.format.erase(it)
                                                                            : std::next(it);
  return record;
}
