#include "base/http/http_proxy.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include "base/http/http_request.h"
#include "base/http/loopback_server.h"

extern char** environ;

namespace {

// A peer proxy (tinyproxy, microsocks) run in the foreground and ended by pid.
class PeerProcess {
 public:
  explicit PeerProcess(std::vector<std::string> argv) {
    std::vector<char*> cargv;
    for (std::string& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    if (posix_spawnp(&pid_, cargv[0], nullptr, nullptr, cargv.data(), environ) != 0) pid_ = -1;
  }
  ~PeerProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

int freePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// Waits until something accepts on the port.
bool waitListening(int port) {
  for (int i = 0; i < 100; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

bool hasProgram(const char* name) {
  return std::system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0;
}

class HttpProxyTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY"}) unsetenv(name);
    dir_ = new TempDir;
    makeTestCertificates(dir_->path());
    std::string data;
    for (int i = 0; i < 100000; ++i) data += static_cast<char>('A' + (i * 7 + i / 13) % 26);
    mkdir((dir_->path() + "/root").c_str(), 0755);
    writeTextFile(dir_->path() + "/root/data.bin", data);
    data_ = new std::string(data);
  }
  static void TearDownTestSuite() {
    delete dir_;
    delete data_;
  }

  static std::string path(const std::string& name) { return dir_->path() + "/" + name; }
  static std::vector<std::string> tlsArgs() {
    return {"--root", path("root"), "--cert", path("server.pem"), "--key", path("server.key")};
  }
  static std::vector<std::string> plainArgs() { return {"--root", path("root")}; }

  static std::set<std::string> connections(const LoopbackServer& server) {
    std::set<std::string> ids;
    for (const std::string& line : server.log())
      if (line.rfind("conn=", 0) == 0 && line.find(" GET ") != std::string::npos)
        ids.insert(line.substr(0, line.find(' ')));
    return ids;
  }
  static std::vector<std::string> matching(const LoopbackServer& server, const std::string& what) {
    std::vector<std::string> lines;
    for (const std::string& line : server.log())
      if (line.find(what) != std::string::npos) lines.push_back(line);
    return lines;
  }

  static bool get(HTTPClient& client, const std::string& url, HTTPResponse& response,
                  const char* range = "bytes=10-19") {
    HTTPRequest request;
    request.setURL(url);
    if (range != nullptr) request.headers["Range"] = range;
    HTTPAuth plain;
    return performRequest(client, request, response, plain);
  }

  // n ranged reads through the client, each checked against the data.
  static int wrongFills(HTTPClient& client, const std::string& url, int n) {
    int wrong = 0;
    for (int i = 0; i < n; ++i) {
      const size_t start = static_cast<size_t>(i) * 4099 % 90000;
      const std::string range = "bytes=" + std::to_string(start) + "-" + std::to_string(start + 999);
      HTTPResponse r;
      if (!get(client, url, r, range.c_str()) || r.status != 206 || r.content != data_->substr(start, 1000))
        ++wrong;
    }
    return wrong;
  }

  static std::string proxyUrl(const char* scheme, const std::string& auth, int port) {
    return std::string(scheme) + "://" + auth + "127.0.0.1:" + std::to_string(port);
  }

  static TempDir* dir_;
  static std::string* data_;
};

TempDir* HttpProxyTest::dir_ = nullptr;
std::string* HttpProxyTest::data_ = nullptr;

TEST(HttpProxyChallenges, ParseTable) {
  struct Case {
    const char* value;
    bool ok;
    const char* schemes;  // space-separated, in order
    const char* realm;    // of the first challenge
  };
  const Case cases[] = {
      {"Basic realm=\"fake proxy\"", true, "basic", "fake proxy"},
      {"  BASIC Realm=x", true, "basic", "x"},
      {"NTLM", true, "ntlm", ""},
      {"NTLM, Basic realm=\"a\\\"b\"", true, "ntlm basic", ""},
      {"Basic realm=\"r\", charset=UTF-8, NTLM", true, "basic ntlm", "r"},
      {"Basic realm=first, realm=second", true, "basic", "first"},
      {"Negotiate abc==, Basic realm=x", true, "negotiate basic", ""},
      {"Basic realm=\"a\",, ,NTLM", true, "basic ntlm", "a"},
      {"", false, "", ""},
      {"   ", false, "", ""},
      {"Basic realm=\"unterminated", false, "", ""},
      {"Basic realm=@", false, "", ""},
      {"Basic;", false, "", ""},
      {"Basic realm=a b=c d", false, "", ""},
  };
  for (const Case& c : cases) {
    std::vector<AuthChallenge> got;
    ASSERT_EQ(parseChallenges(c.value, got), c.ok) << c.value;
    if (!c.ok) continue;
    std::string schemes;
    for (const AuthChallenge& a : got) schemes += (schemes.empty() ? "" : " ") + a.scheme;
    EXPECT_EQ(schemes, c.schemes) << c.value;
    const auto realm = got[0].params.find("realm");
    EXPECT_EQ(realm == got[0].params.end() ? "" : realm->second, c.realm) << c.value;
  }
  std::vector<AuthChallenge> got;
  EXPECT_FALSE(parseChallenges("Basic " + std::string(1024, 'k') + "=v", got));
  EXPECT_TRUE(parseChallenges("Basic " + std::string(1023, 'k') + "=v", got));
}

TEST(HttpProxyChoice, OpenerFromProxyValue) {
  const struct {
    const char* value;
    const char* name;
  } cases[] = {
      {nullptr, "DIRECT"},
      {"http://u:p@proxy:3128/x", "http://u:***@proxy:3128"},
      {"proxy", "http://proxy:http"},
      {"socks5://proxy", "socks5://proxy:socks5"},
      {"socks://u@proxy:1080", "socks5://u:@proxy:1080"},
      {"", "http://:http"},
  };
  HTTPClient client;
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(makeOpener(client, c.value)->name(), c.name) << (c.value ? c.value : "(unset)");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
  // Another scheme connects directly, but says so once with the value masked.
  testing::internal::CaptureStderr();
  EXPECT_EQ(makeOpener(client, "https://u:hunter2@proxy:3128")->name(), "DIRECT");
  const std::string warning = testing::internal::GetCapturedStderr();
  EXPECT_NE(warning.find("https://***@proxy:3128"), std::string::npos) << warning;
  EXPECT_EQ(warning.find("hunter2"), std::string::npos) << warning;
  EXPECT_EQ(std::count(warning.begin(), warning.end(), '\n'), 1) << warning;
}

TEST_F(HttpProxyTest, ConnectAnswersBasicChallengeAndReusesTunnel) {
  LoopbackServer target(dir_->path(), plainArgs());
  LoopbackServer proxy(dir_->path(), {"--proxy", "basic", "--proxy-auth", "user:s3cr3t"});
  ScopedEnv env("http_proxy", proxyUrl("http", "user:s3cr3t@", proxy.port()).c_str());
  HTTPClient client;
  EXPECT_EQ(client.opener().name(), "http://user:***@127.0.0.1:" + std::to_string(proxy.port()));
  EXPECT_EQ(wrongFills(client, target.url() + "/files/data.bin", 20), 0);
  const auto connects = matching(proxy, " CONNECT ");
  ASSERT_EQ(connects.size(), 2u);
  const std::string where = "CONNECT 127.0.0.1:" + std::to_string(target.port()) + " host=127.0.0.1 ";
  EXPECT_NE(connects[0].find(where + "auth=-"), std::string::npos) << connects[0];
  // base64("user:s3cr3t")
  EXPECT_NE(connects[1].find(where + "auth=Basic dXNlcjpzM2NyM3Q="), std::string::npos) << connects[1];
  EXPECT_EQ(connections(target).size(), 1u);
  // The target sees the request itself, never the proxy's credentials.
  EXPECT_TRUE(matching(target, "s3cr3t").empty());

  // Later tunnels are signed from the start: one more CONNECT, no challenge.
  LoopbackServer other(dir_->path(), plainArgs());
  HTTPResponse r;
  ASSERT_TRUE(get(client, other.url() + "/files/data.bin", r));
  EXPECT_EQ(r.content, data_->substr(10, 10));
  EXPECT_EQ(matching(proxy, " CONNECT ").size(), 3u);
}

// Threads race to answer the first challenge and then share the signer and
// the pooled tunnels.
TEST_F(HttpProxyTest, ThreadsShareOneProxyClient) {
  LoopbackServer target(dir_->path(), plainArgs());
  LoopbackServer proxy(dir_->path(), {"--proxy", "basic", "--proxy-auth", "user:s3cr3t"});
  LoopbackServer socks(dir_->path(), {"--socks", "ok", "--proxy-auth", "user:s3cr3t"});
  for (const char* scheme : {"http", "socks5"}) {
    ScopedEnv env("http_proxy", proxyUrl(scheme, "user:s3cr3t@", scheme[0] == 'h' ? proxy.port() : socks.port()).c_str());
    HTTPClient client;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&] { wrong += wrongFills(client, target.url() + "/files/data.bin", 10); });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0) << scheme;
    EXPECT_LE(client.opener().pooledCount(), 4u) << scheme;
  }
  EXPECT_LE(connections(target).size(), 8u);
}

