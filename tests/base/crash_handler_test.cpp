/*
 * Crashes forked children on purpose and checks what the handlers print and how the process ends.
 * runCrashingChild() collects the child's exit status and its standard error through a pipe;
 * expectKilledBy() and expectRegisterDump() then judge them. The cases cover a real fault, sent
 * signals, abort with temporary files registered, and uncaught exceptions. In each one the child
 * must still die by the expected signal after the report is written.
 */
#include "base/crash_handler.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

#include "base/exception.h"
#include "base/failure_cleanup.h"

// Global and not inlined, so that the backtrace names it.
__attribute__((noinline, no_sanitize("address", "undefined"))) void qvTestCrashOnNull() {
  // Both volatiles matter: they keep the compiler from using the known null value or dropping the
  // store, so the fault happens at run time.
  volatile int* volatile p = nullptr;
  *p = 1;
}

namespace {

struct ChildResult {
  int status = 0;
  std::string err;
};

// Runs action in a forked child with the crash handlers installed (after the
// sanitizers' own) and its standard error captured.
ChildResult runCrashingChild(void (*action)()) {
  ChildResult result;
  int fds[2];
  if (pipe(fds) != 0) {
    ADD_FAILURE() << "pipe failed";
    return result;
  }
  // Text left in the buffer would be copied by the fork and could turn up in the child's captured
  // output.
  fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    // Done before the handlers and the action, so that whatever they print goes into the pipe.
    dup2(fds[1], STDERR_FILENO);
    close(fds[1]);
    struct rlimit noCore = {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    installCrashHandlers();
    action();
    // An action that returns gives a normal exit, which expectKilledBy() rejects. _exit also skips
    // the exit handlers inherited from the test program.
    _exit(0);
  }
  // While the parent holds a write end, read() would never report end of file and the loop below
  // would hang.
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    ADD_FAILURE() << "fork failed";
    return result;
  }
  char buf[4096];
  ssize_t n;
  // The pipe is drained before waitpid(): a child with more output than the pipe holds would block
  // in write while the parent waited for it to end.
  while ((n = read(fds[0], buf, sizeof(buf))) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    result.err.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  while (waitpid(pid, &result.status, 0) < 0 && errno == EINTR) {
  }
  return result;
}

// A failed ASSERT returns from this helper alone, so the calling test goes on to its next check.
void expectKilledBy(const ChildResult& r, int sig) {
  ASSERT_TRUE(WIFSIGNALED(r.status)) << "status " << r.status << "\n" << r.err;
  EXPECT_EQ(WTERMSIG(r.status), sig) << r.err;
}

void expectRegisterDump(const std::string& err) {
  size_t at = err.find("Registers:\n");
  ASSERT_NE(at, std::string::npos) << err;
  std::string dump = err.substr(at + strlen("Registers:\n"));
  const char* names[] = {"rax", "rcx", "rdx", "rbx", "rsp", "rbp", "rsi", "rdi", "r8",
                         "r9",  "r10", "r11", "r12", "r13", "r14", "r15", "rip", "rflags"};
  size_t pos = 0;
  for (const char* name : names) {
    size_t eol = dump.find('\n', pos);
    ASSERT_NE(eol, std::string::npos) << dump;
    std::string line = dump.substr(pos, eol - pos);
    char expectedStart[16];
    // One space, the name padded to 6 and another space make 8 characters, so the value starts at
    // offset 8. It must be 16 lowercase hex digits, a full 64-bit register with leading zeros.
    snprintf(expectedStart, sizeof(expectedStart), " %-6s ", name);
    EXPECT_EQ(line.substr(0, 8), expectedStart) << line;
    std::string value = line.substr(8);
    EXPECT_EQ(value.size(), 16u) << line;
    EXPECT_EQ(value.find_first_not_of("0123456789abcdef"), std::string::npos) << line;
    pos = eol + 1;
  }
  // The backtrace heading has to follow the 18 register lines directly, with nothing in between.
  EXPECT_EQ(dump.compare(pos, strlen("Backtrace:\n"), "Backtrace:\n"), 0) << dump;
}

TEST(CrashHandler, NullDereferenceReportsAndDiesBySegv) {
  ChildResult r = runCrashingChild(qvTestCrashOnNull);
  expectKilledBy(r, SIGSEGV);
  expectRegisterDump(r.err);
  size_t trace = r.err.find("Backtrace:\n");
  ASSERT_NE(trace, std::string::npos);
  // The search starts at the heading, so the name counts only inside the backtrace.
  EXPECT_NE(r.err.find("qvTestCrashOnNull", trace), std::string::npos) << r.err;
}

TEST(CrashHandler, SentSignalsStillEndTheProcess) {
  // A signal from kill() does not recur when the handler returns.
  struct Case {
    int sig;
    void (*send)();
  } cases[] = {
      {SIGFPE, [] { kill(getpid(), SIGFPE); }},
      {SIGBUS, [] { raise(SIGBUS); }},
      {SIGILL, [] { raise(SIGILL); }},
      {SIGABRT, [] { abort(); }},
  };
  // A handler that merely returned would let the children using kill() or raise() run on to
  // _exit(0) and fail the signal check.
  for (const Case& c : cases) {
    SCOPED_TRACE(strsignal(c.sig));
    ChildResult r = runCrashingChild(c.send);
    expectKilledBy(r, c.sig);
    expectRegisterDump(r.err);
  }
}

// The temporary a crashing child registers (set before the fork).
std::string gTemporary;

// A failed assertion (abort) sweeps the run's temporaries as a termination
// signal does, then still ends the process by SIGABRT.
TEST(CrashHandler, AbortRemovesTheRunsTemporaries) {
  // A writable array, because mkdtemp() replaces the X characters in place.
  char tmpl[] = "/tmp/qv_crash_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  // The actions are plain function pointers and cannot capture, so the path reaches them through a
  // global that the fork copies.
  gTemporary = std::string(tmpl) + "/.out.vcf.gz.tmp";
  for (bool withAThread : {true, false}) {
    SCOPED_TRACE(withAThread ? "abort on another thread" : "abort on the main thread");
    // Unary + turns each lambda into a function pointer; without it the two branches would have
    // different closure types.
    ChildResult r = runCrashingChild(withAThread ? +[] {
      removeFilesOnTermination();
      std::ofstream(gTemporary) << "partial\n";
      removeOnFailure(gTemporary);
      // The join never returns normally: abort() on the second thread ends the whole process.
      std::thread([] { abort(); }).join();
    } : +[] {
      removeFilesOnTermination();
      std::ofstream(gTemporary) << "partial\n";
      removeOnFailure(gTemporary);
      abort();
    });
    expectKilledBy(r, SIGABRT);
    expectRegisterDump(r.err);
    EXPECT_FALSE(std::filesystem::exists(gTemporary));
  }
  std::filesystem::remove_all(tmpl);
}

// Its what() is empty, so the expected report text has to come from the error code.
struct SilentSystemError : std::system_error {
  SilentSystemError() : std::system_error(std::make_error_code(std::errc::no_such_file_or_directory)) {}
  const char* what() const noexcept override { return ""; }
};

// An exception leaving a noexcept function calls std::terminate. Without this wrapper it could be
// caught by the test framework further up the forked stack.
void callNoexcept(void (*fn)()) noexcept { fn(); }

TEST(CrashHandler, UncaughtExceptionIsNamedThenAborts) {
  struct Case {
    const char* name;
    void (*action)();
    const char* expected;  // null: no report line
  } cases[] = {
      {"RuntimeError", [] { callNoexcept([] { throw RuntimeError(formatErrorMessage("disk %s full\n", "one")); }); },
       "Uncaught exception \"RuntimeError\": Error: disk one full\n\n"},
      {"RuntimeError in a thread",
       [] {
         // No noexcept wrapper is needed, since an exception that escapes a thread's function also
         // calls std::terminate.
         std::thread t([] { throw RuntimeError("worker failed"); });
         t.join();
       },
       "Uncaught exception \"RuntimeError\": worker failed\n"},
      {"InvalidArgument", [] { callNoexcept([] { throw InvalidArgument("bad option"); }); },
       "Uncaught exception \"InvalidArgument\": bad option\n"},
      {"non-class value", [] { callNoexcept([] { throw 42; }); }, "Uncaught exception \"int\": \n"},
      {"system_error without text", [] { callNoexcept([] { throw SilentSystemError(); }); },
       "Uncaught exception \"(anonymous namespace)::SilentSystemError\": No such file or directory\n"},
      {"no exception", [] { std::terminate(); }, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChildResult r = runCrashingChild(c.action);
    expectKilledBy(r, SIGABRT);
    if (c.expected) {
      // rfind() with position 0 matches only at the start, so the report must be the first thing
      // the child prints. It adds its own newline, hence two after a message that already ends in
      // one.
      EXPECT_EQ(r.err.rfind(c.expected, 0), 0u) << r.err;
    } else {
      EXPECT_EQ(r.err.find("Uncaught exception"), std::string::npos) << r.err;
    }
    // abort() then meets the signal handler.
    expectRegisterDump(r.err);
  }
}

}  // namespace
