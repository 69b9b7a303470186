/*
 * Drives the HTTP client over real sockets against servers on the loopback interface, then checks
 * the proxy settings as plain functions. The fixture prepares one directory with certificates and
 * a data file, which its tests share. A test starts a LoopbackServer on that directory, sends
 * requests through get() and compares the response with the server's log, whose connection ids
 * show whether a connection was reused. A false result from get() means the client itself failed
 * or refused; an error status sent by a server still gives true.
 */
#include "base/http/http_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <thread>

#include "base/http/http_request.h"
#include "base/http/loopback_server.h"
#include "base/string_util.h"

namespace {

// The directory lives from before the first test until after the last, so a test must not change
// root/data.bin: the expected bytes and ranges of the others rest on its content and length.
class HttpClientTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Proxy variables inherited from the shell could send the loopback requests to a proxy, so
    // they go before a test makes a client.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY"}) unsetenv(name);
    dir_ = new TempDir;
    makeTestCertificates(dir_->path());
    std::string data;
    // A fixed rule lets a test name the bytes it expects: i = 0, 1, 2, 3 give offsets 0, 7, 14,
    // 21, hence "AHOV". Without the i / 13 term the text would repeat after 26 bytes, and a range
    // read from a wrong offset could pass.
    for (int i = 0; i < 100000; ++i) data += static_cast<char>('A' + (i * 7 + i / 13) % 26);
    mkdir((dir_->path() + "/root").c_str(), 0755);
    writeTextFile(dir_->path() + "/root/data.bin", data);
  }
  static void TearDownTestSuite() { delete dir_; }

  static std::string path(const std::string& name) { return dir_->path() + "/" + name; }
  static std::vector<std::string> tlsArgs(const std::string& cert) {
    return {"--root", path("root"), "--cert", path(cert + ".pem"), "--key", path(cert + ".key")};
  }
  static std::vector<std::string> plainArgs() { return {"--root", path("root")}; }

  // Distinct connection ids in the log lines whose request matches.
  static std::set<std::string> connections(const LoopbackServer& server) {
    std::set<std::string> ids;
    // A line starting "conn=3 " yields "conn=3", and lines of other kinds, such as the sni= ones,
    // are skipped. The set folds the requests of one connection into a single id.
    for (const std::string& line : server.log())
      if (line.rfind("conn=", 0) == 0) ids.insert(line.substr(0, line.find(' ')));
    return ids;
  }

  // Tests pass the same response to call after call, so nothing of an earlier answer may remain in
  // it. A null range leaves the header out and asks for the whole resource.
  static bool get(HTTPClient& client, const std::string& url, HTTPResponse& response,
                  const char* range = nullptr) {
    HTTPRequest request;
    request.setURL(url);
    if (range != nullptr) request.headers["Range"] = range;
    HTTPAuth plain;
    return performRequest(client, request, response, plain);
  }

  static TempDir* dir_;
};

TempDir* HttpClientTest::dir_ = nullptr;

TEST_F(HttpClientTest, KeepAliveReusesOneConnection) {
  LoopbackServer server(dir_->path(), plainArgs());
  HTTPClient client;
  for (int i = 0; i < 10; ++i) {
    HTTPResponse r;
    // Both ends of a byte range are inclusive, so 10-19 is ten bytes.
    ASSERT_TRUE(get(client, server.url() + "/files/data.bin", r, "bytes=10-19"));
    EXPECT_EQ(r.status, 206);
    EXPECT_EQ(r.content.size(), 10u);
  }
  // One id shows that the ten requests shared a connection; the pool count shows that it was
  // handed back after the last of them.
  EXPECT_EQ(connections(server).size(), 1u);
  EXPECT_EQ(client.opener().pooledCount(), 1u);
}

