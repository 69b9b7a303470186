#include "readdata/remote/http_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/http/http_request.h"

namespace {

// The signer of plain http(s) handles: signs nothing, follows redirects.
HTTPAuth& plainSigner() {
  static HTTPAuth* const signer = new HTTPAuth;
  return *signer;
}

bool hasBlankOrControl(const std::string& s) {
  for (const unsigned char c : s)
    if (c <= 0x20 || c == 0x7f) return true;
  return false;
}

// "bytes A-B/T": A and T (T -1 when "*"); false when malformed.
bool parseContentRange(const HTTPResponse& response, int64_t& first, int64_t& total) {
  auto it = response.headers.find("content-range");
  if (it == response.headers.end()) return false;
  const std::string& v = it->second;
  if (v.compare(0, 6, "bytes ") != 0) return false;
  char* end = nullptr;
  const char* p = v.c_str() + 6;
  first = strtoll(p, &end, 10);
  if (end == p || *end != '-') return false;
  const char* slash = strchr(end, '/');
  if (slash == nullptr) return false;
  if (slash[1] == '*') {
    total = -1;
    return true;
  }
  total = strtoll(slash + 1, &end, 10);
  return end != slash + 1 && *end == '\0';
}

}  // namespace

HTTPFile::HTTPFile(HTTPAuth* signer, const HTTPFile* source)
    : BufferIOHandle(kMinBuffer, false), client_(&sharedHTTPClient()), signer_(signer) {
  if (source != nullptr) {
    request_ = source->request_;
    size_ = source->size_;
    mtime_ = source->mtime_;
  }
}

HTTPFile::HTTPFile(const char* url, const char* mode) : HTTPFile(&plainSigner(), nullptr) {
  if (mode[0] == 'w') {
    fail(EROFS);
    return;
  }
  request_.setURL(url);
  // A name no server could mean is refused before any request.
  if (request_.host.empty() || hasBlankOrControl(url)) {
    fail(ENOENT);
    return;
  }
  loadMetadata();
}

void HTTPFile::fail(int code) {
  setError(code);
  errno = code;
}

void HTTPFile::failRequest(int code, bool answered, const HTTPResponse& response) {
  dumpExchange(request_, response);
  const std::string status = std::to_string(response.status) + " " + printableExcerpt(response.reason, 80);
  // Without an answer, why none came: the connection's cause, else the
  // client's own account of the failure (a proxy's, say), as the dump shows it.
  const std::string local = response.version == 0 ? response.content.substr(0, response.content.find('\n')) : "";
  if (!answered && !response.cause.empty())
    failure_ = response.cause;
  else if (!answered && !local.empty())
    failure_ = maskUrlCredentials(printableExcerpt(local, 200));
  else if (!answered)
    failure_ = "no answer (" + status + ")";
  else if (response.status >= 200 && response.status <= 299)
    failure_ = "the server answered " + status + " without the bytes asked for";
  else
    failure_ = "the server answered " + status;
  fail(code);
}

const char* HTTPFile::errorString() { return failure_.empty() ? IOHandle::errorString() : failure_.c_str(); }

IOHandle* HTTPFile::dup() { return new HTTPFile(signer_, this); }

int HTTPFile::setBufferSize(int64_t size) {
  if (size > 0 && size < kMinBuffer) size = kMinBuffer;
  // Keep the logical position: the fresh buffer starts empty there.
  const int64_t at = position();
  const int rc = BufferIOHandle::setBufferSize(size);
  fileOffset_ = at;
  return rc;
}

int64_t HTTPFile::write(const void*, int64_t) {
  fail(EBADF);
  return -1;
}

int HTTPFile::flush() {
  fail(EBADF);
  return -1;
}

int64_t HTTPFile::seek(int64_t offset, int whence) {
  const int64_t here = position();
  if (offset == 0 && whence == 1) return here;
  int64_t target = whence == 1 ? here + offset : whence == 2 ? size_ + offset : offset;
  if (target < 0 || target > size_) {
    fail(EINVAL);
    return -1;
  }
  (void)seekInBuffer(target);
  return target;
}

int64_t HTTPFile::parseHttpTime(const std::string& text) {
  static const char* const kForms[] = {"%a, %d %b %Y %H:%M:%S %Z", "%A, %d-%b-%Y %H:%M:%S %Z",
                                       "%a %b %e %H:%M:%S %Y"};
  for (const char* form : kForms) {
    struct tm tm {};
    const char* end = strptime(text.c_str(), form, &tm);
    if (end != nullptr && *end == '\0') return static_cast<int64_t>(timegm(&tm));
  }
  return -1;
}

bool HTTPFile::loadMetadata() {
  const std::string method = request_.method;
  request_.method = "HEAD";
  request_.headers.erase("Range");
  HTTPResponse response;
  bool ok = false, answered = false;
  for (int attempt = 0; attempt < 3 && !ok; ++attempt) {
    response = HTTPResponse{};
    answered = performRequest(*client_, request_, response, *signer_);
    ok = answered && response.status == 200;
  }
  if (!ok) {
    failRequest(response.status == 403 ? EACCES : response.status == 404 ? ENOENT : EIO, answered, response);
    request_.method = method;
    return false;
  }
  request_.method = method;
  auto length = response.headers.find("content-length");
  if (length != response.headers.end()) {
    char* end = nullptr;
    const long long n = strtoll(length->second.c_str(), &end, 10);
    if (end == length->second.c_str() || *end != '\0' || n < 0) {
      fail(EIO);
      return false;
    }
    size_ = n;
  } else if (!sizeFromRangeProbe()) {
    // Taking 0 would read a non-empty object as empty.
    fail(EIO);
    return false;
  }
  auto modified = response.headers.find("last-modified");
  mtime_ = modified == response.headers.end() ? -1 : parseHttpTime(modified->second);
  return true;
}

