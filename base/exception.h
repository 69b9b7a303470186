// The exception family of the system and the error-message formatter.
//
// Every format handed to formatErrorMessage or errorFormat is also placed, one
// pointer per call site, in the linker section "set_err_fmt"; the registry
// (error_format_registry.h) lists them without any registration code running.
#pragma once

#include <cstdio>
#include <exception>
#include <string>

class Exception : public std::exception {
 public:
  explicit Exception(const std::string& message) : message_(message) {}
  ~Exception() override = default;
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// Failures while running: files, formats, resources.
class RuntimeError : public Exception {
 public:
  using Exception::Exception;
};

// Bad options and inputs.
class InvalidArgument : public Exception {
 public:
  using Exception::Exception;
};

// A run that ended with a documented status of an algo's own (its warning
// already given): the driver finishes the other algos and its clean-up, then
// exits with status().
class ExitStatus : public Exception {
 public:
  ExitStatus(int status, const std::string& message) : Exception(message), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

// Size of each thread's formatter buffer.
inline constexpr size_t kErrorBufferSize = 4096;

// Formats into the calling thread's buffer: "Error: " then the formatted text,
// or the numbered text's own layout. The text is valid until the same thread
// formats again. Never allocates; long messages are cut.
char* formatErrorMessageV(const char* format, ...);
// The printable form of a format without formatting it ("Error: " + format).
const char* errorFormatV(const char* format);
// Writes the formatted "Fork failed\n" message to standard error.
void reportForkFailure();

namespace errfmt_detail {
// Pointer type placed in the section; writable so every entry has one set of flags.
using SiteEntry = const char*;
}  // namespace errfmt_detail

// Records one call site in the section and yields its format text. Only string
// literals are accepted ("" fmt fails to compile otherwise).
#define QV_ERROR_FORMAT_SITE(fmt)                                                        \
  ([]() -> const char* {                                                                 \
    static const char qvFmtText[] = "" fmt;                                              \
    __attribute__((used, retain, section("set_err_fmt"))) static ::errfmt_detail::SiteEntry \
        qvFmtEntry = qvFmtText;                                                          \
    (void)qvFmtEntry;                                                                    \
    return qvFmtText;                                                                    \
  }())

// formatErrorMessage("literal %s", args...) -> char* into the thread's buffer.
// The sizeof operand keeps printf-style argument checking at every call site.
#define formatErrorMessage(fmt, ...)                                    \
  ((void)sizeof(::std::printf("" fmt __VA_OPT__(, ) __VA_ARGS__)),      \
   ::formatErrorMessageV(QV_ERROR_FORMAT_SITE(fmt) __VA_OPT__(, ) __VA_ARGS__))

// errorFormat("literal") -> const char*.
#define errorFormat(fmt) (::errorFormatV(QV_ERROR_FORMAT_SITE(fmt)))
