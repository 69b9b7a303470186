/*
 * Opens, secures and reuses the connections that HTTP requests travel on. A client creates its
 * opener once, at first use, choosing a direct, HTTP proxy or SOCKS5 one from the environment. A
 * direct connection comes from the pool if a live one with the same scheme, host and port exists;
 * otherwise a socket is opened, wrapped in TLS for https and topped with a buffer. The caller owns
 * the resulting BIO chain until release either pools or frees it. The pool is guarded by a mutex,
 * while polling and freeing are done outside it.
 */
#include "base/http/http_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/http/http_proxy.h"
#include "base/logger.h"
#include "base/string_util.h"
#include "base/url_mask.h"

namespace {

Logger httpClientLogger("HTTPClient");

// Writers (connections and stdout alike) see EPIPE as a write error instead
// of the process ending.
const bool kSigpipeIgnored = [] {
  std::signal(SIGPIPE, SIG_IGN);
  return true;
}();

const std::vector<std::string>& noProxyList() {
  // Read once per process, so later changes of the environment have no effect. The lower-case
  // variable wins even when it is empty.
  static const std::vector<std::string> list = [] {
    const char* value = std::getenv("no_proxy");
    if (value == nullptr) value = std::getenv("NO_PROXY");
    return value == nullptr ? std::vector<std::string>() : splitByChar(value, ',');
  }();
  return list;
}

int envTimeout() {
  const char* value = std::getenv("QUORVALE_HTTP_TIMEOUT");
  if (value == nullptr) return 0;
  const int seconds = std::atoi(value);
  // Zero means no setting, and text without a leading number or a negative value counts as that
  // too.
  return seconds > 0 ? seconds : 0;
}

// Containers may lack the services file.
std::string serviceToPort(const std::string& service) {
  // Where no port is given, callers pass the scheme itself as the service, so the schemes in use
  // must be known here.
  if (service == "http") return "80";
  if (service == "https") return "443";
  if (service == "socks" || service == "socks5") return "1080";
  return service;
}

bool isIpLiteral(const std::string& host) {
  unsigned char buf[sizeof(struct in6_addr)];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

void failOpen(HTTPResponse& response, const std::string& content, const std::string& cause) {
  response.version = 0;  // no server answered: the content is this client's own text
  response.status = 400;
  response.reason = "Failed to open connection";
  response.content = content + "\n";
  response.cause = cause;
}

// Why a handshake failed: OpenSSL's reason, and the verification's when the
// server's certificate was refused.
std::string handshakeCause(SSL* s) {
  // Peeking leaves the error in OpenSSL's queue. An empty queue is taken to mean that the peer
  // hung up.
  const unsigned long code = ERR_peek_last_error();
  const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
  std::string cause = "TLS handshake failed: ";
  cause += reason != nullptr ? reason : "the server closed the connection";
  const long verified = s != nullptr ? SSL_get_verify_result(s) : X509_V_OK;
  if (verified != X509_V_OK) cause += std::string(" (") + X509_verify_cert_error_string(verified) + ")";
  return cause;
}

// Non-blocking connect bounded by the time-out; the socket is left blocking.
int connectWithin(int fd, const sockaddr* addr, socklen_t len, int seconds) {
  const int flags = fcntl(fd, F_GETFL, 0);
  // Without non-blocking mode, connect could wait far longer than the given seconds.
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return -1;
  int rc = ::connect(fd, addr, len);
  if (rc < 0 && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    do {
      rc = poll(&p, 1, seconds * 1000);
    } while (rc < 0 && errno == EINTR);
    if (rc == 0) {
      // The caller builds its message from errno, and poll does not set it on a time-out.
      errno = ETIMEDOUT;
      return -1;
    }
    if (rc < 0) return -1;
    // The socket becomes writable when the attempt ends, whether it succeeded or not; SO_ERROR
    // tells which.
    int err = 0;
    socklen_t errLen = sizeof err;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &errLen) < 0) return -1;
    if (err != 0) {
      errno = err;
      return -1;
    }
    rc = 0;
  }
  if (rc < 0) return -1;
  // Blocking mode has to return, since the send and receive time-outs set afterwards bound
  // blocking calls.
  return fcntl(fd, F_SETFL, flags);
}

