// Parsed VCF lines with their own storage, for the evaluator tests.
#pragma once

#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

#include "readdata/vcf_field_iterator.h"

struct EvalLines {
  std::list<std::vector<char>> texts;
  std::list<VCFCacheEvent> events;
  const VCFCacheEvent* add(const std::string& line) {
    texts.emplace_back(line.begin(), line.end());
    texts.back().push_back('\0');
    events.emplace_back();
    EXPECT_EQ(events.back().parse(texts.back().data()), 0) << line;
    return &events.back();
  }
};
