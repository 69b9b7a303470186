// The calibration table reader of ReadQualCal: checks the file table by
// table and stores its rows as cells.
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "algo/qcal/read_qual_cal.h"
#include "algo/qcal/recal_tables.h"
#include "base/exception.h"
#include "base/string_util.h"
#include "readdata/iohandle/io_handle.h"

// The fields of a RecalTable row, cut in place in a copy of the line.
struct ReadQualCal::RowFields {
  // The line is copied first because the split cuts the text in place, while callers still print
  // the untouched line in messages. The fields point into this object's own text, so they're valid
  // only as long as it lives, and a copied RowFields would still point into the original.
  explicit RowFields(const char* line) : text(line) { splitInPlace(text.data(), "\t", fields); }
  std::string text;
  std::vector<char*> fields;
};

namespace {

using RowFields = ReadQualCal::RowFields;
// Reads stop one byte short of this size, at 4095, the count readTableLine treats as too long.
constexpr int kLineBuffer = 4096;
constexpr int kTableCount = 5;
// Both arrays are indexed by a table's position in the file. The column counts 6, 6 and 8 must
// agree with the field counts the row parsers demand, or a header would pass and every row fail.
const char* const kTableNames[kTableCount] = {"Arguments", "Quantized", "RecalTable0", "RecalTable1", "RecalTable2"};
const int kTableColumns[kTableCount] = {2, 3, 6, 6, 8};
constexpr int kMaxQuantizedRows = 256;
// At 8 letters a context has 4^8 = 65536 values, which bounds the shift in applyTableTotal.
constexpr int kMaxContextSize = 8;
constexpr int kMaxCycleLimit = 10000;

void wrongFormat() { fprintf(stderr, "Error: wrong format for quality table\n"); }
void wrongFormat(const std::string& line) {
  fprintf(stderr, "Error: wrong format for quality table in this line: %s\n", line.c_str());
}

// A whole number, the text all digits (an optional sign first); false for "nan", "1.5", "" or
// one beyond 64 bits.
bool wholeNumber(const char* text, int64_t& value) {
  char* end = nullptr;
  // strtoll sets errno only on failure, so a stale ERANGE from an earlier call would reject a good
  // number.
  errno = 0;
  const long long v = strtoll(text, &end, 10);
  // The three tests catch text without digits, trailing characters as in "1.5", and a value
  // clamped to the 64-bit limits.
  if (end == text || *end != '\0' || errno == ERANGE) return false;
  value = v;
  return true;
}

// The three numbers of a row's counts: a finite reported quality and finite non-negative
// observation and error counts ("nan" would poison every cell). Peers write observations as
// "74271335.00" too.
bool countsAreNumbers(const char* reported, const char* observations, const char* errors, const char* line) {
  auto finite = [](const char* text, double& value) {
    char* end = nullptr;
    value = strtod(text, &end);
    // strtod accepts "nan" and "inf" and turns "1e999" into infinity, so consuming the whole text
    // isn't enough.
    return end != text && *end == '\0' && std::isfinite(value);
  };
  double r = 0, n = 0, e = 0;
  // The 9.2e18 bound keeps the observation count below 2^63, about 9.223e18, so it stays within a
  // signed 64-bit integer.
  if (finite(reported, r) && finite(observations, n) && n >= 0 && n < 9.2e18 && finite(errors, e) && e >= 0)
    return true;
  fprintf(stderr, "Error: invalid number in this line: %s\n", line);
  return false;
}

bool checkFieldCount(const RowFields& row, size_t n, const char* line) {
  if (row.fields.size() == n) return true;
  fprintf(stderr, "Error: there should be %zu tokens in this line: %s\n", n, line);
  return false;
}

}  // namespace

// The result 3 lies just past the last event and must never index a per-event array of kEvents
// entries; the row parsers test for it before using the event.
int parseEventType(const char* text) {
  if (!strcmp(text, "M")) return ReadQualCal::kMismatch;
  if (!strcmp(text, "I")) return ReadQualCal::kInsertion;
  if (!strcmp(text, "D")) return ReadQualCal::kDeletion;
  fprintf(stderr, "Error: invalid operation %s\n", text);
  return 3;
}

bool readTableLine(IOHandle* file, char* buffer, std::string& line) {
  const int64_t n = file->read_until(buffer, kLineBuffer - 1, '\n');
  if (n < 1) return false;
  // A count that fills the limit can't be told from a cut line, so it's refused even if its last
  // byte is the line feed.
  if (n == kLineBuffer - 1) throw RuntimeError(errorFormat("Recal table line is too long\n"));
  size_t len = static_cast<size_t>(n);
  // The last line of a file may lack its line feed. An empty line counts one byte, so it yields an
  // empty string and true, not the end of the file.
  if (buffer[len - 1] == '\n') --len;
  line.assign(buffer, len);
  return true;
}

