// Records and filters made by hand for the somatic filter tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "algo/onco/tnfilter/tn_filter.h"
#include "base/exception.h"
#include "base/string_util.h"

namespace tn_filter_test {

inline const std::string kTumor = "TUMOR";
inline const std::string kNormal = "NORMAL";

// A call on chr1 at 0-based pos; a null ALT is the symbolic <NON_REF>;
// info is "KEY=v1,v2;FLAG;..." and tumor "KEY=v1,v2:KEY=..." (empty: none).
// Allele texts must outlive the record.
inline VCFRecord makeRecord(const char* ref, const std::vector<const char*>& alts, const std::string& info,
                            const std::string& tumor = "", int pos = 99, const std::string& normal = "") {
  VCFRecord r;
  r.chrom = "chr1";
  r.pos = pos;
  r.ref = {ref, static_cast<int32_t>(std::strlen(ref))};
  r.end = pos + r.ref.length;
  for (const char* a : alts) r.alt.push_back(a ? Allele{a, static_cast<int32_t>(std::strlen(a))} : NON_REF_ALLELE);
  for (const std::string& item : splitByChar(info, ';')) {
    if (item.empty()) continue;
    const size_t eq = item.find('=');
    auto& values = r.info[item.substr(0, eq)];
    if (eq != std::string::npos) values = splitByChar(item.substr(eq + 1), ',');
  }
  for (const std::string& item : splitByChar(tumor, ':')) {
    if (item.empty()) continue;
    const size_t eq = item.find('=');
    r.format[kTumor][item.substr(0, eq)] = splitByChar(item.substr(eq + 1), ',');
  }
  for (const std::string& item : splitByChar(normal, ':')) {
    if (item.empty()) continue;
    const size_t eq = item.find('=');
    r.format[kNormal][item.substr(0, eq)] = splitByChar(item.substr(eq + 1), ',');
  }
  return r;
}

// The registered filter of key, created with these options (and the run's
// clustering model, for the filters that ask it).
inline std::unique_ptr<TNFilter> makeFilter(const std::string& key, const TNFilterOptions& options = {},
                                            const std::string& normal = "", SomaticClustering* model = nullptr) {
  const TNFilterBuilder* builder = TNFilterRegistry::instance().find(key);
  if (!builder) return nullptr;
  return std::unique_ptr<TNFilter>(builder->create(options, {kTumor, normal, model}, key));
}

// A file of that content in the test's temporary folder; its path. The name
// carries the process id: the gtest shards of one binary run at once, and a
// fixture's tests, which write the same name, are spread over them.
inline std::string writeTempFile(const std::string& name, const std::string& content) {
  const std::string path = testing::TempDir() + std::to_string(getpid()) + "_" + name;
  FILE* f = fopen(path.c_str(), "w");
  EXPECT_NE(f, nullptr);
  if (f) {
    fwrite(content.data(), 1, content.size(), f);
    fclose(f);
  }
  return path;
}

// The exception's text, or "" when none was raised.
template <class Fn>
std::string errorOf(Fn&& fn) {
  try {
    fn();
  } catch (const Exception& e) {
    return e.what();
  }
  return "";
}

}  // namespace tn_filter_test