// Alive and idle: nothing to read, no error, nothing left in the buffers.
bool idleAndAlive(BIO* connection) {
  // Bytes still buffered belong to an earlier answer and would be taken for the start of the next
  // one.
  if (BIO_ctrl_pending(connection) > 0) return false;
  BIO* sock = BIO_find_type(connection, BIO_TYPE_SOCKET);
  int fd = -1;
  if (sock == nullptr || BIO_get_fd(sock, &fd) < 0 || fd < 0) return false;
  pollfd p{fd, POLLIN, 0};
  const int rc = poll(&p, 1, 0);
  // An idle connection shows no event at all. Unread data, an error and the peer's close each make
  // poll return 1, so they rule out reuse.
  return rc == 0;
}

}  // namespace

ProxySetting parseProxySetting(const char* value) {
  ProxySetting s;
  if (value == nullptr) return s;
  s.set = true;
  std::string rest = value;
  const size_t sep = rest.find("://");
  if (sep != std::string::npos) {
    s.scheme = rest.substr(0, sep);
    rest = rest.substr(sep + 3);
  } else {
    s.scheme = "http";
  }
  rest = rest.substr(0, rest.find('/'));
  const size_t at = rest.find('@');
  if (at != std::string::npos) {
    const std::string info = rest.substr(0, at);
    const size_t colon = info.find(':');
    s.user = info.substr(0, colon);
    if (colon != std::string::npos) s.password = info.substr(colon + 1);
    rest = rest.substr(at + 1);
  }
  const size_t colon = rest.find(':');
  if (colon != std::string::npos) {
    s.host = rest.substr(0, colon);
    s.port = rest.substr(colon + 1);
  } else {
    s.host = rest;
    s.port = s.scheme;
  }
  return s;
}

std::unique_ptr<HTTPOpener> makeOpener(const HTTPClient& client, const char* proxyValue) {
  ProxySetting p = parseProxySetting(proxyValue);
  // No proxy variable means a direct opener.
  if (!p.set) return std::make_unique<HTTPOpener>(client);
  if (p.scheme == "http")
    return std::make_unique<HTTPProxyOpener>(client, p.host, p.port, p.user, p.password);
  if (p.scheme == "socks" || p.scheme == "socks5")
    return std::make_unique<SOCKS5Opener>(client, p.host, p.port, p.user, p.password);
  // A configured proxy is never bypassed silently.
  const std::string message = "Proxy " + maskUrlCredentials(proxyValue) +
                              " has an unsupported scheme (not http, socks or socks5); connecting directly";
  httpClientLogger.log(kLogWarn, message.c_str());
  return std::make_unique<HTTPOpener>(client);
}

bool matchNoProxy(const std::string& host) { return matchNoProxyEntries(host, noProxyList()); }

bool matchNoProxyEntries(const std::string& host, const std::vector<std::string>& entries) {
  for (const std::string& entry : entries) {
    if (entry == "*") return true;
    // Compares the end of the host without regard to case, so the entry "example.com" covers
    // "API.Example.com".
    if (host.size() >= entry.size() &&
        strcasecmp(host.c_str() + host.size() - entry.size(), entry.c_str()) == 0)
      return true;
  }
  return false;
}

std::string connectionKey(const HTTPRequest& r) {
  // The scheme is part of the key so that a plain connection never serves
  // an https request on the same port.
  return r.scheme + "://" + r.host + ":" + (r.port.empty() ? r.scheme : r.port);
}

HTTPClient::~HTTPClient() = default;

HTTPOpener& HTTPClient::opener() {
  // The environment is consulted only once, and the opener copies the client's settings, so those
  // must be in place before the first call.
  std::call_once(once_, [this] {
    const char* value = std::getenv("http_proxy");
    if (value == nullptr) value = std::getenv("HTTP_PROXY");
    opener_ = makeOpener(*this, value);
  });
  return *opener_;
}

HTTPClient& sharedHTTPClient() {
  // Never destroyed: threads may still be reading remote files at exit.
  static HTTPClient* const client = new HTTPClient;
  return *client;
}

