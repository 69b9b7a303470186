// Read selection by flag bits: the drop/pass language of read flag masks
// (AlgoFlagFilterModifier, parseReadFlagMask), the value-list filter
// ReadFlagFilter with its presets, and the help that lists the flag names.
//
// The flag word of a read is its BAM flag (bits 0-15) with the read's extra
// flag byte above it (bits 16-23).
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "readdata/read_filter.h"

// The value of one flag token ("0x400", "1024", "dup"), or of tokens joined
// by "+" (OR-ed; an empty text is 0). -1 when any token is neither a number
// nor one of the twelve abbreviations (case ignored), or has bit 31 set.
int64_t parseFlagValue(const char* token);
int64_t parseFlagList(const char* text);

// Changes which flags drop a read: "drop=A+B,pass=C,...", "all" standing for
// the twelve BAM flags. Applied in written order.
class AlgoFlagFilterModifier : public ReadFilter {
 public:
  struct Entry {
    bool pass;
    uint32_t bits;  // within 0xFFF; 0xFFF is "all"
  };

  explicit AlgoFlagFilterModifier(const char* name) : ReadFilter(name) {}

  Read* apply(Read* read) override;
  bool parse(const char* options) override;
  ReadFilter* clone(FAHandle* reference) override;
  static void printHelp(const char* name);

  const std::vector<Entry>& entries() const { return entries_; }
  // With mode true, bits drop a read; with mode false a read must have one of them.
  bool mode() const { return mode_; }
  uint32_t bits() const { return bits_; }

 private:
  std::vector<Entry> entries_;
  bool mode_ = true;
  uint32_t bits_ = 0;
};

// Keeps a read when (flag word & mask) is one of the values:
// "mask:v1[,v2,...]". Without options it has no values and drops every read.
class ReadFlagFilter : public ReadFilter {
 public:
  explicit ReadFlagFilter(const char* name) : ReadFilter(name) {}

  Read* apply(Read* read) override;
  bool parse(const char* options) override;
  ReadFilter* clone(FAHandle* reference) override;
  static void printHelp(const char* name);

  uint32_t mask() const { return mask_; }
  const std::set<uint32_t>& values() const { return values_; }

 protected:
  ReadFlagFilter(const char* name, uint32_t mask, std::set<uint32_t> values)
      : ReadFilter(name), mask_(mask), values_(std::move(values)) {}

  uint32_t mask_ = 0;
  std::set<uint32_t> values_;
};

// Reads with "Malformed-Ncigar" or "Ncigar" set.
class MalformedReadFilter : public ReadFlagFilter {
 public:
  explicit MalformedReadFilter(const char* name);
};
// Reads with neither.
class WellformedReadFilter : public ReadFlagFilter {
 public:
  explicit WellformedReadFilter(const char* name);
};
// Reads with "badCigar".
class BadCigarReadFilter : public ReadFlagFilter {
 public:
  explicit BadCigarReadFilter(const char* name);
};
// Reads without "badCigar".
class GoodCigarReadFilter : public ReadFlagFilter {
 public:
  explicit GoodCigarReadFilter(const char* name);
};

// The read_flag_mask option of an algo whose mask starts as defaultMask; bits
// in fixedBits keep their default. Throws InvalidArgument on bad text. With
// PRINT_READ_FLAG_MASK set, prints the result as flag letters on stderr.
uint32_t parseReadFlagMask(uint32_t defaultMask, const char* text, uint32_t fixedBits);

// Help on standard error: the help topic "read_flag_bits" (arguments
// unused), the drop/pass explanation with the flag table, and the
// read_flag_mask option's help.
void printReadFlagBitsTopic(int argc = 0, char** argv = nullptr);
void printFlagMaskHelp(const char* optionName);
void printReadFlagMaskOptionHelp();