TEST_F(HttpProxyTest, HttpsStaysTlsThroughTheTunnel) {
  LoopbackServer target(dir_->path(), tlsArgs());
  LoopbackServer proxy(dir_->path(), {"--proxy", "open"});
  ScopedEnv ca("SSL_CERT_FILE", path("ca.pem").c_str());
  for (const char* scheme : {"http", "socks5"}) {
    LoopbackServer socks(dir_->path(), {"--socks", "ok"});
    const int port = scheme[0] == 'h' ? proxy.port() : socks.port();
    ScopedEnv env("http_proxy", proxyUrl(scheme, "", port).c_str());
    HTTPClient client;
    EXPECT_EQ(wrongFills(client, "https://localhost:" + std::to_string(target.port()) + "/files/data.bin", 3), 0)
        << scheme;
  }
  EXPECT_FALSE(matching(target, "sni=localhost").empty());
}

TEST_F(HttpProxyTest, ConnectFailures) {
  LoopbackServer target(dir_->path(), plainArgs());
  struct Case {
    const char* mode;
    const char* auth;
    int status;
    const char* content;  // prefix
    size_t connects;
  };
  const Case cases[] = {
      {"basic", "user:wrong@", 407, "Proxy authentiation failed\n", 2},
      {"basic", "", 407, "Proxy authentiation failed\n", 2},
      {"ntlm", "user:pw@", 407, "Unsupported authentication scheme: ntlm", 1},
      {"negotiate", "user:pw@", 407, "Unsupported authentication scheme: negotiateUnsupported "
                                     "authentication scheme: ntlm", 1},
      {"broken", "user:pw@", 407, "Failed to parse authentiation challenge: Basic realm=\"unterminated\n", 1},
      {"deny", "user:pw@", 403, "denied\n", 1},
  };
  for (const Case& c : cases) {
    LoopbackServer proxy(dir_->path(), {"--proxy", c.mode, "--proxy-auth", "user:pw"});
    ScopedEnv env("http_proxy", proxyUrl("http", c.auth, proxy.port()).c_str());
    HTTPClient client;
    HTTPResponse r;
    EXPECT_FALSE(get(client, target.url() + "/files/data.bin", r)) << c.mode;
    EXPECT_EQ(r.status, c.status) << c.mode;
    EXPECT_EQ(r.content.rfind(c.content, 0), 0u) << c.mode << ": " << r.content;
    EXPECT_EQ(matching(proxy, " CONNECT ").size(), c.connects) << c.mode;
    testing::internal::CaptureStderr();
    HTTPRequest request;
    request.setURL(target.url() + "/files/data.bin");
    dumpExchange(request, r);
    const std::string dump = testing::internal::GetCapturedStderr();
    EXPECT_EQ(dump.find("Proxy-Authorization"), std::string::npos) << dump;
  }
  EXPECT_TRUE(target.log().empty());

  // Port "https" is 443 in the CONNECT path; an unknown service fails before connecting.
  LoopbackServer proxy(dir_->path(), {"--proxy", "deny"});
  ScopedEnv env("http_proxy", proxyUrl("http", "", proxy.port()).c_str());
  HTTPClient client;
  HTTPResponse r;
  EXPECT_FALSE(get(client, "https://127.0.0.1/x", r));
  ASSERT_EQ(matching(proxy, "CONNECT 127.0.0.1:443 ").size(), 1u);
  EXPECT_FALSE(get(client, "http://127.0.0.1:no-such-service/x", r));
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.reason, "Failed to open connection");
  EXPECT_EQ(r.content, "Unknown port no-such-service\n");
  EXPECT_EQ(matching(proxy, " CONNECT ").size(), 1u);
}

