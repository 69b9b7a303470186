#include "algo/command_line_record.h"

#include "algo/algo.h"

std::string commandLineRecord(const std::string& driverCommandLine, int argc, char** argv, bool quoteEmpty) {
  return "#QuorvaleCommandLine: " + algoCommandLine(driverCommandLine, argc, argv, quoteEmpty);
}
