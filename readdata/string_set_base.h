// A set of names (C strings) that the read-name filter looks reads up in.
#pragma once

#include <cstddef>

class StringSetBase {
 public:
  virtual ~StringSetBase() = default;
  StringSetBase(const StringSetBase&) = delete;
  StringSetBase& operator=(const StringSetBase&) = delete;

  virtual bool contains(const char* name) = 0;
  virtual size_t size() = 0;
  // True once the name is in the set.
  virtual bool add(const char* name) = 0;
  // Adds the names of a text file (through openIOHandle, so remote schemes
  // work too): one per line, lines starting with '#' skipped, surrounding
  // white space removed, an emptied line added as the empty name. False when
  // the file cannot be opened or read (errno tells why).
  virtual bool load(const char* path);

 protected:
  StringSetBase() = default;
};
