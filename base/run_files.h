// The files a run names on its command line, collected as the options are
// parsed, so that no output replaces an input or another output of the run.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/option_table.h"

// Opens a scope: the options parsed from now on are labelled with label
// ("" for the driver's own options, "--algo NAME" for an algo's), and while
// any scope is open OptionTable::parse reports the files of rows with a role.
// In an algo scope (positionals set) the first positional argument is what
// its table says (OptionTable::firstPositional: the algo's output unless
// said otherwise) and the others are inputs (merge parts, input VCFs).
void beginRunFileScope(const std::string& label, bool positionals);
// Stops collecting and forgets every file (tests; the driver keeps it on
// until its algos are made).
void endRunFileChecks();
bool collectingRunFiles();

// Called by OptionTable::parse.
void noteOptionFile(const char* option, const char* value, FileRole role);
// Notes argv[first, argc) of an algo scope, argv[first] with firstRole,
// then checks every file noted so far: throws InvalidArgument naming both options and the path when an
// output is the same file as an input or as another output, or as a
// companion of one (an input's index, the index written beside an output);
// when an output's name is empty or ends in "/"; and when it names a
// descriptor closed at the start (closedDescriptorCause, base/output_file.h).
void notePositionalFiles(int argc, char** argv, int first, FileRole firstRole = kOutputFile);

// Notes a file of the current scope that no row of its table reports, and
// checks as notePositionalFiles does:
//  - a name inside an option's value ("--read_filter QualCalFilter,table=T"):
//    option "read_filter table=";
//  - a name the algo makes from one of its arguments (the files of an
//    output prefix, the statistics file beside an output or an input it
//    reads): option is that argument's option, or null for its positional
//    arguments;
//  - a file named in a file it reads (the outputs of a split list).
// Nothing happens while no scope is open (an algo's own tests, help mode).
void noteRunFile(const char* option, const std::string& path, FileRole role);

// An output noted so far (no prefix: the files named from it are noted) and
// the algo that writes it ("driver" for the driver's own options).
struct RunOutput {
  std::string algo;
  std::string path;
};
std::vector<RunOutput> runOutputs();
// Throws RuntimeError "<algo>: Failed to open file <path>: <cause>"
// for the first output whose folder is missing, no folder or not writable,
// so that an algo that opens its outputs only at the end fails before the
// pass. Remote outputs (s3://, http(s)://), descriptors' names (/dev/stdout)
// and devices pass.
void checkOutputFolders(const std::vector<RunOutput>& outputs);

// Whether a and b name the same file: the same device and inode when both
// exist, else the same absolute path after symbolic links and "." and ".."
// of the existing part are resolved.
bool sameFile(const std::string& a, const std::string& b);

// For each of paths, the position of the first one that names the same file
// by sameFile's rule (its own when no earlier one does).
std::vector<size_t> firstOfSameFile(const std::vector<std::string>& paths);
// The first two of paths (by position, first < second) that name one file
// by sameFile's rule, or nullopt when all name different files.
std::optional<std::pair<size_t, size_t>> findRepeatedFile(const std::vector<std::string>& paths);

// The partial outputs a merge joins, before it reads any: throws
// InvalidArgument "<name>: Partial files <a> and <b> are the same file: a
// part is given twice" (both names as given) when two of parts are one file
// by sameFile's rule, which a merge would count or copy twice. Parts that
// are merely equal pass: shards without reads give equal parts.
void refuseRepeatedParts(const std::string& name, const std::vector<std::string>& parts);
