/*
 * Shared part of the annotators: it declares their header lines and writes their values. Every
 * setter first checks the set of enabled IDs, so a subclass can offer all its keys and those not
 * asked for are dropped here. IDs therefore have to be enabled before addHeaderLines and annotate
 * run.
 */
#include "algo/annotator/annotator.h"

#include <cstdarg>

#include "readdata/vcf_header.h"
#include "readdata/vcf_record.h"

Annotator::RawData::~RawData() = default;
Annotator::~Annotator() = default;
AnnotatorBuilder::~AnnotatorBuilder() = default;

Annotator::RawData* Annotator::makeRawData(const char*) { return nullptr; }

void Annotator::addHeaderLines(VCFHeader& header) {
  for (const AnnotationDescriptor* d = descriptors_; d && d->id; ++d) {
    if (d->kind == kAnnotationInfo) {
      // The old definition goes first even for an enabled ID, so one already in the header cannot
      // stay with another Number or Type.
      header.removeInfo(d->id);
      if (hasInfo(d->id)) header.addInfo(d->id, d->number, d->type, d->description);
    } else if (d->kind == kAnnotationFormat) {
      header.removeFormat(d->id);
      if (hasFormat(d->id)) header.addFormat(d->id, d->number, d->type, d->description);
    }
  }
}

void Annotator::setInfoInt(VCFRecord& record, const char* id, int value) const {
  if (hasInfo(id)) record.addInfoInt(id, value);
}

void Annotator::setInfoFloat(VCFRecord& record, const char* id, double value) const {
  if (hasInfo(id)) record.addInfoFloat(id, value);
}

void Annotator::setInfo(VCFRecord& record, const char* id, const char* fmt, ...) const {
  // The check comes before va_start, so this early return needs no va_end.
  if (!hasInfo(id)) return;
  va_list args;
  va_start(args, fmt);
  record.vaddInfo(id, fmt, args);
  va_end(args);
}

void Annotator::setInfoFlag(VCFRecord& record, const char* id, bool on) const {
  if (hasInfo(id)) record.setInfoFlag(id, on);
}

void Annotator::setFormat(VCFRecord& record, const std::string& sample, const char* id, int value) const {
  if (hasFormat(id)) record.addFormatInt(sample, id, value);
}

void Annotator::setFormatf(VCFRecord& record, const std::string& sample, const char* id, const char* fmt,
                           ...) const {
  if (!hasFormat(id)) return;
  va_list args;
  va_start(args, fmt);
  record.vaddFormat(sample, id, fmt, args);
  va_end(args);
}
