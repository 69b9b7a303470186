// The "#QuorvaleCommandLine: " line that heads the metrics and duplication
// metrics text files.
#pragma once

#include <string>

// "#QuorvaleCommandLine: ", the driver's command line, " --algo", then each of
// the algo's arguments (argv[0], its name, first) after one blank; an empty
// argument is written as "''" when quoteEmpty is set, else as nothing. URL
// credentials anywhere in the line are masked. No line end.
std::string commandLineRecord(const std::string& driverCommandLine, int argc, char** argv, bool quoteEmpty);
