/*
 * Sends a request and follows up redirects and 429 answers. performRequest loops over signing,
 * sending and checking the status; on a redirect the signer changes the request in place, so the
 * next pass signs and sends the new target. sendRequest does one exchange on a connection from the
 * client's opener and hands it back only after a complete answer. Both report through the one
 * response object, whose headers and content are emptied before each send.
 */
#include "base/http/http_request.h"

#include <openssl/err.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "base/url_mask.h"

std::string hostHeader(const HTTPRequest& request) {
  return request.port.empty() ? request.host : request.host + ":" + request.port;
}

static std::string errorQueueText() {
  BIO* mem = BIO_new(BIO_s_mem());
  if (mem == nullptr) return "";
  ERR_print_errors(mem);
  char* data = nullptr;
  const long n = BIO_get_mem_data(mem, &data);
  // The BIO owns the bytes behind data, so they are copied before it is freed.
  std::string text(data, n > 0 ? static_cast<size_t>(n) : 0);
  BIO_free(mem);
  return text;
}

bool sendRequest(HTTPClient& client, const HTTPRequest& request, HTTPResponse& response) {
  if (request.scheme != "http" && request.scheme != "https") {
    response.status = 400;
    response.reason = "Unknown scheme " + request.scheme;
    return false;
  }
  // Zero means no answer yet: an opener that fails with its own status keeps it, while a status
  // still 0 gets the general 400 below.
  response.status = 0;
  response.headers.clear();
  response.content.clear();
  response.cause.clear();
  // Drops errors left on this thread by earlier work, which errorQueueText would otherwise report
  // as this connection's.
  ERR_clear_error();
  HTTPOpener& opener = client.opener();
  BIO* connection = opener.connect(request, response);
  if (connection == nullptr) {
    if (response.status == 0) {
      response.status = 400;
      response.reason = "Failed to open connection";
      response.content = errorQueueText();
    }
    return false;
  }
  if (!writeRequest(connection, request) ||
      !readResponse(connection, response, request.method == "HEAD")) {
    // After a partial exchange the stream position is unknown, so the connection is closed and not
    // released for another request.
    BIO_free_all(connection);
    return false;
  }
  opener.release(connection, request, response);
  return true;
}

static bool hasControlOrBlank(const std::string& s) {
  // Unsigned, because as a negative char a byte such as 0xC3 would pass for a control character.
  for (const unsigned char c : s)
    if (c <= 0x20 || c == 0x7f) return true;
  return false;
}

bool performRequest(HTTPClient& client, HTTPRequest& request, HTTPResponse& response,
                    HTTPAuth& signer) {
  request.headers["Connection"] = request.closeConnection != 0 ? "close" : "keep-alive";
  response.headers.clear();
  response.content.clear();
  // When the fifth answer is still a 429 or a followed redirect, the loop ends and the result is
  // true, so callers must check the status.
  for (int send = 0; send < 5; ++send) {
    if (send > 0) {
      response.headers.clear();
      response.content.clear();
    }
    // Host follows the request's target on every send, redirects included.
    request.headers["Host"] = hostHeader(request);
    signer.sign(request);
    if (!sendRequest(client, request, response)) return false;
    const int status = response.status;
    if (status == 301 || status == 302 || status == 303 || status == 307) {
      const auto location = response.headers.find("location");
      if (location != response.headers.end() && hasControlOrBlank(location->second)) {
        response.status = 400;
        response.reason = "Refused redirect";
        response.content = "Location holds control characters or blanks\n";
        return false;
      }
      const bool wasHttps = request.scheme == "https";
      if (!signer.redirect(request, response)) return false;
      if (wasHttps && request.scheme != "https") {
        response.status = 400;
        response.reason = "Refused redirect from https to http";
        response.content = maskUrlCredentials(formatURL(request)) + "\n";
        return false;
      }
    } else if (status == 429) {
      // Spreads processes out by their id: 4321 waits 21 * 10 = 210 ms, and the range is 0 to 990
      // ms.
      std::this_thread::sleep_for(std::chrono::milliseconds(getpid() % 100 * 10));
    } else {
      return true;
    }
  }
  return true;
}
