#include "base/run_files.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <tuple>

#include "base/exception.h"
#include "base/output_file.h"

namespace {

struct NamedFile {
  int scope;
  std::string algo;    // "driver" or the algo's name
  std::string option;  // as printed: "--input", "--algo TNfilter --output_stats"
  std::string path;
  FileRole role;
  // The indexes beside it: those an output's writer puts there, those of an
  // input that exist (a reader may open any of them).
  std::vector<std::string> indexes;
};

struct Files {
  std::mutex mutex;
  bool on = false;
  int scope = -1;
  std::string label;
  std::string algo;
  bool positionals = false;
  std::vector<NamedFile> files;
  // Files before this one were checked against each other.
  size_t checked = 0;
};

Files& files() {
  static auto* f = new Files;
  return *f;
}

bool writes(FileRole role) { return role == kOutputFile || role == kOutputPrefix; }

bool remote(const std::string& path) { return path.find("://") != std::string::npos; }

// Standard streams, devices and FIFOs may be named by several outputs.
bool sharable(const std::string& path) {
  if (path.empty() || path == "-" || remote(path)) return true;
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

// What sameFile compares: the device and inode of a file that exists, else
// its resolved name.
struct Identity {
  bool exists;
  dev_t dev;
  ino_t ino;
  std::string name;
  bool operator==(const Identity& o) const {
    return exists == o.exists && (exists ? dev == o.dev && ino == o.ino : name == o.name);
  }
};

Identity identity(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0) return {true, st.st_dev, st.st_ino, {}};
  return {false, 0, 0, resolvedName(path)};
}

bool endsWith(const std::string& path, const char* suffix) {
  const size_t n = strlen(suffix);
  return path.size() > n && path.compare(path.size() - n, n, suffix) == 0;
}

// The indexes a writer puts beside an output of this name.
std::vector<std::string> outputIndexes(const std::string& path) {
  if (endsWith(path, ".vcf.gz")) return {path + ".tbi"};
  if (endsWith(path, ".vcf")) return {path + ".idx"};
  if (endsWith(path, ".bam")) return {path + ".bai"};
  if (endsWith(path, ".cram")) return {path + ".crai", path + ".bai"};
  return {};
}

// The indexes a reader may open beside an input, whatever its format (it is
// told by the content): the name with an index extension appended, or in
// place of its last extension (x.bai for x.bam, ref.fai for ref.fa); only
// those that exist.
std::vector<std::string> inputIndexes(const std::string& path) {
  std::vector<std::string> found;
  if (sharable(path)) return found;
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  const bool hasExtension = dot != std::string::npos && dot > (slash == std::string::npos ? 0 : slash + 1);
  for (const char* ext : {".bai", ".crai", ".csi", ".tbi", ".idx", ".fai", ".gzi"}) {
    std::string candidates[2] = {path + ext, hasExtension ? path.substr(0, dot) + ext : std::string()};
    for (std::string& c : candidates) {
      struct stat st;
      if (!c.empty() && stat(c.c_str(), &st) == 0 && S_ISREG(st.st_mode)) found.push_back(std::move(c));
    }
  }
  return found;
}

void add(Files& f, const std::string& option, const std::string& path, FileRole role) {
  for (const NamedFile& n : f.files)
    if (n.scope == f.scope && n.option == option && n.path == path) return;  // a second parse of the same options
  std::vector<std::string> indexes = role == kOutputFile ? outputIndexes(path)
                                     : role == kInputFile ? inputIndexes(path)
                                                          : std::vector<std::string>();
  f.files.push_back({f.scope, f.algo, option, path, role, std::move(indexes)});
}

// A file and the indexes beside it, each with how it is named in messages.
struct Touched {
  const std::string* path;
  const char* how;
  Identity id;
};

std::vector<Touched> touched(const NamedFile& n) {
  std::vector<Touched> out;
  out.push_back({&n.path, "", identity(n.path)});
  for (const std::string& index : n.indexes) out.push_back({&index, "index of ", identity(index)});
  return out;
}

// An output whose name cannot be a file of its own.
void checkOutputName(const NamedFile& out) {
  if (out.path.empty())
    throw InvalidArgument(
        formatErrorMessage("Refusing to write \"%s\" (%s): the file name is empty", "", out.option.c_str()));
  if (remote(out.path)) return;
  // Before any comparison: the number of a descriptor closed at start names
  // a file of the run's own (the reference), not the file the user meant.
  if (const std::string cause = closedDescriptorCause(descriptorOfName(out.path)); !cause.empty())
    throw InvalidArgument(
        formatErrorMessage("Refusing to write %s (%s): %s", out.path.c_str(), out.option.c_str(), cause.c_str()));
  if (out.path.back() == '/')
    throw InvalidArgument(formatErrorMessage("Refusing to write %s (%s): a file name cannot end in \"/\"",
                                             out.path.c_str(), out.option.c_str()));
}

// Two outputs on one descriptor would be mixed into one stream that no reader
// can take apart, whatever the descriptor leads to (a pipe, a terminal, a
// file): refused as two outputs of one file name are.
void checkDescriptorShared(const Files& f, size_t fresh) {
  for (size_t i = fresh; i < f.files.size(); ++i) {
    const NamedFile& out = f.files[i];
    if (!writes(out.role) || remote(out.path)) continue;
    const int fd = descriptorOfName(out.path);
    if (fd < 0) continue;
    for (size_t j = 0; j < i; ++j) {
      const NamedFile& other = f.files[j];
      if (!writes(other.role) || remote(other.path) || descriptorOfName(other.path) != fd) continue;
      throw InvalidArgument(formatErrorMessage(
          "Refusing to write %s (%s): it is %s, as %s (%s) is, and two outputs in one stream cannot be read "
          "apart; give one of them a file name",
          out.path.c_str(), out.option.c_str(), descriptorText(fd).c_str(), other.path.c_str(),
          other.option.c_str()));
    }
  }
}

// Checks the pairs that hold a file noted since the last check.
void check(Files& f) {
  const size_t fresh = f.checked;
  for (size_t i = fresh; i < f.files.size(); ++i)
    if (writes(f.files[i].role)) checkOutputName(f.files[i]);
  checkDescriptorShared(f, fresh);
  for (size_t i = 0; i < f.files.size(); ++i) {
    const NamedFile& out = f.files[i];
    if (!writes(out.role) || sharable(out.path)) continue;
    std::vector<Touched> written;
    for (size_t j = i < fresh ? fresh : 0; j < f.files.size(); ++j) {
      const NamedFile& other = f.files[j];
      // Two outputs are reported once, the later against the earlier.
      if (j == i || (writes(other.role) && j > i)) continue;
      if (writes(other.role) && sharable(other.path)) continue;
      if (written.empty()) written = touched(out);
      for (const Touched& r : touched(other))
        for (const Touched& w : written) {
          if (!(w.id == r.id)) continue;
          throw InvalidArgument(formatErrorMessage("Refusing to write %s (%s%s): it is the same file as %s (%s%s)",
                                                   w.path->c_str(), w.how, out.option.c_str(), r.path->c_str(), r.how,
                                                   other.option.c_str()));
        }
    }
  }
  f.checked = f.files.size();
}

std::string scopedLabel(const Files& f, const char* option, FileRole role) {
  if (option) return (f.label.empty() ? "--" : f.label + " --") + option;
  return (writes(role) ? "output of " : "input of ") + f.label;
}

}  // namespace

