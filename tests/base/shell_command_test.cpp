#include "base/shell_command.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "base/exception.h"
#include "tests/readdata/scratch_dir.h"

namespace {

// Runs command over the text as standard input; the standard output in out.
ShellCommandStatus runOver(const ScratchDir& dir, const std::string& command, const std::vector<std::string>& args,
                           const std::string& input, std::string& out) {
  spill(dir.file("in"), input);
  spill(dir.file("out"), "");
  const int in = open(dir.file("in").c_str(), O_RDONLY | O_CLOEXEC);
  const int to = openCreatedFileForWriting(dir.file("out"));
  const ShellCommandStatus s = runShellCommand(command, args, in, to, false);
  close(in);
  close(to);
  out = slurp(dir.file("out"));
  return s;
}

TEST(ShellCommand, ArgumentsTravelAsDataNotShellText) {
  ScratchDir dir;
  const std::string nasty = dir.file("a b;c'd\"e $(touch pwned) `touch pwned2` " + std::string(2100, 'x'));
  std::string out;
  const ShellCommandStatus s = runOver(dir, "cd '" + dir.file("") + "' && printf '%s|' \"$0\" && cat - && printf '%s'",
                                       {nasty}, "stdin text\n", out);
  EXPECT_TRUE(s.ok());
  EXPECT_EQ(out, "sh|stdin text\n" + nasty);
  EXPECT_FALSE(std::filesystem::exists(dir.file("pwned")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("pwned2")));
  // The user's command keeps its shell meaning.
  EXPECT_TRUE(runOver(dir, "echo one | tr o O; echo", {"two"}, "", out).ok());
  EXPECT_EQ(out, "One\ntwo\n");
  EXPECT_EQ(shellCommandText("bwa mem", 1), "bwa mem \"$1\"");
}

TEST(ShellCommand, ExitStatusSignalsAndEmptyCommands) {
  ScratchDir dir;
  std::string out;
  const struct {
    const char* command;
    ShellCommandStatus::Kind kind;
    int code;
  } cases[] = {
      {"true", ShellCommandStatus::kExited, 0},
      {"exit 1", ShellCommandStatus::kExited, 1},
      {"no-such-command-here", ShellCommandStatus::kExited, 127},
      {"kill -KILL $$", ShellCommandStatus::kSignaled, 9},
      // A TERM blocked in the caller (the driver's clean-up thread) is not
      // blocked in the command.
      {"kill -TERM $$; sleep 5", ShellCommandStatus::kSignaled, 15},
      {"", ShellCommandStatus::kNotStarted, 0},
      {" \t ", ShellCommandStatus::kNotStarted, 0},
  };
  sigset_t term, old;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &term, &old);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const ShellCommandStatus s = runOver(dir, c.command, {"arg"}, "", out);
    EXPECT_EQ(s.kind, c.kind);
    EXPECT_EQ(s.code, c.code);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

TEST(ShellCommand, CreatedFileIsNeverOpenedThroughALink) {
  ScratchDir dir;
  spill(dir.file("target"), "keep");
  const std::string path = dir.file("made_Ab12Cd.sam");
  symlink(dir.file("target").c_str(), path.c_str());
  try {
    openCreatedFileForWriting(path);
    ADD_FAILURE() << "opened through a link";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(std::string(e.what()), "Error: Failed to open file " + path + ": Too many levels of symbolic links");
  }
  EXPECT_EQ(slurp(dir.file("target")), "keep");
}

}  // namespace
