/*
 * Parses SAM header text into records and keeps three views of it: the raw text, circular record
 * lists found by two-letter type, and arrays with name tables for @SQ, @RG and @PG. Both ways in,
 * whole lines of text or one line from key/value pairs, append to the text, make a record, hang
 * tags on it and then index it, because indexing reads the finished tag list. Records, tags and
 * tag strings come from pools that live until the last reference is released, while entry names
 * are separate heap copies. Editing tags leaves the text stale until it is regenerated; copying a
 * header does that itself.
 */
#include "readdata/cram/sam_header.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Packs two bytes into one table key: "SQ" gives 0x53 << 8 | 0x51 = 0x5351. The unsigned casts
// keep a byte above 0x7f from spreading its sign into the high bits.
constexpr int32_t typeKey(const char* type) {
  return static_cast<int32_t>(static_cast<unsigned char>(type[0])) << 8 | static_cast<unsigned char>(type[1]);
}

constexpr int32_t kHD = 'H' << 8 | 'D';
constexpr int32_t kSQ = 'S' << 8 | 'Q';
constexpr int32_t kRG = 'R' << 8 | 'G';
constexpr int32_t kPG = 'P' << 8 | 'G';
constexpr int32_t kCO = 'C' << 8 | 'O';

// Compares the first two bytes of the tag and not the colon. The length test matters for @CO,
// whose text may be empty, and for a tag that has no value yet.
bool tagIs(const CramSamHeaderTag* tag, const char* key) {
  return tag->length >= 2 && tag->text[0] == key[0] && tag->text[1] == key[1];
}

// Grows an entry array by one slot, doubling its capacity.
template <typename T>
T* appendSlot(T** array, int32_t* count, int32_t* capacity) {
  // Capacities run 4, 8, 16 and so on. Growing may move the array, so a pointer to an entry is
  // good only until the next append; the name tables hold indexes for that reason.
  if (*count == *capacity) {
    int32_t grown = *capacity > 0 ? *capacity * 2 : 4;
    auto* more = static_cast<T*>(realloc(*array, sizeof(T) * static_cast<size_t>(grown)));
    // A failed realloc leaves the old block, count and capacity as they were, so the header can
    // still be released.
    if (more == nullptr) return nullptr;
    *array = more;
    *capacity = grown;
  }
  // The slot is counted before it is filled, and zeroing gives it a null name. Releasing the
  // header after a failure halfway through an entry therefore frees nothing twice.
  T* slot = &(*array)[(*count)++];
  memset(static_cast<void*>(slot), 0, sizeof(T));
  return slot;
}

// Makes a record of type and links it at the end of the type's list.
CramSamHeaderRecord* newRecord(CramSamHeader* h, int32_t key) {
  auto* record = static_cast<CramSamHeaderRecord*>(item_pool_alloc(h->recordPool));
  if (record == nullptr) return nullptr;
  record->tags = nullptr;
  int status;
  uint32_t bucket = type_table_put(&h->types, key, &status);
  if (status < 0) return nullptr;
  // A positive status means the type is new. Its lone record points to itself both ways, which
  // makes head->prev the last record from the start.
  if (status > 0) {
    record->next = record->prev = record;
    record->order = 0;
    h->types.values[bucket] = record;
  } else {
    // Appends without walking the list. With orders 0 and 1 present, head->prev is record 1, and
    // the new record goes between it and the head with order 2. The last order plus 1 is thus the
    // type's line count, which the dump prints.
    CramSamHeaderRecord* head = h->types.values[bucket];
    CramSamHeaderRecord* last = head->prev;
    record->next = head;
    record->prev = last;
    last->next = record;
    head->prev = record;
    record->order = last->order + 1;
  }
  return record;
}