bool ReadQualCal::readTableFile(const char* path, const char* separator, bool rawOnly) {
  // The unique_ptr releases the handle on every way out, including the exception readTableLine
  // throws for a long line.
  std::unique_ptr<IOHandle> file(openIOHandle(path, "r"));
  if (!file) {
    fprintf(stderr, errorFormat("Failed to open file %s: %s\n"), path, strerror(errno));
    return false;
  }
  if (!readTables(file.get(), path, separator)) return false;
  if (!rawOnly) {
    // Indexes follow the map's sorted names, not the file's order: rows for "b" then "a" give a 0
    // and b 1. The numbering must precede checkLoaded, whose budget counts only numbered groups.
    int32_t next = 0;
    for (const auto& entry : rgTable) rgIndex_[entry.first] = next++;
  }
  if (!checkLoaded(path)) return false;
  if (!rawOnly && !deferred_) buildApplyTables();
  return true;
}

// The separator splits only the header lines; rows are cut at tabs by RowFields. Any false return
// leaves the cells stored so far in place.
bool ReadQualCal::readTables(IOHandle* file, const char* path, const char* separator) {
  char buffer[kLineBuffer];
  std::string line;
  auto next = [&]() {
    if (readTableLine(file, buffer, line)) return true;
    fprintf(stderr, "Error: failed to read table file %s\n", path);
    return false;
  };
  std::vector<std::string> pieces;
  if (!next()) return false;
  splitString(line.c_str(), separator, pieces);
  if (pieces.size() < 3) {
    wrongFormat();
    return false;
  }
  const int tables = atoi(pieces[2].c_str());
  // The upper bound keeps i within kTableNames and kTableColumns. A smaller count is accepted, and
  // just that many tables are read.
  if (tables > kTableCount) {
    wrongFormat(line);
    return false;
  }
  // The order of the tables matters: quality and covariate rows are checked against the quality
  // limit, cycle limit and context sizes in args, which the first table fills.
  for (int i = 0; i < tables; ++i) {
    pieces.clear();
    if (!next()) return false;
    splitString(line.c_str(), separator, pieces);
    if (pieces.size() < 4) {
      wrongFormat();
      return false;
    }
    const int columns = atoi(pieces[2].c_str());
    const int rows = atoi(pieces[3].c_str());
    // The next call overwrites line, and the row-count error below still has to print this one.
    const std::string head = line;
    pieces.clear();
    if (!next()) return false;
    splitString(line.c_str(), separator, pieces);
    if (pieces.size() < 3) {
      wrongFormat();
      return false;
    }
    const std::string name = pieces[2];
    if (name != kTableNames[i]) {
      fprintf(stderr, "Error: expecting %d-th table %s but got %s\n", i, kTableNames[i], name.c_str());
      return false;
    }
    if (!next()) return false;  // column header, not examined
    if (columns != kTableColumns[i]) {
      fprintf(stderr, "Error: there should be %d columns but got %d in this table: %s\n", kTableColumns[i], columns,
              name.c_str());
      return false;
    }
    if (i == 1) {
      if (rows < 0 || rows > kMaxQuantizedRows) {
        wrongFormat(head);
        return false;
      }
      quantMap.resize(rows);
    }
    for (int r = 0; r < rows; ++r) {
      // This calls readTableLine directly instead of next, so that a file ending among the rows
      // gets its own message.
      if (!readTableLine(file, buffer, line)) {
        fprintf(stderr, "Error: table file terminates prematurely: %s\n", path);
        return false;
      }
      bool ok = false;
      switch (i) {
        case 0: ok = args.parseTableRow(line.c_str()); break;
        case 1: ok = quantMap.parseTableRow(line.c_str()); break;
        case 2: ok = parseReadGroupRow(line.c_str()); break;
        case 3: ok = parseQualityRow(line.c_str()); break;
        default: ok = parseCovariateRow(line.c_str()); break;
      }
      if (!ok) return false;
    }
    // The last table needs this line too: a file that ends right after its final row fails to
    // load, while one empty line is enough.
    if (!next()) return false;  // the separator line, whatever it holds
  }
  return true;
}

