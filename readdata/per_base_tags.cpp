#include "readdata/per_base_tags.h"

#include <cstring>

namespace {

bool isPerBaseTag(const uint8_t* p) {
  return (p[0] == 'B' && (p[1] == 'I' || p[1] == 'D')) || (p[0] == 'O' && p[1] == 'Q');
}

bool isDropped(const uint8_t* p, const char* drop) {
  if (!drop) return false;
  for (; drop[0] && drop[1]; drop += 2)
    if (p[0] == static_cast<uint8_t>(drop[0]) && p[1] == static_cast<uint8_t>(drop[1])) return true;
  return false;
}

// memmove throughout: the in-place form writes behind the read position.
// *consumed is how far the block was read (short of size at a damaged tag).
size_t cutTags(const uint8_t* aux, size_t size, int32_t seqLen, int32_t from, int32_t count, const char* drop,
               uint8_t* out, size_t* consumed) {
  const uint8_t* p = aux;
  const uint8_t* end = aux + size;
  size_t o = 0;
  while (p + 3 <= end) {
    const int64_t value = bamTagValueSize(p + 2, end);
    if (value < 0) break;
    const uint8_t* next = p + 3 + value;
    if (isDropped(p, drop)) {
      p = next;
      continue;
    }
    const bool text = p[2] == 'Z' || p[2] == 'H';
    if (text && isPerBaseTag(p) && value - 1 == seqLen && from >= 0 && count >= 0 &&
        int64_t{from} + count <= seqLen) {
      std::memmove(out + o, p, 3);
      std::memmove(out + o + 3, p + 3 + from, static_cast<size_t>(count));
      o += 3 + static_cast<size_t>(count);
      out[o++] = 0;
    } else {
      std::memmove(out + o, p, static_cast<size_t>(next - p));
      o += static_cast<size_t>(next - p);
    }
    p = next;
  }
  *consumed = static_cast<size_t>(p - aux);
  return o;
}

}  // namespace

size_t cutPerBaseTags(const uint8_t* aux, size_t size, int32_t seqLen, int32_t from, int32_t count,
                      const char* drop, uint8_t* out) {
  size_t consumed = 0;
  return cutTags(aux, size, seqLen, from, count, drop, out, &consumed);
}

int cutPerBaseTags(BamRecord* b, int32_t keepStart, int32_t keepEnd, int32_t fullLength) {
  if (keepStart < 0 || keepEnd < keepStart || keepEnd > fullLength) return 0;
  uint8_t* aux = bam1_aux(b);
  const size_t size = static_cast<size_t>(b->l_aux);
  size_t consumed = 0;
  const size_t kept = cutTags(aux, size, fullLength, keepStart, keepEnd - keepStart, nullptr, aux, &consumed);
  const size_t removed = consumed - kept;
  if (removed == 0) return 0;
  // A damaged tail is kept as it was, for the reader to report.
  std::memmove(aux + kept, aux + consumed, size - consumed);
  b->data_len -= static_cast<int32_t>(removed);
  b->l_aux -= static_cast<int32_t>(removed);
  return static_cast<int>(removed);
}
