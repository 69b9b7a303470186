/*
 * Checks the text side of HTTP without a network: URLs, the request writer, the response reader,
 * redirects, signing helpers and the dump of an exchange. Memory BIOs take the place of sockets,
 * so a test can feed the reader a broken answer or see exactly what the writer sent. Tables pair
 * an input with the results expected from it, and the rows for URLs, answers and redirects work on
 * new objects, so one row cannot affect the next.
 */
#include "base/http/http_message.h"

#include <gtest/gtest.h>

#include "base/http/http_auth.h"

namespace {

// The pieces expected from setURL. The path keeps its leading slash and the query loses its
// question mark; a missing piece is an empty string, and no default port is filled in.
struct UrlCase {
  const char* url;
  const char* scheme;
  const char* host;
  const char* port;
  const char* user;
  const char* password;
  const char* path;
  const char* query;
};

TEST(HttpUrl, ParseTable) {
  // A fragment is not split off: "/p#frag?q" gives the path "/p#frag" and the query "q". Text
  // without "://" starts directly with the host, as in "host/x".
  const UrlCase cases[] = {
      {"s3://bucket/dir/key?x=1", "s3", "bucket", "", "", "", "/dir/key", "x=1"},
      {"http://u:p@h:8080", "http", "h", "8080", "u", "p", "", ""},
      {"host/x", "", "host", "", "", "", "/x", ""},
      {"://h/x", "", "h", "", "", "", "/x", ""},
      {"http://[::1]:80/a", "http", "[", ":1]:80", "", "", "/a", ""},
      {"https://u@h/p#frag?q", "https", "h", "", "u", "", "/p#frag", "q"},
  };
  for (const UrlCase& c : cases) {
    HTTPRequest r;
    ASSERT_TRUE(r.setURL(c.url));
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.scheme, c.scheme) << c.url;
    EXPECT_EQ(r.host, c.host) << c.url;
    EXPECT_EQ(r.port, c.port) << c.url;
    EXPECT_EQ(r.user, c.user) << c.url;
    EXPECT_EQ(r.password, c.password) << c.url;
    EXPECT_EQ(r.path, c.path) << c.url;
    EXPECT_EQ(r.query, c.query) << c.url;
  }
  HTTPRequest r;
  r.setURL("http://u:p@h:8080/a?b=1");
  EXPECT_EQ(formatURL(r), "http://u:p@h:8080/a?b=1");
  // Clearing the password must drop its colon as well, giving u@h and not u:@h.
  r.password.clear();
  EXPECT_EQ(formatURL(r), "http://u@h:8080/a?b=1");
}

TEST(HttpUrl, EncodeDecode) {
  // urlEncode treats its input as one component and turns "/" into %2F, while urlEncodePath
  // further down keeps it as a separator. Both work on bytes, so a two-byte UTF-8 letter becomes
  // two escapes. Hex digits are written in upper case but read in either case.
  EXPECT_EQ(urlEncode("a b/c~"), "a%20b%2Fc~");
  EXPECT_EQ(urlEncode("\xE9-._"), "%E9-._");
  EXPECT_EQ(urlDecode("a%20b%2fc%E9"), "a b/c\xE9");
  // Broken escapes are copied unchanged.
  EXPECT_EQ(urlDecode("%zz%4"), "%zz%4");
  EXPECT_EQ(urlDecode("%"), "%");
  EXPECT_EQ(urlEncodePath("dir/a b+c=d&e%.bam"), "dir/a%20b%2Bc%3Dd%26e%25.bam");
  EXPECT_EQ(urlEncodePath("\xC3\xBC.bam"), "%C3%BC.bam");
}

// Returns whatever reached the BIO, even when writeRequest fails; ok must point to a bool and
// receives the verdict.
std::string written(const HTTPRequest& r, bool* ok) {
  BIO* mem = BIO_new(BIO_s_mem());
  *ok = writeRequest(mem, r);
  char* data = nullptr;
  // The pointer obtained here still belongs to the BIO, so the text is copied before BIO_free. The
  // explicit length is needed because the buffer has no closing NUL.
  const long n = BIO_get_mem_data(mem, &data);
  std::string text(data, static_cast<size_t>(n));
  BIO_free(mem);
  return text;
}

