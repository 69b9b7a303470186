/*
 * Signs OSS requests in their headers and keeps redirects on OSS hosts. Signing first refreshes
 * the credential record, then passes one snapshot of its keys to signOss, which edits the request
 * in place. Date, body digest, token and host are settled first because the signed string or the
 * Host header is built from them, and Authorization comes last. The endpoint host is read from the
 * environment at each use; it selects path-style signing and is also an accepted redirect target.
 */
#include "base/http/aliyun_auth.h"

#include <openssl/evp.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>

#include "base/base64.h"
#include "base/http/http_request.h"
#include "base/string_util.h"

namespace {

bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Empty when no endpoint is configured. Both callers test for that before comparing, so an empty
// host cannot match an unset endpoint.
std::string ossEndpointHost() {
  const char* url = std::getenv("QUORVALE_OSS_ENDPOINT");
  if (url == nullptr || *url == '\0') return "";
  std::string scheme, host, port, user, password, path, query;
  parseURL(url, scheme, host, port, user, password, path, query);
  return host;
}

}  // namespace

std::string httpDate(int64_t seconds) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const time_t t = static_cast<time_t>(seconds);
  struct tm tm {};
  gmtime_r(&t, &tm);
  char text[40];
  // tm_mon counts from 0 and tm_year from 1900: 1601633472 gives month 9 and year 120, printed as
  // Fri, 02 Oct 2020 10:11:12 GMT.
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday,
                kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

std::string signOss(HTTPRequest& request, const std::string& service, const std::string& region,
                    const AliyunKeys& keys) {
  const std::string date = httpDate(authClockNow());
  request.headers["Date"] = date;
  std::string contentMd5, contentType;
  if (!request.body.empty()) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(request.body.data(), request.body.size(), digest, &len, EVP_md5(), nullptr);
    contentMd5 = base64Encode(digest, static_cast<int>(len), true);
    request.headers["Content-MD5"] = contentMd5;
    contentType = request.headers["Content-Type"];  // added empty when missing
  } else {
    // Without a body the digest and type are signed as empty lines, so values left from an earlier
    // use must not be sent.
    request.headers.erase("Content-MD5");
    request.headers.erase("Content-Type");
  }
  if (!keys.securityToken.empty()) {
    // Must precede the loop that gathers the x-oss- headers, as the token is part of the signed
    // string.
    request.headers["X-OSS-Security-Token"] = keys.securityToken;
  } else {
    request.headers.erase("X-OSS-Security-Token");
  }
  for (char& c : request.method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (request.path.empty()) request.path = "/";
  // The resource names the key as the store does; the request line carries
  // it percent-encoded.
  std::string resource;
  const std::string endpoint = ossEndpointHost();
  if (!endpoint.empty() && request.host == endpoint) {
    resource = urlDecode(request.path);  // path-style: /bucket/key
  } else {
    std::string bucket;
    if (endsWith(request.host, kOssServiceDomain)) {
      bucket = request.host.substr(0, request.host.find('.'));
    } else {
      bucket = request.host;
      // Bucket data with service oss and region cn-beijing becomes
      // data.oss-cn-beijing.aliyuncs.com. Signing the same request again takes the branch above,
      // so the host is not extended twice.
      request.host += "." + service + "-" + region + kOssServiceDomain;
    }
    resource = "/" + bucket + urlDecode(request.path);
  }
  request.headers["Host"] = hostHeader(request);
  std::string ossHeaders;
  for (const auto& [name, value] : request.headers) {
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.rfind("x-oss-", 0) == 0) ossHeaders += lower + ":" + value + "\n";
  }
  if (!request.query.empty()) {
    std::map<std::string, std::string> items;
    parseKeyValues(request.query, items, '&', '=');
    char sep = '?';
    // The map yields the parameters sorted by name: b=2&a=1 adds ?a=1&b=2 to the resource.
    for (const auto& [name, value] : items) {
      resource += sep + name + "=" + value;
      sep = '&';
    }
  }
  const std::string toSign =
      request.method + "\n" + contentMd5 + "\n" + contentType + "\n" + date + "\n" + ossHeaders + resource;
  request.headers["Authorization"] = "OSS " + keys.accessKeyId + ":" + hmacSha1Base64(keys.accessKeySecret, toSign);
  return toSign;
}

// The refresh result is dropped because a failed refresh leaves the previous keys in place. The
// snapshot stays alive through signing even if another thread publishes new keys.
void AliyunAuth::doSign(HTTPRequest& request) {
  (void)credentials_->refresh();
  const auto keys = credentials_->keys();
  signOss(request, service_, credentials_->region(), *keys);
}

bool AliyunAuth::doRedirect(HTTPRequest& request, HTTPResponse& response) {
  const auto location = response.headers.find("location");
  if (location != response.headers.end() && location->second.find("://") != std::string::npos) {
    std::string scheme, host;
    locationTarget(location->second, request, scheme, host);
    const std::string endpoint = ossEndpointHost();
    // The suffix starts with a dot, so a host such as notaliyuncs.com does not match it.
    if (!endsWith(host, kOssServiceDomain) && (endpoint.empty() || host != endpoint))
      return refuseRedirect(response, "Refused redirect to host " + host);
  }
  return HTTPAuth::doRedirect(request, response);
}
