/*
 * Signs requests with AWS Signature Version 4 and decides which redirects a signed request may
 * follow. Signing refreshes the credentials, takes one key snapshot, sets the date, payload hash
 * and host, and only then computes the Authorization value over them, so a later change to a
 * signed part would invalidate it. A redirect rewrites the target and may store a region override,
 * which the next signing uses to complete a bare bucket name again.
 */
#include "base/http/aws_auth.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "base/http/http_request.h"

namespace {

bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// An empty result means that no endpoint is configured, so callers test for it before comparing
// hosts.
std::string endpointHost() {
  std::string scheme, host, port;
  return awsEndpointOverride(scheme, host, port) ? host : "";
}

// A host a signed request may be sent to: inside the service domain, or
// the configured endpoint.
bool allowedHost(const std::string& host) {
  if (host.empty()) return false;
  // Only plain host characters pass, so that the suffix test below judges a host name and not a
  // text with a port, path or user part in it.
  for (const unsigned char c : host)
    if (!(std::isalnum(c) || c == '.' || c == '-' || c == '_')) return false;
  const std::string endpoint = endpointHost();
  // The service domain starts with a dot, so "b.amazonaws.com" matches but "xamazonaws.com" does
  // not.
  return endsWith(host, kAwsServiceDomain) || (!endpoint.empty() && host == endpoint);
}

}  // namespace

bool awsEndpointOverride(std::string& scheme, std::string& host, std::string& port) {
  const char* url = std::getenv("AWS_ENDPOINT_URL");
  if (url == nullptr || *url == '\0') return false;
  std::string user, password, path, query;
  parseURL(url, scheme, host, port, user, password, path, query);
  return !host.empty();
}

std::string awsCanonicalQuery(const std::string& query) {
  if (query.empty()) return "";
  std::vector<std::pair<std::string, std::string>> items;
  size_t start = 0;
  // The bound is inclusive so that a trailing "&" ends in one last empty item, which is skipped.
  // For "b=2&&a" the items are "b=2", an empty one and "a", and the result is "a=&b=2".
  while (start <= query.size()) {
    size_t amp = query.find('&', start);
    if (amp == std::string::npos) amp = query.size();
    const std::string item = query.substr(start, amp - start);
    if (!item.empty()) {
      const size_t eq = item.find('=');
      // Decoding before encoding gives one spelling whether or not the caller had already escaped
      // the text. A name without "=" gets an empty value.
      items.emplace_back(urlEncode(urlDecode(item.substr(0, eq))),
                         eq == std::string::npos ? "" : urlEncode(urlDecode(item.substr(eq + 1))));
    }
    start = amp + 1;
  }
  // The signature scheme orders the encoded names and values, so sorting must follow the encoding.
  std::sort(items.begin(), items.end());
  std::string out;
  for (const auto& [name, value] : items) out += (out.empty() ? "" : "&") + name + "=" + value;
  return out;
}

std::string awsV4Authorization(const std::string& method, const std::string& path,
                               const std::string& query,
                               const std::map<std::string, std::string>& signedHeaders,
                               const std::string& payloadHash, const std::string& timestamp,
                               const std::string& region, const std::string& service,
                               const AWSKeys& keys) {
  std::vector<std::string> canonical = {method, path, awsCanonicalQuery(query)};
  std::string names;
  // The map iterates in name order, which both the header lines and the list of signed names need;
  // the two must name the same headers.
  for (const auto& [name, value] : signedHeaders) {
    canonical.push_back(name + ":" + value);
    names += (names.empty() ? "" : ";") + name;
  }
  // Each header line has to end in a newline and the block in a blank line. As the entries are
  // joined by single newlines, this empty entry supplies that.
  canonical.push_back("");
  canonical.push_back(names);
  canonical.push_back(payloadHash);
  // The day part of the timestamp: "20240102T030405Z" gives "20240102".
  const std::string date = timestamp.substr(0, 8);
  const std::string scope = date + "/" + region + "/" + service + "/aws4_request";
  const std::vector<std::string> toSign = {"AWS4-HMAC-SHA256", timestamp, scope,
                                           hexLower(sha256Lines(canonical))};
  std::string key = "AWS4" + keys.secretAccessKey;
  // Each HMAC result is the key of the next, so the order date, region, service, terminator is
  // fixed and must agree with the scope above.
  for (const std::string& part : {date, region, service, std::string("aws4_request")})
    key = hmacSha256(key, part);
  return "AWS4-HMAC-SHA256 Credential=" + keys.accessKeyId + "/" + scope +
         ", SignedHeaders=" + names + ", Signature=" + hexLower(hmacSha256Lines(key, toSign));
}

