#include "readdata/read_name_filter.h"

#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>

#include "base/exception.h"
#include "base/run_files.h"
#include "base/string_util.h"
#include "readdata/bam_record.h"
#include "readdata/read/bam_read.h"
#include "readdata/string_hash_set.h"
#include "readdata/string_mdb_set.h"

namespace {

constexpr uint32_t kDuplicateFlag = 0x400;
// Starting map of a set opened read-only; the file's own size applies.
constexpr size_t kReadMapSize = 10485760;

bool endsWith(const std::string& text, const char* suffix) {
  const size_t n = std::strlen(suffix);
  return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

// 1 true, 0 false, -1 neither (any case).
int parseBool(const std::string& value) {
  if (strcasecmp(value.c_str(), "true") == 0) return 1;
  if (strcasecmp(value.c_str(), "false") == 0) return 0;
  return -1;
}

void appendSets(std::vector<StringSetBase*>& to, const std::vector<StringSetBase*>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

}  // namespace

QV_REGISTER_READ_FILTER("ReadNameFilter", "__INTERNAL__", ReadNameFilter)

ReadNameFilter::~ReadNameFilter() {
  if (isClone_) return;
  for (StringSetBase* set : include_) delete set;
  for (StringSetBase* set : exclude_) delete set;
}

bool ReadNameFilter::parse(const char* options) {
  if (!options) return true;
  std::vector<std::string> groups;
  splitString(options, ";", groups);
  std::vector<StringSetBase*> include;
  std::vector<StringSetBase*> exclude;
  bool ok = true;
  try {
    for (const std::string& group : groups) ok = parseGroup(group.c_str(), include, exclude) && ok;
  } catch (...) {
    // The filter owns what was made so far and frees it with itself.
    appendSets(include_, include);
    appendSets(exclude_, exclude);
    throw;
  }
  appendSets(include_, include);
  appendSets(exclude_, exclude);
  return ok;
}

bool ReadNameFilter::parseGroup(const char* group, std::vector<StringSetBase*>& include,
                                std::vector<StringSetBase*>& exclude) {
  std::map<std::string, std::string> pairs;
  parseKeyValueMap(group, ",", "=", pairs);
  bool ok = true;
  bool toExclude = false;
  // Keys come sorted, so "include" follows "exclude" and decides.
  for (const auto& [key, value] : pairs) {
    if (key == "include" || key == "exclude") {
      const int flag = parseBool(value);
      if (flag < 0) {
        std::fprintf(stderr, errorFormat("%s: Invalid %s value %s\n"), name_.c_str(), key.c_str(), value.c_str());
        ok = false;
        continue;
      }
      toExclude = key == "exclude" ? flag == 1 : flag == 0;
    } else if (key == "mark_dup") {
      markBits_ |= kDuplicateFlag;
    }
  }

  std::vector<StringSetBase*>& chosen = toExclude ? exclude : include;
  // All text names of one list share one in-memory set.
  StringHashSet* memory = nullptr;
  for (StringSetBase* set : chosen)
    if ((memory = dynamic_cast<StringHashSet*>(set))) break;
  auto memorySet = [&]() {
    if (!memory) {
      chosen.reserve(chosen.size() + 1);
      memory = new StringHashSet;
      chosen.push_back(memory);
    }
    return memory;
  };

  for (const auto& [key, value] : pairs) {
    if (key == "include" || key == "exclude" || key == "mark_dup") continue;
    if (key != "read_name" && key != "read_name_file") {
      std::fprintf(stderr, errorFormat("%s: Unknown option %s\n"), name_.c_str(), key.c_str());
      ok = false;
      continue;
    }
    std::vector<std::string> items;
    splitString(value.c_str(), "|", items);
    if (items.empty()) {
      std::fprintf(stderr, errorFormat("%s: Empty %s param\n"), name_.c_str(), key.c_str());
      ok = false;
      continue;
    }
    if (key == "read_name") {
      StringHashSet* set = memorySet();
      for (const std::string& name : items) set->add(name.c_str());
      continue;
    }
    for (const std::string& file : items) {
      noteRunFile("read_filter read_name_file=", file, kInputFile);
      if (endsWith(file, ".db")) {
        chosen.reserve(chosen.size() + 1);
        chosen.push_back(new StringMdbSet(file, "r", kReadMapSize));
        continue;
      }
      if (!memorySet()->load(file.c_str())) {
        const int err = errno;
        std::fprintf(stderr, errorFormat("%s: Failed to open file %s, %s\n"), name_.c_str(), file.c_str(),
                     std::strerror(err));
        ok = false;
        break;
      }
    }
  }
  return ok;
}

Read* ReadNameFilter::apply(Read* read) {
  for (StringSetBase* set : exclude_) {
    if (!set->contains(read->name)) continue;
    if (markBits_ == 0) return nullptr;
    return markedCopy(read);
  }
  if (include_.empty()) return read;
  for (StringSetBase* set : include_)
    if (set->contains(read->name)) return read;
  return nullptr;
}

Read* ReadNameFilter::markedCopy(Read* read) const {
  // One record buffer per thread, reused: clones may run on any worker.
  thread_local std::unique_ptr<BamRecord, BamRecordFree> scratch(newBamRecord());
  if (!scratch || read->toRecord(scratch.get()) != 0) throw std::bad_alloc();
  scratch->flag = (scratch->flag | markBits_) & 0xffff;
  scratch->end = static_cast<int32_t>(read->end);
  BAMRead* marked = new BAMRead(scratch.get(), read->readGroup, false);
  marked->inputIndex = read->inputIndex;
  return marked;
}

ReadFilter* ReadNameFilter::clone(FAHandle*) {
  ReadNameFilter* copy = new ReadNameFilter(*this);
  copy->isClone_ = true;
  return copy;
}
