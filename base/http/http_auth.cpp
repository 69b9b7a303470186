/*
 * Supplies the digest, clock and text helpers of the request signers, together with the plain
 * redirect and HTTP Basic signing. The digest functions return raw bytes, so that one result can
 * serve as the key of the next HMAC, and are turned into hex or Base64 only at the end. The plain
 * redirect rewrites the request in place; signers that restrict targets call locationTarget first,
 * so both must find the same host in a location.
 */
#include "base/http/http_auth.h"

#include <sys/stat.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <atomic>
#include <ctime>

#include "base/base64.h"

namespace {

std::atomic<int64_t> g_testClock{0};

// Newlines go between the lines and not after the last, so an empty entry makes a blank line: "a",
// "", "b" gives "a\n\nb".
std::string joinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += '\n';
    text += lines[i];
  }
  return text;
}

std::string hmacWith(const EVP_MD* md, const std::string& key, const std::string& message) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(md, key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), out, &len);
  // The length is passed because a digest may contain zero bytes.
  return std::string(reinterpret_cast<char*>(out), len);
}

}  // namespace

int credentialFileDue(const std::string& path, std::atomic<int64_t>& stamp) {
  const int64_t seen = stamp.load();
  // With stamp 1000, a call at 1300 returns 1 without touching the file, and a call at 1301
  // examines it. As the stamp is the modification time, an old unchanged file is examined at each
  // later call but not read again.
  if (authClockNow() <= seen + kCredentialDueSeconds) return 1;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return -1;
  if (static_cast<int64_t>(st.st_mtime) <= seen) return 1;
  stamp.store(static_cast<int64_t>(st.st_mtime));
  return 0;
}

std::string mapValue(const std::map<std::string, std::string>& m, const char* key) {
  const auto it = m.find(key);
  return it == m.end() ? "" : it->second;
}

int64_t authClockNow() {
  const int64_t pinned = g_testClock.load(std::memory_order_relaxed);
  // Zero stands for the real clock, so a test cannot pin the time to the epoch itself.
  return pinned != 0 ? pinned : static_cast<int64_t>(std::time(nullptr));
}

void setAuthClockForTesting(int64_t seconds) { g_testClock.store(seconds); }

std::string hmacSha256(const std::string& key, const std::string& message) {
  return hmacWith(EVP_sha256(), key, message);
}

std::string hmacSha256Lines(const std::string& key, const std::vector<std::string>& lines) {
  return hmacSha256(key, joinLines(lines));
}

std::string sha256(const std::string& text) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), out, &len, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(out), len);
}

std::string sha256Lines(const std::vector<std::string>& lines) { return sha256(joinLines(lines)); }

std::string hexLower(const std::string& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // The unsigned type keeps bytes above 127 from giving a negative table index. Byte 0xAF becomes
  // "af".
  for (const unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

std::string trimBlanks(const std::string& text) {
  const size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return "";
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

std::string hmacSha1Base64(const std::string& key, const std::string& message) {
  const std::string digest = hmacWith(EVP_sha1(), key, message);
  return base64Encode(digest.data(), static_cast<int>(digest.size()), true);
}

bool HTTPAuth::refuseRedirect(HTTPResponse& response, const std::string& why) {
  response.status = 400;
  response.reason = "Refused redirect";
  response.content = why + "\n";
  // The constant false lets a signer refuse in a single return statement.
  return false;
}

void locationTarget(const std::string& location, const HTTPRequest& request, std::string& scheme,
                    std::string& host) {
  const size_t sep = location.find("://");
  if (sep == std::string::npos) {
    scheme = request.scheme, host = request.host;
    return;
  }
  scheme = location.substr(0, sep);
  const size_t s = sep + 3;
  const size_t end = location.find_first_of(":/", s);
  host = location.substr(s, end == std::string::npos ? std::string::npos : end - s);
}

bool HTTPAuth::doRedirect(HTTPRequest& request, HTTPResponse& response) {
  const auto found = response.headers.find("location");
  // Without a location the request stays as it is, including what a derived signer has already
  // changed in it.
  if (found == response.headers.end()) return true;
  const std::string& value = found->second;
  const size_t i = value.find("://");
  if (i == std::string::npos) {
    if (!value.empty() && value[0] == '/') {
      request.path = value;
    } else {
      // Relative to the current path's folder.
      const size_t slash = request.path.rfind('/');
      // With the current path "/a/b", the location "c" leads to "/a/c".
      request.path = (slash == std::string::npos ? "/" : request.path.substr(0, slash + 1)) + value;
    }
    return true;
  }
  request.scheme = value.substr(0, i);
  const size_t s = i + 3;
  const size_t colon = value.find(':', s);
  const size_t slash = value.find('/', s);
  if (colon != std::string::npos && (slash == std::string::npos || colon < slash)) {
    request.host = value.substr(s, colon - s);
    request.port = value.substr(colon + 1, slash == std::string::npos ? std::string::npos : slash - colon - 1);
  } else {
    request.host = value.substr(s, slash == std::string::npos ? std::string::npos : slash - s);
    // The port of the previous target must not carry over; an empty one stands for the scheme's
    // default.
    request.port.clear();
  }
  request.path = slash == std::string::npos ? "/" : value.substr(slash);
  return true;
}

void BasicAuth::doSign(HTTPRequest& request) {
  const std::string pair = request.user + ":" + request.password;
  // The proxy and the server read different headers, so credentials for both can travel in one
  // request.
  request.headers[forProxy_ ? "Proxy-Authorization" : "Authorization"] =
      "Basic " + base64Encode(pair.data(), static_cast<int>(pair.size()), true);
}
