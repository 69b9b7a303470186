/*
 * Turns URL text into request fields and back, and carries one HTTP exchange as text over a BIO
 * chain. A request leaves through writeRequest, which refuses unfit fields before the first byte
 * goes out; the answer comes back through readAnswer, which parses the status line and headers and
 * then works out where the body ends. Nothing is kept between calls: the state lies in the
 * request, the response and the bytes still buffered in the BIO. Reading adds to the response, so
 * a new exchange needs a fresh one.
 */
#include "base/http/http_message.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/url_mask.h"

// Headers, body and the other fields outside the URL keep their earlier values when a request is
// reused.
bool HTTPRequest::setURL(const std::string& url) {
  parseURL(url, scheme, host, port, user, password, path, query);
  method = "GET";
  return true;
}

void parseURL(const std::string& url, std::string& scheme, std::string& host, std::string& port,
              std::string& user, std::string& password, std::string& path, std::string& query) {
  scheme.clear(), host.clear(), port.clear(), user.clear(), password.clear(), path.clear(),
      query.clear();
  std::string rest = url;
  const size_t sep = url.find("://");
  if (sep != std::string::npos) {
    scheme = url.substr(0, sep);
    rest = url.substr(sep + 3);
  }
  // The path is cut off first, so an '@' or ':' inside it is not taken for credentials or a port.
  // After the scheme, bob:pw@h:80/a?b=1 gives user bob, password pw, host h, port 80, path /a and
  // query b=1.
  const size_t slash = rest.find('/');
  if (slash != std::string::npos) {
    path = rest.substr(slash);
    rest.resize(slash);
  }
  const size_t at = rest.find('@');
  if (at != std::string::npos) {
    const std::string info = rest.substr(0, at);
    rest = rest.substr(at + 1);
    const size_t colon = info.find(':');
    user = info.substr(0, colon);
    if (colon != std::string::npos) password = info.substr(colon + 1);
  }
  const size_t colon = rest.find(':');
  // Without a colon the count is npos, which substr clamps, so the whole rest is the host.
  host = rest.substr(0, colon);
  if (colon != std::string::npos) port = rest.substr(colon + 1);
  const size_t q = path.find('?');
  if (q != std::string::npos) {
    query = path.substr(q + 1);
    path.resize(q);
  }
}

// The password is written in clear and nothing is escaped; a password without a user is left out.
std::string formatURL(const HTTPRequest& r) {
  std::string url = r.scheme + "://";
  if (!r.user.empty()) {
    url += r.user;
    if (!r.password.empty()) url += ":" + r.password;
    url += "@";
  }
  url += r.host;
  if (!r.port.empty()) url += ":" + r.port;
  url += r.path;
  if (!r.query.empty()) url += "?" + r.query;
  return url;
}

