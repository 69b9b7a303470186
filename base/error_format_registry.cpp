#include "base/error_format_registry.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <strings.h>

// Bounds of the link-time table that the formatter's call sites fill.
extern "C" {
extern const char* const __start_set_err_fmt[] __attribute__((weak));
extern const char* const __stop_set_err_fmt[] __attribute__((weak));
}

namespace {
// The numbered-text list: only its terminating null, so every format is unnumbered.
const char* const kNumberedTexts[] = {nullptr};

struct CaseLess {
  bool operator()(const char* a, const char* b) const { return strcasecmp(a, b) < 0; }
};

uint64_t editDistance(const char* t, const char* f) {
  size_t n = strlen(t), m = strlen(f);
  std::vector<uint64_t> prev(m + 1), cur(m + 1);
  for (size_t j = 0; j <= m; ++j) prev[j] = j;
  for (size_t i = 1; i <= n; ++i) {
    cur[0] = i;
    for (size_t j = 1; j <= m; ++j) {
      uint64_t sub = prev[j - 1] + (t[i - 1] == f[j - 1] ? 0 : 1);
      cur[j] = std::min({sub, cur[j - 1] + 1, prev[j] + 1});
    }
    std::swap(prev, cur);
  }
  return prev[m];
}

int matchTop() {
  static const int top = [] {
    const char* v = getenv("match_error_format_top");
    return v ? atoi(v) : 1;
  }();
  return top;
}
}  // namespace

void ErrorFormatRegistry::load(const char* const* numbered) {
  for (const char* const* p = numbered; *p; ++p) {
    const char* paren = strchr(*p, ')');
    if (!paren || paren[1] == '\0') continue;
    entries_[paren + 2] = *p;
  }
  for (const char* const* p = __start_set_err_fmt; p && p < __stop_set_err_fmt; ++p) {
    if (*p) ++callSites_[*p];
  }
}

const ErrorFormatRegistry& ErrorFormatRegistry::instance() {
  static const ErrorFormatRegistry registry = [] {
    ErrorFormatRegistry r;
    r.load(kNumberedTexts);
    return r;
  }();
  return registry;
}

ErrorFormatRegistry ErrorFormatRegistry::buildWith(const char* const* numbered) {
  ErrorFormatRegistry r;
  r.load(numbered);
  return r;
}

const char* ErrorFormatRegistry::numberedText(const char* format) const {
  const char* const* found = cstrHashFind(entries_, format);
  return found ? *found : nullptr;
}

std::vector<const char*> ErrorFormatRegistry::closest(const char* text, int top) const {
  std::map<uint64_t, const char*> kept;
  for (const auto& [format, numbered] : entries_) {
    (void)numbered;
    kept[editDistance(text, format)] = format;
    while (kept.size() > static_cast<size_t>(std::max(top, 0))) kept.erase(std::prev(kept.end()));
  }
  std::vector<const char*> out;
  for (const auto& [d, f] : kept) out.push_back(f);
  return out;
}

void ErrorFormatRegistry::print(FILE* out) const {
  std::map<int, std::set<const char*, CaseLess>> groups;
  for (const auto& [format, numbered] : entries_) {
    int number = -1;
    for (const char* c = numbered; *c; ++c) {
      if (*c >= '0' && *c <= '9') {
        number = atoi(c);
        break;
      }
    }
    groups[number].insert(format);
  }
  std::vector<std::pair<int, const char*>> byCount;
  for (const auto& [text, count] : callSites_) byCount.emplace_back(count, text);
  std::stable_sort(byCount.begin(), byCount.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& [count, text] : byCount) {
    if (!numberedText(text)) groups[-1].insert(text);
  }
  for (const auto& [number, texts] : groups) {
    if (number < 0) continue;
    for (const char* t : texts) fprintf(out, "%d\t%s", number, t);
  }
  const int top = matchTop();
  for (const auto& [number, texts] : groups) {
    if (number >= 0) continue;
    for (const char* t : texts) {
      fprintf(out, "%d\t%s", number, t);
      for (const char* c : closest(t, top)) fprintf(stderr, "???\t%s", c);
    }
  }
}

void printErrorFormats(FILE* out) { ErrorFormatRegistry::instance().print(out); }
