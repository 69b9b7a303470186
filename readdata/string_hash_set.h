// The in-memory name set: names copied into 1 MiB arena chunks and indexed by
// the C-string hash.
#pragma once

#include <cstddef>
#include <vector>

#include "base/cstr_hash.h"
#include "readdata/string_set_base.h"

class StringHashSet : public StringSetBase {
 public:
  static constexpr size_t kChunkSize = 1048576;

  StringHashSet();
  ~StringHashSet() override;

  bool contains(const char* name) override;
  size_t size() override { return index_.size(); }
  // Copies the name when it is new; always true.
  bool add(const char* name) override;

 private:
  // A stable copy of bytes bytes (the name and its NUL).
  char* store(const char* name, size_t bytes);

  CStrHashSet index_;
  std::vector<char*> chunks_;
  size_t used_ = kChunkSize;  // bytes taken in chunks_.back(); full before the first chunk
};
