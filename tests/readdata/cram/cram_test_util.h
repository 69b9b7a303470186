// Helpers of the CRAM codec tests: fixture paths and a bare file state over a
// file, for the block and container layers below the file definition.
#pragma once

#include <string>

#include "readdata/cram/cram_io.h"
#include "readdata/iohandle/ioh.h"
#include "test_paths.h"

inline std::string cramFixture(const std::string& name) { return std::string(QV_TEST_DATA) + "/" + name; }

// A CramFd with only its handle, mode and version set.
struct BareFd {
  CramFd* fd;
  BareFd(const std::string& path, char mode, int32_t version) : fd(new CramFd()) {
    fd->io = ioh_open(path.c_str(), mode == 'w' ? "wb" : "rb");
    fd->mode = mode;
    fd->version = version;
    fd->level = 5;
  }
  ~BareFd() {
    if (fd->io != nullptr) (void)ioh_close(fd->io);
    delete fd;
  }
  // Closes the handle (flushing a writer).
  int close() {
    int r = ioh_close(fd->io);
    fd->io = nullptr;
    return r;
  }
  CramFd* operator->() const { return fd; }
  operator CramFd*() const { return fd; }
};