// Appends a tag holding a pool copy of length bytes.
CramSamHeaderTag* appendTag(CramSamHeader* h, CramSamHeaderRecord* record, CramSamHeaderTag** last,
                            const char* bytes, int64_t length) {
  auto* tag = static_cast<CramSamHeaderTag*>(item_pool_alloc(h->tagPool));
  if (tag == nullptr) return nullptr;
  // The bytes are copied because they may lie in h->text, which moves when it grows.
  tag->text = string_pool_ndup(h->strings, bytes, length);
  if (tag->text == nullptr) return nullptr;
  // Counted afresh from the copy, so a NUL within the bytes ends the tag there and the length
  // agrees with what strcmp and strtoul see.
  tag->length = static_cast<int32_t>(strlen(tag->text));
  tag->next = nullptr;
  // The caller keeps the tail in *last, null before the first tag, so a line's tags are appended
  // in order without a walk.
  if (*last != nullptr)
    (*last)->next = tag;
  else
    record->tags = tag;
  *last = tag;
  return tag;
}

// Skips the key and colon: "SN:chr1" of length 7 yields the 4 bytes "chr1", and "SN:" yields an
// empty string rather than null. The caller frees the result.
char* copyValue(const CramSamHeaderTag* tag) {
  return strndup(tag->text + 3, static_cast<size_t>(tag->length - 3 > 0 ? tag->length - 3 : 0));
}

// A name already in the table gets the new index, so of several entries with one name the last is
// found.
int putName(CramNameTable* table, const char* name, int32_t index) {
  int status;
  uint32_t bucket = name_table_put(table, name, &status);
  if (status < 0) return -1;
  table->values[bucket] = index;
  return 0;
}

int appendChainEnd(CramSamHeader* h, int32_t index) {
  if (h->pgEndCount == h->pgEndCapacity) {
    int32_t grown = h->pgEndCapacity > 0 ? h->pgEndCapacity * 2 : 4;
    auto* more = static_cast<int32_t*>(realloc(h->pgEnds, sizeof(int32_t) * static_cast<size_t>(grown)));
    if (more == nullptr) return -1;
    h->pgEnds = more;
    h->pgEndCapacity = grown;
  }
  h->pgEnds[h->pgEndCount++] = index;
  return 0;
}

// Enters an @SQ, @RG or @PG record in its array and name table.
int indexRecord(CramSamHeader* h, int32_t key, CramSamHeaderRecord* record) {
  // Types other than the three below need no index and fall through to the 0 at the end.
  if (key == kSQ) {
    CramSqEntry* e = appendSlot(&h->sq, &h->sqCount, &h->sqCapacity);
    if (e == nullptr) return -1;
    e->record = record;
    // This copies the list head as it stands now, so the record must have its first tag before it
    // is indexed.
    e->tags = record->tags;
    for (CramSamHeaderTag* t = record->tags; t; t = t->next) {
      if (tagIs(t, "LN")) {
        // The tag text ends in a NUL, which stops strtoul; a value that starts with no digits
        // gives 0.
        e->length = static_cast<uint32_t>(strtoul(t->text + 3, nullptr, 10));
      } else if (tagIs(t, "SN")) {
        // A repeated SN replaces the earlier name. On the first one the zeroed slot makes this
        // free(nullptr), which does nothing.
        free(e->name);
        if ((e->name = copyValue(t)) == nullptr) return -1;
      }
    }
    // An entry without SN keeps its slot, so the index still counts @SQ lines, but no name leads
    // to it. The count has already risen, hence the minus 1.
    if (e->name != nullptr) return putName(&h->sqNames, e->name, h->sqCount - 1);
  } else if (key == kRG) {
    CramRgEntry* e = appendSlot(&h->rg, &h->rgCount, &h->rgCapacity);
    if (e == nullptr) return -1;
    e->record = record;
    e->tags = record->tags;
    e->id = h->rgCount - 1;
    for (CramSamHeaderTag* t = record->tags; t; t = t->next) {
      if (!tagIs(t, "ID")) continue;
      free(e->name);
      if ((e->name = copyValue(t)) == nullptr) return -1;
      e->nameLength = static_cast<int32_t>(strlen(e->name));
    }
    if (e->name != nullptr) return putName(&h->rgNames, e->name, e->id);
  } else if (key == kPG) {
    CramPgEntry* e = appendSlot(&h->pg, &h->pgCount, &h->pgCapacity);
    if (e == nullptr) return -1;
    e->record = record;
    e->tags = record->tags;
    e->id = h->pgCount - 1;
    // Must be set by hand: the 0 of the cleared slot would name entry 0 as the parent.
    e->previousId = -1;
    for (CramSamHeaderTag* t = record->tags; t; t = t->next) {
      if (tagIs(t, "PP")) {
        // Finds parents that were added earlier. A PP that names a later line is skipped here and
        // left to sam_hdr_link_program_chain.
        uint32_t b = name_table_get(&h->pgNames, t->text + 3);
        if (b == h->pgNames.n) continue;
        int32_t previous = h->pgNames.values[b];
        e->previousId = h->pg[previous].id;
        // That line is no chain end any more.
        int32_t w = 0;
        // Closes the gap in place, which works because w never passes i. Ends {0, 2} with parent 2
        // become {0}. If the parent already has another child it is not in the list, nothing is
        // removed, and the chain branches.
        for (int32_t i = 0; i < h->pgEndCount; ++i)
          if (h->pgEnds[i] != previous) h->pgEnds[w++] = h->pgEnds[i];
        h->pgEndCount = w;
      } else if (tagIs(t, "ID")) {
        free(e->name);
        if ((e->name = copyValue(t)) == nullptr) return -1;
        e->nameLength = static_cast<int32_t>(strlen(e->name));
      }
    }
    // The name goes in after the tag loop, so a line whose PP repeats its own fresh ID does not
    // become its own parent here.
    if (e->name != nullptr && putName(&h->pgNames, e->name, e->id) != 0) return -1;
    // A new line has no children yet and so ends a chain, until a later line names it in PP.
    return appendChainEnd(h, e->id);
  }
  return 0;
}

