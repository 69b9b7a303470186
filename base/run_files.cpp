#include "base/run_files.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "base/exception.h"

namespace {

struct NamedFile {
  int scope;
  std::string option;  // as printed: "--input", "--algo TNfilter --output_stats"
  std::string path;
  FileRole role;
};

struct Files {
  std::mutex mutex;
  bool on = false;
  int scope = -1;
  std::string label;
  bool positionals = false;
  std::vector<NamedFile> files;
};

Files& files() {
  static auto* f = new Files;
  return *f;
}

// Standard streams, devices and FIFOs may be named by several outputs.
bool sharable(const std::string& path) {
  if (path.empty() || path == "-" || path.find("://") != std::string::npos) return true;
  struct stat st;
  return stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

// The absolute path of a name that does not exist: its deepest existing
// directory resolved, the rest appended as written.
std::string resolvedName(const std::string& path) {
  std::string dir = path, rest;
  while (true) {
    const size_t slash = dir.find_last_of('/');
    const std::string tail = slash == std::string::npos ? dir : dir.substr(slash + 1);
    if (!rest.empty()) rest.insert(0, 1, '/');
    rest.insert(0, tail);
    if (slash == std::string::npos) {
      dir = ".";
    } else {
      dir = slash == 0 ? "/" : dir.substr(0, slash);
    }
    char buf[PATH_MAX];
    if (realpath(dir.c_str(), buf)) {
      std::string out = buf;
      if (out != "/") out += '/';
      return out + rest;
    }
    if (slash == std::string::npos || dir == "/") return path;
  }
}

// The index a writer puts beside an output of this name, or "".
std::string indexOf(const std::string& path) {
  auto ends = [&](const char* s) {
    const std::string x = s;
    return path.size() > x.size() && path.compare(path.size() - x.size(), x.size(), x) == 0;
  };
  if (ends(".vcf.gz")) return path + ".tbi";
  if (ends(".vcf")) return path + ".idx";
  if (ends(".bam")) return path + ".bai";
  if (ends(".cram")) return path + ".crai";
  return "";
}

void add(Files& f, const std::string& option, const std::string& path, FileRole role) {
  for (const NamedFile& n : f.files)
    if (n.scope == f.scope && n.option == option && n.path == path) return;  // a second parse of the same options
  f.files.push_back({f.scope, option, path, role});
}

void check(const Files& f) {
  for (size_t i = 0; i < f.files.size(); ++i) {
    const NamedFile& out = f.files[i];
    if (out.role != kOutputFile || sharable(out.path)) continue;
    for (size_t j = 0; j < f.files.size(); ++j) {
      const NamedFile& other = f.files[j];
      // Two outputs are reported once, the later against the earlier.
      if (j == i || (other.role == kOutputFile && j > i)) continue;
      if (sharable(other.path) && other.role == kOutputFile) continue;
      const std::string index = other.role == kInputFile ? indexOf(out.path) : "";
      const bool same = sameFile(out.path, other.path);
      if (!same && (index.empty() || !sameFile(index, other.path))) continue;
      throw InvalidArgument(formatErrorMessage(
          "Refusing to write %s (%s%s): it is the same file as %s (%s)", (same ? out.path : index).c_str(),
          same ? "" : "index of ", out.option.c_str(), other.path.c_str(), other.option.c_str()));
    }
  }
}

}  // namespace

bool sameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  const bool ea = stat(a.c_str(), &sa) == 0, eb = stat(b.c_str(), &sb) == 0;
  if (ea && eb) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  if (ea != eb) return false;
  return resolvedName(a) == resolvedName(b);
}

void beginRunFileScope(const std::string& label, bool positionals) {
  Files& f = files();
  std::lock_guard<std::mutex> lock(f.mutex);
  f.on = true;
  ++f.scope;
  f.label = label;
  f.positionals = positionals;
}

void endRunFileChecks() {
  Files& f = files();
  std::lock_guard<std::mutex> lock(f.mutex);
  f.on = false;
  f.scope = -1;
  f.files.clear();
}

bool collectingRunFiles() {
  Files& f = files();
  std::lock_guard<std::mutex> lock(f.mutex);
  return f.on;
}

void noteOptionFile(const char* option, const char* value, FileRole role) {
  Files& f = files();
  std::lock_guard<std::mutex> lock(f.mutex);
  if (!f.on || role == kNotAFile || !value || !*value) return;
  add(f, (f.label.empty() ? "--" : f.label + " --") + option, value, role);
}

void notePositionalFiles(int argc, char** argv, int first, FileRole firstRole) {
  Files& f = files();
  std::lock_guard<std::mutex> lock(f.mutex);
  if (!f.on) return;
  if (f.positionals) {
    for (int i = first; i < argc; ++i) {
      if (!argv[i] || !*argv[i]) continue;
      const FileRole role = i == first ? firstRole : kInputFile;
      add(f, (role == kOutputFile ? "output of " : "input of ") + f.label, argv[i], role);
    }
  }
  check(f);
}