TEST_F(HttpProxyTest, Socks5Handshake) {
  LoopbackServer target(dir_->path(), plainArgs());
  const std::string port = std::to_string(target.port());
  char portHex[5];
  snprintf(portHex, sizeof portHex, "%04x", target.port());
  {
    LoopbackServer socks(dir_->path(), {"--socks", "ok"});
    ScopedEnv env("http_proxy", proxyUrl("socks5", "", socks.port()).c_str());
    HTTPClient client;
    HTTPResponse r;
    ASSERT_TRUE(get(client, target.url() + "/files/data.bin", r)) << r.content;
    EXPECT_EQ(r.content, data_->substr(10, 10));
    ASSERT_TRUE(get(client, "http://localhost:" + port + "/files/data.bin", r)) << r.content;
    const auto greets = matching(socks, "socks greet=");
    ASSERT_EQ(greets.size(), 2u);
    EXPECT_NE(greets[0].find("greet=050100"), std::string::npos) << greets[0];
    // IPv4 as type 1 with four bytes; a name as type 3 with its length.
    EXPECT_EQ(matching(socks, std::string("request=050100017f000001") + portHex).size(), 1u);
    EXPECT_EQ(matching(socks, std::string("request=05010003096c6f63616c686f7374") + portHex).size(), 1u);
  }
  const struct {
    const char* mode;
    const char* auth;
    const char* content;
  } failures[] = {
      {"nomethod", "", "Auth methods not supported\n"},
      {"refuse", "", "Connection refused\n"},
      {"ok", "user:wrong@", "Basic auth failed\n"},
  };
  for (const auto& f : failures) {
    LoopbackServer socks(dir_->path(), {"--socks", f.mode, "--proxy-auth", "user:pw"});
    ScopedEnv env("http_proxy", proxyUrl("socks5", f.auth, socks.port()).c_str());
    HTTPClient client;
    HTTPResponse r;
    EXPECT_FALSE(get(client, target.url() + "/files/data.bin", r)) << f.mode;
    EXPECT_EQ(r.status, 400) << f.mode;
    EXPECT_EQ(r.reason, "Failed to open connection") << f.mode;
    EXPECT_EQ(r.content, f.content) << f.mode;
  }
  // With a user, both methods are offered and the sub-negotiation carries it.
  LoopbackServer socks(dir_->path(), {"--socks", "ok", "--proxy-auth", "user:pw"});
  {
    ScopedEnv env("http_proxy", proxyUrl("socks5", "user:pw@", socks.port()).c_str());
    HTTPClient client;
    EXPECT_EQ(wrongFills(client, target.url() + "/files/data.bin", 20), 0);
  }
  EXPECT_EQ(matching(socks, "greet=05020002").size(), 1u);
  EXPECT_EQ(matching(socks, "socks auth version=1 ok").size(), 1u);

  // Fields over 255 bytes never reach the wire.
  const std::string longName(256, 'a');
  for (const std::string& value :
       {proxyUrl("socks5", longName + ":pw@", socks.port()), proxyUrl("socks5", "u:" + longName + "@", socks.port()),
        proxyUrl("socks5", "", socks.port())}) {
    ScopedEnv env("http_proxy", value.c_str());
    HTTPClient client;
    HTTPResponse r;
    const std::string host = value.find('@') == std::string::npos ? longName + ".test" : "127.0.0.1";
    EXPECT_FALSE(get(client, "http://" + host + ":" + port + "/x", r));
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.content, "SOCKS5 field too long\n");
  }
  EXPECT_EQ(matching(socks, "greet=").size(), 1u);
}

