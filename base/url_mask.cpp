/*
 * Copies text while replacing credentials inside URLs, and recognises remote names by their
 * prefix. maskUrlCredentials goes from one "://" to the next, steps back over scheme characters to
 * find the URL's start and forward to white space for its end, then has maskUrl append the masked
 * form to the same output string. done marks how much input has been copied, so the text between
 * URLs passes through unchanged.
 */
#include "base/url_mask.h"

#include <cctype>
#include <cstring>

namespace {

bool isSchemeChar(char c) { return isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'; }
bool isSpace(char c) { return isspace(static_cast<unsigned char>(c)) != 0; }

bool isCredentialKey(std::string key) {
  for (char& c : key) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  static const char* const kParts[] = {"signature", "credential", "token", "password", "secret", "accesskeyid"};
  for (const char* part : kParts)
    if (key.find(part) != std::string::npos) return true;
  // Compared whole, because as a substring it would also match keys such as "design".
  return key == "sig";
}

// Masks one URL: text[begin, end) starts with the scheme.
void maskUrl(const std::string& text, size_t begin, size_t end, std::string& out) {
  size_t authority = text.find("://", begin) + 3;
  size_t authorityEnd = text.find_first_of("/?#", authority);
  if (authorityEnd == std::string::npos || authorityEnd > end) authorityEnd = end;
  // The last "@" of the authority counts, so "u:p@q@host" becomes "***@host" with no piece of the
  // password left.
  size_t at = text.rfind('@', authorityEnd - 1);
  out.append(text, begin, authority - begin);
  size_t pos = authority;
  if (at != std::string::npos && at >= authority && at < authorityEnd) {
    out += "***";
    pos = at;
  }
  size_t query = text.find('?', pos);
  if (query == std::string::npos || query >= end) {
    out.append(text, pos, end - pos);
    return;
  }
  size_t queryEnd = text.find('#', query);
  if (queryEnd == std::string::npos || queryEnd > end) queryEnd = end;
  out.append(text, pos, query + 1 - pos);
  for (size_t item = query + 1; item < queryEnd;) {
    size_t itemEnd = text.find('&', item);
    if (itemEnd == std::string::npos || itemEnd > queryEnd) itemEnd = queryEnd;
    size_t eq = text.find('=', item);
    // The "=" must lie inside this item; for "flag&sig=ab" the first one found belongs to the next
    // item, so "flag" is copied as it is.
    if (eq != std::string::npos && eq < itemEnd && isCredentialKey(text.substr(item, eq - item))) {
      out.append(text, item, eq + 1 - item);
      out += "***";
    } else {
      out.append(text, item, itemEnd - item);
    }
    if (itemEnd < queryEnd) out += '&';
    item = itemEnd + 1;
  }
  out.append(text, queryEnd, end - queryEnd);
}

}  // namespace

std::string maskUrlCredentials(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  size_t done = 0;
  for (size_t sep = text.find("://"); sep != std::string::npos; sep = text.find("://", sep + 3)) {
    if (sep < done) continue;
    size_t begin = sep;
    while (begin > done && isSchemeChar(text[begin - 1])) --begin;
    if (begin == sep) continue;  // no scheme before "://"
    size_t end = sep + 3;
    while (end < text.size() && !isSpace(text[end])) ++end;
    out.append(text, done, begin - done);
    maskUrl(text, begin, end, out);
    done = end;
    // The loop adds 3, so the search resumes exactly at end and a "://" inside this URL is not
    // handled again.
    sep = end - 3 < sep ? sep : end - 3;
  }
  out.append(text, done, std::string::npos);
  return out;
}

bool isRemoteName(const char* path) {
  for (const char* scheme : {"s3://", "oss://", "http://", "https://"})
    if (!strncmp(path, scheme, strlen(scheme))) return true;
  return false;
}
