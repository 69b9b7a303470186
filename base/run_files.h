// The files a run names on its command line, collected as the options are
// parsed, so that no output replaces an input or another output of the run.
#pragma once

#include <string>
#include <vector>

#include "base/option_table.h"

// Opens a scope: the options parsed from now on are labelled with label
// ("" for the driver's own options, "--algo NAME" for an algo's), and while
// any scope is open OptionTable::parse reports the files of rows with a role.
// In an algo scope (positionals set) the first positional argument is what
// its table says (OptionTable::firstPositional: the algo's output unless
// said otherwise) and the others are inputs (merge parts, input VCFs).
void beginRunFileScope(const std::string& label, bool positionals);
// Stops collecting and forgets every file (tests; the driver keeps it on).
void endRunFileChecks();
bool collectingRunFiles();

// Called by OptionTable::parse.
void noteOptionFile(const char* option, const char* value, FileRole role);
// Notes argv[first, argc) of an algo scope, argv[first] with firstRole,
// then checks every file noted so far: throws InvalidArgument naming both options and the path when an
// output is the same file as an input or as another output.
void notePositionalFiles(int argc, char** argv, int first, FileRole firstRole = kOutputFile);

// Whether a and b name the same file: the same device and inode when both
// exist, else the same absolute path after symbolic links and "." and ".."
// of the existing part are resolved.
bool sameFile(const std::string& a, const std::string& b);
