#include "base/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "base/exception.h"
#include "base/failure_cleanup.h"
#include "base/url_mask.h"

namespace {

constexpr int kLinkHops = 40;

// The descriptors below 64 that were open when the process started, before
// it opened any file: a name of one closed then (/dev/stdout with standard
// output closed) reaches whatever file the run has opened under its number.
uint64_t openAtStart = 0;

__attribute__((constructor(101))) void recordOpenDescriptors() {
  for (int fd = 0; fd < 64; ++fd)
    if (fcntl(fd, F_GETFD) != -1) openAtStart |= uint64_t{1} << fd;
}

// Replaces path by what the symlink at path points to; false when path is no
// symlink (or does not exist).
bool nextLink(std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
  std::vector<char> buf(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
  ssize_t n = readlink(path.c_str(), buf.data(), buf.size() - 1);
  if (n < 0) return false;
  std::string link(buf.data(), static_cast<size_t>(n));
  if (!link.empty() && link[0] == '/') {
    path = link;
  } else {
    size_t slash = path.rfind('/');
    path = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + link;
  }
  return true;
}

// The file a chain of symlinks ends at; the name itself when it is none.
// The end may not exist yet (a dangling link names the file to create).
std::string followLinks(const std::string& name) {
  std::string path = name;
  for (int hops = 0; hops < kLinkHops; ++hops)
    if (!nextLink(path)) return path;
  errno = ELOOP;  // callers that word their own message read the cause here
  throw RuntimeError(formatErrorMessage("Failed to open file %s for write: %s\n", name.c_str(), strerror(ELOOP)));
}

bool allDigits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// This process' descriptor folder: /proc/<pid>/fd or /proc/<pid>/task/<tid>/fd
// (what /dev/fd, /proc/self/fd and /proc/thread-self/fd resolve to).
bool ownDescriptorFolder(const std::string& dir) {
  const std::string own = "/proc/" + std::to_string(getpid()) + "/";
  if (!dir.starts_with(own)) return false;
  const std::string rest = dir.substr(own.size());
  return rest == "fd" || (rest.starts_with("task/") && rest.ends_with("/fd") && rest.size() > 8 &&
                          allDigits(rest.substr(5, rest.size() - 8)));
}

// Removes name when it is a regular file (never a device, FIFO or socket).
void removeRegularFile(const std::string& name) noexcept {
  struct stat st;
  if (lstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode)) unlink(name.c_str());
}

}  // namespace

int descriptorOfName(const std::string& name) {
  std::string path = name;
  for (int hops = 0; hops < kLinkHops; ++hops) {
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    char resolved[PATH_MAX];
    if (allDigits(base) && base.size() < 6 && realpath(dir.c_str(), resolved) && ownDescriptorFolder(resolved))
      return std::stoi(base);
    if (!nextLink(path)) return -1;
  }
  return -1;
}

std::string descriptorText(int fd) {
  static const char* const kStreams[] = {"standard input", "standard output", "standard error"};
  return fd >= 0 && fd < 3 ? kStreams[fd] : "descriptor " + std::to_string(fd);
}

std::string closedDescriptorCause(int fd) {
  if (fd < 0 || fd >= 64 || ((openAtStart >> fd) & 1) != 0) return std::string();
  const std::string what = descriptorText(fd);
  return what + " was closed when the program started, so the name would reach a file the run opened itself; " +
         "start it with " + what + " open or give a file name";
}