// Prints the line from start up to its line feed or the end of the input. The text need not end in
// a NUL, so the precision bounds the output. The result is -1 throughout, which lets callers
// return the call itself.
int parseError(const char* message, int line, const char* text, int64_t length, int64_t start) {
  int64_t end = start;
  while (end < length && text[end] != '\n') ++end;
  fprintf(stderr, "%s at line %d: \"%.*s\"\n", message, line, static_cast<int>(end - start), text + start);
  return -1;
}

bool keyChar(int c) { return c >= 'A' && c <= 'z'; }

constexpr size_t kSamHeaderPoolFirstBlock = 4096;

}  // namespace

CramSamHeader* sam_hdr_create() {
  // Zeroed counts and pointers let the release function run on a half-built header and let the
  // arrays start out empty.
  auto* h = static_cast<CramSamHeader*>(calloc(1, sizeof(CramSamHeader)));
  if (h == nullptr) return nullptr;
  h->strings = string_pool_create(8192);
  // Most headers hold a few hundred lines: small first blocks, growing.
  h->recordPool = item_pool_create(sizeof(CramSamHeaderRecord), kSamHeaderPoolFirstBlock);
  h->tagPool = item_pool_create(sizeof(CramSamHeaderTag), kSamHeaderPoolFirstBlock);
  if (h->strings == nullptr || h->recordPool == nullptr || h->tagPool == nullptr || text_reserve(&h->text, 1) != 0) {
    // Release decrements the count before testing it, so the count must be 1 for the cleanup to
    // happen.
    h->refCount = 1;
    sam_hdr_release(h);
    return nullptr;
  }
  // The reserved byte makes an empty header's text a valid empty string.
  h->text.data[0] = '\0';
  h->idCounter = 1;
  h->refCount = 1;
  return h;
}

CramSamHeader* sam_hdr_from_text(const char* text, int64_t length) {
  CramSamHeader* h = sam_hdr_create();
  if (h == nullptr || text == nullptr) return h;
  // Parsing resolves PP against earlier lines; the pass after it handles PP values that name later
  // ones. A PP that names no line is tolerated there and does not fail the header.
  if (sam_hdr_add_lines(h, text, length) != 0) {
    sam_hdr_release(h);
    return nullptr;
  }
  (void)sam_hdr_link_program_chain(h);
  return h;
}

