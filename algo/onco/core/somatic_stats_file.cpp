#include "algo/onco/core/somatic_stats_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/exception.h"
#include "base/line_buffer.h"

std::string somaticStatsPath(const std::string& outputPath) { return outputPath + ".stats"; }

CallableStatus readCallableText(const std::string& statsPath, std::string& text) {
  FILE* f = fopen(statsPath.c_str(), "r");
  if (f == nullptr) return CallableStatus::kCannotOpen;
  // Lines are read whole: a fixed buffer would cut a long line into false ones.
  LineBuffer line;
  CallableStatus status = CallableStatus::kMissing;
  for (bool first = true; line.read(f) != -1; first = false) {
    if (first || strncmp(line.data, "callable\t", 9) != 0) continue;  // the first line is the header
    text = line.data + 9;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    status = CallableStatus::kRead;
    break;
  }
  const bool failed = ferror(f) != 0;
  fclose(f);
  return failed ? CallableStatus::kCannotOpen : status;
}

CallableStatus readCallableCount(const std::string& statsPath, uint64_t& count) {
  std::string text;
  const CallableStatus status = readCallableText(statsPath, text);
  if (status != CallableStatus::kRead) return status;
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = strtoull(text.c_str(), &end, 10);
  if (text.empty() || text[0] == '-' || *end != '\0' || errno != 0) return CallableStatus::kInvalid;
  count = v;
  return CallableStatus::kRead;
}

void refuseMissingStats(const std::string& name, const std::vector<std::string>& parts) {
  std::vector<std::string> lacking;
  for (const std::string& p : parts) {
    struct stat st;
    if (stat(somaticStatsPath(p).c_str(), &st) != 0 && errno == ENOENT) lacking.push_back(p);
  }
  if (lacking.empty() || lacking.size() == parts.size()) return;
  throw RuntimeError(formatErrorMessage(
      "%s: Cannot merge file %s: its statistics file %s is missing, which the other parts have: the merged callable "
      "count would leave its part out; give each part with its .stats (run its job again if it is lost)\n",
      name.c_str(), lacking[0].c_str(), somaticStatsPath(lacking[0]).c_str()));
}
