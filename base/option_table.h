// Option tables: the rows every option parser is built from, parsed
// getopt-style through getopt_long and printed as the usage text.
#pragma once

#include <cstdio>
#include <getopt.h>
#include <memory>
#include <string>
#include <vector>

// What an option's value names: the driver refuses a run whose output is
// one of its inputs or another of its outputs (base/run_files.h).
enum FileRole : unsigned char {
  kNotAFile = 0,
  kInputFile,     // read only
  kOutputFile,    // written (a file the run creates or replaces)
  kOutputPrefix,  // the start of the names of files written (checked as an output)
};

// One row. Static tables are arrays of rows ended by a row whose name is null.
struct OptionSpec {
  const char* name;   // long name, without dashes
  int hasArg;         // getopt_long's has_arg: 0 none, 1 required, 2 optional
  char shortOpt;      // short letter, 0 for none
  const char* help;   // null hides the row from the usage; "\n" continues on a new line
  FileRole file = kNotAFile;  // every row naming a file says which way (a test checks)
};

class OptionTable {
 public:
  OptionTable() = default;
  // From a getopt_long array ended by a null name: name, has_arg, val as the
  // letter, no help.
  explicit OptionTable(const struct option* options);
  ~OptionTable() { clearCache(); }
  OptionTable(OptionTable&&) = default;
  OptionTable& operator=(OptionTable&&) = default;

  // Appends the rows of a static table up to its end row.
  OptionTable& add(const OptionSpec* rows);
  // Appends one row (plug-ins contribute theirs one by one).
  OptionTable& add(const OptionSpec& row);

  // What an algo's first positional argument names for the run-file check:
  // its output unless said otherwise (a script it reads, say); the others
  // are read.
  OptionTable& firstPositional(FileRole role) {
    firstPositional_ = role;
    return *this;
  }

  // Drops the getopt caches; the next parse rebuilds them.
  void clearCache();

  // The next option as getopt_long returns it: -1 at the end, the letter, 0
  // for a long option without a letter (with *index its row), '?' for an
  // unknown option or a missing argument (after getopt_long's own message).
  // The first parse after construction or add scans from argv[1] again.
  // getopt_long keeps global state: parse one table at a time.
  // While the driver collects the run's files, a row with a file role hands
  // its value to base/run_files.h, and the end of the options checks them
  // (InvalidArgument on a collision).
  int parse(int argc, char** argv, int* index);

  // Prints the header (a printf format, may be null) and one line per row
  // with help, the help starting at column 24. Prints nothing for an empty
  // table.
  void printUsage(FILE* out, const char* header, ...) const __attribute__((format(printf, 3, 4)));

  // Rows without help text are accepted but left out of the usage. A program
  // whose help must name every accepted option turns this on (for the whole
  // process): such rows then follow the others under "More options:", each
  // with the help of the row of that name in notes (ended by a null name), or
  // "(advanced)". Null turns it off.
  static void listUnlistedRows(const OptionSpec* notes);
  // A note named "SCOPE/name" serves the row "name" while SCOPE (an algo's
  // name) is set, ahead of the note named "name"; null clears it.
  static void setNoteScope(const char* scope);
  // Called with every table printUsage prints (tests check that each row
  // reached the usage).
  static void setUsageObserver(void (*observer)(const OptionTable&));

  const std::vector<OptionSpec>& rows() const { return rows_; }

  // The last option word a parse refused (unknown, or missing its value) as
  // the user wrote it ("--bogus", "-t"), so the caller can point to the help;
  // empty when none since the last clear. Process-wide, as getopt's state is.
  static const std::string& lastRefusedOption();
  static void clearRefusedOption();

 private:
  std::vector<OptionSpec> rows_;
  std::string shortOpts_;
  std::unique_ptr<struct option[]> longOpts_;
  FileRole firstPositional_ = kOutputFile;
};