int sam_hdr_add_lines(CramSamHeader* h, const char* text, int64_t length) {
  if (length == 0) length = static_cast<int64_t>(strlen(text));
  if (length < 1) return 0;
  // The whole input joins the text before it is parsed. After a parse error the text therefore
  // holds more than the records do, and the header should be dropped, as sam_hdr_from_text does.
  if (text_append(&h->text, text, static_cast<size_t>(length)) != 0) return -1;
  // Gives 0 past the end, so a line cut short such as "@S" fails the key test instead of being
  // read beyond its buffer.
  auto at = [&](int64_t i) -> int { return i < length ? static_cast<unsigned char>(text[i]) : 0; };
  int line = 1;
  // Each pass leaves i on the line feed that ends its line, and the increment steps to the next
  // line. An empty line fails the '@' test.
  for (int64_t i = 0; i < length; ++i, ++line) {
    const int64_t start = i;
    if (at(i) != '@') return parseError("Header line does not start with '@'", line, text, length, start);
    if (!keyChar(at(i + 1)) || !keyChar(at(i + 2)))
      return parseError("Header line does not have a two character key", line, text, length, start);
    // A bare type such as "@CO" is accepted and stays in the text but makes no record, so
    // regenerating the text drops it.
    if (at(i + 3) == '\n' && i + 3 < length) {
      i += 3;
      continue;
    }
    const int32_t key = at(i + 1) << 8 | at(i + 2);
    CramSamHeaderRecord* record = newRecord(h, key);
    if (record == nullptr) return -1;
    CramSamHeaderTag* last = nullptr;
    i += 3;
    // A comment becomes one tag holding the rest of the line, tabs included: "@CO\ta\tb" gives the
    // single text "a\tb".
    if (key == kCO) {
      if (i >= length || text[i] != '\t') return parseError("Missing tab", line, text, length, start);
      const int64_t j = ++i;
      while (i < length && text[i] != '\n') ++i;
      if (appendTag(h, record, &last, text + j, i - j) == nullptr) return -1;
    } else {
      // Each pass consumes a tab and the field after it. In "@SQ\tSN:1\tLN:9\n" the first pass
      // starts at the tab at 3, takes bytes 4 to 7 and stops at the tab at 8; the second takes 9
      // to 12 and stops at the line feed at 13.
      do {
        if (i >= length || text[i] != '\t') return parseError("Missing tab", line, text, length, start);
        const int64_t j = ++i;
        while (i < length && text[i] != '\t' && text[i] != '\n') ++i;
        // Demands two key bytes and a colon, which other functions skip to reach the value. An
        // empty value such as "SN:" passes.
        if (i - j < 3 || text[j + 2] != ':')
          return parseError("Malformed key:value pair", line, text, length, start);
        if (appendTag(h, record, &last, text + j, i - j) == nullptr) return -1;
      } while (i < length && text[i] != '\n');
    }
    if (indexRecord(h, key, record) != 0) return -1;
  }
  return 0;
}

// Writes the text line and the record side by side, pair by pair. A key needs a value that is not
// null, since its length is taken with strlen.
int sam_hdr_vadd(CramSamHeader* h, const char* type, va_list pairsA, ...) {
  if (text_append(&h->text, "@", 1) != 0 || text_append(&h->text, type, 2) != 0) return -1;
  const int32_t key = typeKey(type);
  CramSamHeaderRecord* record = newRecord(h, key);
  if (record == nullptr) return -1;
  CramSamHeaderTag* last = nullptr;
  auto addPair = [&](const char* k, const char* v) -> bool {
    if (text_append(&h->text, "\t", 1) != 0) return false;
    // An offset rather than a pointer, because the appends below may move the buffer. It is taken
    // after the tab, so the tag holds just "KY:value".
    const size_t from = h->text.length;
    if (text_append(&h->text, k, strlen(k)) != 0 || text_append(&h->text, ":", 1) != 0 ||
        text_append(&h->text, v, strlen(v)) != 0)
      return false;
    return appendTag(h, record, &last, h->text.data + from, static_cast<int64_t>(h->text.length - from)) != nullptr;
  };
  va_list pairsB;
  va_start(pairsB, pairsA);
  bool ok = true;
  while (ok) {
    const char* k = va_arg(pairsB, const char*);
    if (k == nullptr) break;
    ok = addPair(k, va_arg(pairsB, const char*));
  }
  va_end(pairsB);
  va_list copy;
  // Walking a copy leaves the caller's list where it was.
  va_copy(copy, pairsA);
  while (ok) {
    const char* k = va_arg(copy, const char*);
    if (k == nullptr) break;
    ok = addPair(k, va_arg(copy, const char*));
  }
  va_end(copy);
  // The line feed completes the text line before indexing, which needs the tags added above.
  if (!ok || text_append(&h->text, "\n", 1) != 0 || indexRecord(h, key, record) != 0) return -1;
  return record->order;
}