bool ReadQualCal::checkLoaded(const char* path) {
  auto outOfRange = [path](const char* key, int32_t value, int32_t max) {
    fprintf(stderr, "Error: %s %d is out of range [1, %d] in table file %s\n", key, value, max, path);
    return false;
  };
  // These range checks must come before applyTableTotal, which shifts by twice the context size
  // and would be meaningless for a negative or huge one.
  if (args.mismatchContextSize < 1 || args.mismatchContextSize > kMaxContextSize)
    return outOfRange("mismatches_context_size", args.mismatchContextSize, kMaxContextSize);
  if (args.indelContextSize < 1 || args.indelContextSize > kMaxContextSize)
    return outOfRange("indels_context_size", args.indelContextSize, kMaxContextSize);
  if (args.maxCycleValue < 1 || args.maxCycleValue > kMaxCycleLimit)
    return outOfRange("maximum_cycle_value", args.maxCycleValue, kMaxCycleLimit);
  // The apply tables of the numbered read groups, checked before any is built.
  const uint64_t total = applyTableTotal(false);
  if (total > kApplyTableBudget) {
    fprintf(stderr, "Error: the apply tables of QualCal table %s would take %llu bytes, more than the limit of %llu\n",
            path, static_cast<unsigned long long>(total), static_cast<unsigned long long>(kApplyTableBudget));
    return false;
  }
  return true;
}

uint64_t ReadQualCal::combinedBytes(const std::map<int, QCalDataUnit>& cells, DimensionIndex mismatch,
                                    DimensionIndex insertion, DimensionIndex deletion) const {
  // Reads of several groups interleave, and their tables together would
  // leave the caches (4 groups: 4.6 % more ReadWriter -q CPU than without).
  if (rgTable.size() != 1) return 0;
  if (!cells.count(kMismatch) || !cells.count(kInsertion) || !cells.count(kDeletion)) return 0;
  // Comparing the deletion bounds with the insertion's also rules out an empty deletion range,
  // since the insertion range is known to hold exactly one quality.
  if (insertion.empty() || insertion.lo != insertion.hi || deletion.lo != insertion.lo || deletion.hi != insertion.hi)
    return 0;
  if (contextSize(kMismatch) != 2 || contextSize(kInsertion) != 3) return 0;
  const uint64_t blocks = 1 + (mismatch.empty() ? 0 : static_cast<uint64_t>(mismatch.hi - mismatch.lo + 1));
  // 64 is the number of three-letter contexts and 3 the events. Mismatch qualities 2 to 40 give 39
  // + 1 = 40 blocks; with 300 columns that is 40 * 300 * 192 + 1 = 2304001 bytes, under the cap.
  const uint64_t bytes =
      blocks * static_cast<uint64_t>(CycleDimension{minCycle, maxCycle}.columns()) * 64 * 3 + 1;
  return bytes <= kCombinedTableCap ? bytes : 0;
}

uint64_t ReadQualCal::applyTableTotal(bool withExtras) const {
  // The cycle span is shared by the whole table, so one group's long reads enlarge the tables of
  // every group.
  const int64_t columns = CycleDimension{minCycle, maxCycle}.columns();
  uint64_t total = 0;
  for (const auto& [name, cells] : rgTable) {
    if (readGroupIndex(name.c_str()) < 0) continue;
    auto ranges = qualRange.find(name);
    auto rangeOf = [&](int event) {
      return ranges == qualRange.end() ? DimensionIndex{} : ranges->second[static_cast<size_t>(event)];
    };
    auto bytesOf = [&](int event) -> uint64_t {
      const DimensionIndex range = rangeOf(event);
      // An event without quality rows still needs the single byte of its read group.
      if (range.empty()) return 1;
      // A context size of 2 gives 16 + 1 = 17 rows and 3 gives 65. Qualities 2 to 40 at size 2
      // with 300 columns take 1 + 39 * 17 * 300 = 198901 bytes.
      const uint64_t rows = (uint64_t{1} << (2 * contextSize(event))) + 1;
      return 1 + static_cast<uint64_t>(range.hi - range.lo + 1) * rows * static_cast<uint64_t>(columns);
    };
    // Only events with a read-group row count; a quality range alone adds nothing.
    for (const auto& entry : cells) total += bytesOf(entry.first);
    if (!withExtras) continue;
    // Both indel events share one range and one context size here, so twice the insertion table
    // covers the pair.
    if (hasIndelPairs(cells, rangeOf(kInsertion), rangeOf(kDeletion))) total += 2 * bytesOf(kInsertion);
    total += combinedBytes(cells, rangeOf(kMismatch), rangeOf(kInsertion), rangeOf(kDeletion));
  }
  return total;
}

bool ReadQualCal::parseReadGroupRow(const char* line) {
  RowFields row(line);
  if (!checkFieldCount(row, 6, line)) return false;
  const int event = parseEventType(row.fields[1]);
  if (event == 3) return false;
  if (!countsAreNumbers(row.fields[3], row.fields[4], row.fields[5], line)) return false;
  rgTable[row.fields[0]][event].parseCounts(row.fields[3], row.fields[4], row.fields[5]);
  // This gives the group empty ranges if it has none and leaves ranges already widened untouched.
  qualRange.try_emplace(row.fields[0]);
  return true;
}

