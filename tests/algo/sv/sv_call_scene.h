// Hand-built breakpoint records, pairs and an in-memory SV output for the
// tests of the SV callers and record writers.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "algo/sv/bnd_index.h"
#include "algo/sv/called_position_maps.h"
#include "algo/sv/sv_record_lines.h"
#include "algo/sv/sv_score_table.h"
#include "readdata/contig.h"

namespace svtest {

// SV output into memory; text() gives what was written so far.
class MemoryOutput {
 public:
  explicit MemoryOutput(bool singleSample = false) {
    out.stream = open_memstream(&buf_, &len_);
    out.singleSample = singleSample;
  }
  MemoryOutput(const MemoryOutput&) = delete;
  MemoryOutput& operator=(const MemoryOutput&) = delete;
  ~MemoryOutput() {
    fclose(out.stream);
    free(buf_);
  }
  std::string text() {
    fflush(out.stream);
    return std::string(buf_, len_);
  }
  std::vector<std::string> lines() {
    std::vector<std::string> v;
    const std::string t = text();
    for (size_t a = 0, b; a < t.size(); a = b + 1) {
      b = t.find('\n', a);
      v.push_back(t.substr(a, b - a));
    }
    return v;
  }
  sv::SvOutput out;

 private:
  char* buf_ = nullptr;
  size_t len_ = 0;
};

struct RecordSpec {
  char side = 'L';
  uint32_t pos = 1000;
  std::string clip = "ACGTACGTACGTACGTACGTAC";          // 22 bases
  std::string anchor = "GATTACAGATTACAGATTACAGATTACA";  // 28 bases
  uint32_t support = 10;
  uint32_t mapqSum = 600;
  int32_t depth = 30;
};

// Records (stable addresses), groups, contigs and the shared call state.
struct CallScene {
  sv::PackedWordArena arena;
  std::deque<sv::PointMtStruct> records;
  std::vector<sv::PMUGroup> groups;
  std::vector<Contig> contigList{{"chr1", 0, 100000}, {"chr2", 0, 50000}};
  sv::SvContigList contigs{&contigList[0], &contigList[1]};
  sv::SvScoreTable table = sv::makeSvScoreTable();
  sv::CalledPositionMaps called;
  int32_t counter = 0;

  sv::PointMtStruct* record(const RecordSpec& spec) {
    sv::PointMtStruct& r = records.emplace_back();
    r.side = spec.side;
    r.pos = spec.pos;
    r.end = spec.pos + 1;
    r.support = spec.support;
    r.mapqSum = spec.mapqSum;
    r.depth = spec.depth;
    EXPECT_TRUE(sv::packPointSequence(r, spec.clip, spec.anchor, arena));
    return &r;
  }

  // A breakend pair between two records at the pairing positions.
  sv::BNDIndex pair(sv::PointMtStruct* s, sv::PointMtStruct* t, int32_t contigS = 0, int32_t contigT = 0) {
    sv::BNDIndex p;
    p.first = s;
    p.second = t;
    p.contigFirst = contigS;
    p.contigSecond = contigT;
    p.posFirst = sv::breakpointPosition(*s);
    p.posSecond = sv::breakpointPosition(*t);
    p.extentA = 30;
    p.extentB = 40;
    return p;
  }

  // Files a breakend pair into a pair map under (contig, key).
  static sv::BNDIndex* file(sv::BndPairMap& map, const std::string& contig, uint32_t key, const sv::BNDIndex& p) {
    auto& list = map[contig][key];
    list.push_back(std::make_unique<sv::BNDIndex>(p));
    return list.back().get();
  }
};

// Tab-separated fields of a line.
inline std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> f;
  for (size_t a = 0, b;; a = b + 1) {
    b = line.find('\t', a);
    f.push_back(line.substr(a, b == std::string::npos ? std::string::npos : b - a));
    if (b == std::string::npos) break;
  }
  return f;
}

}  // namespace svtest