int sam_hdr_add(CramSamHeader* h, const char* type, ...) {
  va_list args;
  va_start(args, type);
  // All pairs travel in args, so the leading list is empty. The cast makes its end marker a full
  // pointer, which a bare 0 passed through "..." need not be.
  int r = sam_hdr_vadd(h, type, args, static_cast<const char*>(nullptr));
  va_end(args);
  return r;
}

// SQ/SN, RG/ID and PG/ID are answered from the name tables, other keys by scanning the type's
// list. With duplicate values the tables give the last line and the scan the first.
CramSamHeaderRecord* sam_hdr_lookup_record(CramSamHeader* h, const char* type, const char* key, const char* value) {
  const int32_t t = typeKey(type);
  if (key != nullptr && key[0] && key[1]) {
    const CramNameTable* names = nullptr;
    if (t == kSQ && key[0] == 'S' && key[1] == 'N') names = &h->sqNames;
    if (t == kRG && key[0] == 'I' && key[1] == 'D') names = &h->rgNames;
    if (t == kPG && key[0] == 'I' && key[1] == 'D') names = &h->pgNames;
    if (names != nullptr) {
      uint32_t b = name_table_get(names, value);
      // A miss in the name table is final; the list is not searched afterwards.
      if (b == names->n) return nullptr;
      int32_t index = names->values[b];
      return t == kSQ ? h->sq[index].record : t == kRG ? h->rg[index].record : h->pg[index].record;
    }
  }
  uint32_t b = type_table_get(&h->types, t);
  if (b == h->types.n) return nullptr;
  CramSamHeaderRecord* head = h->types.values[b];
  if (key == nullptr) return head;
  CramSamHeaderRecord* r = head;
  // The list is circular, so the head is visited first and serves as the stop mark afterwards.
  // Values must match in full: "a" does not find "ab".
  do {
    for (CramSamHeaderTag* tag = r->tags; tag; tag = tag->next)
      if (tagIs(tag, key) && tag->length >= 3 && strcmp(tag->text + 3, value) == 0) return r;
    r = r->next;
  } while (r != head);
  return nullptr;
}

// Built from the tags and not cut from the header text, so it shows changes made by
// sam_hdr_set_tags. The buffer passes to the caller.
char* sam_hdr_record_line(CramSamHeader* h, const char* type, const char* key, const char* value) {
  CramSamHeaderRecord* record = sam_hdr_lookup_record(h, type, key, value);
  if (record == nullptr) return nullptr;
  CramText line{};
  bool ok = text_appendf(&line, "@%.2s", type) >= 0;
  for (CramSamHeaderTag* tag = record->tags; ok && tag; tag = tag->next)
    ok = text_append(&line, "\t", 1) == 0 && text_append(&line, tag->text, static_cast<size_t>(tag->length)) == 0;
  if (!ok) {
    text_free(&line);
    return nullptr;
  }
  return line.data;
}

CramSamHeaderTag* sam_hdr_lookup_tag(CramSamHeader*, CramSamHeaderRecord* record, const char* key,
                                     CramSamHeaderTag** previous) {
  CramSamHeaderTag* before = nullptr;
  // The step expression saves the current tag before moving on. On a miss, before is thus the last
  // tag, or null for an empty list, which is where sam_hdr_set_tags links a new one.
  for (CramSamHeaderTag* tag = record->tags; tag; before = tag, tag = tag->next) {
    if (tagIs(tag, key)) {
      if (previous != nullptr) *previous = before;
      return tag;
    }
  }
  if (previous != nullptr) *previous = before;
  return nullptr;
}

