/*
 * Finds and queries a metadata endpoint and checks the text that comes back. metadataEndpoint
 * turns environment variables into an endpoint, which fetchMetadata queries with a client of its
 * own for each call. The parsers work on plain strings and signal unusable input by an empty
 * string or false.
 */
#include "base/http/instance_metadata.h"

#include <pwd.h>
#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <vector>

#include "base/http/http_request.h"

MetadataEndpoint metadataEndpoint(const char* overrideVar, const char* disableVar,
                                  const char* fallbackHost) {
  MetadataEndpoint e;
  const char* off = std::getenv(disableVar);
  if (off != nullptr && strcasecmp(off, "true") == 0) return e;
  e.enabled = true;
  const char* url = std::getenv(overrideVar);
  // A variable set to the empty string counts as unset.
  if (url == nullptr || *url == '\0') {
    e.scheme = "http", e.host = fallbackHost;
    return e;
  }
  std::string user, password, path, query;
  parseURL(url, e.scheme, e.host, e.port, user, password, path, query);
  if (e.scheme.empty()) e.scheme = "http";
  return e;
}

bool fetchMetadata(const MetadataEndpoint& endpoint, const std::string& path, std::string& content) {
  // A disabled endpoint has no host, so it fails here before a request is made.
  if (!endpoint.enabled) return false;
  HTTPRequest request;
  request.method = "GET";
  request.scheme = endpoint.scheme;
  request.host = endpoint.host;
  request.port = endpoint.port;
  request.path = path;
  request.noProxy = 1;
  request.closeConnection = 1;
  HTTPClient client;
  client.connectTimeout = 1;
  client.ioTimeout = 2;
  HTTPResponse response;
  HTTPAuth plain;
  if (!performRequest(client, request, response, plain) || response.status != 200) return false;
  // Assigned on success only; after a failure the caller's string is unchanged.
  content = response.content;
  return true;
}

std::string metadataRoleName(const std::string& answer) {
  // Without a newline, find gives npos and substr takes the whole answer. "role\r\nx" becomes
  // "role\r" here and "role" once the carriage return is dropped.
  std::string name = answer.substr(0, answer.find('\n'));
  if (!name.empty() && name.back() == '\r') name.pop_back();
  if (name.empty()) return "";
  for (const unsigned char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '+' || c == '=' || c == ',' || c == '.' || c == '@' || c == '_' || c == '-';
    if (!ok) return "";
  }
  return name;
}

bool parseExpiration(const std::string& text, int64_t& seconds) {
  for (const char* format : {"%Y%m%dT%H%M%SZ", "%Y-%m-%dT%H:%M:%SZ"}) {
    // Zeroed for each format, since strptime sets just the fields it parses and a failed first try
    // may leave some behind.
    struct tm tm {};
    const char* end = strptime(text.c_str(), format, &tm);
    // strptime stops where its format ends, so trailing text is refused here.
    if (end != nullptr && *end == '\0') {
      // timegm reads the fields as UTC whatever the local time zone: "1970-01-02T00:00:00Z" gives
      // 86400.
      seconds = static_cast<int64_t>(timegm(&tm));
      return true;
    }
  }
  return false;
}

std::string homeDirectory(bool useEnvironment) {
  if (useEnvironment) {
    const char* home = std::getenv("HOME");
    if (home != nullptr) return home;
  }
  std::vector<char> buf(16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  // A user without an entry yields 0 with found null, so both are checked. pw_dir points into buf,
  // and returning a std::string copies it in time.
  if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr)
    return found->pw_dir;
  return "";
}
