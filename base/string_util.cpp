/*
 * Cuts text into fields and key/value pairs, joins lists for messages, and formats or escapes text
 * for output. The functions taking a separator string share one scanner, forEachField, which hands
 * out pointer and length without copying; those taking a single character run their own loops and
 * treat empty items at the end differently. The printf functions format into a stack buffer first
 * and a second time only when the text is too long for it.
 */
#include "base/string_util.h"

#include <algorithm>
#include <cassert>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

// Calls field(begin, length) for each field of text at sep.
template <typename F>
void forEachField(const char* text, const char* sep, F field) {
  assert(*sep != '\0');
  size_t seplen = strlen(sep);
  const char* p = text;
  for (const char* hit = strstr(p, sep); hit; hit = strstr(p, sep)) {
    field(p, static_cast<size_t>(hit - p));
    p = hit + seplen;
  }
  if (*p) field(p, strlen(p));
}

}  // namespace

void splitInPlace(char* text, const char* sep, std::vector<char*>& fields) {
  forEachField(text, sep, [&](const char* b, size_t n) {
    char* w = text + (b - text);
    // The scan has already found this separator and resumes behind it, so the zero does not end it
    // early; for the last field it falls on the existing terminator.
    w[n] = '\0';
    fields.push_back(w);
  });
}

void splitString(const char* text, const char* sep, std::vector<std::string>& fields) {
  forEachField(text, sep, [&](const char* b, size_t n) { fields.emplace_back(b, n); });
}

std::vector<std::string> splitByChar(const std::string& text, char sep) {
  std::vector<std::string> fields;
  size_t pos = 0;
  // The <= lets a text ending in sep give its last, empty field: "a," reaches pos 2, equal to
  // size(), and pushes "".
  while (pos <= text.size()) {
    size_t hit = text.find(sep, pos);
    if (hit == std::string::npos) hit = text.size();
    fields.push_back(text.substr(pos, hit - pos));
    pos = hit + 1;
  }
  return fields;
}

namespace {
// Takes a length because a field inside a longer text ends at a separator, not at a zero. The copy
// also keeps the search for sep within the field.
void splitKeyValueN(const char* text, size_t n, const char* sep, std::string& key, std::string& value) {
  std::string item(text, n);
  size_t hit = item.find(sep);
  if (hit == std::string::npos) {
    key = std::move(item);
    value.clear();
  } else {
    key = item.substr(0, hit);
    value = item.substr(hit + strlen(sep));
  }
}
}  // namespace

void splitKeyValue(const char* text, const char* sep, std::string& key, std::string& value) {
  splitKeyValueN(text, strlen(text), sep, key, value);
}

char* splitAtFirst(char* text, const char* sep, char** head, char** rest) {
  *head = text;
  *rest = nullptr;
  if (char* hit = strstr(text, sep)) {
    *hit = '\0';
    *rest = hit + strlen(sep);
  }
  return *rest;
}

void parseKeyValueMap(const char* text, const char* itemSep, const char* kvSep,
                      std::map<std::string, std::string>& out) {
  std::string key, value;
  forEachField(text, itemSep, [&](const char* b, size_t n) {
    splitKeyValueN(b, n, kvSep, key, value);
    out[key] = value;
  });
}

void parseKeyValueList(const char* text, const char* itemSep, const char* kvSep,
                       std::vector<std::pair<std::string, std::string>>& out) {
  std::string key, value;
  forEachField(text, itemSep, [&](const char* b, size_t n) {
    splitKeyValueN(b, n, kvSep, key, value);
    out.emplace_back(key, value);
  });
}

void parseKeyValues(const std::string& text, std::map<std::string, std::string>& out, char itemSep,
                    char kvSep) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find(itemSep, pos);
    if (end == std::string::npos) end = text.size();
    size_t eq = text.find(kvSep, pos);
    // The search for kvSep can run past the item, so eq must lie before end: in "a,b=1" the first
    // item finds eq = 3 with end = 1 and becomes key "a" with an empty value.
    if (eq != std::string::npos && eq < end)
      out.emplace(text.substr(pos, eq - pos), text.substr(eq + 1, end - eq - 1));
    else
      out.emplace(text.substr(pos, end - pos), std::string());
    pos = end + 1;
  }
}