int sam_hdr_set_tags(CramSamHeader* h, CramSamHeaderRecord* record, ...) {
  va_list args;
  va_start(args, record);
  int result = 0;
  for (;;) {
    const char* key = va_arg(args, const char*);
    if (key == nullptr) break;
    const char* value = va_arg(args, const char*);
    CramSamHeaderTag* last = nullptr;
    CramSamHeaderTag* tag = sam_hdr_lookup_tag(h, record, key, &last);
    if (tag == nullptr) {
      tag = static_cast<CramSamHeaderTag*>(item_pool_alloc(h->tagPool));
      if (tag == nullptr) {
        result = -1;
        break;
      }
      // The tag is linked before it has a value. With length 0 it matches no key, so a failure
      // below leaves an inert tag behind.
      tag->next = nullptr;
      tag->text = nullptr;
      tag->length = 0;
      if (last != nullptr)
        last->next = tag;
      else
        record->tags = tag;
    }
    // The header text doubles as scratch space: the pair is formatted at its end and then copied
    // to the pool. These leftovers are why the text is stale afterwards. Key "PP" with value "a.1"
    // writes "PP:a.1" and n is 6.
    const size_t from = h->text.length;
    int n = text_appendf(&h->text, "%2.2s:%s", key, value);
    char* copy = n < 0 ? nullptr : string_pool_ndup(h->strings, h->text.data + from, n);
    if (copy == nullptr) {
      result = -1;
      break;
    }
    tag->text = copy;
    tag->length = n;
  }
  va_end(args);
  return result;
}

int sam_hdr_regenerate_text(CramSamHeader* h) {
  // The new text grows in its own buffer and replaces the old one after the last write has
  // succeeded, so a failure leaves the header's text as it was.
  CramText out{};
  if (text_reserve(&out, 1) != 0) return -1;
  out.data[0] = '\0';
  bool ok = true;
  auto writeRecord = [&](int32_t key, const CramSamHeaderRecord* r) {
    // Undoes typeKey: 0x5351 gives 'S' from the high byte and 'Q' from the low one.
    char type[4] = {'@', static_cast<char>(key >> 8), static_cast<char>(key & 0xff), '\0'};
    ok = ok && text_append(&out, type, 3) == 0;
    for (const CramSamHeaderTag* tag = r->tags; ok && tag; tag = tag->next)
      ok = text_append(&out, "\t", 1) == 0 && text_append(&out, tag->text, static_cast<size_t>(tag->length)) == 0;
    ok = ok && text_append(&out, "\n", 1) == 0;
  };
  // SAM requires @HD on the first line, while the table's bucket order is arbitrary, so it is
  // written apart and skipped in the loop.
  uint32_t hd = type_table_get(&h->types, kHD);
  if (hd != h->types.n) writeRecord(kHD, h->types.values[hd]);
  for (uint32_t b = 0; ok && b < h->types.n; ++b) {
    if (!cram_table_live(&h->types, b) || h->types.keys[b] == kHD) continue;
    const CramSamHeaderRecord* head = h->types.values[b];
    const CramSamHeaderRecord* r = head;
    do {
      writeRecord(h->types.keys[b], r);
      r = r->next;
    } while (ok && r != head);
  }
  if (!ok) {
    text_free(&out);
    return -1;
  }
  // The buffer changes owner with the struct copy, so out must not be freed. Pointers from an
  // earlier sam_hdr_text call are dead from here on.
  text_free(&h->text);
  h->text = out;
  return 0;
}