void signAwsV4(HTTPRequest& request, const std::string& service, const std::string& region,
               const AWSKeys& keys) {
  const time_t now = static_cast<time_t>(authClockNow());
  struct tm tm {};
  gmtime_r(&now, &tm);
  char timestamp[32];
  strftime(timestamp, sizeof timestamp, "%Y%m%dT%H%M%SZ", &tm);
  const std::string payloadHash = hexLower(sha256(request.body));
  request.headers["X-Amz-Date"] = timestamp;
  request.headers["X-Amz-Content-SHA256"] = payloadHash;
  if (!keys.sessionToken.empty()) request.headers["X-Amz-Security-Token"] = keys.sessionToken;
  for (char& c : request.method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string endpoint = endpointHost();
  // A bare bucket is completed here: "b" with service "s3" and region "eu-west-1" becomes
  // "b.s3.eu-west-1.amazonaws.com". This has to precede the Host header, which is signed.
  if (!endsWith(request.host, kAwsServiceDomain) && (endpoint.empty() || request.host != endpoint))
    request.host += "." + service + "." + region + kAwsServiceDomain;
  if (request.path.empty()) request.path = "/";
  request.headers["Host"] = hostHeader(request);
  std::map<std::string, std::string> selected;
  for (const auto& [name, value] : request.headers) {
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Only these headers are signed; an Authorization value left by an earlier signing therefore
    // does not enter the new signature.
    if (lower == "host" || lower == "content-type" || lower.rfind("x-amz-", 0) == 0)
      selected[lower] = trimBlanks(value);
  }
  request.headers["Authorization"] = awsV4Authorization(
      request.method, request.path, request.query, selected, payloadHash, timestamp, region, service, keys);
}

void AWSAuth::doSign(HTTPRequest& request) {
  (void)credentials_->refresh();
  // The refresh result is ignored because a failed refresh leaves the earlier keys in place. The
  // shared pointer keeps this set alive even if another thread publishes a new one meanwhile.
  const auto keys = credentials_->keys();
  signAwsV4(request, service_, regionOverride_.empty() ? credentials_->region() : regionOverride_, *keys);
}

bool AWSAuth::doRedirect(HTTPRequest& request, HTTPResponse& response) {
  const auto region = response.headers.find("x-amz-bucket-region");
  if (region != response.headers.end()) {
    // Cuts "b.s3.us-east-1.amazonaws.com" back to "b", so that the next signing completes it with
    // the new region.
    const size_t cut = request.host.find("." + service_ + ".");
    if (cut != std::string::npos) request.host.resize(cut);
    regionOverride_ = region->second;
  }
  if (response.content.size() > 9) {
    const size_t open = response.content.find("<Endpoint>");
    const size_t close = response.content.find("</Endpoint>");
    // The opening tag is 10 characters long, so this demands at least one character between the
    // tags.
    if (open != std::string::npos && close != std::string::npos && close > open + 10) {
      const std::string endpoint = response.content.substr(open + 10, close - open - 10);
      // Without a configured endpoint a bare name is completed into the
      // service domain like a bucket; anything else must be allowed as is.
      if (!allowedHost(endpoint) && (!endpointHost().empty() || !allowedHost(endpoint + kAwsServiceDomain)))
        return refuseRedirect(response, "Refused redirect to endpoint " + endpoint);
      request.host = endpoint;
    }
  }
  const auto location = response.headers.find("location");
  if (location != response.headers.end() && location->second.find("://") != std::string::npos) {
    std::string scheme, host;
    locationTarget(location->second, request, scheme, host);
    // Checked before the base class changes the request. A location without "://" names no host
    // and needs no check here.
    if (!allowedHost(host)) return refuseRedirect(response, "Refused redirect to host " + host);
  }
  return HTTPAuth::doRedirect(request, response);
}