bool HTTPFile::sizeFromRangeProbe() {
  request_.headers["Range"] = "bytes=0-0";
  HTTPResponse response;
  const bool answered = performRequest(*client_, request_, response, *signer_);
  request_.headers.erase("Range");
  int64_t first = 0, total = -1;
  if (answered && response.status == 206 && parseContentRange(response, first, total) && first == 0 &&
      total >= 0) {
    size_ = total;
    return true;
  }
  // An empty object may answer 416 with "bytes */0".
  if (answered && response.status == 416 && parseContentRange(response, first, total) && total == 0) {
    size_ = 0;
    return true;
  }
  return false;
}

int HTTPFile::fill() {
  const int64_t start = fileOffset_;
  const int64_t end = start + bufferSize_ < size_ ? start + bufferSize_ : size_;
  cursor_ = buffer_;
  available_ = 0;
  if (start >= end) return 0;
  char range[64];
  snprintf(range, sizeof range, "bytes=%lld-%lld", static_cast<long long>(start),
           static_cast<long long>(end - 1));
  request_.headers["Range"] = range;
  HTTPResponse response;
  response.content.swap(body_);
  bool answered = false;
  for (int attempt = 0; attempt < 3; ++attempt) {
    // A fresh answer that keeps the body's room from earlier fills.
    std::string room = std::move(response.content);
    response = HTTPResponse{};
    room.clear();
    response.content = std::move(room);
    answered = performRequest(*client_, request_, response, *signer_);
    if (!answered) continue;
    const std::string& body = response.content;
    // Bytes must land at the offset they belong to: a 206 must say it starts
    // here; a 200 (Range ignored) is the whole object, usable only from 0.
    bool usable = false;
    if (response.status == 206) {
      int64_t first = 0, total = 0;
      usable = parseContentRange(response, first, total) && first == start &&
               static_cast<int64_t>(body.size()) <= end - start;
    } else if (response.status == 200) {
      usable = start == 0 && static_cast<int64_t>(body.size()) == size_ && size_ <= bufferSize_;
    }
    if (!usable || body.empty()) continue;
    memcpy(buffer_, body.data(), body.size());
    available_ = static_cast<int64_t>(body.size());
    fileOffset_ = start + available_;
    body_.swap(response.content);
    return 0;
  }
  failRequest(EIO, answered, response);
  return -1;
}

// ---- Object stores ----

int objectRequest(const std::string& url, const std::string& scheme, const char* endpointVariable,
                  HTTPRequest& request) {
  std::string s, host, port, user, password, path, query;
  parseURL(url, s, host, port, user, password, path, query);
  if (s != scheme || host.empty() || path.empty() || !port.empty() || !user.empty() ||
      !password.empty() || !query.empty() || url.find('?') != std::string::npos ||
      hasBlankOrControl(url))
    return ENOENT;
  request = HTTPRequest{};
  request.method = "GET";
  // Keys are raw: "%" is a literal byte, encoded on the way out.
  const std::string encoded = urlEncodePath(path);
  const char* endpoint = getenv(endpointVariable);
  if (endpoint != nullptr && *endpoint != '\0') {
    std::string eUser, ePassword, ePath, eQuery;
    parseURL(endpoint, request.scheme, request.host, request.port, eUser, ePassword, ePath, eQuery);
    request.path = "/" + urlEncode(host) + encoded;
  } else {
    request.scheme = "https";
    request.host = host;
    request.path = encoded;
  }
  return 0;
}

S3File::S3File(const char* url, const char* mode)
    : HTTPFile(static_cast<HTTPAuth*>(nullptr), nullptr), auth_(&defaultAWSCredentials(), "s3") {
  signer_ = &auth_;
  if (mode[0] == 'w') {
    fail(EROFS);
    return;
  }
  if (int code = objectRequest(url, "s3", "AWS_ENDPOINT_URL", request_); code != 0) {
    fail(code);
    return;
  }
  loadMetadata();
}

S3File::S3File(const S3File& source) : HTTPFile(nullptr, &source), auth_(source.auth_) {
  signer_ = &auth_;
}

IOHandle* S3File::dup() { return new S3File(*this); }

OSSFile::OSSFile(const char* url, const char* mode)
    : HTTPFile(static_cast<HTTPAuth*>(nullptr), nullptr), auth_(&defaultAliyunCredentials(), "oss") {
  signer_ = &auth_;
  if (mode[0] == 'w') {
    fail(EROFS);
    return;
  }
  if (int code = objectRequest(url, "oss", "QUORVALE_OSS_ENDPOINT", request_); code != 0) {
    fail(code);
    return;
  }
  loadMetadata();
}

OSSFile::OSSFile(const OSSFile& source) : HTTPFile(nullptr, &source), auth_(source.auth_) {
  signer_ = &auth_;
}

IOHandle* OSSFile::dup() { return new OSSFile(*this); }

// ---- Registration with the opener ----

namespace {

template <class File>
IOHandle* openRemote(const char* url, const char* mode) {
  return new File(url, mode);
}

}  // namespace

void registerRemoteFiles() {
  registerRemoteOpener(RemoteScheme::HTTP, openRemote<HTTPFile>);
  registerRemoteOpener(RemoteScheme::S3, openRemote<S3File>);
  registerRemoteOpener(RemoteScheme::OSS, openRemote<OSSFile>);
}

namespace {
[[maybe_unused]] const bool kRegistered = (registerRemoteFiles(), true);
}  // namespace
