// One cached VCF data line split in place, and the cursor over its INFO pairs
// or one sample's FORMAT values.
//
// Lines are never copied or re-split: callers read the fixed columns through
// the offsets and walk key/value pairs on the text itself. Positions are
// 0-based, ends exclusive.
#pragma once

#include <cstdint>

// The line type of VCFCache (known there as VCFCache::Event); kept apart so
// that records can be filled from lines without the cache.
struct VCFCacheEvent {
  // Column indexes into columnOffset.
  enum Column { kId, kRef, kAlt, kQual, kFilter, kInfo, kFormat, kSamples, kLineEnd };

  // The text; every separator up to the first sample column is a NUL. CHROM
  // is the text at line itself.
  char* line = nullptr;
  int32_t pos = 0;  // POS - 1; -1 when POS is empty
  int32_t end = 0;  // INFO END when present, else pos + REF length
  // Offsets from line of ID, REF, ALT, QUAL, FILTER, INFO, FORMAT, the first
  // sample column and the end of the line; missing columns point at the end.
  uint32_t columnOffset[9] = {};
  int32_t columnCount = 0;  // how many of the first eight were found (1 to 8)

  // Splits a NUL-terminated line (newline removed) in place: 0, or -1 when
  // the line is malformed (no tab after CHROM, a bad POS).
  [[nodiscard]] int parse(char* text);

  const char* column(int c) const { return line + columnOffset[c]; }
  // The INFO END text when it is not a whole number at least POS (the record
  // would otherwise vanish from every query), else null. Its length is
  // *length.
  const char* invalidEnd(int* length) const;
};

// Cursor over the INFO pairs (column < 0) or over the FORMAT keys paired with
// sample column n (column = n >= 0). Loop while state >= 0, reading key,
// keyLength, value and valueLength, then call next(). Keys and values are not
// NUL-terminated; value is null for an INFO flag. Valid while its event is.
struct VCFFieldIterator {
  const VCFCacheEvent* event = nullptr;
  int32_t column = -1;
  int32_t state = -1;  // pairs visited so far; -1 once exhausted
  char* sampleEnd = nullptr;
  char* key = nullptr;
  char* value = nullptr;
  int32_t keyLength = 0;
  int32_t valueLength = 0;

  // Starts on the first pair; state is -1 when there is none.
  VCFFieldIterator(const VCFCacheEvent* e, int col);
  void next();
};
