#include "algo/command_line_record.h"

#include "base/url_mask.h"

std::string commandLineRecord(const std::string& driverCommandLine, int argc, char** argv, bool quoteEmpty) {
  std::string line = driverCommandLine + " --algo";
  for (int i = 0; i < argc; ++i) {
    line += ' ';
    if (argv[i][0]) {
      line += argv[i];
    } else if (quoteEmpty) {
      line += "''";
    }
  }
  // The algo's own arguments may hold URLs too.
  return "#QuorvaleCommandLine: " + maskUrlCredentials(line);
}
