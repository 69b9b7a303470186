// Fixture paths and a scratch directory for the CRAM handle tests.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "test_paths.h"

namespace cram_test {

inline std::string fixture(const std::string& name) { return std::string(QV_TEST_DATA) + "/" + name; }

inline bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// A fresh directory under /tmp, removed with everything in it.
class TempDir {
 public:
  explicit TempDir(const char* prefix = "cram_test") {
    std::string name = std::string("/tmp/") + prefix + "_XXXXXX";
    path_ = mkdtemp(name.data());
  }
  ~TempDir() { (void)system(("rm -rf " + path_).c_str()); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace cram_test
