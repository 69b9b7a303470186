#include "readdata/per_base_tags.h"

#include <cstring>

namespace {

bool isPerBaseTag(const uint8_t* name) {
  return (name[0] == 'B' && (name[1] == 'I' || name[1] == 'D')) || (name[0] == 'O' && name[1] == 'Q');
}

}  // namespace

int cutPerBaseTags(BamRecord* b, int32_t keepStart, int32_t keepEnd, int32_t fullLength) {
  if (keepStart < 0 || keepEnd < keepStart || keepEnd > fullLength) return 0;
  int cut = 0;
  uint8_t* p = bam1_aux(b);
  uint8_t* end = b->data + b->data_len;
  while (p + 3 <= end) {
    const int64_t size = bamTagValueSize(p + 2, end);
    if (size < 0) break;  // a damaged block is left for the reader to report
    uint8_t* next = p + 3 + size;
    if (isPerBaseTag(p) && p[2] == 'Z' && size == int64_t{fullLength} + 1) {
      uint8_t* value = p + 3;
      const int32_t kept = keepEnd - keepStart;
      std::memmove(value, value + keepStart, static_cast<size_t>(kept));
      value[kept] = 0;
      uint8_t* newNext = value + kept + 1;
      const int64_t gap = next - newNext;
      std::memmove(newNext, next, static_cast<size_t>(end - next));
      b->data_len -= static_cast<int32_t>(gap);
      b->l_aux -= static_cast<int32_t>(gap);
      end -= gap;
      next = newNext;
      ++cut;
    }
    p = next;
  }
  return cut;
}
