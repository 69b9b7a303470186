#include "base/shell_command.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/exception.h"
#include "base/failure_cleanup.h"

extern char** environ;

std::string shellCommandText(const std::string& command, size_t n) {
  std::string text = command;
  for (size_t i = 1; i <= n; ++i) text += " \"$" + (i < 10 ? std::to_string(i) : "{" + std::to_string(i) + "}") + "\"";
  return text;
}

namespace {

bool blank(const std::string& s) { return s.find_first_not_of(" \t\n\r\v\f") == std::string::npos; }

// Owns the spawn attributes and file actions.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

}  // namespace

ShellCommandStatus runShellCommand(const std::string& command, const std::vector<std::string>& args, int stdinFd,
                                   int stdoutFd, bool keepStderr) {
  ShellCommandStatus status;
  if (blank(command)) return status;  // the shell would run the first argument as the command
  const std::string text = shellCommandText(command, args.size());
  std::vector<std::string> argv{"/bin/sh", "-c", text, "sh"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> argp;
  for (std::string& a : argv) argp.push_back(a.data());
  argp.push_back(nullptr);

  SpawnSetup s;
  int err = posix_spawn_file_actions_adddup2(&s.actions, stdinFd, 0);
  if (err == 0) err = posix_spawn_file_actions_adddup2(&s.actions, stdoutFd, 1);
  if (err == 0 && !keepStderr) err = posix_spawn_file_actions_addopen(&s.actions, 2, "/dev/null", O_WRONLY, 0);
  // Evidence, outputs and sockets of the run stay ours.
  if (err == 0) err = posix_spawn_file_actions_addclosefrom_np(&s.actions, 3);
  // The driver blocks its termination signals for the clean-up thread; the
  // command must still end on them. A writer of ours may ignore SIGPIPE.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  if (err == 0) err = posix_spawnattr_setsigmask(&s.attr, &none);
  if (err == 0) err = posix_spawnattr_setsigdefault(&s.attr, &defaults);
  // A group of its own: a failed or ended run kills the shell and every
  // process it started, which would otherwise outlive the driver.
  if (err == 0) err = posix_spawnattr_setpgroup(&s.attr, 0);
  if (err == 0)
    err = posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  pid_t pid = 0;
  if (err == 0) spawnKilledOnFailure([&]() -> pid_t {
      err = posix_spawn(&pid, "/bin/sh", &s.actions, &s.attr, argp.data(), environ);
      return err == 0 ? pid : 0;
    });
  if (err != 0) {
    status.code = err;
    return status;
  }
  // Waited for without reaping: until the group is forgotten its id stays taken.
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  forgetProcessGroup(pid);
  int wstatus = 0;
  pid_t got;
  while ((got = waitpid(pid, &wstatus, 0)) < 0 && errno == EINTR) {
  }
  if (got < 0) {
    status.code = errno;
    return status;
  }
  if (WIFSIGNALED(wstatus)) {
    status.kind = ShellCommandStatus::kSignaled;
    status.code = WTERMSIG(wstatus);
  } else {
    status.kind = ShellCommandStatus::kExited;
    status.code = WEXITSTATUS(wstatus);
  }
  return status;
}

int openCreatedFileForWriting(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throw RuntimeError(formatErrorMessage("Failed to open file %s: %s", path.c_str(), std::strerror(errno)));
  return fd;
}
