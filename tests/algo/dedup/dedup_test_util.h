// Reads, score-info lines and scratch directories for the duplicate-marking tests.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "readdata/read/read_test_util.h"
#include "readdata/vcf_field_iterator.h"

// A scratch directory removed with everything in it.
struct ScratchDir {
  ScratchDir() {
    char t[] = "/tmp/dedup_test_XXXXXX";
    path = mkdtemp(t);
  }
  ~ScratchDir() { std::filesystem::remove_all(path); }
  std::string file(const std::string& name) const { return path + "/" + name; }
  std::string path;
};

inline std::string slurp(const std::string& path, int64_t from = 0, int64_t to = -1) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  std::string t = s.str();
  if (to <= 0) to = static_cast<int64_t>(t.size());
  return t.substr(static_cast<size_t>(from), static_cast<size_t>(to - from));
}

// Score-info lines parsed in place, kept alive with their events.
struct EventLines {
  explicit EventLines(const std::vector<std::string>& lines) {
    texts.reserve(lines.size());
    events.resize(lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
      texts.emplace_back(lines[i].begin(), lines[i].end());
      texts.back().push_back('\0');
      if (events[i].parse(texts.back().data()) != 0) std::abort();
      pointers.push_back(&events[i]);
    }
  }
  std::vector<std::vector<char>> texts;
  std::vector<VCFCacheEvent> events;
  std::vector<VCFCacheEvent*> pointers;
};
