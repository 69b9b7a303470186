#include "base/exception.h"

#include <cstdarg>
#include <cstring>
#include <unistd.h>

#include "base/error_format_registry.h"

namespace {
thread_local char tlsBuffer[kErrorBufferSize];
}

char* formatErrorMessageWith(const ErrorFormatRegistry& registry, const char* format, va_list args) {
  char* buf = tlsBuffer;
  if (const char* numbered = registry.numberedText(format)) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    vsnprintf(buf, kErrorBufferSize, numbered, args);
#pragma GCC diagnostic pop
    return buf;
  }
  int n = snprintf(buf, kErrorBufferSize, "Error: %s", format);
  // A format so long that its copy fills the buffer leaves no room to format
  // into: the message is then the (cut) copy itself.
  if (n < 0 || static_cast<size_t>(n) + 2 >= kErrorBufferSize) return buf;
  char* out = buf + n + 1;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  vsnprintf(out, kErrorBufferSize - (n + 1), buf, args);
#pragma GCC diagnostic pop
  return out;
}

char* formatErrorMessageV(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char* r = formatErrorMessageWith(ErrorFormatRegistry::instance(), format, args);
  va_end(args);
  return r;
}

const char* errorFormatV(const char* format) {
  if (const char* numbered = ErrorFormatRegistry::instance().numberedText(format)) return numbered;
  // A warning already says what it is: "Error: Warning: " would read as both.
  if (strncmp(format, "Warning: ", 9) == 0) return format;
  snprintf(tlsBuffer, kErrorBufferSize, "Error: %s", format);
  return tlsBuffer;
}

void reportForkFailure() {
  const char* msg = formatErrorMessage("Fork failed\n");
  ssize_t r = write(STDERR_FILENO, msg, strlen(msg));
  (void)r;
}
