// Remote read-only handles: http(s)://, s3:// and oss:// objects read through
// one ranged GET per buffer fill, registered with openIOHandle.
#pragma once

#include <cstdint>
#include <string>

#include "base/http/aliyun_auth.h"
#include "base/http/aws_auth.h"
#include "base/http/http_auth.h"
#include "base/http/http_client.h"
#include "base/http/http_message.h"
#include "readdata/iohandle/io_handle.h"

class HTTPFile : public BufferIOHandle {
 public:
  static constexpr int64_t kMinBuffer = 1 << 20;

  // Fetches the object's metadata unless refused; a failure leaves its code
  // in errno and in error() (openIOHandle then discards the handle).
  HTTPFile(const char* url, const char* mode);
  ~HTTPFile() override = default;

  IOHandle* dup() override;
  IOHandle* open(const char* path, const char* mode) override { return openIOHandle(path, mode); }
  int close() override { return error_ != 0 ? -1 : 0; }
  // Never below 1 MiB, so every request moves at least that much.
  int setBufferSize(int64_t size) override;
  int64_t write(const void* src, int64_t count) override;
  int64_t seek(int64_t offset, int whence) override;
  int flush() override;
  int64_t size() override { return size_; }
  int64_t mtime() override { return mtime_; }
  int setAsync(thread_coop*, BlockCallback, void*, MemoryQuery) override { return 0; }
  int64_t virtualOffset() override { return -1; }
  // After a failed request: what the server answered ("the server answered
  // 500 Internal Server Error"), or why no answer came ("connection refused
  // by 127.0.0.1:9"); else the errno text.
  const char* errorString() override;

  // Seconds since the epoch of a "last-modified" value, or -1.
  static int64_t parseHttpTime(const std::string& text);

 protected:
  // For subclasses that build the request themselves.
  HTTPFile(HTTPAuth* signer, const HTTPFile* source);
  // HEAD (up to three tries); size and time. False with error and errno set.
  bool loadMetadata();
  void fail(int code);
  // fail(code) after the request's last try, keeping its outcome for
  // errorString and dumping the exchange.
  void failRequest(int code, bool answered, const HTTPResponse& response);
  int fill() override;

  HTTPClient* client_;
  HTTPAuth* signer_;
  HTTPRequest request_;
  int64_t size_ = -1;
  int64_t mtime_ = -1;

 private:
  bool sizeFromRangeProbe();

  std::string body_;  // the last fill's answer, kept for its room
  std::string failure_;
};

class S3File : public HTTPFile {
 public:
  S3File(const char* url, const char* mode);
  IOHandle* dup() override;

 private:
  S3File(const S3File& source);
  AWSAuth auth_;
};

class OSSFile : public HTTPFile {
 public:
  OSSFile(const char* url, const char* mode);
  IOHandle* dup() override;

 private:
  OSSFile(const OSSFile& source);
  AliyunAuth auth_;
};

// Points a request at "<scheme>://bucket/key" (error 2 when the name is not
// of that form): path-style on the endpoint when one is configured, else the
// bucket as host for the signer to complete. Exposed for tests.
int objectRequest(const std::string& url, const std::string& scheme, const char* endpointVariable,
                  HTTPRequest& request);

// Fills openIOHandle's registry with the three handles (done at start-up).
void registerRemoteFiles();
