// Plain gzip streams (also several concatenated members), read or written
// over an inner handle through zlib.
#pragma once

#include <zlib.h>

#include <memory>

#include "readdata/iohandle/io_handle.h"

class GzipHandle : public BufferIOHandle {
 public:
  static constexpr int64_t kBufferSize = 16384;
  static constexpr int kCompressedSize = 65536;

  // Takes ownership of inner; writes when inner writes. level -1 default, 0..9.
  GzipHandle(IOHandle* inner, int level);
  ~GzipHandle() override;

  IOHandle* dup() override;
  IOHandle* open(const char* path, const char* mode) override;
  int close() override;
  int64_t read(void* dst, int64_t count) override;
  int64_t write(const void* src, int64_t count) override;
  int64_t read_until(void* dst, int64_t count, int delim) override;
  // Always fails (error 22): gzip streams are read front to back.
  int64_t seek(int64_t offset, int whence) override;
  int flush() override;
  int64_t size() override;
  int64_t mtime() override;
  const char* errorString() override;

 protected:
  int fill() override;

 private:
  IOHandle* inner_;
  z_stream stream_{};
  bool streamReady_ = false;
  bool closed_ = false;
  bool innerEnded_ = false;
  bool inMember_ = false;
  bool truncated_ = false;
  bool innerFailed_ = false;  // the wrapped handle's read failed: its text says why
  std::unique_ptr<uint8_t[]> compressed_;
};