int sam_hdr_link_program_chain(CramSamHeader* h) {
  const int32_t n = h->pgCount;
  // A chain end is a @PG entry, so one slot for each entry is enough.
  if (n > h->pgEndCapacity) {
    auto* more = static_cast<int32_t*>(realloc(h->pgEnds, sizeof(int32_t) * static_cast<size_t>(n)));
    if (more == nullptr) return -1;
    h->pgEnds = more;
    h->pgEndCapacity = n;
  }
  // Starts with every entry as an end, marks those that some PP names with -1, and packs the rest.
  // If entries 1 and 2 both name 0, {0, 1, 2} becomes {-1, 1, 2} and then {1, 2}.
  for (int32_t i = 0; i < n; ++i) h->pgEnds[i] = i;
  int result = 0;
  for (int32_t j = 0; j < n; ++j) {
    CramSamHeaderTag* pp = sam_hdr_lookup_tag(h, h->pg[j].record, "PP", nullptr);
    if (pp == nullptr) continue;
    uint32_t b = name_table_get(&h->pgNames, pp->text + 3);
    // An unknown parent makes the result -1, but the loop goes on so that the other lines still
    // get linked.
    if (b == h->pgNames.n) {
      result = -1;
      continue;
    }
    int32_t k = h->pgNames.values[b];
    h->pg[j].previousId = h->pg[k].id;
    h->pgEnds[k] = -1;
  }
  int32_t w = 0;
  for (int32_t i = 0; i < n; ++i)
    if (h->pgEnds[i] >= 0) h->pgEnds[w++] = h->pgEnds[i];
  h->pgEndCount = w;
  return result;
}

// Regenerates the source's text first, so copying changes h as well. For an empty header the
// length 0 means up to the NUL, which again gives no lines.
CramSamHeader* sam_hdr_copy(CramSamHeader* h) {
  if (sam_hdr_regenerate_text(h) != 0) return nullptr;
  return sam_hdr_from_text(h->text.data, static_cast<int64_t>(h->text.length));
}

// Points into the live buffer and is good until the text is next appended to or regenerated.
const char* sam_hdr_text(const CramSamHeader* h) { return h->text.data != nullptr ? h->text.data : ""; }

int32_t sam_hdr_text_length(const CramSamHeader* h) { return static_cast<int32_t>(h->text.length); }

void sam_hdr_retain(CramSamHeader* h) { ++h->refCount; }

void sam_hdr_release(CramSamHeader* h) {
  if (h == nullptr || --h->refCount > 0) return;
  text_free(&h->text);
  type_table_free(&h->types);
  for (int32_t i = 0; i < h->sqCount; ++i) free(h->sq[i].name);
  for (int32_t i = 0; i < h->rgCount; ++i) free(h->rg[i].name);
  for (int32_t i = 0; i < h->pgCount; ++i) free(h->pg[i].name);
  free(h->sq);
  free(h->rg);
  free(h->pg);
  free(h->pgEnds);
  name_table_free(&h->sqNames);
  name_table_free(&h->rgNames);
  name_table_free(&h->pgNames);
  // Records, tags and tag strings go in bulk with their pools, so no list is walked here.
  string_pool_destroy(h->strings);
  item_pool_destroy(h->recordPool);
  item_pool_destroy(h->tagPool);
  free(h);
}

int sam_hdr_ref_index(const CramSamHeader* h, const char* name) {
  uint32_t b = name_table_get(&h->sqNames, name);
  return b == h->sqNames.n ? -1 : h->sqNames.values[b];
}

// The entry lies in the growing array, so the pointer is good until another @RG line is added.
CramRgEntry* sam_hdr_lookup_rg(CramSamHeader* h, const char* id) {
  uint32_t b = name_table_get(&h->rgNames, id);
  return b == h->rgNames.n ? nullptr : &h->rg[h->rgNames.values[b]];
}

// May return the caller's own pointer or the header's buffer, which the next call can overwrite.
// The counter runs on across calls: with "sort" and "view" both taken, a fresh header gives
// "sort.1" and then "view.2".
const char* sam_hdr_unique_pg_id(CramSamHeader* h, const char* name) {
  if (name_table_get(&h->pgNames, name) == h->pgNames.n) return name;
  do {
    // Cutting the name at 1000 bytes leaves room in the 1024 for the dot, the number and the NUL,
    // so the distinguishing suffix is not cut off.
    snprintf(h->idBuffer, sizeof h->idBuffer, "%.1000s.%d", name, h->idCounter++);
  } while (name_table_get(&h->pgNames, h->idBuffer) != h->pgNames.n);
  return h->idBuffer;
}

