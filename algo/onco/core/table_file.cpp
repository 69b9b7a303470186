#include "algo/onco/core/table_file.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "base/exception.h"

namespace {

// A CRLF line end is a line end: its CR never reaches a field.
void dropCarriageReturn(std::string& line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
}

}  // namespace

TableFile::TableFile(const std::string& path, std::string openError, std::string readError)
    : path_(path), readError_(std::move(readError)) {
  file_ = fopen(path.c_str(), "r");
  if (!file_) throw InvalidArgument(openError + ", " + strerror(errno));
}

TableFile::~TableFile() {
  if (file_) fclose(file_);
}

bool TableFile::next(std::string& line) {
  line.clear();
  char buffer[4096];
  while (fgets(buffer, sizeof buffer, file_)) {
    line += buffer;
    if (!line.empty() && line.back() == '\n') {
      line.pop_back();
      dropCarriageReturn(line);
      return true;
    }
  }
  if (ferror(file_)) throw RuntimeError(readError_ + ", " + strerror(errno));
  dropCarriageReturn(line);
  return !line.empty();  // a last line without its "\n"
}

void TableFile::close() {
  FILE* f = file_;
  file_ = nullptr;
  if (fclose(f) != 0)
    throw RuntimeError(formatErrorMessage("Failed to close file %s: %s\n", path_.c_str(), strerror(errno)));
}
