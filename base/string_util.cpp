#include "base/string_util.h"

#include <cassert>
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
  while (pos <= text.size()) {
    size_t hit = text.find(sep, pos);
    if (hit == std::string::npos) hit = text.size();
    fields.push_back(text.substr(pos, hit - pos));
    pos = hit + 1;
  }
  return fields;
}

namespace {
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
