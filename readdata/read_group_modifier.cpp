#include "readdata/read_group_modifier.h"

#include <cstring>

#include "base/exception.h"
#include "base/string_util.h"

namespace {

const char kOption[] = "replace_rg";
// What a malformed text is told to look like.
const char kForm[] =
    "the expected form is OLD_ID=ID:NEW_ID followed by any other tags, each after a tab or \\t "
    "(e.g. 'g1=ID:g2\\tSM:s1\\tLB:l1')";

// Unescapes text into out; false on an escape this option does not define
// or on a control character other than tab in the result.
bool unescape(const char* text, std::string& out) {
  out.clear();
  for (const char* p = text; *p; ++p) {
    char c = *p;
    if (c == '\\') {
      switch (p[1]) {
        case 't': c = '\t'; break;
        case 'n': c = '\n'; break;
        case '\\': c = '\\'; break;
        case '\r': c = '\r'; break;
        default: return false;
      }
      ++p;
    }
    const unsigned char u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t') || u == 0x7f) return false;
    out += c;
  }
  return true;
}

}  // namespace

ReadGroupModifier::ReadGroupModifier(const char* text, int inputIndex) : inputIndex_(inputIndex) {
  if (!text) throw InvalidArgument(formatErrorMessage("%s: Empty option\n", kOption));
  if (!unescape(text, optionText_))
    throw InvalidArgument(formatErrorMessage(
        "%s: Invalid option \"%s\", control characters or unknown escapes in the readgroup text\n", kOption,
        text));
  const size_t eq = optionText_.find('=');
  if (eq == std::string::npos)
    throw InvalidArgument(formatErrorMessage("%s: Invalid option \"%s\", no '=' after the old read group ID; %s\n",
                                             kOption, text, kForm));
  oldId_ = optionText_.substr(0, eq);
  parseKeyValueMap(optionText_.c_str() + eq + 1, "\t", ":", newTags_);
  auto id = newTags_.find("ID");
  if (id == newTags_.end())
    throw InvalidArgument(formatErrorMessage("%s: Invalid option \"%s\", no ID for readgroup %s; %s\n", kOption,
                                             optionText_.c_str(), oldId_.c_str(), kForm));
  newId_ = id->second;
  changesId_ = newId_ != oldId_;
}

bool ReadGroupModifier::modifyHeader(const char* recordType, std::map<std::string, std::string>& tags,
                                     int inputIndex) {
  if (std::strcmp(recordType, "RG") != 0 || inputIndex != inputIndex_) return false;
  auto id = tags.find("ID");
  if (id == tags.end() || id->second != oldId_) return false;
  if (tags == newTags_) return false;
  tags = newTags_;
  return true;
}

RawReadFilter* ReadGroupModifier::createTransform() {
  return changesId_ ? new ReadGroupReadTransform(oldId_, newId_, inputIndex_) : nullptr;
}

ReadGroupReadTransform::ReadGroupReadTransform(const std::string& oldId, const std::string& newId,
                                               int32_t inputIndex)
    : RawReadFilter("ReadGroupReadTransform"), oldId_(oldId), newId_(newId), inputIndex_(inputIndex) {}

BamRecord* ReadGroupReadTransform::apply(BamRecord* record, int inputIndex) {
  if (inputIndex != inputIndex_) return record;
  if (uint8_t* rg = bam1_aux_get(record, "RG")) {
    const char* value = bam1_aux_str(rg);
    if (!value || oldId_ != value) return record;
    bam1_aux_del(record, rg);
  } else if (!oldId_.empty()) {
    return record;
  }
  // Out of memory leaves the record without its tag; the read-group lookup
  // then reports the read.
  (void)bam1_aux_append(record, "RG", 'Z', static_cast<int>(newId_.size()) + 1, newId_.c_str());
  return record;
}

RawReadFilter* ReadGroupReadTransform::clone(FAHandle*) { return new ReadGroupReadTransform(*this); }
