// The annotation interface: Annotator (one class per family of INFO / FORMAT
// IDs), its header-line tables, the builders that make annotators and raw-data
// accumulators, and the two global registries that find a builder by ID.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "algo/algo.h"

class VCFHeader;
class VCFRecord;
struct AnnotationContext;

enum AnnotationKind : int32_t {
  kAnnotationInfo = 1,
  kAnnotationFormat = 2,
};

// One header line an annotator may declare. A table ends with a null id.
struct AnnotationDescriptor {
  int32_t kind;
  const char* id;
  const char* number;
  const char* type;
  const char* description;  // already in double quotes
};

class Annotator {
 public:
  // Merges the raw values of one INFO key over the input records of a joint
  // genotyping site.
  class RawData {
   public:
    explicit RawData(std::string name) : name(std::move(name)) {}
    virtual ~RawData();
    // Forgets the values; the name stays.
    virtual void reset() = 0;
    // Parses len bytes (not NUL-terminated) and merges them. amap: per output
    // allele (REF first) the input's field index, -1 for none. False when the
    // text does not parse; what was merged before stays.
    [[nodiscard]] virtual bool accumulate(const std::vector<int>& amap, const char* text, size_t len) = 0;
    // The key and the merged value text; false when nothing was merged.
    [[nodiscard]] virtual bool format(std::string& key, std::string& value) = 0;

    std::string name;
  };

  Annotator(const AnnotationDescriptor* descriptors, int gvcfMode)
      : descriptors_(descriptors), gvcfMode_(gvcfMode) {}
  virtual ~Annotator();
  Annotator(const Annotator&) = delete;
  Annotator& operator=(const Annotator&) = delete;

  // Appends this annotator's values for one site. Called concurrently by the
  // engines of different shards: keeps nothing in the object.
  virtual void annotate(VCFRecord& record, const AnnotationContext& ctx) const = 0;
  // Declares the enabled IDs and removes the definitions of the others.
  virtual void addHeaderLines(VCFHeader& header);

  // Raw-data accumulator for values of id, owned by the caller; null when the
  // values are recomputed instead. Classes with raw data hide this one.
  static RawData* makeRawData(const char* id);

  void enableInfo(const std::string& id) { infoIds_.insert(id); }
  void enableFormat(const std::string& id) { formatIds_.insert(id); }
  void disableInfo(const std::string& id) { infoIds_.erase(id); }
  void disableFormat(const std::string& id) { formatIds_.erase(id); }
  bool hasInfo(const char* id) const { return infoIds_.count(id) != 0; }
  bool hasFormat(const char* id) const { return formatIds_.count(id) != 0; }
  const std::set<std::string>& infoIds() const { return infoIds_; }
  const std::set<std::string>& formatIds() const { return formatIds_; }
  const AnnotationDescriptor* descriptors() const { return descriptors_; }
  int gvcfMode() const { return gvcfMode_; }

 protected:
  // Each appends one value when the ID is enabled and does nothing otherwise.
  void setInfoInt(VCFRecord& record, const char* id, int value) const;
  void setInfoFloat(VCFRecord& record, const char* id, double value) const;  // "%.2f"
  void setInfo(VCFRecord& record, const char* id, const char* fmt, ...) const
      __attribute__((format(printf, 4, 5)));
  void setInfoFlag(VCFRecord& record, const char* id, bool on) const;
  void setFormat(VCFRecord& record, const std::string& sample, const char* id, int value) const;
  void setFormatf(VCFRecord& record, const std::string& sample, const char* id, const char* fmt, ...) const
      __attribute__((format(printf, 5, 6)));

 private:
  const AnnotationDescriptor* descriptors_;
  int32_t gvcfMode_;
  std::set<std::string> infoIds_;
  std::set<std::string> formatIds_;
};

class AnnotatorBuilder {
 public:
  virtual ~AnnotatorBuilder();
  // A new annotator (owned by the caller) with no IDs enabled.
  virtual Annotator* create(int gvcfMode) const = 0;
  // See Annotator::makeRawData.
  virtual Annotator::RawData* createRawData(const char* id) const = 0;
  // Applicability to algo (which may be null); 0: does not apply.
  virtual int supports(const Algo* algo) const = 0;
};

// The standard builder of annotator class X: applies to every algo.
template <class X>
class TemplateAnnotatorBuilder : public AnnotatorBuilder {
 public:
  explicit TemplateAnnotatorBuilder(const AnnotationDescriptor* descriptors) : descriptors_(descriptors) {}
  Annotator* create(int gvcfMode) const override { return new X(descriptors_, gvcfMode); }
  Annotator::RawData* createRawData(const char* id) const override { return X::makeRawData(id); }
  int supports(const Algo*) const override { return 1; }

 private:
  const AnnotationDescriptor* descriptors_;
};

// A builder that answers only for the algos owns() accepts, and then
// outranks the standard builders.
template <class X>
class OwnedAnnotatorBuilder : public TemplateAnnotatorBuilder<X> {
 public:
  OwnedAnnotatorBuilder(const AnnotationDescriptor* descriptors, bool (*owns)(const Algo*))
      : TemplateAnnotatorBuilder<X>(descriptors), owns_(owns) {}
  int supports(const Algo* algo) const override { return algo != nullptr && owns_(algo) ? 10 : 0; }

 private:
  bool (*owns_)(const Algo*);
};

// The owned builder of the algos of type A (or derived).
template <class X, class A>
class AlgoSpecificAnnotatorBuilder : public OwnedAnnotatorBuilder<X> {
 public:
  explicit AlgoSpecificAnnotatorBuilder(const AnnotationDescriptor* descriptors)
      : OwnedAnnotatorBuilder<X>(descriptors, [](const Algo* algo) { return dynamic_cast<const A*>(algo) != nullptr; }) {}
};

// ID -> builders, entries of one ID in registration order.
using AnnotatorRegistry = std::multimap<std::string, AnnotatorBuilder*>;

// The registries, holding the standard builders from their first use on.
AnnotatorRegistry& infoAnnotatorRegistry();
AnnotatorRegistry& formatAnnotatorRegistry();
// Every registered builder once, in registration order (the builder order).
const std::vector<AnnotatorBuilder*>& annotatorBuilders();

// Registers builder (never deleted; usually a static object) under its INFO
// and FORMAT IDs (null-terminated lists, either may be null), after the
// standard builders and every builder registered before it. Not thread-safe:
// meant for static initialisation.
void registerAnnotatorBuilder(AnnotatorBuilder* builder, const char* const* infoIds, const char* const* formatIds);

// The first builder of id with the highest score for algo, if above 0.
AnnotatorBuilder* findAnnotatorBuilder(const AnnotatorRegistry& registry, const std::string& id, const Algo* algo);

// The INFO IDs every variant-call algo enables at construction, in order.
extern const char* const kDefaultInfoAnnotations[];

// Makes the annotators for the enabled IDs (one per builder, holding all of
// its IDs), declares their header lines in builder order and appends them to
// out (owned by the caller). False, with out unchanged, when an ID has no
// builder for algo; badId then names it.
bool createAnnotators(const std::set<std::string>& infoIds, const std::set<std::string>& formatIds,
                      const Algo* algo, int gvcfMode, VCFHeader& header, std::vector<Annotator*>& out,
                      std::string* badId = nullptr);
