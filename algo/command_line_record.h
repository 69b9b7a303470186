// The "#QuorvaleCommandLine: " line that heads the metrics and duplication
// metrics text files, and the command-line definition of VCF headers.
#pragma once

#include <string>

class VCFHeader;

// "#QuorvaleCommandLine: ", the driver's command line, " --algo", then each of
// the algo's arguments (argv[0], its name, first) after one blank; an empty
// argument is written as "''" when quoteEmpty is set, else as nothing. URL
// credentials anywhere in the line are masked. No line end.
std::string commandLineRecord(const std::string& driverCommandLine, int argc, char** argv, bool quoteEmpty);

// Adds the definition "QuorvaleCommandLine.<algo>" with ID algo, Version, the
// current UTC time as Date ("%FT%TZ") and CommandLine, the value as given
// (callers pass it in its double quotes).
void addCommandLineDefinition(VCFHeader& header, const std::string& algo, const std::string& commandLine);
