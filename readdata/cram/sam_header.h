// The CRAM codec's SAM header: the text and a parsed form with one record per
// line, the lines of each type chained in order, and @SQ, @RG and @PG arrays
// with name tables for direct lookup.
//
// C-style: results are -1 or null on failure; parse errors print one line on
// standard error. Lookups only read, so several threads may look up one
// header that nobody changes; everything else needs exclusive access.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "readdata/cram/cram_pools.h"
#include "readdata/cram/cram_tables.h"

struct CramSamHeaderTag {
  CramSamHeaderTag* next;
  char* text;  // in the string pool: "KY:value", or the whole comment of @CO
  int32_t length;
};

struct CramSamHeaderRecord {
  CramSamHeaderRecord* next;  // circular list of the type; the table holds its head
  CramSamHeaderRecord* prev;
  CramSamHeaderTag* tags;
  int32_t order;  // 0 for the first line of its type
};

struct CramSqEntry {
  char* name;  // SN value, own allocation
  uint32_t length;
  CramSamHeaderRecord* record;
  CramSamHeaderTag* tags;
};

struct CramRgEntry {
  char* name;  // ID value, own allocation
  CramSamHeaderRecord* record;
  CramSamHeaderTag* tags;
  int32_t nameLength;
  int32_t id;  // index in the array
};

struct CramPgEntry {
  char* name;
  CramSamHeaderRecord* record;
  CramSamHeaderTag* tags;
  int32_t nameLength;
  int32_t id;
  int32_t previousId;  // -1 for the start of a chain
};

struct CramSamHeader {
  CramText text;
  CramTypeTable types;
  StringPool* strings;
  ItemPool* recordPool;
  ItemPool* tagPool;

  int32_t sqCount, sqCapacity;
  CramSqEntry* sq;
  CramNameTable sqNames;

  int32_t rgCount, rgCapacity;
  CramRgEntry* rg;
  CramNameTable rgNames;

  int32_t pgCount, pgCapacity;
  int32_t pgEndCount, pgEndCapacity;
  CramPgEntry* pg;
  CramNameTable pgNames;
  int32_t* pgEnds;  // entry indexes of the chain ends

  char idBuffer[1024];
  int32_t idCounter;
  int32_t refCount;
};

CramSamHeader* sam_hdr_create();
// Parses length bytes of text (0: up to the NUL; null text: empty header).
CramSamHeader* sam_hdr_from_text(const char* text, int64_t length);
// Appends text to the header text and parses it into records: 0 or -1.
[[nodiscard]] int sam_hdr_add_lines(CramSamHeader* h, const char* text, int64_t length);
// Adds one line of type: the null-ended key/value pairs after pairsA first,
// then those of pairsA. The new line's order within its type, or -1.
int sam_hdr_vadd(CramSamHeader* h, const char* type, va_list pairsA, ...);
int sam_hdr_add(CramSamHeader* h, const char* type, ...);
// The record of type whose key tag has value (SQ/SN, RG/ID and PG/ID through
// the name tables); without a key the type's first record; null when none.
CramSamHeaderRecord* sam_hdr_lookup_record(CramSamHeader* h, const char* type, const char* key, const char* value);
// That line as text without a line break, malloc'ed; null when none.
char* sam_hdr_record_line(CramSamHeader* h, const char* type, const char* key, const char* value);
// The record's first tag with key; *previous (when given) gets the tag
// before it, or the last tag when there is none.
CramSamHeaderTag* sam_hdr_lookup_tag(CramSamHeader* h, CramSamHeaderRecord* record, const char* key,
                                     CramSamHeaderTag** previous);
// Sets or appends "KY:value" for each null-ended pair. The text is stale
// until sam_hdr_regenerate_text; the name tables do not see new values.
[[nodiscard]] int sam_hdr_set_tags(CramSamHeader* h, CramSamHeaderRecord* record, ...);
// Rebuilds the text from the records: the first @HD line, then the other
// types in bucket order of the type table, lines of a type in order.
[[nodiscard]] int sam_hdr_regenerate_text(CramSamHeader* h);
// Resolves every PP tag and recomputes the chain ends; -1 when a PP value
// names no @PG ID.
int sam_hdr_link_program_chain(CramSamHeader* h);
CramSamHeader* sam_hdr_copy(CramSamHeader* h);
const char* sam_hdr_text(const CramSamHeader* h);
int32_t sam_hdr_text_length(const CramSamHeader* h);
void sam_hdr_retain(CramSamHeader* h);
// Drops one reference; the last one frees the header. Null is accepted.
void sam_hdr_release(CramSamHeader* h);
// Index of the @SQ entry named name, or -1.
int sam_hdr_ref_index(const CramSamHeader* h, const char* name);
CramRgEntry* sam_hdr_lookup_rg(CramSamHeader* h, const char* id);
// An unused @PG ID: name itself, or name.N in the header's own buffer.
const char* sam_hdr_unique_pg_id(CramSamHeader* h, const char* name);
// Adds a @PG line at each chain end (or one line without PP when there is
// none), each carrying the null-ended pairs: 0 or -1.
[[nodiscard]] int sam_hdr_append_pg(CramSamHeader* h, const char* program, ...);
void sam_hdr_print_dump(CramSamHeader* h);
// The strings joined, each followed by a space, tabs made spaces; malloc'ed.
char* join_args(int count, char* const* strings);
