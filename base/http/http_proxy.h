// Proxy openers: tunnels to the request's server through an HTTP proxy
// (CONNECT, Basic proxy authentication) or a SOCKS5 proxy (RFC 1928 with the
// RFC 1929 user/password method). https stays TLS end to end with the server.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/http/http_auth.h"
#include "base/http/http_client.h"

// One challenge of a "proxy-authenticate" value: the scheme and parameter
// names in lower case; a repeated parameter keeps its first value.
struct AuthChallenge {
  std::string scheme;
  std::map<std::string, std::string> params;
};

// The challenges of a header value in order; false when the value is empty
// or malformed (challenges read before the fault are left in out).
[[nodiscard]] bool parseChallenges(const std::string& value, std::vector<AuthChallenge>& out);

// Shared by both proxy openers: the proxy's address and credentials.
class ProxyOpenerBase : public HTTPOpener {
 public:
  ProxyOpenerBase(const HTTPClient& client, std::string host, std::string port, std::string user,
                  std::string password);

 protected:
  // "<scheme>://[user:***@]host[:port]"; the password is never shown.
  std::string maskedName(const char* scheme) const;
  // The target's port number for the request (its port, else its scheme as
  // a service name); false with a 400 "Unknown port ..." answer otherwise.
  static bool targetPort(const HTTPRequest& request, HTTPResponse& response, int& port);
  // Puts TLS with the request's host under the buffering layer of an https
  // tunnel; null (everything freed, the response reset but for its cause)
  // on failure.
  BIO* finishTunnel(BIO* tunnel, const HTTPRequest& request, HTTPResponse& response);

  std::string proxyHost_, proxyPort_, user_, password_;
};

class HTTPProxyOpener : public ProxyOpenerBase {
 public:
  HTTPProxyOpener(const HTTPClient& client, std::string host, std::string port, std::string user,
                  std::string password);

 private:
  BIO* doConnect(const HTTPRequest& request, HTTPResponse& response) override;
  std::string doName() const override { return maskedName("http"); }
  // One CONNECT exchange on a new proxy connection; the connection stays
  // open only on a 200 answer.
  BIO* exchangeConnect(HTTPRequest& connectRequest, HTTPResponse& response);
  // After a 407: installs a Basic signer when offered; false with the
  // response saying why otherwise.
  bool answerChallenge(HTTPResponse& response);

  // Signs CONNECT requests once a proxy asked for Basic credentials. Held by
  // shared pointers so a thread still signing with a replaced signer keeps it.
  std::shared_ptr<HTTPAuth> proxyAuth() const;
  mutable std::mutex authMutex_;
  std::shared_ptr<HTTPAuth> proxyAuth_;
};

class SOCKS5Opener : public ProxyOpenerBase {
 public:
  SOCKS5Opener(const HTTPClient& client, std::string host, std::string port, std::string user,
               std::string password);

 private:
  BIO* doConnect(const HTTPRequest& request, HTTPResponse& response) override;
  std::string doName() const override { return maskedName("socks5"); }
};
