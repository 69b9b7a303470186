#include "algo/onco/core/somatic_stats_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/exception.h"
#include "base/line_buffer.h"
#include "base/url_mask.h"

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

uint64_t mergedCallableCount(const std::string& name, const std::vector<std::string>& parts) {
  struct stat st;
  // A part that is not there is named by the merge itself, which fails on it.
  for (const std::string& p : parts)
    if (!isRemoteName(p.c_str()) && stat(p.c_str(), &st) != 0 && errno == ENOENT) return 0;
  std::vector<std::string> lacking;
  for (const std::string& p : parts)
    if (stat(somaticStatsPath(p).c_str(), &st) != 0 && errno == ENOENT) lacking.push_back(p);
  if (!parts.empty() && lacking.size() == parts.size()) {
    fprintf(stderr, "%s: warning: cannot read the callable count of %s; writing 0\n", name.c_str(),
            somaticStatsPath(parts[0]).c_str());
    return 0;
  }
  // A statistics file missing or unusable where others have theirs: one text and one fix.
  auto refuse = [&name](const std::string& part, const std::string& cause, const char* lost) {
    return RuntimeError(formatErrorMessage(
        "%s: Cannot merge file %s: its statistics file %s %s: the merged callable count would leave its part out; "
        "give each part with its .stats (run its job again if it is %s)\n",
        name.c_str(), part.c_str(), somaticStatsPath(part).c_str(), cause.c_str(), lost));
  };
  if (!lacking.empty()) throw refuse(lacking[0], "is missing, which the other parts have", "lost");
  uint64_t sum = 0;
  for (const std::string& p : parts) {
    uint64_t count = 0;
    errno = 0;
    const CallableStatus status = readCallableCount(somaticStatsPath(p), count);
    // A count that is there but is not one (-5), or a sum past 64 bits, would be written
    // as a wrong number the filter trusts.
    if (status == CallableStatus::kInvalid)
      throw RuntimeError(formatErrorMessage("%s: invalid callable count in %s\n", name.c_str(),
                                            somaticStatsPath(p).c_str()));
    // Empty, cut to its header line, or other text: as good as missing.
    if (status == CallableStatus::kMissing)
      throw refuse(p, "holds no \"callable\" line (it is empty, cut short or no statistics file)", "damaged");
    if (status == CallableStatus::kCannotOpen)
      throw refuse(p, std::string("cannot be read (") + std::strerror(errno != 0 ? errno : EIO) + ")", "damaged");
    if (count > UINT64_MAX - sum)
      throw RuntimeError(formatErrorMessage("%s: the callable counts of the parts add up past 2^64 at %s\n",
                                            name.c_str(), somaticStatsPath(p).c_str()));
    sum += count;
  }
  return sum;
}
