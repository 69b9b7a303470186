/*
 * Packs a read clip first, two bits a base, and unpacks it again in sequencing orientation; it
 * also splits text lines in place. record.side selects the direction both ways, so it must not
 * change between packing and decoding.
 */
#include "algo/sv/sv_point_record.h"

#include <cstring>

namespace sv {

namespace {

inline void putCode(uint64_t* words, size_t i, uint64_t code) {
  // The OR relies on zeroed words and on each base being written once; base 3 fills bits 6 and 7
  // of the first word.
  words[i / BASE_PER_DATA] |= code << (2 * (i % BASE_PER_DATA));
}

// Codes of text from base at on, first letter first.
void packForward(uint64_t* words, size_t at, std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) putCode(words, at + i, svBaseCode(text[i]));
}

// Complement codes of text from base at on, last letter first.
void packReverse(uint64_t* words, size_t at, std::string_view text) {
  const size_t n = text.size();
  for (size_t i = 0; i < n; ++i) putCode(words, at + i, 3u - svBaseCode(text[n - 1 - i]));
}

}  // namespace

bool packPointSequence(PointMtStruct& record, std::string_view clip, std::string_view anchor, PackedWordArena& arena) {
  if (!fitsPointRecord(clip.size(), anchor.size())) return false;
  record.anchorLen = static_cast<uint16_t>(anchor.size());
  record.clipLen = static_cast<uint16_t>(clip.size());
  uint64_t* words = arena.take(packedWordCount(totalLength(record)));
  record.packed = words;
  // On side 'R' the clip ends the read, so reversing each part puts it first: a clip of 30 and an
  // anchor of 100 fill bases 0-29 and 30-129.
  if (record.side == 'R') {
    packReverse(words, 0, clip);
    packReverse(words, clip.size(), anchor);
  } else {
    packForward(words, 0, clip);
    packForward(words, clip.size(), anchor);
  }
  return true;
}

void decodeRead(const PointMtStruct& record, std::string& out) {
  out.clear();
  appendPackedBases(record.packed, 0, totalLength(record), record.side == 'R', out);
}

std::string decodeRead(const PointMtStruct& record) {
  std::string out;
  decodeRead(record, out);
  return out;
}

std::string decodeClip(const PointMtStruct& record) {
  std::string out;
  appendPackedBases(record.packed, 0, record.clipLen, record.side == 'R', out);
  return out;
}

std::string decodeAnchor(const PointMtStruct& record) {
  std::string out;
  appendPackedBases(record.packed, record.clipLen, record.anchorLen, record.side == 'R', out);
  return out;
}

void splitLine(char* line, char separator, std::vector<char*>& fields) {
  fields.clear();
  fields.push_back(line);
  // strchr finds the terminator when asked for a NUL, and the loop would then step past the end of
  // the line.
  if (separator == '\0') return;
  for (char* p = line; (p = std::strchr(p, separator)) != nullptr;) {
    *p++ = '\0';
    fields.push_back(p);
  }
}

}  // namespace sv