TEST_F(HttpProxyTest, UnreachableOrStallingProxyFailsClearly) {
  LoopbackServer target(dir_->path(), plainArgs());
  const int closed = freePort();
  for (const char* scheme : {"http", "socks5"}) {
    ScopedEnv env("http_proxy", proxyUrl(scheme, "user:s3cr3t@", closed).c_str());
    HTTPClient client;
    HTTPResponse r;
    EXPECT_FALSE(get(client, target.url() + "/files/data.bin", r)) << scheme;
    EXPECT_EQ(r.status, 400) << scheme;
    EXPECT_EQ(r.content, "Failed to connect: Connection refused\n") << scheme;
  }
  ScopedEnv timeout("QUORVALE_HTTP_TIMEOUT", "1");
  LoopbackServer stallHttp(dir_->path(), {"--proxy", "stall"});
  LoopbackServer stallSocks(dir_->path(), {"--socks", "stall"});
  for (const LoopbackServer* proxy : {&stallHttp, &stallSocks}) {
    const char* scheme = proxy == &stallHttp ? "http" : "socks5";
    ScopedEnv env("http_proxy", proxyUrl(scheme, "user:s3cr3t@", proxy->port()).c_str());
    HTTPClient client;
    HTTPResponse r;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(get(client, target.url() + "/files/data.bin", r)) << scheme;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15)) << scheme;
    EXPECT_EQ(r.content.rfind("No answer from the proxy " + std::string(scheme) + "://user:***@", 0), 0u)
        << r.content;
    EXPECT_EQ(r.content.find("s3cr3t"), std::string::npos);
  }
  EXPECT_TRUE(target.log().empty());
}

