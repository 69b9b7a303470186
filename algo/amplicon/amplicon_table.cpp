/*
 * Reads amplicon rows from a text table, checks them and builds the per-contig position index.
 * Each line is trimmed, split into eight fields and its four coordinates are parsed and compared.
 * Problems are printed and counted instead of ending the load at once, so one run can report
 * several. The index is built only after the whole input was read and closed without an error; on
 * failure the caller may find rows in amplicons but nothing new in the index.
 */
#include "algo/amplicon/amplicon_table.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <tuple>

#include "base/text_parse.h"
#include "readdata/iohandle/io_handle.h"

namespace {

// The limit is tested between lines, so a single row with several bad fields can take the count
// past it.
constexpr int kMaxErrors = 10;
constexpr int kLinePiece = 1023;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Splits at tabs and blanks: a run of blanks is one separator, a tab is
// exactly one, and an empty field ends the split.
void splitFields(const char* text, size_t len, std::vector<std::string>& fields) {
  fields.clear();
  size_t i = 0;
  while (i < len) {
    size_t j = i;
    while (j < len && text[j] != '\t' && text[j] != ' ') ++j;
    // Two tabs in a row stop the split here: "chr1", two tabs and "5" yield just "chr1". The
    // caller then rejects the row by its field count.
    if (j == i) return;
    fields.emplace_back(text + i, j - i);
    if (j == len) return;
    if (text[j] == ' ') {
      while (j < len && text[j] == ' ') ++j;
      i = j;
    } else {
      i = j + 1;
    }
    if (i == len) return;
  }
}

// Plain decimal digits within 32 bits: a BED coordinate such as "0x10" or
// "12abc" is an error, not a number read in some other base or cut short.
bool parseCoordinate(const std::string& text, uint32_t& value) {
  uint64_t v = 0;
  if (parseDigits(text, UINT32_MAX, v) != 0) return false;
  value = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

bool loadAmpliconTable(const char* path, std::vector<Amplicon>& amplicons, AmpliconIndex& index) {
  std::unique_ptr<IOHandle> in(openIOHandleByName(path, "r"));
  if (!in) {
    fprintf(stderr, "Failed to open file %s: %s\n", path, strerror(errno));
    return false;
  }
  // The extra byte holds the terminator written at buffer[n] when a full piece is read.
  char buffer[kLinePiece + 1];
  std::vector<std::string> fields;
  std::set<std::tuple<std::string, uint32_t, uint32_t>> seen;
  int errors = 0;
  int line = 0;
  int64_t n;
  while (errors < kMaxErrors && (n = in->read_until(buffer, kLinePiece, '\n')) > 0) {
    ++line;
    buffer[n] = 0;
    // Tested before trimming, so a "#" after leading blanks does not make a comment; such a line
    // goes on to be parsed as a row.
    if (buffer[0] == '#' || strncmp(buffer, "browser", 7) == 0 || strncmp(buffer, "track", 5) == 0) continue;
    const char* s = buffer;
    const char* e = buffer + n;
    while (s < e && isSpace(*s)) ++s;
    while (e > s && isSpace(e[-1])) --e;
    if (s == e) continue;
    splitFields(s, static_cast<size_t>(e - s), fields);
    if (fields.size() != 8) {
      fprintf(stderr, "Failed to parse line %d\n", line);
      ++errors;
      continue;
    }
    Amplicon a;
    const int before = errors;
    // A field that failed to parse takes no part in the comparisons.
    const bool pcrStartOk = parseCoordinate(fields[1], a.pcrStart);
    if (!pcrStartOk) fprintf(stderr, "Invalid PCR start value %s at line %d\n", fields[1].c_str(), line), ++errors;
    const bool pcrEndOk = parseCoordinate(fields[2], a.pcrEnd);
    if (!pcrEndOk) fprintf(stderr, "Invalid PCR end value %s at line %d\n", fields[2].c_str(), line), ++errors;
    // Together the comparisons enforce PCR start <= insert start <= insert end <= PCR end.
    // Equality passes, so 100, 120, 180, 200 is accepted and so is an insert as wide as its
    // product.
    if (pcrStartOk && pcrEndOk && a.pcrStart > a.pcrEnd)
      fprintf(stderr, "PCR start > PCR end at line %d\n", line), ++errors;
    const bool insStartOk = parseCoordinate(fields[6], a.insertStart);
    if (!insStartOk) fprintf(stderr, "Invalid insert start value %s at line %d\n", fields[6].c_str(), line), ++errors;
    const bool insEndOk = parseCoordinate(fields[7], a.insertEnd);
    if (!insEndOk) fprintf(stderr, "Invalid insert end value %s at line %d\n", fields[7].c_str(), line), ++errors;
    if (insStartOk && insEndOk && a.insertEnd < a.insertStart)
      fprintf(stderr, "insert end < insert start at line %d\n", line), ++errors;
    if (insStartOk && pcrStartOk && a.insertStart < a.pcrStart)
      fprintf(stderr, "insert start < PCR start at line %d\n", line), ++errors;
    if (pcrEndOk && insEndOk && a.pcrEnd < a.insertEnd)
      fprintf(stderr, "PCR end < insert end at line %d\n", line), ++errors;
    // After the first error, later rows are still checked for bad values but no longer stored,
    // because the load is bound to fail. The duplicate test below is skipped for them as well.
    if (errors != before || errors > 0) continue;
    a.contig = fields[0];
    a.name = fields[3];
    a.score = fields[4];
    a.strand = fields[5];
    // The id is the row's index in amplicons, which the statistics use to find its counters.
    a.id = static_cast<int32_t>(amplicons.size());
    // Contig and PCR range form the key; two rows that differ only in their insert or name count
    // as duplicates.
    if (!seen.emplace(a.contig, a.pcrStart, a.pcrEnd).second) {
      fprintf(stderr, "Duplictated amplicon at line %d\n", line);
      ++errors;
    }
    amplicons.push_back(std::move(a));
  }
  // The loop ends alike on end of input and on a failed read, so the handle has to be asked which
  // it was.
  if (in->error()) {
    fprintf(stderr, "Failed to read file at line %d: %s\n", line, in->errorString());
    ++errors;
  }
  // close() comes first in the condition so that it runs even after errors; its own failure is
  // printed only when nothing was reported before.
  if (in->close() != 0 && errors == 0) {
    fprintf(stderr, "Failed to read file at line %d: %s\n", line, in->errorString());
    ++errors;
  }
  if (errors > 0) return false;
  // Pointers are taken only now because push_back may move the elements while the vector grows.
  for (const Amplicon& a : amplicons) {
    AmpliconPositions& positions = index[a.contig];
    positions.emplace(a.pcrStart, &a);
    positions.emplace(a.pcrEnd, &a);
  }
  return true;
}
