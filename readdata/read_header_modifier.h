// Modifiers of input header records (the driver's --replace_rg), offered
// every record of every input header while the headers are merged.
#pragma once

#include <map>
#include <string>

class RawReadFilter;

class ReadHeaderModifier {
 public:
  virtual ~ReadHeaderModifier();

  // recordType is the text between "@" and the first tab ("RG", "SQ", ...);
  // tags may be edited in place, and emptying them drops the record. Returns
  // true when it changed the tags.
  virtual bool modifyHeader(const char* recordType, std::map<std::string, std::string>& tags,
                            int inputIndex) = 0;
  // The matching transform of that input's records, owned by the caller, or
  // null when the reads need none.
  virtual RawReadFilter* createTransform() = 0;

 protected:
  ReadHeaderModifier() = default;
  ReadHeaderModifier(const ReadHeaderModifier&) = default;
  ReadHeaderModifier& operator=(const ReadHeaderModifier&) = default;
};
