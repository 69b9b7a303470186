#include "base/crash_handler.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <system_error>
#include <typeinfo>

#include "base/failure_cleanup.h"

namespace {

// Everything below up to the terminate handler runs inside a signal handler:
// only write(2), no stdio, no allocation.

void writeAll(const char* text, size_t n) {
  while (n > 0) {
    ssize_t w = write(STDERR_FILENO, text, n);
    if (w <= 0) return;
    text += w;
    n -= static_cast<size_t>(w);
  }
}

void writeText(const char* text) { writeAll(text, strlen(text)); }

struct RegisterSlot {
  const char* name;
  int index;
};

// x86-64 Linux machine context.
const RegisterSlot kRegisters[] = {
    {"rax", REG_RAX}, {"rcx", REG_RCX}, {"rdx", REG_RDX}, {"rbx", REG_RBX}, {"rsp", REG_RSP},
    {"rbp", REG_RBP}, {"rsi", REG_RSI}, {"rdi", REG_RDI}, {"r8", REG_R8},   {"r9", REG_R9},
    {"r10", REG_R10}, {"r11", REG_R11}, {"r12", REG_R12}, {"r13", REG_R13}, {"r14", REG_R14},
    {"r15", REG_R15}, {"rip", REG_RIP}, {"rflags", REG_EFL},
};

// " %-6s %016lx\n" without printf.
void writeRegister(const char* name, unsigned long value) {
  char line[32];
  size_t n = 0;
  line[n++] = ' ';
  size_t nameLen = strlen(name);
  memcpy(line + n, name, nameLen);
  n += nameLen;
  while (nameLen++ < 6) line[n++] = ' ';
  line[n++] = ' ';
  for (int shift = 60; shift >= 0; shift -= 4) line[n++] = "0123456789abcdef"[(value >> shift) & 0xf];
  line[n++] = '\n';
  writeAll(line, n);
}

void crashSignalHandler(int sig, siginfo_t* info, void* context) {
  writeText("Registers:\n");
  const ucontext_t* uc = static_cast<const ucontext_t*>(context);
  for (const RegisterSlot& reg : kRegisters)
    writeRegister(reg.name, static_cast<unsigned long>(uc->uc_mcontext.gregs[reg.index]));

  void* frames[256];
  int depth = backtrace(frames, 256);
  if (depth > 0) {
    writeText("Backtrace:\n");
    backtrace_symbols_fd(frames, depth, STDERR_FILENO);
  }
  // A failed assertion leaves no temporaries, as a signal from outside does.
  removeFilesOnCrash();

  // Returning re-runs a faulting instruction, which now meets the default
  // action. A signal sent by kill() would not recur, so send it again; it is
  // delivered with the default action once this handler returns.
  signal(sig, SIG_DFL);
  if (info == nullptr || info->si_code <= 0) raise(sig);
}

// Text of an uncaught exception, following std::system_error's fallback.
[[noreturn]] void terminateHandler() {
  std::exception_ptr current = std::current_exception();
  if (!current) abort();
  std::string text;
  const char* typeName = "";
  try {
    std::rethrow_exception(current);
  } catch (const std::system_error& e) {
    text = e.what();
    if (text.empty()) text = e.code().message();
    typeName = typeid(e).name();
  } catch (const std::exception& e) {
    text = e.what();
    typeName = typeid(e).name();
  } catch (...) {
    const std::type_info* type = abi::__cxa_current_exception_type();
    if (type) typeName = type->name();
  }
  int status = 0;
  char* demangled = abi::__cxa_demangle(typeName, nullptr, nullptr, &status);
  fprintf(stderr, "Uncaught exception \"%s\": %s\n", status == 0 && demangled ? demangled : typeName,
          text.c_str());
  fflush(stderr);
  abort();
}

}  // namespace

void installCrashHandlers() {
  // The first backtrace loads the unwinder, which allocates: never do that
  // for the first time inside a signal handler. Room for one frame, since
  // some C libraries return before loading it when given none.
  void* first[1];
  backtrace(first, 1);

  struct sigaction action;
  memset(&action, 0, sizeof(action));
  action.sa_sigaction = crashSignalHandler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_SIGINFO | SA_RESETHAND;
  for (int sig : {SIGABRT, SIGBUS, SIGILL, SIGFPE, SIGSEGV}) sigaction(sig, &action, nullptr);

  std::set_terminate(terminateHandler);
}