TEST_F(HttpClientTest, ClosingAnswersAreNeverPooled) {
  LoopbackServer server(dir_->path(), plainArgs());
  const char* const paths[] = {"/close", "/http10", "/noclen", "/drop-after"};
  for (const char* p : paths) {
    // A new client for each path starts with no pooled connection, so the count of two connections
    // per path holds exactly.
    HTTPClient client;
    HTTPResponse r;
    ASSERT_TRUE(get(client, server.url() + p, r)) << p;
    EXPECT_EQ(r.status, 200) << p;
    // Gives the server's close time to arrive, so that a connection wrongly kept would be dead
    // when the second request takes it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(get(client, server.url() + "/files/data.bin", r, "bytes=0-3")) << p;
    EXPECT_EQ(r.content, std::string("AHOV").substr(0, 4)) << p;
  }
  // Two connections per case: nothing was reused after a close.
  EXPECT_EQ(connections(server).size(), 8u);
  // This part comes after the count of eight because it opens a connection of its own.
  // performRequest writes the Connection header into the caller's request, which is why it can be
  // read back below.
  HTTPClient client;
  HTTPRequest request;
  request.setURL(server.url() + "/files/data.bin");
  request.closeConnection = 1;
  HTTPResponse r;
  HTTPAuth plain;
  ASSERT_TRUE(performRequest(client, request, r, plain));
  EXPECT_EQ(request.headers["Connection"], "close");
  EXPECT_EQ(client.opener().pooledCount(), 0u);
}

TEST_F(HttpClientTest, RetriesRedirectsAndLocalFailures) {
  LoopbackServer server(dir_->path(), plainArgs());
  LoopbackServer other(dir_->path(), plainArgs());
  HTTPClient client;
  HTTPResponse r;
  // A 429 is tried again, and when the tries run out the last answer is handed over as an ordinary
  // response, so get() still returns true. A redirect loop ends the same way, with its 302.
  ASSERT_TRUE(get(client, server.url() + "/status/429", r));
  EXPECT_EQ(r.status, 429);
  ASSERT_TRUE(get(client, server.url() + "/loop", r));
  EXPECT_EQ(r.status, 302);
  size_t n429 = 0, nLoop = 0;
  // Each matching line adds 1, and five means the first request plus four more. The space in "
  // /loop" ties the match to the start of the request target.
  for (const std::string& line : server.log()) {
    n429 += line.find("/status/429") != std::string::npos;
    nLoop += line.find(" /loop") != std::string::npos;
  }
  EXPECT_EQ(n429, 5u);
  EXPECT_EQ(nLoop, 5u);

  // The Range header has to survive the redirect, whether it leads to another server or to a path
  // on the same one: 0-1 gives "AH" and 1-2 gives "HO".
  const std::string target = other.url() + "/files/data.bin";
  ASSERT_TRUE(get(client, server.url() + "/redirect?code=307&to=" + target, r, "bytes=0-1"));
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(r.content, "AH");
  ASSERT_TRUE(get(client, server.url() + "/redirect?code=301&to=/files/data.bin", r, "bytes=1-2"));
  EXPECT_EQ(r.content, "HO");
  EXPECT_FALSE(get(client, server.url() + "/redirect?to=/a%20b", r));
  EXPECT_EQ(r.reason, "Refused redirect");

  const std::pair<const char*, int> statuses[] = {
      {"/status/403", 403}, {"/status/404", 404}, {"/status/500", 500}, {"/files/none", 404}};
  for (const auto& [p, status] : statuses) {
    ASSERT_TRUE(get(client, server.url() + p, r)) << p;
    EXPECT_EQ(r.status, status) << p;
  }
  // The file has 100000 bytes, so this range starts past its end. The 416 is handed over with
  // true, like the error statuses above.
  ASSERT_TRUE(get(client, server.url() + "/files/data.bin", r, "bytes=200000-"));
  EXPECT_EQ(r.status, 416);

  // From here on no server answers, and the client fills in the response itself: status 400, a
  // reason for the kind of failure, and details in content and cause. The .invalid domain is
  // reserved, so the name cannot resolve.
  EXPECT_FALSE(get(client, "http://no-such-host.invalid/x", r));
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.reason, "Failed to open connection");
  EXPECT_EQ(r.content.rfind("Failed to resolve hostname no-such-host.invalid: ", 0), 0u) << r.content;
  // Without a name server the look-up fails otherwise: then the cause says so.
  EXPECT_TRUE(r.cause == "host not found" || r.cause.starts_with("cannot look up host no-such-host.invalid: "))
      << r.cause;
  EXPECT_FALSE(get(client, "ftp://127.0.0.1/x", r));
  EXPECT_EQ(r.reason, "Unknown scheme ftp");
  // Counts on nothing listening at port 1 of the loopback address, so that the connect is refused
  // at once.
  EXPECT_FALSE(get(client, "http://127.0.0.1:1/x", r));
  EXPECT_EQ(r.content.rfind("Failed to connect: ", 0), 0u) << r.content;
  EXPECT_EQ(r.cause, "connection refused by 127.0.0.1:1");
}

