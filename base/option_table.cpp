/*
 * Keeps option rows and derives from them both the arrays getopt_long needs and the usage text.
 * The arrays are built by the first parse call and kept until a row is added; each call then
 * handles one option and, while run files are being collected, also reports file arguments. The
 * notes, their scope, the usage observer and the last refused option are shared by all tables.
 */
#include "base/option_table.h"

#include <cstdarg>
#include <cstring>

#include "base/run_files.h"

namespace {

constexpr int kHelpColumn = 24;
const OptionSpec* unlistedNotes = nullptr;
void (*usageObserver)(const OptionTable&) = nullptr;
std::string refusedOption;
std::string noteScope;

void printRow(FILE* out, const OptionSpec& r, const char* help) {
  int w = r.shortOpt ? fprintf(out, "  -%c, --%s", r.shortOpt, r.name) : fprintf(out, "      --%s", r.name);
  // Both prefixes are 8 characters wide, so a name of 15 letters still leaves one space before the
  // help, while one of 16 moves the help to the next line.
  if (w >= kHelpColumn) {
    fputc('\n', out);
    w = 0;
  }
  fprintf(out, "%*s", kHelpColumn - w, "");
  const char* line = help;
  for (const char* nl = strchr(line, '\n'); nl; nl = strchr(line, '\n')) {
    fprintf(out, "%.*s\n%*s", static_cast<int>(nl - line), line, kHelpColumn, "");
    line = nl + 1;
  }
  fprintf(out, "%s\n", line);
}

const char* unlistedNote(const char* name) {
  // A note named scope/name wins over the plain name, so one option can be described differently
  // per scope. unlistedNotes must be set by now; printUsage checks it.
  if (!noteScope.empty()) {
    const std::string scoped = noteScope + "/" + name;
    for (const OptionSpec* n = unlistedNotes; n->name; ++n)
      if (scoped == n->name) return n->help;
  }
  for (const OptionSpec* n = unlistedNotes; n->name; ++n)
    if (!strcmp(n->name, name)) return n->help;
  return "(advanced)";
}

}  // namespace

// Only the pointer is kept, so the rows must outlive every usage print and end with a null name.
void OptionTable::listUnlistedRows(const OptionSpec* notes) { unlistedNotes = notes; }

void OptionTable::setNoteScope(const char* scope) { noteScope = scope ? scope : ""; }

void OptionTable::setUsageObserver(void (*observer)(const OptionTable&)) { usageObserver = observer; }

OptionTable::OptionTable(const struct option* options) {
  for (; options->name; ++options)
    rows_.push_back({options->name, options->has_arg, static_cast<char>(options->val), nullptr});
}

OptionTable& OptionTable::add(const OptionSpec* rows) {
  for (; rows->name; ++rows) rows_.push_back(*rows);
  // Dropping the arrays also makes the next parse restart getopt's scan.
  clearCache();
  return *this;
}

OptionTable& OptionTable::add(const OptionSpec& row) {
  rows_.push_back(row);
  clearCache();
  return *this;
}

void OptionTable::clearCache() {
  longOpts_.reset();
  shortOpts_.clear();
}

int OptionTable::parse(int argc, char** argv, int* index) {
  if (!longOpts_) {
    longOpts_ = std::make_unique<struct option[]>(rows_.size() + 1);
    for (size_t i = 0; i < rows_.size(); ++i) {
      const OptionSpec& r = rows_[i];
      if (r.shortOpt) {
        shortOpts_ += r.shortOpt;
        if (r.hasArg == 1) shortOpts_ += ':';
        if (r.hasArg == 2) shortOpts_ += "::";
      }
      // With a null flag getopt_long returns the row's letter, or 0 for a row without one; the
      // caller then tells such rows apart by *index.
      longOpts_[i] = {r.name, r.hasArg, nullptr, r.shortOpt};
    }
    longOpts_[rows_.size()] = {nullptr, 0, nullptr, 0};
    // A new argument vector: glibc keeps scanning state (the permutation and
    // the position inside a cluster of letters) that only optind = 0 resets.
#ifdef __GLIBC__
    optind = 0;
#else
    optind = 1;
#endif
  }
  int longIndex = -1;
  const int c = getopt_long(argc, argv, shortOpts_.c_str(), longOpts_.get(), &longIndex);
  if (index && longIndex >= 0) *index = longIndex;
  if (c == '?' || c == ':') {
    // glibc leaves optopt at 0 for an unknown long option, so the name is taken from the argument
    // just scanned: --foo=3 is stored as --foo.
    if (optopt != 0) {
      refusedOption = std::string("-") + static_cast<char>(optopt);
    } else if (optind > 0 && optind <= argc) {
      refusedOption = argv[optind - 1];
      refusedOption = refusedOption.substr(0, refusedOption.find('='));
    }
  }
  if (!collectingRunFiles()) return c;
  if (c == -1) {
    notePositionalFiles(argc, argv, optind, firstPositional_);
  } else if (c != '?' && c != ':' && optarg) {
    // longIndex stays -1 for an option given by its letter, so its row is searched by that letter.
    const OptionSpec* row = longIndex >= 0 ? &rows_[static_cast<size_t>(longIndex)] : nullptr;
    for (size_t i = 0; !row && i < rows_.size(); ++i)
      if (rows_[i].shortOpt == c) row = &rows_[i];
    if (row && row->file != kNotAFile) noteOptionFile(row->name, optarg, row->file);
  }
  return c;
}

const std::string& OptionTable::lastRefusedOption() { return refusedOption; }

void OptionTable::clearRefusedOption() { refusedOption.clear(); }

void OptionTable::printUsage(FILE* out, const char* header, ...) const {
  if (usageObserver) usageObserver(*this);
  if (rows_.empty()) return;
  if (header) {
    va_list args;
    va_start(args, header);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    vfprintf(out, header, args);
#pragma GCC diagnostic pop
    va_end(args);
  }
  for (const OptionSpec& r : rows_)
    if (r.help) printRow(out, r, r.help);
  if (unlistedNotes) {
    bool first = true;
    for (const OptionSpec& r : rows_) {
      if (r.help) continue;
      if (first) fputs("\nMore options:\n", out);
      first = false;
      printRow(out, r, unlistedNote(r.name));
    }
  }
}