bool sameFile(const std::string& a, const std::string& b) { return identity(a) == identity(b); }

std::vector<size_t> firstOfSameFile(const std::vector<std::string>& paths) {
  std::map<std::tuple<bool, dev_t, ino_t, std::string>, size_t> seen;
  std::vector<size_t> first;
  for (size_t i = 0; i < paths.size(); ++i) {
    const Identity id = identity(paths[i]);
    first.push_back(seen.emplace(std::tuple(id.exists, id.dev, id.ino, id.name), i).first->second);
  }
  return first;
}

std::optional<std::pair<size_t, size_t>> findRepeatedFile(const std::vector<std::string>& paths) {
  const std::vector<size_t> first = firstOfSameFile(paths);
  for (size_t i = 0; i < first.size(); ++i)
    if (first[i] != i) return std::pair(first[i], i);
  return std::nullopt;
}

void refuseRepeatedParts(const std::string& name, const std::vector<std::string>& parts) {
  if (const auto twice = findRepeatedFile(parts))
    throw InvalidArgument(formatErrorMessage("%s: Partial files %s and %s are the same file: a part is given twice",
                                             name.c_str(), parts[twice->first].c_str(), parts[twice->second].c_str()));
}

void beginRunFileScope(const std::string& label, bool positionals) {
  Files& f = files();
  std::lock_guard<std::mutex> lock(f.mutex);
  f.on = true;
  ++f.scope;
  f.label = label;
  f.algo = label.starts_with("--algo ") ? label.substr(7) : "driver";
  f.positionals = positionals;
}

