// Crash reports: a signal handler that dumps the registers and a backtrace,
// and a terminate handler that names an uncaught exception.
#pragma once

// Installs both handlers (SIGABRT, SIGBUS, SIGILL, SIGFPE, SIGSEGV; and
// std::set_terminate). The driver calls it first thing in main. The process
// still ends by the signal or by abort after the report.
void installCrashHandlers();