TEST(HttpWrite, RequestTextAndInjection) {
  HTTPRequest r;
  r.setURL("http://h/p?q=1");
  r.headers["Host"] = "h";
  r.headers["A"] = "1";
  r.body = "xyz";
  bool ok = false;
  // Headers come out in name order, A before Host, though Host was set first. The body goes out
  // without a Content-Length, so the writer does not add one for the caller.
  EXPECT_EQ(written(r, &ok), "GET /p?q=1 HTTP/1.1\r\nA: 1\r\nHost: h\r\n\r\nxyz");
  EXPECT_TRUE(ok);
  // A line break in a name or value would end the header line and begin another, so such a request
  // has to fail. Each pair goes into its own copy of the good request, so a failure can come from
  // nothing else.
  const std::pair<const char*, const char*> bad[] = {
      {"X", "a\r\nInjected: 1"}, {"X\nY", "a"}, {"Bad Name", "a"}, {"X", "a\x01"}};
  for (const auto& [name, value] : bad) {
    HTTPRequest b = r;
    b.headers[name] = value;
    written(b, &ok);
    EXPECT_FALSE(ok) << name;
  }
  // A space separates the parts of the request line, so a raw one in the path would make the
  // target ambiguous; it has to be encoded beforehand.
  HTTPRequest p = r;
  p.path = "/a b";
  written(p, &ok);
  EXPECT_FALSE(ok);
}

// After a failure the response keeps what was read before the fault, so rows with ok false can
// still expect a status or part of a body. A bad status line leaves the status at 0.
struct ReadCase {
  const char* text;
  bool ok;
  int status;
  const char* reason;
  const char* content;
};

TEST(HttpRead, ResponseTable) {
  // The space after the status code is required even if no reason follows. Chunk sizes are
  // hexadecimal: "a" announces ten bytes, three arrive, and the read fails with "hel" kept. A size
  // too large to hold is refused, and text after ";" is ignored. With neither a length nor chunks
  // the body runs to the end of input, except for a 204, which has none.
  const ReadCase cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", true, 200, "OK", "hello"},
      {"HTTP/1.1 200\r\n\r\n", false, 0, "", ""},
      {"HTTP/1.1 200 \r\nContent-Length: 0\r\n\r\n", true, 200, "", ""},
      {"HTTP/2 200 OK\r\n\r\n", false, 0, "", ""},
      {"HTTP/1.0 404 Not Found\r\nContent-Length: 2\r\n\r\nno", true, 404, "Not Found", "no"},
      {"HTTP/1.1 200 OK\r\nNoColon\r\n\r\n", false, 200, "OK", ""},
      {"HTTP/1.1 200 OK\r\n folded\r\n\r\n", false, 200, "OK", ""},
      {"HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", false, 200, "OK", ""},
      {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort", false, 200, "OK", "short"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", true, 200,
       "OK", "hello"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n5;x=y\r\nhello\r\n0\r\n\r\n", true,
       200, "OK", "hello"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\na\r\nhel", false, 200, "OK", "hel"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nfffffffffffffffffff\r\n", false,
       200, "OK", ""},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nzz", true, 200, "OK", ""},
      {"HTTP/1.1 200 OK\r\n\r\nto the close", true, 200, "OK", "to the close"},
      {"HTTP/1.1 204 No Content\r\n\r\n", true, 204, "No Content", ""},
      {"", false, 0, "", ""},
  };
  for (const ReadCase& c : cases) {
    // With -1 the length is taken up to the closing NUL. The BIO reads the text in place, and its
    // end acts like the server closing the connection.
    BIO* mem = BIO_new_mem_buf(c.text, -1);
    HTTPResponse r;
    EXPECT_EQ(readResponse(mem, r, false), c.ok) << c.text;
    EXPECT_EQ(r.status, c.status) << c.text;
    EXPECT_EQ(r.reason, c.reason) << c.text;
    EXPECT_EQ(r.content, c.content) << c.text;
    BIO_free(mem);
  }
}

