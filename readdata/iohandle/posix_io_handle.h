// Buffered handle on a local file descriptor.
#pragma once

#include "readdata/iohandle/io_handle.h"

class POSIXIOHandle : public BufferIOHandle {
 public:
  static constexpr int64_t kBufferSize = 16384;

  // Mode "w": write (created, truncated, 0666 less umask); "q": read without
  // blocking; anything else: read. A failed open leaves the code in error().
  POSIXIOHandle(const char* path, const char* mode);
  // Takes ownership of an open descriptor.
  POSIXIOHandle(int fd, bool writer);
  // A reader sharing other's descriptor, reading with pread from offset 0.
  explicit POSIXIOHandle(const POSIXIOHandle& other);
  ~POSIXIOHandle() override;

  IOHandle* dup() override;
  IOHandle* open(const char* path, const char* mode) override;
  int close() override;
  int64_t read(void* dst, int64_t count) override;
  int64_t write(const void* src, int64_t count) override;
  int64_t seek(int64_t offset, int whence) override;
  int64_t read_until(void* dst, int64_t count, int delim) override;
  int flush() override;
  int64_t size() override;
  int64_t mtime() override;

 protected:
  int fill() override;

 private:
  void takeSize();

  int fd_ = -1;
  int64_t fileSize_ = -1;
};
