// A local tab-separated table read line by line, every line whole however
// long, as the somatic filters' side tables (contamination, segmentation,
// orientation priors) are read.
#pragma once

#include <cstdio>
#include <string>

class TableFile {
 public:
  // Opens path for reading. Failure throws InvalidArgument openError + ", "
  // + the system's error text. readError prefixes a read failure the same way.
  TableFile(const std::string& path, std::string openError, std::string readError);
  ~TableFile();
  TableFile(const TableFile&) = delete;
  TableFile& operator=(const TableFile&) = delete;

  // The next line without its "\n" (or "\r\n"); false at the end. A last
  // line without "\n" is a line. A read error throws RuntimeError.
  bool next(std::string& line);
  // Closes the file; a failing close throws RuntimeError "Failed to close
  // file <path>: <system error text>".
  void close();

 private:
  std::string path_;
  std::string readError_;
  FILE* file_ = nullptr;
};
