// The on-disk name set: one LMDB file (no subdirectory, no lock file) whose
// unnamed database holds each name as a key with empty data.
//
// Every LMDB failure other than a full map prints
// "readdata/ReadNameFilter:<line>: <call>: <LMDB text>" on standard error and
// throws RuntimeError("mdb failed"). A full map is doubled and the write
// retried. Lookups run in read-only transactions of their own, so threads may
// share a set opened in mode "r"; nothing may write a set while others read.
#pragma once

#include <lmdb.h>

#include <cstddef>
#include <string>
#include <vector>

#include "readdata/string_set_base.h"

class StringMdbSet : public StringSetBase {
 public:
  // mode "r" opens read-only, "w" writable with a write map of mapSize bytes
  // (created when absent); any other mode opens writable without setting the
  // map size. Throws as above when the file cannot be opened.
  StringMdbSet(const std::string& fileName, const std::string& mode, size_t mapSize);
  ~StringMdbSet() override;

  bool contains(const char* name) override;
  size_t size() override;
  bool add(const char* name) override;
  // All names in one write transaction; after a full map the whole list again.
  void addList(const std::vector<std::string>& names);
  // 0, or -1 when the name was absent.
  int remove(const char* name);
  // The map size of the open environment, in bytes.
  size_t mapSize();
  // Closes database and environment; further use is not allowed.
  void close();

 private:
  void open();
  // Doubles the map and reopens the file.
  void grow();
  // Stores the names in one write transaction, growing the map as needed.
  void putAll(const char* const* names, size_t count);

  MDB_env* env_ = nullptr;
  MDB_dbi dbi_ = 0;
  std::string fileName_;
  std::string mode_;
  size_t mapSize_;
};
