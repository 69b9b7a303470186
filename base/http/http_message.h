// HTTP/1.1 request and response records, URL parts, percent-encoding, and the
// text that goes over a connection (an OpenSSL BIO chain with a buffering
// layer on top) in each direction.
#pragma once

#include <openssl/bio.h>

#include <cstdint>
#include <map>
#include <string>

struct HTTPRequest {
  std::string method;
  std::string scheme;  // "http" or "https"; others are refused when sending
  std::string host;
  std::string port;  // decimal or a service name; empty: the scheme's own
  std::string user;
  std::string password;
  std::string path;  // "/..." from a URL; "host:port" for CONNECT
  std::string query;  // without "?"
  int32_t version = 11;
  int32_t noProxy = 0;
  int32_t closeConnection = 0;
  std::map<std::string, std::string> headers;  // keys compared byte by byte
  std::string body;

  // Stores the parts of parseURL and sets method "GET"; always true.
  bool setURL(const std::string& url);
};

struct HTTPResponse {
  int32_t version = 0;
  int32_t status = 0;  // 0: no answer yet; 400 also for local failures
  std::string reason;
  std::map<std::string, std::string> headers;  // lower-case keys
  std::string content;
  // Why no server answered, in words for a message ("connection refused by
  // host:port", "host not found", "TLS handshake failed: ..."); empty when
  // one did or the cause is not known.
  std::string cause;
};

// Splits a URL into its parts (each cleared first); never fails and decodes
// nothing.
void parseURL(const std::string& url, std::string& scheme, std::string& host, std::string& port,
              std::string& user, std::string& password, std::string& path, std::string& query);
std::string formatURL(const HTTPRequest& request);

// Unreserved bytes (A-Z a-z 0-9 - . _ ~) pass; others become %XX (upper case).
std::string urlEncode(const std::string& text);
// %XX of either case becomes the byte; a broken escape is copied unchanged.
std::string urlDecode(const std::string& text);
// Each "/"-separated segment of an object key through urlEncode.
std::string urlEncodePath(const std::string& key);

// Writes and flushes the request; false when a write fails or a field holds a
// control character (no header injection).
[[nodiscard]] bool writeRequest(BIO* connection, const HTTPRequest& request);

// Reads one answer into response (adding to its headers and content); with
// headOnly it stops after the headers. False on a malformed or broken answer,
// with what was read left in the response.
[[nodiscard]] bool readResponse(BIO* connection, HTTPResponse& response, bool headOnly);

// As readResponse for the answer to a CONNECT: a 2xx answer has no body (the
// tunnel follows its headers).
[[nodiscard]] bool readConnectResponse(BIO* connection, HTTPResponse& response);

// True when the answer's body ended with the connection's close, so the
// connection cannot carry another exchange.
bool bodyEndsAtClose(const HTTPRequest& request, const HTTPResponse& response);

// Prints the request's method and masked name and the answer's status line
// to standard error; no header and no byte of a server's body (its size
// only). A local failure's own text is printed.
void dumpExchange(const HTTPRequest& request, const HTTPResponse& response);
// Text fit for a terminal: at most limit bytes of body, other bytes than
// printable ASCII, tab and line ends shown as '?', "..." when cut; a body
// that is not text at all (a NUL, or one byte in eight not text) only as
// "[N bytes, not text]".
std::string printableExcerpt(const std::string& body, size_t limit);