TEST_F(HttpClientTest, BodiesOverTheWire) {
  LoopbackServer server(dir_->path(), plainArgs());
  HTTPClient client;
  HTTPResponse r;
  ASSERT_TRUE(get(client, server.url() + "/chunked", r));
  EXPECT_EQ(r.content, "hello world");
  ASSERT_TRUE(get(client, server.url() + "/noclen", r));
  EXPECT_EQ(r.content, "until close");
  ASSERT_TRUE(get(client, server.url() + "/folded", r));
  EXPECT_EQ(r.headers["x-folded"], "first\tsecond");
  ASSERT_TRUE(get(client, server.url() + "/longheader?n=3000", r));
  EXPECT_EQ(r.headers["x-long"], std::string(3000, 'x'));
  // A body that ends too early makes the call fail, yet the bytes that did arrive stay in content.
  EXPECT_FALSE(get(client, server.url() + "/short", r));
  EXPECT_EQ(r.content, "12345");
  // A HEAD answer states the length a GET would have but carries no body, so the client must not
  // wait for those 100000 bytes.
  HTTPRequest head;
  head.setURL(server.url() + "/files/data.bin");
  head.method = "HEAD";
  HTTPAuth plain;
  ASSERT_TRUE(performRequest(client, head, r, plain));
  EXPECT_EQ(r.headers["content-length"], "100000");
  EXPECT_EQ(r.content, "");
}

TEST_F(HttpClientTest, TimeOutsBoundStallsButNotTrickles) {
  LoopbackServer server(dir_->path(), plainArgs());
  ScopedEnv timeout("QUORVALE_HTTP_TIMEOUT", "1");
  HTTPClient client;
  HTTPResponse r;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(get(client, server.url() + "/stall?s=30", r));
  // The bound is half the 30-second stall, so passing shows that the client gave up by itself,
  // with room for more than one try.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  // Six letters 0.3 seconds apart take about 1.8 seconds, more than the limit of 1, though no
  // single gap reaches it. The limit therefore has to bound the wait for more data, not the whole
  // transfer.
  ASSERT_TRUE(get(client, server.url() + "/trickle?n=6&delay=0.3", r));
  EXPECT_EQ(r.content, "abcdef");
}

TEST_F(HttpClientTest, TlsVerifiesCertificatesAndNames) {
  LoopbackServer good(dir_->path(), tlsArgs("server"));
  LoopbackServer wrong(dir_->path(), tlsArgs("other"));
  const std::string port = std::to_string(good.port());
  HTTPResponse r;
  {
    // The inner block ends this setting and its client together, since the last check needs
    // another CA file and a client without pooled connections.
    ScopedEnv ca("SSL_CERT_FILE", path("ca.pem").c_str());
    HTTPClient client;
    ASSERT_TRUE(get(client, good.url("https") + "/files/data.bin", r, "bytes=0-3")) << r.content;
    EXPECT_EQ(r.content, "AHOV");
    ASSERT_TRUE(get(client, "https://localhost:" + port + "/files/data.bin", r, "bytes=0-3"))
        << r.content;
    // Goes out on the connection of the first request; the one to localhost opened its own,
    // because connections are pooled by host name. That makes two.
    ASSERT_TRUE(get(client, good.url("https") + "/files/data.bin", r, "bytes=4-5"));
    EXPECT_EQ(connections(good).size(), 2u);  // TLS connections are pooled too
    EXPECT_FALSE(get(client, wrong.url("https") + "/files/data.bin", r));
    EXPECT_EQ(r.reason, "Failed to open connection");
    EXPECT_NE(r.content.find("certificate verify failed"), std::string::npos) << r.content;
    EXPECT_EQ(r.cause.rfind("TLS handshake failed: certificate verify failed (", 0), 0u) << r.cause;
    EXPECT_FALSE(get(client, "https://localhost:" + std::to_string(wrong.port()) + "/x", r));
    // https never falls back to http.
    LoopbackServer plain(dir_->path(), plainArgs());
    // The empty log of the plain server is the stronger check: the refusal has to come before
    // anything is sent over http.
    EXPECT_FALSE(get(client, good.url("https") + "/redirect?to=" + plain.url() + "/files/data.bin", r));
    EXPECT_EQ(r.reason, "Refused redirect from https to http");
    EXPECT_TRUE(plain.log().empty());
  }
  bool sniSeen = false;
  for (const std::string& line : good.log()) sniSeen |= line == "sni=localhost";
  EXPECT_TRUE(sniSeen);
  ScopedEnv noCa("SSL_CERT_FILE", "/nonexistent/ca.pem");
  // A new client has to shake hands again, where the earlier one might have used a connection
  // verified before.
  HTTPClient client;
  EXPECT_FALSE(get(client, good.url("https") + "/files/data.bin", r));
  EXPECT_NE(r.content.find("certificate verify failed"), std::string::npos) << r.content;
}

