// ReadNameFilter: keeps or drops reads by name, or marks the named reads as
// duplicates. Names come inline (read_name=a|b) or from name files
// (read_name_file=f1|f2): text files are loaded into memory, ".db" files are
// opened read-only as LMDB sets.
//
// Options: groups separated by ';', each "key=value,..." with include=,
// exclude= (true/false, any case; include decides when both are given),
// mark_dup (any value: excluded reads get 0x400 instead of being dropped),
// read_name and read_name_file.
#pragma once

#include <cstdint>
#include <vector>

#include "readdata/read_filter.h"

class StringSetBase;

class ReadNameFilter : public ReadFilter {
 public:
  explicit ReadNameFilter(const char* name) : ReadFilter(name) {}
  ~ReadNameFilter() override;

  // Prints "<name>: ..." through errorFormat and returns false on a bad
  // option, an empty list or an unreadable text file; a ".db" file that LMDB
  // cannot open throws RuntimeError("mdb failed").
  bool parse(const char* options) override;
  // The first exclude set holding the name drops the read, or with mark_dup
  // returns a new read with the mark bits in its flag; otherwise the read
  // passes when there are no include sets or one of them holds its name.
  Read* apply(Read* read) override;
  // Shares the sets, which stay owned by the filter that parsed them.
  ReadFilter* clone(FAHandle* reference) override;
  // The filter is internal: no help text.
  static void printHelp(const char*) {}

  uint32_t markBits() const { return markBits_; }
  const std::vector<StringSetBase*>& includeSets() const { return include_; }
  const std::vector<StringSetBase*>& excludeSets() const { return exclude_; }

 private:
  ReadNameFilter(const ReadNameFilter&) = default;

  // One group's pairs into the new include / exclude vectors; false on error.
  bool parseGroup(const char* group, std::vector<StringSetBase*>& include, std::vector<StringSetBase*>& exclude);
  Read* markedCopy(Read* read) const;

  std::vector<StringSetBase*> include_;
  std::vector<StringSetBase*> exclude_;
  uint32_t markBits_ = 0;
  bool isClone_ = false;
};