TEST(HttpRead, HeadersJoinFoldAndLongLines) {
  const std::string longValue(5000, 'v');
  // The repeated Set-Cookie lines must join as "a,b", and the line starting with a tab continues
  // X-F. Names are looked up in lower case below, whatever case was sent.
  const std::string text = "HTTP/1.1 301 Moved\r\nSet-Cookie: a\r\nSet-Cookie: b\r\nX-F: one\r\n\ttwo\r\n"
                           "Location: /" + longValue + "\r\nContent-Length: 3\r\n\r\nabc";
  BIO* mem = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  HTTPResponse r;
  // With true as the last argument reading stops after the headers, so "abc" is left unread
  // although Content-Length announces it.
  ASSERT_TRUE(readResponse(mem, r, true));
  EXPECT_EQ(r.version, 11);
  EXPECT_EQ(r.headers["set-cookie"], "a,b");
  EXPECT_EQ(r.headers["x-f"], "one\ttwo");
  EXPECT_EQ(r.headers["location"], "/" + longValue);  // whole, not split at 1 KiB
  EXPECT_EQ(r.headers["content-length"], "3");
  EXPECT_EQ(r.content, "");  // head only
  BIO_free(mem);

  // Header lines have an upper limit: 5000 characters pass above, 70000 must fail instead of
  // filling memory.
  const std::string tooLong = "HTTP/1.1 200 OK\r\nX: " + std::string(70000, 'x') + "\r\n\r\n";
  mem = BIO_new_mem_buf(tooLong.data(), static_cast<int>(tooLong.size()));
  HTTPResponse r2;
  EXPECT_FALSE(readResponse(mem, r2, false));
  BIO_free(mem);
}

struct RedirectCase {
  const char* location;
  const char* scheme;
  const char* host;
  const char* port;
  const char* path;
};

TEST(HttpAuthRedirect, LocationTable) {
  const RedirectCase cases[] = {
      {nullptr, "http", "h0", "81", "/orig"},
      {"/other/key", "http", "h0", "81", "/other/key"},
      {"https://host:8443/k?x=1", "https", "host", "8443", "/k?x=1"},
      {"http://h/k:1", "http", "h", "", "/k:1"},
      {"http://host:8080", "http", "host", "8080", "/"},
      {"http://host", "http", "host", "", "/"},
      {"sibling", "http", "h0", "81", "/sibling"},
  };
  for (const RedirectCase& c : cases) {
    HTTPRequest r;
    r.setURL("http://h0:81/orig?q=1");
    HTTPResponse resp;
    resp.status = 302;
    if (c.location != nullptr) resp.headers["location"] = c.location;
    HTTPAuth plain;
    EXPECT_TRUE(plain.redirect(r, resp));
    EXPECT_EQ(r.scheme, c.scheme);
    EXPECT_EQ(r.host, c.host);
    EXPECT_EQ(r.port, c.port);
    EXPECT_EQ(r.path, c.path) << (c.location ? c.location : "none");
    EXPECT_EQ(r.query, "q=1");
  }
}

