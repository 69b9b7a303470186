#include "readdata/string_set_base.h"

#include <cctype>
#include <cerrno>
#include <memory>

#include "readdata/iohandle/io_handle.h"

namespace {

// Longest line read in one piece, as the name files have always been read.
constexpr int64_t kMaxLine = 65535;

}  // namespace

bool StringSetBase::load(const char* path) {
  std::unique_ptr<IOHandle> file(openIOHandle(path, "r"));
  if (!file) return false;
  std::unique_ptr<char[]> line(new char[kMaxLine + 1]);
  for (;;) {
    const int64_t n = file->read_until(line.get(), kMaxLine, '\n');
    if (n < 0) {
      if (errno == 0) errno = EIO;
      return false;
    }
    if (n == 0) break;
    char* begin = line.get();
    char* end = begin + n;
    if (*begin == '#') continue;
    while (begin < end && std::isspace(static_cast<unsigned char>(*begin))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(end[-1]))) --end;
    *end = '\0';
    add(begin);
  }
  if (file->close() != 0) {
    if (errno == 0) errno = EIO;
    return false;
  }
  return true;
}