void endRunFileChecks() {
  Files& f = files();
  std::lock_guard<std::mutex> lock(f.mutex);
  f.on = false;
  f.scope = -1;
  f.files.clear();
  f.checked = 0;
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
  add(f, scopedLabel(f, option, role), value, role);
}

void notePositionalFiles(int argc, char** argv, int first, FileRole firstRole) {
  Files& f = files();
  std::lock_guard<std::mutex> lock(f.mutex);
  if (!f.on) return;
  if (f.positionals) {
    for (int i = first; i < argc; ++i) {
      const FileRole role = i == first ? firstRole : kInputFile;
      // An empty output name is refused; an empty input is the algo's to report.
      if (!argv[i] || (!*argv[i] && !writes(role))) continue;
      add(f, scopedLabel(f, nullptr, role), argv[i], role);
    }
  }
  check(f);
}

void noteRunFile(const char* option, const std::string& path, FileRole role) {
  Files& f = files();
  std::lock_guard<std::mutex> lock(f.mutex);
  if (!f.on || role == kNotAFile || (path.empty() && (option || !writes(role)))) return;
  add(f, scopedLabel(f, option, role), path, role);
  check(f);
}

std::vector<RunOutput> runOutputs() {
  Files& f = files();
  std::lock_guard<std::mutex> lock(f.mutex);
  std::vector<RunOutput> out;
  // A prefix's files are noted with their own names.
  for (const NamedFile& n : f.files)
    if (n.role == kOutputFile) out.push_back({n.algo, n.path});
  return out;
}

void checkOutputFolders(const std::vector<RunOutput>& outputs) {
  for (const RunOutput& out : outputs) {
    const std::string& path = out.path;
    // A descriptor's name is written directly, whatever folder its file is in.
    if (path.empty() || path == "-" || remote(path) || descriptorOfName(path) >= 0) continue;
    struct stat st;
    const bool exists = stat(path.c_str(), &st) == 0;
    // A device or FIFO is written directly; a link is followed to its file.
    if (exists && !S_ISREG(st.st_mode)) continue;
    char buf[PATH_MAX];
    const std::string target = exists && realpath(path.c_str(), buf) ? std::string(buf) : path;
    const size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    int error = 0;
    if (stat(dir.c_str(), &st) != 0)
      error = errno;
    else if (!S_ISDIR(st.st_mode))
      error = ENOTDIR;
    else if (access(dir.c_str(), W_OK | X_OK) != 0)
      error = errno;
    if (error != 0)
      throw RuntimeError(formatErrorMessage("%s: Failed to open file %s: %s", out.algo.c_str(), path.c_str(),
                                            strerror(error)));
  }
}
