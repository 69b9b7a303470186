#include "readdata/vcf_field_iterator.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// atoi's reading of END, clamped so that a huge value cannot overflow.
int32_t readEnd(const char* p) {
  long v = std::strtol(p, nullptr, 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// The value of the first INFO field named END (a field starts the column or
// follows a ';').
const char* findInfoEnd(const char* info) {
  for (const char* p = info; (p = std::strstr(p, "END=")) != nullptr; ++p)
    if (p == info || p[-1] == ';') return p + 4;
  return nullptr;
}

}  // namespace

int VCFCacheEvent::parse(char* text) {
  line = text;
  bool telomere = false;
  char* p = std::strchr(text, '\t');
  if (!p) return -1;
  *p++ = '\0';

  if (*p == '\t') {
    pos = -1;
  } else {
    int64_t v = 0;
    char* digits = p;
    while (*p >= '0' && *p <= '9') {
      v = v * 10 + (*p - '0');
      if (v > INT32_MAX) return -1;  // would wrap into a bogus position
      ++p;
    }
    if (p == digits || *p != '\t') return -1;
    pos = static_cast<int32_t>(v - 1);
    telomere = p - digits == 1 && v == 0;
  }
  *p++ = '\0';

  columnOffset[kId] = static_cast<uint32_t>(p - text);
  columnCount = 1;
  while (columnCount < 8) {
    char* tab = std::strchr(p, '\t');
    if (!tab) break;
    *tab = '\0';
    p = tab + 1;
    columnOffset[columnCount++] = static_cast<uint32_t>(p - text);
  }
  uint32_t lineEnd = static_cast<uint32_t>(p - text + std::strlen(p));
  for (int c = columnCount; c < 9; ++c) columnOffset[c] = lineEnd;

  if (const char* e = findInfoEnd(text + columnOffset[kInfo])) {
    end = readEnd(e);
  } else {
    // REF ends at the NUL before ALT, or at the end of a line that stops at REF.
    uint32_t refEnd = columnCount > kAlt ? columnOffset[kAlt] - 1 : lineEnd;
    end = pos + static_cast<int32_t>(refEnd - columnOffset[kRef]);
  }
  // POS 0 is the telomere before the first base: kept where queries of the
  // contig's start find it.
  if (telomere && end < 1) end = 1;
  return 0;
}

const char* VCFCacheEvent::invalidEnd(int* length) const {
  const char* e = findInfoEnd(line + columnOffset[kInfo]);
  if (!e) return nullptr;
  const char* stop = e;
  int64_t v = 0;
  while (*stop >= '0' && *stop <= '9') {
    if (v <= INT32_MAX) v = v * 10 + (*stop - '0');
    ++stop;
  }
  bool ok = stop != e && (*stop == ';' || *stop == '\0') && v <= INT32_MAX && v >= int64_t{pos} + 1;
  if (ok) return nullptr;
  while (*stop && *stop != ';') ++stop;
  *length = static_cast<int>(stop - e);
  return e;
}

VCFFieldIterator::VCFFieldIterator(const VCFCacheEvent* e, int col) : event(e), column(col) {
  char* line = e->line;
  if (col < 0) {
    key = value = line + e->columnOffset[VCFCacheEvent::kInfo];
    state = 0;
    next();
    return;
  }
  key = line + e->columnOffset[VCFCacheEvent::kFormat];
  if (e->columnCount < 8) return;  // no sample columns at all
  char* s = line + e->columnOffset[VCFCacheEvent::kSamples];
  for (int n = col; n > 0; --n) {
    s = std::strchr(s, '\t');
    if (!s) return;
    ++s;
  }
  value = s;
  char* tab = std::strchr(s, '\t');
  sampleEnd = tab ? tab : s + std::strlen(s);
  state = 0;
  next();
}

namespace {

// Byte classes of the field scans: 0 inside a field; kStop ends the field
// (and, at its start, the pairs); '=' splits an INFO key from its value.
constexpr unsigned char kStop = 2, kEquals = 1;
struct ByteClasses {
  unsigned char info[256] = {};
  unsigned char format[256] = {};
  constexpr ByteClasses() {
    info[0] = info['\t'] = info[';'] = kStop;
    info['='] = kEquals;
    format[0] = format['\t'] = format[':'] = kStop;
  }
};
constexpr ByteClasses kClasses;

inline unsigned char infoClass(const char* p) { return kClasses.info[static_cast<unsigned char>(*p)]; }
inline unsigned char formatClass(const char* p) { return kClasses.format[static_cast<unsigned char>(*p)]; }

}  // namespace

void VCFFieldIterator::next() {
  if (state < 0) return;
  if (column < 0) {
    char* p = value ? value + valueLength : key + keyLength;
    if (*p == '\0' || *p == '\t') {
      state = -1;
      return;
    }
    if (*p == ';') ++p;
    char* stop = p;
    while (infoClass(stop) == 0) ++stop;
    key = p;
    keyLength = static_cast<int32_t>(stop - p);
    if (*stop == '=') {
      value = stop + 1;
      // Later '=' belong to the value.
      do ++stop;
      while (infoClass(stop) != kStop);
      valueLength = static_cast<int32_t>(stop - value);
    } else {
      value = nullptr;
      valueLength = 0;
    }
    ++state;
    return;
  }

  // The first pair takes the column text as it stands: a leading ":" there is
  // an empty first field, not a separator.
  char* k = key + keyLength;
  if (*k == '\0' || *k == '\t') {
    state = -1;
    return;
  }
  if (*k == ':' && state > 0) ++k;
  char* kEnd = k;
  while (formatClass(kEnd) == 0) ++kEnd;
  key = k;
  keyLength = static_cast<int32_t>(kEnd - k);

  // The sample's text ends at sampleEnd, its first tab or NUL.
  char* v = value + valueLength;
  if (v < sampleEnd && *v == ':' && state > 0) ++v;
  char* vEnd = v;
  while (formatClass(vEnd) == 0) ++vEnd;
  value = v;
  valueLength = static_cast<int32_t>(vEnd - v);
  ++state;
}
