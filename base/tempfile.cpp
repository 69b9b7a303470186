#include "base/tempfile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "base/exception.h"
#include "base/failure_cleanup.h"
#include "base/output_file.h"

namespace {

std::string createTempfile(const std::string& dir, const std::string& name, int suffixLength) {
  size_t slash = name.rfind('/');
  std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  const int slen = keptSuffixLength(base, suffixLength);
  size_t stem = base.size() - static_cast<size_t>(slen);
  // Without a directory the file goes beside name: still unique, so that two
  // runs or two algos writing one output never share a part.
  const std::string where = dir.empty() ? (slash == std::string::npos ? std::string() : name.substr(0, slash + 1))
                                        : dir + "/";
  std::string path = where + base.substr(0, stem) + "_XXXXXX" + base.substr(stem);
  // Falling back to the plain name would let two shards write one file, so a
  // failure is reported instead.
  const std::string pattern = path;
  int fd = mkostemps(path.data(), slen, O_CLOEXEC);
  if (fd < 0) {
    // mkostemps leaves its last try in path; the pattern says more.
    throw RuntimeError(
        formatErrorMessage("Failed to create temporary file %s: %s\n", pattern.c_str(), strerror(errno)));
  }
  if (close(fd) != 0) {
    int err = errno;
    unlink(path.c_str());
    throw RuntimeError(formatErrorMessage("Failed to create temporary file %s: %s\n", path.c_str(), strerror(err)));
  }
  return path;
}

}  // namespace

std::string tempfile(const std::string& dir, const std::string& name, int suffixLength) {
  // Created under the failure registry's lock: a failed run removes it.
  return createRemovedOnFailure([&] { return createTempfile(dir, name, suffixLength); });
}

int keptSuffixLength(const std::string& name, int suffixLength) {
  const size_t slash = name.rfind('/');
  const size_t leaf = name.size() - (slash == std::string::npos ? 0 : slash + 1);
  const size_t n = suffixLength > 0 ? static_cast<size_t>(suffixLength) : 0;
  // The names come from users: a suffix that is not the extension is kept as text.
  if (n == 0 || leaf <= n || name[name.size() - n] != '.') return 0;
  return suffixLength;
}

std::string partOfOutputText(const std::string& output, const std::string& algo) {
  return "; it is a temporary part of output " + output + (algo.empty() ? "" : " of " + algo);
}

std::string withPartOfOutput(const std::string& message, const std::string& output, const std::string& algo) {
  size_t end = message.size();
  while (end > 0 && message[end - 1] == '\n') --end;
  return message.substr(0, end) + partOfOutputText(output, algo) + message.substr(end);
}

std::string systemTempDir() {
  const char* dir = std::getenv("TMPDIR");
  return dir && *dir ? dir : "/tmp";
}

std::string partFolder(const std::string& tempDir, const std::string& output) {
  if (!tempDir.empty()) return tempDir;
  return writtenInPlace(output) ? systemTempDir() : std::string();
}
