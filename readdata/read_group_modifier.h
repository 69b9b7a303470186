// Read-group rewriting (--replace_rg): the header modifier that replaces one
// @RG record of one input, and the raw transform that moves that input's
// reads to the new read-group ID.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "readdata/raw_read_filter.h"
#include "readdata/read_header_modifier.h"

class ReadGroupModifier : public ReadHeaderModifier {
 public:
  // text is "OLDID=TAG:value\tTAG:value..." with \t, \n, \\ and \<CR>
  // escapes; one tag must be ID. Throws InvalidArgument on a missing or
  // malformed text, and on control characters (other than the tabs between
  // tags) or unknown escapes, which would corrupt the header.
  ReadGroupModifier(const char* text, int inputIndex);

  bool modifyHeader(const char* recordType, std::map<std::string, std::string>& tags, int inputIndex) override;
  // A ReadGroupReadTransform when the ID changes, else null.
  RawReadFilter* createTransform() override;

  int32_t inputIndex() const { return inputIndex_; }
  bool changesId() const { return changesId_; }
  const std::string& oldId() const { return oldId_; }
  const std::string& newId() const { return newId_; }
  const std::map<std::string, std::string>& newTags() const { return newTags_; }

 private:
  int32_t inputIndex_;
  bool changesId_ = false;
  std::string optionText_;
  std::string oldId_;
  std::string newId_;
  std::map<std::string, std::string> newTags_;
};

class ReadGroupReadTransform : public RawReadFilter {
 public:
  ReadGroupReadTransform(const std::string& oldId, const std::string& newId, int32_t inputIndex);

  // The record, its RG tag replaced (as the last tag) when it was oldId, or
  // added when it had none and oldId is empty. Never null.
  BamRecord* apply(BamRecord* record, int inputIndex) override;
  RawReadFilter* clone(FAHandle* reference) override;

 private:
  ReadGroupReadTransform(const ReadGroupReadTransform&) = default;

  std::string oldId_;
  std::string newId_;
  int32_t inputIndex_;
};