HTTPOpener::HTTPOpener(const HTTPClient& client) {
  (void)kSigpipeIgnored;
  (void)noProxyList();
  const int env = envTimeout();
  // The client's own value comes first, then the environment, then the default. With a client
  // connect time-out of 5, no client I/O time-out and 30 in the environment, the results are 5 and
  // 30.
  connectTimeout_ = client.connectTimeout > 0 ? client.connectTimeout : env > 0 ? env : 10;
  ioTimeout_ = client.ioTimeout > 0 ? client.ioTimeout : env > 0 ? env : 60;
  caCert_ = client.caCert;
  clientCert_ = client.clientCert;
  clientKey_ = client.clientKey;
  if (client.extraCaCerts != nullptr) extraCaCerts_ = *client.extraCaCerts;
}

HTTPOpener::~HTTPOpener() {
  // Frees only pooled connections; one that is still handed out belongs to its user.
  closePooled();
  SSL_CTX_free(ctx_);
}

void HTTPOpener::initTLS() {
  ctx_ = SSL_CTX_new(TLS_client_method());
  if (ctx_ == nullptr) return;
  // Lets a blocking read carry on after TLS records that hold no application data, so it need not
  // be repeated by the caller.
  SSL_CTX_set_mode(ctx_, SSL_MODE_AUTO_RETRY);
  SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
  // Peers are always verified: the system store (SSL_CERT_FILE and
  // SSL_CERT_DIR honoured) plus any CA the client brings.
  SSL_CTX_set_default_verify_paths(ctx_);
  SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
  X509_STORE* store = SSL_CTX_get_cert_store(ctx_);
  auto addCa = [&](const std::string& der) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    if (cert == nullptr) return false;
    X509_STORE_add_cert(store, cert);
    // The store holds its own reference, so ours is dropped; the client certificate and key below
    // follow the same pattern.
    X509_free(cert);
    return true;
  };
  if (!caCert_.empty() && !addCa(caCert_)) return;
  if (!clientCert_.empty()) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(clientCert_.data());
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(clientCert_.size()));
    if (cert == nullptr) return;
    SSL_CTX_use_certificate(ctx_, cert);
    X509_free(cert);
  }
  if (!clientKey_.empty()) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(clientKey_.data());
    EVP_PKEY* key = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(clientKey_.size()));
    if (key == nullptr) return;
    SSL_CTX_use_PrivateKey(ctx_, key);
    EVP_PKEY_free(key);
  }
  // An extra CA that cannot be parsed is skipped, and the others are still added.
  for (const std::string& der : extraCaCerts_) addCa(der);
}

BIO* HTTPOpener::openSocket(const std::string& host, const std::string& service,
                            HTTPResponse& response) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const int rc = getaddrinfo(host.c_str(), serviceToPort(service).c_str(), &hints, &list);
  if (rc != 0) {
    // A name that does not exist gets a fixed cause; other lookup failures, such as a temporary
    // one, keep the resolver's text.
    const bool unknown = rc == EAI_NONAME || rc == EAI_FAIL
#ifdef EAI_NODATA
                         || rc == EAI_NODATA
#endif
        ;
    failOpen(response, "Failed to resolve hostname " + host + ": " + gai_strerror(rc),
             unknown ? "host not found" : "cannot look up host " + host + ": " + gai_strerror(rc));
    return nullptr;
  }
  // These two remember the latest failure, so if every address fails the message describes the
  // last one tried.
  const char* step = "connect";
  int err = 0;
  int fd = -1;
  for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
    // Close-on-exec keeps the socket out of programs the process starts.
    fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      step = "create socket", err = errno;
      continue;
    }
    if (connectWithin(fd, a->ai_addr, a->ai_addrlen, connectTimeout_) < 0) {
      step = "connect", err = errno;
      // The reset matters: after the loop a negative descriptor is the only sign that no address
      // worked.
      close(fd), fd = -1;
      continue;
    }
    const int on = 1;
    // The limit applies to each single send or receive, not to the transfer as a whole.
    timeval tv{ioTimeout_, 0};
    if (setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) < 0 ||
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) < 0 ||
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) < 0) {
      step = "turn on keepalive", err = errno;
      close(fd), fd = -1;
      continue;
    }
    break;
  }
  freeaddrinfo(list);
  if (fd < 0) {
    const std::string server = host + ":" + serviceToPort(service);
    failOpen(response, std::string("Failed to ") + step + ": " + std::strerror(err),
             err == ECONNREFUSED ? "connection refused by " + server
                                 : std::string("cannot ") + step + " to " + server + ": " + std::strerror(err));
    return nullptr;
  }
  // From here the BIO owns the descriptor and closes it when freed.
  BIO* bio = BIO_new_socket(fd, BIO_CLOSE);
  if (bio == nullptr) {
    close(fd);
    failOpen(response, "Failed to create socket: out of memory", "");
  }
  return bio;
}

