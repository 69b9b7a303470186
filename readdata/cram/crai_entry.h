// One .crai line as the writers and index passes hand it around.
#pragma once

#include <cstdint>
#include <functional>

// Per slice, or per run of one reference in a slice of several; start is
// 0-based (the line holds start + 1).
struct CraiEntry {
  int32_t refId;
  int32_t start;
  int32_t span;
  int64_t containerOffset;
  int32_t sliceOffset;
  int32_t sliceSize;
};

// Receives the entries of an index pass; false stops the pass (errno set).
using CraiSink = std::function<bool(const CraiEntry&)>;
