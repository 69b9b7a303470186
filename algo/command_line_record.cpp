/*
 * Builds the command-line text for plain files and its counterpart for VCF headers, where the
 * run's time and program version are added.
 */
#include "algo/command_line_record.h"

#include <ctime>

#include "algo/algo.h"
#include "base/version.h"
#include "readdata/vcf_header.h"

std::string commandLineRecord(const std::string& driverCommandLine, int argc, char** argv, bool quoteEmpty) {
  return "#QuorvaleCommandLine: " + algoCommandLine(driverCommandLine, argc, argv, quoteEmpty);
}

void addCommandLineDefinition(VCFHeader& header, const std::string& algo, const std::string& commandLine) {
  char date[64];
  const time_t now = time(nullptr);
  struct tm utc;
  gmtime_r(&now, &utc);
  // The double quotes are part of the value, as in version.
  strftime(date, sizeof(date), "\"%FT%TZ\"", &utc);
  const std::string version = std::string("\"") + kVersionString + "\"";
  // Keys and values alternate after the ID; the null pointer ends the list.
  header.addDefinition(("QuorvaleCommandLine." + algo).c_str(), algo.c_str(), "Version", version.c_str(), "Date", date,
                       "CommandLine", commandLine.c_str(), nullptr);
}
