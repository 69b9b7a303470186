// HTTP client: TLS material and one connection opener that opens, verifies
// and pools keep-alive connections (OpenSSL BIO chains: buffer, TLS, socket).
#pragma once

#include <openssl/ssl.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/http/http_message.h"

class HTTPOpener;

// Fill the fields, then construct; a default record gives a client that
// verifies servers against the system store only.
class HTTPClient {
 public:
  std::string caCert;      // DER; trusted in addition to the system store
  std::string clientCert;  // DER; presented in handshakes
  std::string clientKey;   // DER, any key type
  const std::vector<std::string>* extraCaCerts = nullptr;  // DER each; not owned
  // Seconds; 0 takes QUORVALE_HTTP_TIMEOUT or the defaults (connect 10, I/O 60).
  int connectTimeout = 0;
  int ioTimeout = 0;

  HTTPClient() = default;
  HTTPClient(const HTTPClient&) = delete;
  HTTPClient& operator=(const HTTPClient&) = delete;
  ~HTTPClient();

  // The opener, chosen from http_proxy/HTTP_PROXY and built at first use.
  HTTPOpener& opener();

 private:
  std::once_flag once_;
  std::unique_ptr<HTTPOpener> opener_;
};

// The process-wide client of the remote file handles, built at first use.
HTTPClient& sharedHTTPClient();

class HTTPOpener {
 public:
  explicit HTTPOpener(const HTTPClient& client);
  HTTPOpener(const HTTPOpener&) = delete;
  HTTPOpener& operator=(const HTTPOpener&) = delete;
  virtual ~HTTPOpener();

  // An open connection (buffer layer on top) to the request's server, pooled
  // or new; null with the response's status, reason and content set when the
  // cause is known.
  BIO* connect(const HTTPRequest& request, HTTPResponse& response) { return doConnect(request, response); }
  std::string name() const { return doName(); }

  // After a complete exchange: pools the connection when it may carry
  // another, else closes it.
  void release(BIO* connection, const HTTPRequest& request, const HTTPResponse& response);

  // A TCP connection as a socket BIO owning its descriptor, connected within
  // the connect time-out and with the I/O time-out on reads and writes; null
  // with the response filled in.
  BIO* openSocket(const std::string& host, const std::string& service, HTTPResponse& response);
  // A TLS layer over the connection after a verified handshake with host;
  // null (the connection freed, the error queue holding the cause, the
  // response's cause set) on failure.
  BIO* startTLS(BIO* connection, const std::string& host, HTTPResponse& response);

  // Connections in the pool (for tests).
  size_t pooledCount();

 protected:
  BIO* takePooled(const std::string& key);
  BIO* connectDirect(const HTTPRequest& request, HTTPResponse& response);

 private:
  virtual BIO* doConnect(const HTTPRequest& request, HTTPResponse& response) {
    return connectDirect(request, response);
  }
  virtual std::string doName() const { return "DIRECT"; }
  void initTLS();
  void closePooled();

  // The TLS context is made at the first TLS connection: loading the system
  // CA store is most of the start of a run that reads plain http.
  std::once_flag tlsOnce_;
  std::string caCert_, clientCert_, clientKey_;
  std::vector<std::string> extraCaCerts_;
  SSL_CTX* ctx_ = nullptr;
  int connectTimeout_;
  int ioTimeout_;
  std::mutex mutex_;
  std::multimap<std::string, BIO*> pool_;
};

// The connection key: scheme, host and port (or the scheme's service).
std::string connectionKey(const HTTPRequest& request);

// True when the host bypasses the proxy: an entry "*", or a case-blind
// suffix match with an entry of no_proxy/NO_PROXY (read once per process).
bool matchNoProxy(const std::string& host);
// The same test against the given entries.
bool matchNoProxyEntries(const std::string& host, const std::vector<std::string>& entries);

// Proxy setting split as the opener choice reads it (exposed for tests).
struct ProxySetting {
  bool set = false;
  std::string scheme, host, port, user, password;
};
ProxySetting parseProxySetting(const char* value);

// The opener for an http_proxy value (null: not set): an HTTP proxy opener
// for scheme "http", a SOCKS5 opener for "socks"/"socks5", else a direct one
// (with a warning naming the masked value when another scheme was given).
std::unique_ptr<HTTPOpener> makeOpener(const HTTPClient& client, const char* proxyValue);
