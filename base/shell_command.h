// A user's shell command run as a child process, with the files it reads and
// writes given as open descriptors and our own paths given only as
// positional arguments, never pasted into the shell text.
#pragma once

#include <string>
#include <vector>

struct ShellCommandStatus {
  enum Kind { kExited, kSignaled, kNotStarted };
  Kind kind = kNotStarted;
  int code = 0;  // exit status, signal number, or errno of the failed start
  bool ok() const { return kind == kExited && code == 0; }
};

// Runs /bin/sh -c '<command> "$1" .. "$n"' sh args... with stdinFd as its
// standard input and stdoutFd as its standard output; standard error is
// /dev/null unless keepStderr. The child gets no other descriptor of ours,
// an empty signal mask and SIGPIPE at its default, and runs in a process
// group of its own that a failing run kills (base/failure_cleanup.h). Waits for the child (EINTR
// retried) and reports how it ended; kNotStarted with the errno when the
// process could not be started. An empty or blank command starts nothing and
// is kNotStarted with code 0.
ShellCommandStatus runShellCommand(const std::string& command, const std::vector<std::string>& args, int stdinFd,
                                   int stdoutFd, bool keepStderr);

// The text the shell runs for command with n positional arguments.
std::string shellCommandText(const std::string& command, size_t n);

// Opens a file that tempfile created for writing, truncated, never through a
// symbolic link (a link planted at the name fails with ELOOP), close-on-exec.
// Throws RuntimeError "Failed to open file %s: %s".
int openCreatedFileForWriting(const std::string& path);