TEST(HttpAuthHelpers, BasicTrimAndDigests) {
  // The colon between user and password is encoded even when one side is empty: "u:" gives dTo=
  // and ":" gives Og==.
  const std::pair<std::pair<const char*, const char*>, const char*> basic[] = {
      {{"u", ""}, "Basic dTo="}, {{"", ""}, "Basic Og=="}, {{"user", "pass"}, "Basic dXNlcjpwYXNz"}};
  for (const auto& [up, want] : basic) {
    HTTPRequest r;
    r.user = up.first, r.password = up.second;
    BasicAuth(false).sign(r);
    EXPECT_EQ(r.headers["Authorization"], want);
    // The flag selects the proxy's header, so a request can carry both credentials side by side.
    BasicAuth(true).sign(r);
    EXPECT_EQ(r.headers["Proxy-Authorization"], want);
  }
  EXPECT_EQ(trimBlanks(" \t a b \t"), "a b");
  // Just spaces and tabs at the ends are removed; the line break stays.
  EXPECT_EQ(trimBlanks("  x\r\n "), "x\r\n");
  EXPECT_EQ(trimBlanks(" \t "), "");
  EXPECT_EQ(hexLower(sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // Lines are joined with a newline between them and none after the last.
  EXPECT_EQ(hexLower(sha256Lines({"a", "b"})), hexLower(sha256("a\nb")));
  // RFC 4231 case 2 and RFC 2202 case 2.
  EXPECT_EQ(hexLower(hmacSha256("Jefe", "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_EQ(hmacSha1Base64("Jefe", "what do ya want for nothing?"), "7/zfauXrL6LSdBbV8YTfnCWafHk=");
}

TEST(HttpDump, BodiesShownAsShortText) {
  // The length is given because the first byte is NUL, which would otherwise end the string at
  // once.
  const std::string binary("\x00\x01\xff\xfe", 4);
  struct Case {
    std::string body;
    size_t limit;
    std::string shown;
  } cases[] = {
      {"", 10, ""},
      {"<Error>NoSuchKey</Error>\n", 64, "<Error>NoSuchKey</Error>\n"},
      {"abcdefghij", 4, "abcd..."},
      {"caf\xc3\xa9 ok, mostly text", 64, "caf?? ok, mostly text"},
      {"text then a NUL" + binary, 64, "[19 bytes, not text]"},
      {std::string(100, '\x80'), 64, "[100 bytes, not text]"},
  };
  for (const Case& c : cases) EXPECT_EQ(printableExcerpt(c.body, c.limit), c.shown) << c.body;
}

TEST(HttpDump, NoHeadersNoBody) {
  HTTPRequest r;
  r.setURL("https://user:pw@h/p?X-Amz-Signature=abc&a=1");
  r.headers["Authorization"] = "AWS4-HMAC-SHA256 Credential=AK/x, Signature=deadbeef";
  r.headers["X-Amz-Security-Token"] = "tok";
  r.headers["Range"] = "bytes=0-1";
  HTTPResponse resp;
  resp.version = 11;
  resp.status = 403;
  resp.reason = "Forbidden";
  resp.headers["set-cookie"] = "session=1";
  resp.headers["Content-Range"] = "bytes 0-9/10";
  resp.content = "BODYBYTES\x01\x02";
  // The capture must be ended by GetCapturedStderr before another one starts, as happens further
  // down.
  testing::internal::CaptureStderr();
  dumpExchange(r, resp);
  // The dump's fixed wording counts too: a label containing "Range" or "abc" would fail the search
  // below.
  const std::string out = testing::internal::GetCapturedStderr();
  // Neither headers nor body bytes; the name masked.
  for (const char* shown : {"deadbeef", "tok", "session=1", "abc", "pw", "Range", "BODYBYTES"})
    EXPECT_EQ(out.find(shown), std::string::npos) << shown << " in\n" << out;
  EXPECT_NE(out.find("HOST: h"), std::string::npos) << out;
  EXPECT_NE(out.find("Response 403 Forbidden"), std::string::npos);
  // "BODYBYTES" and two control bytes make eleven: the size may appear, the content may not.
  EXPECT_NE(out.find("[body of 11 bytes not shown]"), std::string::npos) << out;
  // No server answered: the client's own account is shown.
  HTTPResponse local;
  local.status = 400;
  local.reason = "Failed to open connection";
  local.content = "Failed to connect: Connection refused\n";
  testing::internal::CaptureStderr();
  dumpExchange(r, local);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Failed to connect: Connection refused"), std::string::npos);
}

}  // namespace
