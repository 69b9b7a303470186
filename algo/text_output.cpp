#include "algo/text_output.h"

#include <cerrno>
#include <cstring>

#include "base/exception.h"

TextOutput::~TextOutput() { discard(); }

void TextOutput::open(const std::string& path) {
  if (int err = tryOpen(path)) throw InvalidArgument("cannot open file " + path + ", " + strerror(err));
}

int TextOutput::tryOpen(const std::string& path) {
  discard();
  try {
    output_ = PendingOutput(path);
  } catch (const RuntimeError&) {
    // The cause is the creation's system error, still in errno.
    return errno ? errno : EIO;
  }
  file_ = fopen(output_.path().c_str(), "w");
  if (!file_) {
    const int err = errno;
    output_.discard();
    return err;
  }
  return 0;
}

int TextOutput::close() {
  if (!file_) return 0;
  // After a failed write the stream keeps the unwritten bytes: the flush
  // tries them again and gives the real cause (ENOSPC, EFBIG), where the
  // error flag alone says nothing.
  const bool failed = ferror(file_) != 0;
  int err = 0;
  if (fflush(file_) != 0) err = errno;
  if (fclose(file_) != 0 && !err) err = errno;
  if (failed && !err) err = EIO;
  file_ = nullptr;
  return err;
}

void TextOutput::finish(const std::string& owner) {
  complete(owner);
  commit();
}

void TextOutput::complete(const std::string& owner) {
  if (int err = close()) {
    output_.discard();
    throw RuntimeError(formatErrorMessage("%s: Failed to close file %s: %s\n", owner.c_str(), path().c_str(),
                                          strerror(err)));
  }
}

void TextOutput::discard() {
  if (file_) {
    fclose(file_);
    file_ = nullptr;
  }
  output_.discard();
}