std::string urlEncode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (const unsigned char c : text) {
    // isalnum depends on the locale for bytes from 0x80 up; the range test keeps those escaped.
    if (std::isalnum(c) && c < 0x80) {
      out += static_cast<char>(c);
    } else if (c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // High half first: a blank is 0x20, so it becomes %20.
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

static int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string urlDecode(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Both digits must exist and be hex: %2F gives 2*16+15 = 47, a slash, while a trailing %4
    // passes unchanged. A decoded byte is not looked at again, so %2541 gives %41.
    if (text[i] == '%' && i + 2 < text.size() + 0 && hexValue(text[i + 1]) >= 0 &&
        hexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string urlEncodePath(const std::string& key) {
  std::string out;
  size_t start = 0;
  while (true) {
    const size_t slash = key.find('/', start);
    // For the last segment the count is clamped to what is left. Empty segments survive: a//b c
    // becomes a//b%20c.
    out += urlEncode(key.substr(start, slash - start));
    if (slash == std::string::npos) break;
    out += '/';
    start = slash + 1;
  }
  return out;
}

namespace {

// Guards header values, where blanks are fine but a CR or LF would start another header. The
// unsigned type lets bytes from 0x80 up pass; as signed chars they would compare below 0x20.
bool hasControl(const std::string& s) {
  for (const unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

// Stricter form for header names and the parts of the request line, where a blank would end the
// field early.
bool hasControlOrBlank(const std::string& s) {
  for (const unsigned char c : s)
    if (c <= 0x20 || c == 0x7f) return true;
  return false;
}

// A short count is a failure, as nothing here resumes a partial write.
bool writeAll(BIO* bio, const std::string& s) {
  if (s.empty()) return true;
  return BIO_write(bio, s.data(), static_cast<int>(s.size())) == static_cast<int>(s.size());
}

// Longest header or status line accepted; a longer one fails the read rather
// than arriving in fragments that could read as bogus headers.
constexpr size_t kMaxLine = 64 * 1024;

// One line without its trailing CR/LF. 1: read; 0: nothing to read; -1: too long.
int readLine(BIO* bio, std::string& line) {
  line.clear();
  char buf[1024];
  bool any = false;
  while (true) {
    // BIO_gets returns at most 1023 bytes and stops after a newline, so a longer line arrives in
    // pieces that are joined here.
    const int n = BIO_gets(bio, buf, sizeof buf);
    if (n <= 0) break;
    any = true;
    line.append(buf, static_cast<size_t>(n));
    if (line.size() > kMaxLine) return -1;
    if (line.back() == '\n') break;
  }
  if (!any) return 0;
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  return 1;
}

bool readExactly(BIO* bio, uint64_t length, std::string& content) {
  // Room for the whole body at once (up to a bound, whatever the length
  // claims), read a TLS record at a time.
  constexpr uint64_t kMaxReserve = 64 << 20;
  // A claimed length of several gigabytes reserves 64 MiB; beyond that, content grows with what
  // really arrives.
  const uint64_t room = length < kMaxReserve ? length : kMaxReserve;
  if (content.capacity() < content.size() + room) content.reserve(content.size() + room);
  char buf[16384];
  while (length > 0) {
    const int want = static_cast<int>(length < sizeof buf ? length : sizeof buf);
    const int n = BIO_read(bio, buf, want);
    // The stream ended or failed before the announced length; the part already read stays in
    // content.
    if (n < 1) return false;
    content.append(buf, static_cast<size_t>(n));
    length -= static_cast<uint64_t>(n);
  }
  return true;
}

std::string lowerCase(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Strict decimal length: digits only, at most 18 of them.
bool parseLength(const std::string& text, uint64_t& out) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  size_t end = text.size();
  while (end > i && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  // 18 digits stay below 10^18, so the sum cannot overflow 64 bits. Signs, commas and inner blanks
  // are refused below.
  if (i == end || end - i > 18) return false;
  out = 0;
  for (; i < end; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    out = out * 10 + static_cast<uint64_t>(text[i] - '0');
  }
  return true;
}

// The status alone decides; waiting for a body after one of these could block on a connection kept
// open.
bool hasBody(const HTTPResponse& r) {
  return !(r.status / 100 == 1 || r.status == 204 || r.status == 304);
}

}  // namespace

// Headers go out as given and none is added, so Host and a length for the body are up to the
// caller.
bool writeRequest(BIO* bio, const HTTPRequest& r) {
  // The checks come before the first write, so a refused request leaves the connection untouched.
  if (hasControlOrBlank(r.method) || hasControlOrBlank(r.path) || hasControlOrBlank(r.query))
    return false;
  std::string head = r.method + " " + r.path;
  if (!r.query.empty()) head += "?" + r.query;
  head += " HTTP/1.1\r\n";
  for (const auto& [name, value] : r.headers) {
    if (name.empty() || hasControlOrBlank(name) || name.find(':') != std::string::npos ||
        hasControl(value))
      return false;
    head += name + ": " + value + "\r\n";
  }
  head += "\r\n";
  if (!writeAll(bio, head) || !writeAll(bio, r.body)) return false;
  // The buffering layer may still hold the request; without the flush both sides could wait for
  // each other.
  return BIO_flush(bio) > 0;
}

static bool readAnswer(BIO* bio, HTTPResponse& r, bool headOnly, bool connect) {
  std::string line;
  if (readLine(bio, line) != 1 || line.compare(0, 5, "HTTP/") != 0) return false;
  const size_t sp1 = line.find(' ');
  if (sp1 == std::string::npos) return false;
  // In "HTTP/1.1 200 OK" the first blank is at 8, so the version is the three characters from 5.
  // The second blank, at 12, closes the status and is required even when the reason is empty.
  const std::string ver = line.substr(5, sp1 - 5);
  if (ver == "1.1") {
    r.version = 11;
  } else if (ver == "1.0") {
    r.version = 10;
  } else if (ver == "0.9") {
    r.version = 9;
  } else {
    return false;
  }
  const size_t sp2 = line.find(' ', sp1 + 1);
  if (sp2 == std::string::npos) return false;
  r.status = std::atoi(line.substr(sp1 + 1, sp2 - sp1 - 1).c_str());
  r.reason = line.substr(sp2 + 1);

  std::string last;
  while (true) {
    const int got = readLine(bio, line);
    if (got < 0) return false;
    if (got == 0 || line.empty()) break;
    // A leading blank continues the value of the header named by last; before the first header
    // there is nothing to continue, so the answer is malformed.
    if (line[0] == ' ' || line[0] == '\t') {
      if (last.empty()) return false;
      r.headers[last] += line;
      continue;
    }
    const size_t colon = line.find(':');
    if (colon == std::string::npos) return false;
    const std::string name = lowerCase(line.substr(0, colon));
    size_t v = colon + 1;
    while (v < line.size() && (line[v] == ' ' || line[v] == '\t')) ++v;
    const auto [it, inserted] = r.headers.emplace(name, line.substr(v));
    // Repeated headers join into one list. Several proxy-authenticate lines reach parseChallenges
    // as one value, while two content-length lines give "5,5", which parseLength refuses.
    if (!inserted) it->second += "," + line.substr(v);
    last = name;
  }
  // A tunnel starts right after the headers of a 2xx answer to CONNECT.
  if (headOnly || !hasBody(r) || (connect && r.status / 100 == 2)) return true;

  const auto length = r.headers.find("content-length");
  if (length != r.headers.end()) {
    uint64_t n = 0;
    if (!parseLength(length->second, n)) return false;
    return readExactly(bio, n, r.content);
  }
  const auto coding = r.headers.find("transfer-encoding");
  if (coding != r.headers.end()) {
    if (lowerCase(coding->second) != "chunked") return true;
    while (true) {
      if (readLine(bio, line) != 1) return false;
      uint64_t size = 0;
      size_t digits = 0;
      // Stops at the first character that is not hex, so an extension is ignored: "1a;x=y" gives
      // 1*16+10 = 26. Fifteen digits make 60 bits, which size can hold.
      for (; digits < line.size() && hexValue(line[digits]) >= 0; ++digits) {
        if (digits == 15) return false;  // beyond any sane chunk
        size = size * 16 + static_cast<uint64_t>(hexValue(line[digits]));
      }
      if (digits == 0) return false;
      if (size > 0 && !readExactly(bio, size, r.content)) return false;
      // Takes the line end that follows the chunk's data; left unread, it would be parsed as the
      // next size.
      if (readLine(bio, line) != 1) return false;
      if (size == 0) return true;
      if (!line.empty()) return false;  // chunk data longer than announced
    }
  }
  // Neither length nor chunks: the body runs to the connection's close.
  char buf[1024];
  while (true) {
    const int n = BIO_read(bio, buf, sizeof buf);
    if (n <= 0) break;
    r.content.append(buf, static_cast<size_t>(n));
  }
  return true;
}

bool readResponse(BIO* bio, HTTPResponse& r, bool headOnly) {
  return readAnswer(bio, r, headOnly, false);
}

bool readConnectResponse(BIO* bio, HTTPResponse& r) { return readAnswer(bio, r, false, true); }

// Mirrors the body rules of readAnswer, so a change to them there has to be made here too, or a
// closed connection may look reusable.
bool bodyEndsAtClose(const HTTPRequest& request, const HTTPResponse& r) {
  if (request.method == "HEAD" || !hasBody(r)) return false;
  return r.headers.find("content-length") == r.headers.end() &&
         r.headers.find("transfer-encoding") == r.headers.end();
}

namespace {

bool isText(unsigned char c) { return (c >= 0x20 && c < 0x7f) || c == '\t' || c == '\n' || c == '\r'; }

constexpr size_t kExcerpt = 256;

}  // namespace

std::string printableExcerpt(const std::string& body, size_t limit) {
  // Judging 512 bytes at most bounds the cost for large bodies. In a full probe 64 odd bytes still
  // pass as text (64*8 = 512), 65 do not.
  const size_t probe = std::min(body.size(), size_t{512});
  size_t other = 0;
  for (size_t i = 0; i < probe; ++i) {
    if (body[i] == '\0') return "[" + std::to_string(body.size()) + " bytes, not text]";
    other += !isText(static_cast<unsigned char>(body[i]));
  }
  if (other * 8 > probe) return "[" + std::to_string(body.size()) + " bytes, not text]";
  std::string out = body.substr(0, limit);
  // Replacing the escape byte too keeps a server's text from sending control sequences to the
  // terminal.
  for (char& c : out)
    if (!isText(static_cast<unsigned char>(c))) c = '?';
  if (body.size() > limit) out += "...";
  return out;
}

void dumpExchange(const HTTPRequest& request, const HTTPResponse& response) {
  // Headers and body stay out: either may carry a secret or anything the
  // server sent. The request's names go through the URL mask.
  std::fprintf(stderr, "Request %s\n", request.method.c_str());
  // The mask is given a URL, so a scheme is put in front and its seven characters are dropped
  // again; the path below gets an eight-character prefix with a one-letter host.
  std::fprintf(stderr, "HOST: %s\n", maskUrlCredentials("http://" + request.host).substr(7).c_str());
  std::fprintf(stderr, "PATH: %s\n",
               maskUrlCredentials("http://h" + request.path + (request.query.empty() ? "" : "?") +
                                  request.query)
                   .substr(8)
                   .c_str());
  std::fprintf(stderr, "Response %d %s\n", response.status, printableExcerpt(response.reason, kExcerpt).c_str());
  if (response.content.empty()) return;
  // Without a status line from a server the content is the client's own
  // account of the failure (connecting, a proxy's refusal).
  if (response.version == 0)
    std::fprintf(stderr, "%s\n", maskUrlCredentials(printableExcerpt(response.content, kExcerpt)).c_str());
  else
    std::fprintf(stderr, "[body of %zu bytes not shown]\n", response.content.size());
}
