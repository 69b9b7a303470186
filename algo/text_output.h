// A text output of an algo (metrics tables and the like) written through
// stdio under a temporary name beside its target and given its name only once
// it is complete and closed, so that a failed run never leaves a table that
// looks finished.
#pragma once

#include <cstdio>
#include <string>

#include "base/output_file.h"

class TextOutput {
 public:
  TextOutput() = default;
  TextOutput(const TextOutput&) = delete;
  TextOutput& operator=(const TextOutput&) = delete;
  // An output never committed is removed.
  ~TextOutput();

  // Opens the temporary file for writing. Throws InvalidArgument
  // "cannot open file <path>, <system error>" when it cannot be created.
  void open(const std::string& path);
  // The same without throwing: 0, or the system error number.
  int tryOpen(const std::string& path);
  // The stream; null before open and after close.
  FILE* stream() const { return file_; }
  bool isOpen() const { return file_ != nullptr; }
  const std::string& path() const { return output_.target(); }
  // The temporary name written to until commit.
  const std::string& writePath() const { return output_.path(); }
  // True when the target is written in place (a device, FIFO or /dev/stdout).
  bool direct() const { return output_.direct(); }

  // Flushes and closes the stream: 0, or the system error number.
  int close();
  // Gives the closed file its final name (RuntimeError on failure).
  void commit() { output_.commit(); }
  // For outputs committed together (commitInOrder) once all are closed.
  PendingOutput* pending() { return &output_; }
  // close, then commit; a failed close throws RuntimeError
  // "<owner>: Failed to close file <path>: <system error>".
  void finish(const std::string& owner);
  // finish without the commit: the file is complete and closed under its
  // temporary name, for outputs committed together (commitTogether).
  void complete(const std::string& owner);
  // Closes and removes the unfinished file.
  void discard();

 private:
  PendingOutput output_;
  FILE* file_ = nullptr;
};