// Takes over the connection: on failure it is freed along with the TLS layer, so the caller must
// not free it again.
BIO* HTTPOpener::startTLS(BIO* connection, const std::string& host, HTTPResponse& response) {
  std::call_once(tlsOnce_, [this] { initTLS(); });
  BIO* ssl = ctx_ == nullptr ? nullptr : BIO_new_ssl(ctx_, 1);
  SSL* s = nullptr;
  if (ssl == nullptr || BIO_get_ssl(ssl, &s) <= 0 || s == nullptr) {
    // The two are not linked yet, so each is freed separately; after the push below, freeing the
    // TLS layer frees both.
    BIO_free_all(ssl);
    BIO_free_all(connection);
    return nullptr;
  }
  bool ok;
  if (isIpLiteral(host)) {
    // An address is checked against the certificate's IP entries. Server name indication is for
    // host names only, so it is left out here.
    ok = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(s), host.c_str()) == 1;
  } else {
    // The first call tells the server which certificate is wanted, the second makes verification
    // demand that name. Without the second, a valid certificate for any other host would do.
    ok = SSL_set_tlsext_host_name(s, host.c_str()) == 1 && SSL_set1_host(s, host.c_str()) == 1;
  }
  BIO_push(ssl, connection);
  if (!ok || BIO_do_handshake(ssl) <= 0 || SSL_get_verify_result(s) != X509_V_OK) {
    // The cause must be read before freeing, because the SSL object goes with the chain.
    response.cause = handshakeCause(s);
    BIO_free_all(ssl);
    return nullptr;
  }
  return ssl;
}

BIO* HTTPOpener::connectDirect(const HTTPRequest& request, HTTPResponse& response) {
  const std::string key = connectionKey(request);
  // A pooled connection is already a complete chain with TLS and buffer, so all the steps below
  // are skipped.
  if (BIO* pooled = takePooled(key)) return pooled;
  BIO* chain = openSocket(request.host, request.port.empty() ? request.scheme : request.port, response);
  if (chain == nullptr) return nullptr;
  if (request.scheme == "https") {
    chain = startTLS(chain, request.host, response);
    if (chain == nullptr) return nullptr;
  }
  BIO* buffer = BIO_new(BIO_f_buffer());
  if (buffer == nullptr) {
    BIO_free_all(chain);
    return nullptr;
  }
  // The finished chain is buffer, then TLS if used, then socket; freeing its head frees all of it.
  return BIO_push(buffer, chain);
}

BIO* HTTPOpener::takePooled(const std::string& key) {
  while (true) {
    BIO* connection = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const auto it = pool_.find(key);
      if (it == pool_.end()) return nullptr;
      connection = it->second;
      // Removed under the lock before it is tested, so no two threads can get the same connection.
      pool_.erase(it);
    }
    if (idleAndAlive(connection)) return connection;
    // A dead one is discarded and the search goes on until a live one turns up or the key has none
    // left.
    BIO_free_all(connection);
  }
}

// Takes ownership in either case, so the caller must not use the connection afterwards. An answer
// that was not read to its end leaves data behind, which fails the idle test and closes the
// connection.
void HTTPOpener::release(BIO* connection, const HTTPRequest& request, const HTTPResponse& response) {
  const auto conn = response.headers.find("connection");
  const bool close = request.closeConnection != 0 || response.version == 10 ||
                     response.version == 9 ||
                     (conn != response.headers.end() && strcasecmp(conn->second.c_str(), "close") == 0) ||
                     bodyEndsAtClose(request, response) || !idleAndAlive(connection);
  if (close) {
    BIO_free_all(connection);
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // The pool may hold several connections under one key, from requests that ran at the same time.
  pool_.emplace(connectionKey(request), connection);
}

size_t HTTPOpener::pooledCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return pool_.size();
}

void HTTPOpener::closePooled() {
  std::multimap<std::string, BIO*> pool;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Swapping empties the pool at once, so the lock is not held while the connections are closed.
    pool.swap(pool_);
  }
  for (auto& [key, connection] : pool) BIO_free_all(connection);
}
