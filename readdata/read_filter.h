// Read filters and transforms, and the registry that creates them by name
// from text of the form "Name" or "Name,key=val,...".
//
// A filter's apply() keeps a read (returns it), drops it (returns null) or
// replaces it (returns a new read). apply() never deletes its argument: the
// caller deletes a replaced input that it owns.
#pragma once

#include <memory>
#include <string>
#include <vector>

class Read;
class SamHeader;
class FAHandle;
class thread_coop;
struct ReadGroupRecord;

class ReadFilter {
 public:
  explicit ReadFilter(const char* name) : name_(name) {}
  virtual ~ReadFilter();

  // The read itself, null, or a new read owned by the caller. Never given null.
  virtual Read* apply(Read* read) = 0;
  // The option text after the first comma of the filter text; null keeps the
  // defaults. Prints its own messages ("<name>: ...") and returns false on
  // any error.
  virtual bool parse(const char* options);
  // Once, before the first apply: the merged input header, the reference
  // (may be null) and the pool.
  virtual bool init(const SamHeader* header, FAHandle* reference, thread_coop* pool);
  // Whether the filter has something for the reads of that read group (the
  // read cache then adds default BI/BD qualities). Base: false.
  virtual bool readGroupInfo(const ReadGroupRecord* readGroup);
  // A copy of an initialised filter for one worker, bound to its reference:
  // options copied, loaded data shared read-only, caches empty; not
  // initialised again.
  virtual ReadFilter* clone(FAHandle* reference) = 0;
  // Once at the end of a run that went well, after every clone is gone:
  // writes what the filter reports. False after its message when that
  // fails (the run then ends with status 1). Base: true.
  virtual bool finish();

  const std::string& name() const { return name_; }
  // Whether the read of the next apply starts in the shard that loads it. A
  // read overlapping two shards is loaded, and filtered, by both: whatever a
  // filter counts, it counts for owned reads only. Set by the read cache.
  void setOwnedRead(bool owned) { ownedRead_ = owned; }
  bool ownedRead() const { return ownedRead_; }

 protected:
  ReadFilter(const ReadFilter&) = default;
  ReadFilter& operator=(const ReadFilter&) = delete;

  std::string name_;
  bool ownedRead_ = true;
};

class ReadFilterBuilder {
 public:
  explicit ReadFilterBuilder(const char* label) : label_(label) {}
  virtual ~ReadFilterBuilder();
  ReadFilterBuilder(const ReadFilterBuilder&) = delete;
  ReadFilterBuilder& operator=(const ReadFilterBuilder&) = delete;

  // A new filter named name with its options parsed, or null when parse
  // failed (it has printed why).
  virtual ReadFilter* create(const char* name, const char* options) = 0;
  // The filter's help text on standard error.
  virtual void printHelp(const char* name) = 0;
  // Labels beginning with "_" hide the filter from the help listing.
  bool isPublic() const { return label_.empty() || label_[0] != '_'; }
  const std::string& label() const { return label_; }

 private:
  std::string label_;
};

// X needs a constructor from (const char* name) that sets its defaults, and
// a static printHelp(const char* name).
template <class X>
class TemplateReadFilterBuilder : public ReadFilterBuilder {
 public:
  using ReadFilterBuilder::ReadFilterBuilder;
  ReadFilter* create(const char* name, const char* options) override {
    // parse may also throw (a file it cannot open); the filter must not leak.
    std::unique_ptr<X> filter(new X(name));
    if (!filter->parse(options)) return nullptr;
    return filter.release();
  }
  void printHelp(const char* name) override { X::printHelp(name); }
};

// Inserts the builder (not owned) under name; a later registration replaces.
void registerReadFilter(const char* name, ReadFilterBuilder* builder);
// Null when absent.
ReadFilterBuilder* findReadFilterBuilder(const char* name);
// The filter described by text, not initialised, owned by the caller. Null
// after "Unknown ReadFilter %s\n" on standard error, or when its options do
// not parse (the filter has printed why).
ReadFilter* createReadFilter(const char* text);
// Registered names in byte order; without all only the public ones.
std::vector<std::string> listReadFilters(bool all);
// The help topic "read_filter": the public names, or the help of each named
// filter (unknown names print nothing).
void printReadFilterTopic(int argc, char** argv);

// Registers filter class X at start-up in the unit that defines it:
//   QV_REGISTER_READ_FILTER("MapQualFilter", "__INTERNAL__", MapQualFilter)
#define QV_REGISTER_READ_FILTER(filterName, label, X) QV_REGISTER_READ_FILTER_AT(filterName, label, X, __LINE__)
#define QV_REGISTER_READ_FILTER_AT(filterName, label, X, line) \
  QV_REGISTER_READ_FILTER_AT2(filterName, label, X, line)
#define QV_REGISTER_READ_FILTER_AT2(filterName, label, X, line)                                        \
  namespace {                                                                                         \
  TemplateReadFilterBuilder<X> qvReadFilterBuilder##line(label);                                      \
  [[maybe_unused]] const bool qvReadFilterRegistered##line =                                          \
      (registerReadFilter(filterName, &qvReadFilterBuilder##line), true);                             \
  }