namespace {

// The quality byte of a row's QualityScore: -1 after a message when the
// score is negative, -2 after the warning when it is too large.
int rowQuality(const char* score, int event, int maxQ, const char* line) {
  int64_t q = 0;
  // atoi wrapped 4294967296 to a quality of 0.
  if (!wholeNumber(score, q) || q < 0) {
    wrongFormat(line);
    return -1;
  }
  // Indel scores move to the Phred + 33 domain, so 45 becomes 78. Scores above INT32_MAX skip the
  // addition, which could overflow near the 64-bit limit, and fail the next test anyway.
  const int64_t b = q > INT32_MAX ? INT64_MAX : q + (event == ReadQualCal::kMismatch ? 0 : 33);
  // The limits apply to the byte, offset included: an indel score of 223 gives 256 and is skipped
  // whatever maxQ is.
  if (b > maxQ || b > 255) {
    fprintf(stderr, "Warning: skip this large score %s in this line: %s\n", score, line);
    return -2;
  }
  return static_cast<int>(b);
}

bool isContextText(const char* text, int k) {
  // Covariate rows are parsed before checkLoaded has vetted the context sizes, so a size below 1
  // is refused here.
  if (k < 1 || static_cast<int>(strlen(text)) != k) return false;
  for (const char* p = text; *p; ++p)
    if (!strchr("ACGT", *p)) return false;
  return true;
}

}  // namespace

// The event and quality byte of a RecalTable1/2 row, its quality range
// widened: 1 to go on, 0 to skip the row, -1 to fail the load.
int ReadQualCal::readRowQuality(const RowFields& row, size_t fields, size_t eventField, const char* line, int& event,
                                int& b) {
  // The count comes first because the lines below index the fields without further checks.
  if (!checkFieldCount(row, fields, line)) return -1;
  event = parseEventType(row.fields[eventField]);
  if (event == 3) return -1;
  b = rowQuality(row.fields[1], event, args.maxRecalQuality, line);
  // A malformed score (-1) fails the load, while a too large one (-2) only drops its row and must
  // not widen the range.
  if (b < 0) return b == -1 ? -1 : 0;
  qualRange[row.fields[0]][static_cast<size_t>(event)].widen(b);
  return 1;
}

bool ReadQualCal::parseQualityRow(const char* line) {
  RowFields row(line);
  int event = 0, b = 0;
  const int state = readRowQuality(row, 6, 2, line, event, b);
  // A skipped row reports success so that the load goes on; only -1 becomes false.
  if (state <= 0) return state == 0;
  // The score in field 1 doubles as the reported quality of the cell.
  if (!countsAreNumbers(row.fields[1], row.fields[4], row.fields[5], line)) return false;
  qualTable[row.fields[0]][event][b].parseCounts(row.fields[1], row.fields[4], row.fields[5]);
  return true;
}

bool ReadQualCal::parseCovariateRow(const char* line) {
  RowFields row(line);
  int event = 0, b = 0;
  const int state = readRowQuality(row, 8, 4, line, event, b);
  if (state <= 0) return state == 0;
  const char* value = row.fields[2];
  const char* covariate = row.fields[3];
  CovariateCells* cells;
  if (!countsAreNumbers(row.fields[1], row.fields[6], row.fields[7], line)) return false;
  if (!strcmp(covariate, "Cycle")) {
    int64_t cycle = 0;
    if (!wholeNumber(value, cycle)) {
      wrongFormat(line);
      return false;
    }
    // The limit is symmetric, since cycles may be negative: with a maximum of 500, -500 and 500
    // are kept and 501 is dropped with a warning.
    if (cycle < -args.maxCycleValue || cycle > args.maxCycleValue) {
      fprintf(stderr, "Warning: skip this large cycle %s in this line: %s\n", value, line);
      return true;
    }
    const int y = static_cast<int>(cycle);
    // The starting extremes are reversed, so the first cycle kept sets both bounds. Skipped cycles
    // never get here and can't enlarge the apply tables.
    minCycle = std::min(minCycle, y);
    maxCycle = std::max(maxCycle, y);
    cells = &cycleTable[row.fields[0]];
  } else if (!strcmp(covariate, "Context")) {
    // The required length depends on the row's event: with a mismatch size of 2, "AC" passes and
    // "ACG" fails the whole load, unlike a large cycle.
    if (!isContextText(value, contextSize(event))) {
      fprintf(stderr, "Error: length of context %s does not meet the requirement in this line: %s\n", value, line);
      return false;
    }
    cells = &contextTable[row.fields[0]];
  } else {
    cells = &cycleTable[row.fields[0]];
  }
  (*cells)[event][b][value].parseCounts(row.fields[1], row.fields[6], row.fields[7]);
  return true;
}