TEST_F(HttpClientTest, ThreadsShareOneClientAndMatchCurl) {
  LoopbackServer server(dir_->path(), plainArgs());
  HTTPClient client;
  std::string data;
  // Extraction stops at white space, but the file holds just the letters A to Z, so this reads all
  // of it.
  std::ifstream(path("root/data.bin")) >> data;
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        // Ranges stay inside the file: the largest product is 399 * 211 = 84189, and with len at
        // most 1007 the last byte asked for is 85195. For t = 1 and i = 2, start is 10972 and len
        // 1001, giving bytes=10972-11972.
        const size_t start = static_cast<size_t>((t * 50 + i) * 211 % 90000), len = 1000 + t;
        HTTPResponse r;
        const std::string range = "bytes=" + std::to_string(start) + "-" + std::to_string(start + len - 1);
        if (!get(client, server.url() + "/files/data.bin", r, range.c_str()) ||
            r.content != data.substr(start, len))
          ++wrong;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  // A connection carries one request at a time, so eight threads need no more than eight, and
  // fewer if they happen to take turns.
  EXPECT_LE(connections(server).size(), 8u);
  HTTPResponse r;
  ASSERT_TRUE(get(client, server.url() + "/files/data.bin", r, "bytes=4321-9876"));
  const std::string out = path("curl.out");
  // Needs a curl program on the machine. It asks for the same 5556 bytes, 4321 to 9876 inclusive,
  // as an independent check of the client.
  const std::string cmd = "curl -s -r 4321-9876 -o '" + out + "' " + server.url() + "/files/data.bin";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream in(out, std::ios::binary);
  const std::string viaCurl((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(r.content, viaCurl);
}

TEST(HttpProxySetting, NoProxyEntriesAreCaseBlindSuffixes) {
  // An entry matches as a plain suffix with no dot boundary, so x.lab covers box.lab. Entries are
  // not trimmed: in "x.lab, y.lab" the second begins with a space and misses y.lab. The trailing
  // comma in "x.lab," leaves an empty entry, which is a suffix of any host, and * matches any host
  // too.
  const struct {
    const char* noProxy;
    const char* host;
    bool direct;
  } cases[] = {
      {"x.lab", "box.lab", true},   {"x.lab", "BOX.LAB", true},  {".lab", "lab", false},
      {"x.lab,", "anything", true}, {"", "anything", true},       {"x.lab, y.lab", "y.lab", false},
      {"a,*", "z", true},           {"example.com", "com", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(matchNoProxyEntries(c.host, splitByChar(c.noProxy, ',')), c.direct) << c.noProxy << " " << c.host;
}

TEST(HttpProxySetting, ParseTable) {
  struct Case {
    const char* value;
    const char* scheme;
    const char* host;
    const char* port;
    const char* user;
    const char* password;
  };
  const Case cases[] = {
      {"http://u:p@proxy:3128/x", "http", "proxy", "3128", "u", "p"},
      {"proxy", "http", "proxy", "http", "", ""},
      {"socks5://proxy", "socks5", "proxy", "socks5", "", ""},
      {"https://proxy:3128", "https", "proxy", "3128", "", ""},
      {"", "http", "", "http", "", ""},
  };
  for (const Case& c : cases) {
    const ProxySetting s = parseProxySetting(c.value);
    EXPECT_TRUE(s.set);
    EXPECT_EQ(s.scheme, c.scheme) << c.value;
    EXPECT_EQ(s.host, c.host) << c.value;
    EXPECT_EQ(s.port, c.port) << c.value;
    EXPECT_EQ(s.user, c.user) << c.value;
    EXPECT_EQ(s.password, c.password) << c.value;
  }
  // A null pointer, which getenv returns for a variable that does not exist, leaves set false,
  // while the loop above requires it for each string.
  EXPECT_FALSE(parseProxySetting(nullptr).set);
}

}  // namespace