std::string joinStrings(const std::vector<std::string>& items, char sep) {
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += sep;
    out += item;
  }
  return out;
}

std::string joinAsList(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) out += (i == 0 ? "" : i + 1 < items.size() ? ", " : " and ") + items[i];
  return out;
}

void normaliseNanText(std::string& s) {
  size_t at = 0;
  while ((at = s.find("-nan", at)) != std::string::npos) {
    // A letter or digit on either side means that the match belongs to a longer word, as in
    // "x-nan" or "-nano", and it is left alone.
    bool tokenStart = at == 0 || !std::isalnum(static_cast<unsigned char>(s[at - 1]));
    bool tokenEnd = at + 4 == s.size() || !std::isalnum(static_cast<unsigned char>(s[at + 4]));
    if (!tokenStart || !tokenEnd) {
      at += 4;
      continue;
    }
    if (at > 0 && s[at - 1] == ' ') {
      s[at] = ' ';  // right-aligned: one more blank of padding
      at += 4;
    } else {
      s.erase(at, 1);
      // The erase moved the rest one column left; an extra blank behind the word moves the
      // following columns back.
      if (at + 3 < s.size() && s[at + 3] == ' ') s.insert(at + 3, 1, ' ');  // left-aligned
      at += 3;
    }
  }
}

std::string vprintfString(const char* format, va_list args) {
  va_list copy;
  // The first vsnprintf uses up args; a text that does not fit is formatted again and needs a list
  // not yet read.
  va_copy(copy, args);
  char small[256];
  int n = std::vsnprintf(small, sizeof small, format, args);
  std::string out;
  if (n > 0 && n < static_cast<int>(sizeof small)) {
    out.assign(small, static_cast<size_t>(n));
  } else if (n > 0) {
    // One more than n for the terminating zero that vsnprintf writes, cut off again afterwards. A
    // negative n, meaning a formatting error, reaches neither branch and gives an empty string.
    out.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), format, copy);
    out.resize(static_cast<size_t>(n));
  }
  va_end(copy);
  if (out.find("nan") != std::string::npos) normaliseNanText(out);
  return out;
}

std::string escapeLineEnds(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '\r')
      out += "\\r";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

std::string unescapeLineEnds(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == 'r' || text[i + 1] == 'n')) {
      out += text[++i] == 'r' ? '\r' : '\n';
      continue;
    }
    out += text[i];
  }
  return out;
}

std::string visibleText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    // Where char is signed, bytes from 0x80 up would be negative, pass the test for below 0x20 and
    // be escaped; this way UTF-8 text comes through unchanged.
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == '\t')
      out += "\\t";
    else if (c == '\r')
      out += "\\r";
    else if (c == '\n')
      out += "\\n";
    else if (c < 0x20 || c == 0x7f)
      appendPrintf(out, "\\x%02x", c);
    else
      out += ch;
  }
  return out;
}

// Formats on the stack first and, when the text has 512 characters or more, again straight into
// the enlarged string. That resize can move the buffer, so no argument may point into out. A
// formatting error leaves out unchanged.
void appendPrintf(std::string& out, const char* format, ...) {
  char small[512];
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (n > 0 && n < static_cast<int>(sizeof small)) {
    out.append(small, static_cast<size_t>(n));
  } else if (n > 0) {
    const size_t at = out.size();
    out.resize(at + static_cast<size_t>(n) + 1);
    std::vsnprintf(out.data() + at, static_cast<size_t>(n) + 1, format, copy);
    out.resize(at + static_cast<size_t>(n));
  }
  va_end(copy);
}

std::string printfString(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string s = vprintfString(format, args);
  va_end(args);
  return s;
}

std::string samplesHeldText(const std::string& holder, const std::vector<std::string>& names) {
  std::vector<std::string> once;
  // A linear search instead of a set keeps the names in the order given.
  for (const std::string& name : names)
    if (std::find(once.begin(), once.end(), name) == once.end()) once.push_back(name);
  if (once.empty()) return holder + " holds no sample";
  std::string text = holder + (once.size() > 1 ? " holds samples" : " holds sample");
  for (size_t i = 0; i < once.size(); ++i) text += (i ? ", \"" : " \"") + once[i] + "\"";
  return text;
}