namespace {

int addPgLine(CramSamHeader* h, const char* program, const char* previous, va_list pairs) {
  const char* id = sam_hdr_unique_pg_id(h, program);
  if (previous != nullptr)
    return sam_hdr_vadd(h, "PG", pairs, "ID", id, "PN", program, "PP", previous, static_cast<const char*>(nullptr));
  return sam_hdr_vadd(h, "PG", pairs, "ID", id, "PN", program, static_cast<const char*>(nullptr));
}

}  // namespace

int sam_hdr_append_pg(CramSamHeader* h, const char* program, ...) {
  va_list args;
  va_start(args, program);
  int result = 0;
  if (h->pgEndCount > 0) {
    const int32_t n = h->pgEndCount;
    auto* ends = static_cast<int32_t*>(malloc(sizeof(int32_t) * static_cast<size_t>(n)));
    if (ends == nullptr) {
      va_end(args);
      return -1;
    }
    memcpy(ends, h->pgEnds, sizeof(int32_t) * static_cast<size_t>(n));
    for (int32_t i = 0; i < n && result == 0; ++i) {
      va_list each;
      va_copy(each, args);
      // The name is a heap string of its own, so it stays put when the new entry makes h->pg move.
      // An end without an ID passes null, and the line added for it has no PP.
      if (addPgLine(h, program, h->pg[ends[i]].name, each) < 0) result = -1;
      va_end(each);
    }
    free(ends);
  } else if (addPgLine(h, program, nullptr, args) < 0) {
    result = -1;
  }
  va_end(args);
  return result;
}

void sam_hdr_print_dump(CramSamHeader* h) {
  printf("===DUMP===\n");
  for (uint32_t b = 0; b < h->types.n; ++b) {
    if (!cram_table_live(&h->types, b)) continue;
    const int32_t key = h->types.keys[b];
    const char type[2] = {static_cast<char>(key >> 8), static_cast<char>(key & 0xff)};
    const CramSamHeaderRecord* head = h->types.values[b];
    printf("Type %.2s, count %d\n", type, head->prev->order + 1);
    const CramSamHeaderRecord* r = head;
    do {
      printf(">>>%d ", r->order);
      for (const CramSamHeaderTag* t = r->tags; t; t = t->next)
        printf("\"%.2s\":\"%.*s\"\t", t->text, t->length > 3 ? t->length - 3 : 0, t->length > 3 ? t->text + 3 : "");
      printf("\n");
      r = r->next;
    } while (r != head);
  }
  printf("\n@PG chains:\n");
  for (int32_t j = 0; j < h->pgEndCount; ++j) {
    printf("  %d:", j);
    // PP values resolved after parsing may form a cycle: walk at most count steps.
    int32_t steps = 0;
    // Walks from a chain's end back to its start, printing for example "2(c)->1(b)->0(a)".
    for (int32_t k = h->pgEnds[j], first = 1; k != -1 && steps++ < h->pgCount; k = h->pg[k].previousId, first = 0)
      printf("%s%d(%.*s)", first ? " " : "->", k, h->pg[k].nameLength, h->pg[k].name ? h->pg[k].name : "");
    printf("\n");
  }
  printf("===END DUMP===\n");
}

char* join_args(int count, char* const* strings) {
  CramText out{};
  if (text_reserve(&out, 1) != 0) return nullptr;
  out.data[0] = '\0';
  for (int i = 0; i < count; ++i) {
    if (text_append(&out, strings[i], strlen(strings[i])) != 0 || text_append(&out, " ", 1) != 0) {
      text_free(&out);
      return nullptr;
    }
  }
  // SAM header fields are separated by tabs, so one left in would split the text if it became a
  // tag value. "a\tb" and "c" give "a b c " with the trailing space kept.
  for (size_t i = 0; i < out.length; ++i)
    if (out.data[i] == '\t') out.data[i] = ' ';
  return out.data;
}