TEST_F(HttpProxyTest, NoProxyRequestsGoDirect) {
  LoopbackServer target(dir_->path(), plainArgs());
  LoopbackServer proxy(dir_->path(), {"--proxy", "deny"});
  ScopedEnv env("http_proxy", proxyUrl("http", "", proxy.port()).c_str());
  HTTPClient client;
  HTTPRequest request;
  request.setURL(target.url() + "/files/data.bin");
  request.noProxy = 1;
  HTTPResponse r;
  HTTPAuth plain;
  ASSERT_TRUE(performRequest(client, request, r, plain));
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(proxy.log().empty());
}

// The Debian peers, each a private instance on a free port.
TEST_F(HttpProxyTest, TinyproxyAndMicrosocksCarryFillsInOneTunnel) {
  if (!hasProgram("tinyproxy") || !hasProgram("microsocks")) GTEST_SKIP() << "tinyproxy/microsocks missing";
  LoopbackServer target(dir_->path(), plainArgs());
  LoopbackServer tlsTarget(dir_->path(), tlsArgs());
  ScopedEnv ca("SSL_CERT_FILE", path("ca.pem").c_str());
  const int tinyPort = freePort();
  writeTextFile(path("tinyproxy.conf"),
                "Port " + std::to_string(tinyPort) + "\nListen 127.0.0.1\nTimeout 60\nAllow 127.0.0.1\n" +
                    "BasicAuth user s3cr3t\nLogLevel Info\nLogFile \"" + path("tinyproxy.log") + "\"\n" +
                    "MaxClients 20\n");
  PeerProcess tiny({"tinyproxy", "-d", "-c", path("tinyproxy.conf")});
  const int socksPort = freePort();
  PeerProcess socks({"microsocks", "-i", "127.0.0.1", "-p", std::to_string(socksPort), "-u", "user", "-P",
                     "s3cr3t"});
  ASSERT_TRUE(tiny.started() && socks.started());
  ASSERT_TRUE(waitListening(tinyPort) && waitListening(socksPort));
  const std::string file = "/files/data.bin";
  const std::string tlsUrl = "https://127.0.0.1:" + std::to_string(tlsTarget.port()) + file;
  {
    ScopedEnv env("http_proxy", proxyUrl("http", "user:s3cr3t@", tinyPort).c_str());
    HTTPClient client;
    EXPECT_EQ(wrongFills(client, target.url() + file, 20), 0);
    EXPECT_EQ(wrongFills(client, tlsUrl, 3), 0);
  }
  {
    ScopedEnv env("http_proxy", proxyUrl("socks5", "user:s3cr3t@", socksPort).c_str());
    HTTPClient client;
    EXPECT_EQ(wrongFills(client, target.url() + file, 20), 0);
    EXPECT_EQ(wrongFills(client, tlsUrl, 3), 0);
  }
  // One tunnel per proxy and target.
  EXPECT_EQ(connections(target).size(), 2u);
  EXPECT_EQ(connections(tlsTarget).size(), 2u);
  std::ifstream in(path("tinyproxy.log"));
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(log.find("CONNECT 127.0.0.1:" + std::to_string(target.port())), std::string::npos) << log;

  for (const char* scheme : {"http", "socks5"}) {
    ScopedEnv env("http_proxy",
                  proxyUrl(scheme, "user:wrong@", scheme[0] == 'h' ? tinyPort : socksPort).c_str());
    HTTPClient client;
    HTTPResponse r;
    EXPECT_FALSE(get(client, target.url() + file, r)) << scheme;
    // tinyproxy answers wrong credentials with 401 rather than a second 407;
    // the answer is passed on as it came.
    if (scheme[0] == 'h') {
      EXPECT_EQ(r.status, 401);
      EXPECT_NE(r.content.find("Unauthorized"), std::string::npos) << r.content;
    } else {
      EXPECT_EQ(r.content, "Basic auth failed\n");
    }
  }
}

}  // namespace
