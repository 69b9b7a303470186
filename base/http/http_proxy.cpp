/*
 * Opens connections through a proxy, by an HTTP CONNECT request or a SOCKS5 handshake. Both
 * doConnect methods take the same path: a bypassed host goes direct, the port is resolved, a
 * pooled connection is preferred, and otherwise a tunnel is negotiated and handed to finishTunnel,
 * which adds TLS for https. The result is a BIO chain with the buffer on top, or null. The HTTP
 * proxy's signer is the state that changes between requests: a challenge installs it, later
 * requests reuse it, and a mutex guards it.
 */
#include "base/http/http_proxy.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

constexpr size_t kMaxToken = 1023;

// Version 0 also makes dumpExchange print the content, where a server's body is reduced to its
// size.
void failOpen(HTTPResponse& response, const std::string& content) {
  response.version = 0;  // no server answered: the content is this client's own text
  response.status = 400;
  response.reason = "Failed to open connection";
  response.content = content;
}

// '=', ',' and '"' are excluded, so a token ends at the marks parseChallenges tests for.
bool isTokenChar(char c) {
  return c != '\0' && std::strchr("\"(),/:;<=>?@[\\]{} \t", c) == nullptr;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Cursor over a header value. It refers to the string without copying it, so the value must
// outlive the reader. peek expects a position before the end; parseChallenges tests atEnd first.
class ChallengeReader {
 public:
  explicit ChallengeReader(const std::string& s) : s_(s) {}
  bool atEnd() const { return i_ >= s_.size(); }
  char peek() const { return s_[i_]; }
  size_t pos() const { return i_; }
  void seek(size_t i) { i_ = i; }
  // Counts the blanks skipped.
  size_t skipBlanks() {
    const size_t start = i_;
    while (!atEnd() && isBlank(s_[i_])) ++i_;
    return i_ - start;
  }
  // After a ",": blanks and the empty elements of an irregular list.
  void skipSeparators() {
    while (!atEnd() && (isBlank(s_[i_]) || s_[i_] == ',')) ++i_;
  }
  std::string token() {
    const size_t start = i_;
    while (!atEnd() && isTokenChar(s_[i_])) ++i_;
    return s_.substr(start, i_ - start);
  }
  // A quoted string at a '"'; false when unterminated or too long.
  bool quoted(std::string& out) {
    ++i_;
    out.clear();
    while (!atEnd() && s_[i_] != '"') {
      // A backslash makes the next character literal, so an escaped quote does not end the string.
      if (s_[i_] == '\\' && i_ + 1 < s_.size()) ++i_;
      out += s_[i_++];
      if (out.size() > kMaxToken) return false;
    }
    if (atEnd()) return false;
    ++i_;
    return true;
  }

 private:
  const std::string& s_;
  size_t i_ = 0;
};

// Schemes and parameter names are case-blind; answerChallenge compares with lower-case text.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool validName(const std::string& t) { return !t.empty() && t.size() <= kMaxToken; }

// Writes and flushes the bytes; false on any failure.
bool sendBytes(BIO* bio, const std::string& bytes) {
  // The flush pushes the bytes through the buffer layer; without it the proxy might not see the
  // message it has to answer.
  return BIO_write(bio, bytes.data(), static_cast<int>(bytes.size())) ==
             static_cast<int>(bytes.size()) &&
         BIO_flush(bio) > 0;
}

// BIO_read may return less than asked for, so this loops until n bytes have come. On failure out
// may be partly filled.
bool readBytes(BIO* bio, unsigned char* out, size_t n) {
  while (n > 0) {
    const int got = BIO_read(bio, out, static_cast<int>(n));
    if (got <= 0) return false;
    out += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

// form must take exactly one int; text beyond 63 characters is cut.
std::string formatText(const char* form, int value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, form, value);
  return buf;
}

// Indexed by reply code minus one, as code 0 means success.
const char* const kSocksReplies[] = {
    "General SOCKS server failure", "Connection not allowed by ruleset", "Network unreachable",
    "Host unreachable",             "Connection refused",                "TTL expired",
    "Command not supported",        "Address type not supported"};

}  // namespace

// Commas separate parameters as well as challenges, so a name is read first and judged by what
// follows it. In Basic realm="x", Digest qop=auth the word Digest is followed by a q, not '=', so
// the cursor goes back and the outer loop reads it as the second scheme. On false, out may hold
// the challenges finished before the error.
bool parseChallenges(const std::string& value, std::vector<AuthChallenge>& out) {
  out.clear();
  ChallengeReader r(value);
  r.skipSeparators();
  if (r.atEnd()) return false;
  while (!r.atEnd()) {
    AuthChallenge challenge;
    challenge.scheme = lower(r.token());
    if (!validName(challenge.scheme)) return false;
    // No blank after the scheme means no parameters, so it must end the value or stand before a
    // comma, as the first scheme does in "Negotiate, Basic realm=x".
    if (r.skipBlanks() == 0) {
      if (!r.atEnd()) {
        if (r.peek() != ',') return false;
        r.skipSeparators();
      }
      out.push_back(std::move(challenge));
      continue;
    }
    while (!r.atEnd()) {
      const size_t start = r.pos();
      const std::string name = lower(r.token());
      if (!validName(name)) return false;
      r.skipBlanks();
      if (r.atEnd() || r.peek() != '=') {
        r.seek(start);  // the name is the next challenge's scheme
        break;
      }
      // Several '=' in a row can pad a token68 but cannot introduce a parameter value, so they are
      // counted and judged once the next character is known.
      size_t equals = 0;
      while (!r.atEnd() && r.peek() == '=') r.seek(r.pos() + 1), ++equals;
      r.skipBlanks();
      if (r.atEnd() || r.peek() == ',') {
        // token68 (a credential blob such as "abc=="): skipped
        r.skipSeparators();
        continue;
      }
      if (equals > 1) return false;
      std::string v;
      if (r.peek() == '"') {
        if (!r.quoted(v)) return false;
      } else {
        v = r.token();
        if (v.empty() || v.size() > kMaxToken) return false;
      }
      challenge.params.emplace(name, v);
      r.skipBlanks();
      if (!r.atEnd()) {
        if (r.peek() != ',') return false;
        r.skipSeparators();
      }
    }
    out.push_back(std::move(challenge));
  }
  return !out.empty();
}

// ---- Shared parts ----

ProxyOpenerBase::ProxyOpenerBase(const HTTPClient& client, std::string host, std::string port,
                                 std::string user, std::string password)
    : HTTPOpener(client),
      proxyHost_(std::move(host)),
      proxyPort_(std::move(port)),
      user_(std::move(user)),
      password_(std::move(password)) {}

// User bob with a password gives bob:***@ before the host, so the password stays out of the text.
// The colon remains without a password: bob:@.
std::string ProxyOpenerBase::maskedName(const char* scheme) const {
  std::string name = std::string(scheme) + "://";
  if (!user_.empty() || !password_.empty())
    name += user_ + ":" + (password_.empty() ? "" : "***") + "@";
  name += proxyHost_;
  if (!proxyPort_.empty()) name += ":" + proxyPort_;
  return name;
}

// port is meaningful only when this returns true. An empty request port falls back to the scheme,
// looked up as a service name: https gives 443.
bool ProxyOpenerBase::targetPort(const HTTPRequest& request, HTTPResponse& response, int& port) {
  const std::string text = request.port.empty() ? request.scheme : request.port;
  // Five digits at most keep atoi within int. 70000 passes this test, fails the range check and
  // ends in the failure text.
  bool digits = !text.empty() && text.size() <= 5;
  for (const char c : text) digits = digits && c >= '0' && c <= '9';
  if (digits) {
    port = std::atoi(text.c_str());
    if (port <= 65535) return true;
  } else if (!text.empty()) {
    servent entry{};
    servent* found = nullptr;
    char buf[1024];
    // The _r form fills the local buffer, so concurrent requests share no static result. s_port is
    // in network byte order, hence ntohs.
    if (getservbyname_r(text.c_str(), "tcp", &entry, buf, sizeof buf, &found) == 0 && found) {
      port = ntohs(static_cast<uint16_t>(found->s_port));
      return true;
    }
    // Containers may lack the services file.
    if (text == "http" || text == "https") {
      port = text == "http" ? 80 : 443;
      return true;
    }
  }
  failOpen(response, "Unknown port " + text + "\n");
  return false;
}

// Takes over the tunnel, whose top must be the buffer layer: it is returned, extended or freed.
BIO* ProxyOpenerBase::finishTunnel(BIO* tunnel, const HTTPRequest& request, HTTPResponse& response) {
  if (request.scheme != "https") return tunnel;
  BIO* buffer = tunnel;
  // TLS has to sit between buffer and socket, so the buffer is lifted off for the handshake and
  // put back on top. The proxy's reply must be fully read by then, or its remaining bytes would be
  // taken for the server's.
  BIO* socket = BIO_pop(buffer);
  BIO* tls = startTLS(socket, request.host, response);
  if (tls == nullptr) {
    // startTLS has already freed the socket, which leaves the buffer to free here.
    BIO_free(buffer);
    // The caller reports the TLS error queue; the handshake's cause stays.
    std::string cause = std::move(response.cause);
    response = HTTPResponse{};
    response.cause = std::move(cause);
    return nullptr;
  }
  return BIO_push(buffer, tls);
}

// ---- HTTP CONNECT ----

HTTPProxyOpener::HTTPProxyOpener(const HTTPClient& client, std::string host, std::string port,
                                 std::string user, std::string password)
    : ProxyOpenerBase(client, std::move(host), std::move(port), std::move(user), std::move(password)) {}

// Returns a shared copy, so a signer in use stays alive while another thread replaces it, and
// signing runs without the lock.
std::shared_ptr<HTTPAuth> HTTPProxyOpener::proxyAuth() const {
  std::lock_guard<std::mutex> lock(authMutex_);
  return proxyAuth_;
}

// One CONNECT round. Status 200 yields the open connection; another status closes it but leaves
// the answer in response, where doConnect looks for 407 and the challenge.
BIO* HTTPProxyOpener::exchangeConnect(HTTPRequest& connectRequest, HTTPResponse& response) {
  // Reading adds to headers and content, so without this reset a second round would mix both
  // answers.
  response = HTTPResponse{};
  BIO* connection = connectDirect(connectRequest, response);
  if (connection == nullptr) return nullptr;
  if (!writeRequest(connection, connectRequest) || !readConnectResponse(connection, response)) {
    BIO_free_all(connection);
    // The answer may be half read; what counts is that none came.
    response = HTTPResponse{};
    failOpen(response, "No answer from the proxy " + name() + " to CONNECT " + connectRequest.path +
                           "\n");
    return nullptr;
  }
  if (response.status == 200) return connection;
  BIO_free_all(connection);
  return nullptr;
}

// True means a signer is installed and another round is worthwhile. On false after a parsed
// challenge, content names the unsupported schemes.
bool HTTPProxyOpener::answerChallenge(HTTPResponse& response) {
  const auto header = response.headers.find("proxy-authenticate");
  if (header == response.headers.end()) return false;
  std::vector<AuthChallenge> challenges;
  if (!parseChallenges(header->second, challenges)) {
    response.content = "Failed to parse authentiation challenge: " + header->second + "\n";
    return false;
  }
  response.content.clear();
  for (const AuthChallenge& c : challenges) {
    if (c.scheme == "basic") {
      std::shared_ptr<HTTPAuth> signer = std::make_shared<BasicAuth>(true);
      std::lock_guard<std::mutex> lock(authMutex_);
      // signer is declared before the lock, so the old object it holds after the swap is released
      // once the mutex is free.
      proxyAuth_.swap(signer);
      return true;
    }
    response.content += "Unsupported authentication scheme: " + c.scheme;
  }
  return false;
}

BIO* HTTPProxyOpener::doConnect(const HTTPRequest& request, HTTPResponse& response) {
  if (request.noProxy != 0 || matchNoProxy(request.host)) return connectDirect(request, response);
  int port = 0;
  if (!targetPort(request, response, port)) return nullptr;
  // The key names the target, not the proxy, as a tunnel serves just the host and port it was
  // opened for.
  if (BIO* pooled = takePooled(connectionKey(request))) return pooled;

  HTTPRequest connect;
  connect.method = "CONNECT";
  connect.scheme = "http";
  connect.host = proxyHost_;
  connect.port = proxyPort_;
  connect.user = user_;
  connect.password = password_;
  // Plain http targets are tunnelled as well. For https to example.com without a port this is
  // example.com:443.
  connect.path = request.host + ":" + std::to_string(port);
  BIO* tunnel = nullptr;
  // Without a signer, a 407 in the first round can install one for the second. With a signer from
  // an earlier request, the first round already carries it and its 407 is final.
  for (int round = 0; round < 2 && tunnel == nullptr; ++round) {
    connect.headers.clear();
    connect.headers["Host"] = request.host;
    const std::shared_ptr<HTTPAuth> signer = proxyAuth();
    if (signer != nullptr) signer->sign(connect);
    tunnel = exchangeConnect(connect, response);
    if (tunnel != nullptr || response.status != 407) break;
    if (signer != nullptr) {
      // The proxy refused the credentials just sent.
      response.content = "Proxy authentiation failed\n";
      return nullptr;
    }
    if (!answerChallenge(response)) return nullptr;
  }
  if (tunnel == nullptr) return nullptr;
  // The proxy's headers and text must go, since readResponse adds to what it finds in a response.
  response.headers.clear();
  response.content.clear();
  return finishTunnel(tunnel, request, response);
}

// ---- SOCKS5 ----

SOCKS5Opener::SOCKS5Opener(const HTTPClient& client, std::string host, std::string port,
                           std::string user, std::string password)
    : ProxyOpenerBase(client, std::move(host), std::move(port), std::move(user), std::move(password)) {}

BIO* SOCKS5Opener::doConnect(const HTTPRequest& request, HTTPResponse& response) {
  if (request.noProxy != 0 || matchNoProxy(request.host)) return connectDirect(request, response);
  int port = 0;
  if (!targetPort(request, response, port)) return nullptr;
  // Each field carries its length in one byte (RFC 1928/1929).
  if (user_.size() > 255 || password_.size() > 255 || request.host.size() > 255) {
    failOpen(response, "SOCKS5 field too long\n");
    return nullptr;
  }
  if (BIO* pooled = takePooled(connectionKey(request))) return pooled;

  BIO* socket = openSocket(proxyHost_, proxyPort_, response);
  if (socket == nullptr) return nullptr;
  BIO* buffer = BIO_new(BIO_f_buffer());
  if (buffer == nullptr) {
    BIO_free_all(socket);
    return nullptr;
  }
  BIO* tunnel = BIO_push(buffer, socket);
  // Both helpers free the whole chain, so the tunnel must not be touched after them; they serve as
  // return values.
  auto fail = [&](const std::string& text) {
    failOpen(response, text);
    BIO_free_all(tunnel);
    return nullptr;
  };
  auto broken = [&] {
    return fail("No answer from the proxy " + name() + " to the SOCKS5 handshake for " +
                request.host + ":" + std::to_string(port) + "\n");
  };

  unsigned char in[4];
  // The explicit lengths keep the zero bytes, at which a plain C string would end. Without a user
  // just method 0 (no login) is offered; with one, methods 0 and 2 (user and password), and the
  // proxy picks.
  const std::string greeting = user_.empty() ? std::string("\x05\x01\x00", 3)
                                             : std::string("\x05\x02\x00\x02", 4);
  if (!sendBytes(tunnel, greeting) || !readBytes(tunnel, in, 2)) return broken();
  if (in[0] != 5) return fail(formatText("Unknown SOCKS version %d\n", in[0]));
  if (in[1] == 2) {
    // Version 1, then each field after its length: bob with pw is sent as 1, 3, bob, 2, pw. The
    // 255 limit above keeps the lengths within one byte.
    std::string auth = "\x01";
    auth += static_cast<char>(user_.size());
    auth += user_;
    auth += static_cast<char>(password_.size());
    auth += password_;
    if (!sendBytes(tunnel, auth) || !readBytes(tunnel, in, 2)) return broken();
    if (in[0] != 1) return fail(formatText("Unknown basic auth version %d\n", in[0]));
    if (in[1] != 0) return fail("Basic auth failed\n");
  } else if (in[1] != 0) {
    return fail("Auth methods not supported\n");
  }

  std::string connect("\x05\x01\x00", 3);
  unsigned char addr[16];
  // Literal addresses go as 4 or 16 raw bytes. Another host goes as a name with its length, for
  // the proxy to resolve, so no local lookup is made.
  if (inet_pton(AF_INET, request.host.c_str(), addr) == 1) {
    connect += '\x01';
    connect.append(reinterpret_cast<char*>(addr), 4);
  } else if (inet_pton(AF_INET6, request.host.c_str(), addr) == 1) {
    connect += '\x04';
    connect.append(reinterpret_cast<char*>(addr), 16);
  } else {
    connect += '\x03';
    connect += static_cast<char>(request.host.size());
    connect += request.host;
  }
  // High byte first: 443 is 0x01BB and goes as 01 BB.
  connect += static_cast<char>(port >> 8);
  connect += static_cast<char>(port & 0xff);
  if (!sendBytes(tunnel, connect) || !readBytes(tunnel, in, 4)) return broken();
  if (in[0] != 5) return fail(formatText("Unknown SOCKS version %d\n", in[0]));
  // Codes 1 to 8 have a text: 5 picks entry 4, "Connection refused".
  if (in[1] != 0)
    return fail(in[1] <= 8 ? std::string(kSocksReplies[in[1] - 1]) + "\n" : "SOCKS protocol error\n");
  if (in[2] != 0) return fail("SOCKS protocol error\n");
  // The proxy's bound address is not used but has to be read off, or its bytes would pass for the
  // start of the server's data. The count covers address and port: 4+2, 16+2, or a length byte
  // plus 2, at most 257, which fits.
  unsigned char bound[258];
  size_t more = 0;
  if (in[3] == 1) {
    more = 6;
  } else if (in[3] == 4) {
    more = 18;
  } else if (in[3] == 3) {
    if (!readBytes(tunnel, bound, 1)) return broken();
    more = static_cast<size_t>(bound[0]) + 2;
  }
  if (more > 0 && !readBytes(tunnel, bound, more)) return broken();
  return finishTunnel(tunnel, request, response);
}