bool writtenInPlace(const std::string& name) {
  if (descriptorOfName(name) >= 0) return true;
  struct stat st;
  return stat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

PendingOutput::PendingOutput(const std::string& target, const std::string& suffix) : target_(target) {
  // "-" means standard output to users; a file of that name would surprise them.
  if (target == "-") {
    errno = EINVAL;
    throw RuntimeError(formatErrorMessage(
        "Failed to open file %s for write: standard output is not supported for this output; give a file name\n",
        target.c_str()));
  }
  // Remote names are read-only: say so rather than fail on a local path.
  if (isRemoteName(target.c_str())) {
    errno = EROFS;
    throw RuntimeError(formatErrorMessage("Failed to open file %s for write: %s\n", target.c_str(), strerror(EROFS)));
  }
  // A descriptor's name is opened as it is: resolved through /proc, a pipe's
  // link names no file, and the folder of a regular file's link (/dev) is no
  // place for a temporary file or an index.
  if (const int fd = descriptorOfName(target); fd >= 0) {
    const std::string cause = closedDescriptorCause(fd);
    if (!cause.empty()) {
      errno = EBADF;
      throw RuntimeError(formatErrorMessage("Failed to open file %s for write: %s\n", target.c_str(), cause.c_str()));
    }
    direct_ = true;
    path_ = final_ = target;
    return;
  }
  final_ = followLinks(target);
  struct stat st;
  if (stat(final_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) {
      errno = EISDIR;  // as for a failed creation, the cause stays in errno
      throw RuntimeError(formatErrorMessage("Failed to open file %s for write: %s\n", target.c_str(), strerror(EISDIR)));
    }
    direct_ = true;
    path_ = final_;
    return;
  }
  size_t slash = final_.rfind('/');
  std::string dir = slash == std::string::npos ? std::string() : final_.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? final_ : final_.substr(slash + 1);
  // Hidden, unique, and never mistaken for the finished file.
  std::string temp = dir + "." + base + ".XXXXXX" + suffix;
  path_ = createRemovedOnFailure([&]() -> std::string {
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    int fd = mkstemps(name.data(), static_cast<int>(suffix.size()));
    if (fd < 0) return std::string();
    // mkstemp makes 0600; give the output the mode fopen would.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    close(fd);
    return std::string(name.data());
  });
  if (path_.empty())
    throw RuntimeError(formatErrorMessage("Failed to open file %s for write: %s\n", target.c_str(), strerror(errno)));
}

PendingOutput::PendingOutput(PendingOutput&& other) noexcept { *this = std::move(other); }

PendingOutput& PendingOutput::operator=(PendingOutput&& other) noexcept {
  if (this != &other) {
    discard();
    target_ = std::move(other.target_);
    final_ = std::move(other.final_);
    path_ = std::move(other.path_);
    direct_ = other.direct_;
    done_ = other.done_;
    other.path_.clear();
    other.done_ = true;
  }
  return *this;
}

PendingOutput::~PendingOutput() { discard(); }

void PendingOutput::commit() {
  if (path_.empty() || done_) return;
  CommitSection section;
  // For signal tests: a signal as the file takes its name.
  if (!direct_) signalTestPoint("commit_rename", target_);
  if (!direct_ && rename(path_.c_str(), final_.c_str()) != 0) {
    int err = errno;
    discard();
    throw RuntimeError(formatErrorMessage("Failed to write to %s: %s\n", target_.c_str(), strerror(err)));
  }
  keepOnFailure(path_);
  done_ = true;
}

void PendingOutput::discard() noexcept {
  if (path_.empty() || done_) return;
  done_ = true;
  if (direct_) return;
  removeRegularFile(path_);
  keepOnFailure(path_);
}

void PendingOutput::removeEarlier() const noexcept {
  if (path_.empty() || done_ || direct_) return;
  removeRegularFile(final_);
}

void commitInOrder(PendingOutput* const* outputs, int count, const std::vector<std::string>& stale) {
  // From the first removal to the last rename: a signal waits for the set.
  CommitSection section;
  for (int j = 1; j < count; ++j) outputs[j]->removeEarlier();
  for (const std::string& name : stale) removeRegularFile(name);
  int i = 0;
  try {
    for (; i < count; ++i) {
      outputs[i]->commit();
      // For signal tests: the new data in place, its companions not yet.
      if (i == 0 && count > 1) signalTestPoint("commit_companions");
    }
  } catch (...) {
    for (int j = i + 1; j < count; ++j) outputs[j]->discard();
    throw;
  }
}

void commitInOrder(const std::vector<PendingOutput*>& outputs, const std::vector<std::string>& stale) {
  std::vector<PendingOutput*> made;
  for (PendingOutput* output : outputs)
    if (output != nullptr) made.push_back(output);
  if (!made.empty()) commitInOrder(made.data(), static_cast<int>(made.size()), stale);
}

void commitTogether(PendingOutput* const* outputs, int count) {
  CommitSection section;
  std::vector<const PendingOutput*> committed;
  int i = 0;
  try {
    for (; i < count; ++i) {
      if (!outputs[i]->active()) continue;
      outputs[i]->commit();
      if (!outputs[i]->direct()) committed.push_back(outputs[i]);
    }
  } catch (...) {
    for (int j = i + 1; j < count; ++j) outputs[j]->discard();
    for (const PendingOutput* done : committed) removeRegularFile(done->finalPath());
    throw;
  }
}

void commitTogether(const std::vector<PendingOutput*>& outputs) {
  commitTogether(outputs.data(), static_cast<int>(outputs.size()));
}
