#include "readdata/read_flag_filter.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <strings.h>
#include <utility>

#include "base/exception.h"
#include "base/string_util.h"
#include "base/text_parse.h"
#include "readdata/bam_record.h"
#include "readdata/read/read.h"

namespace {

struct FlagName {
  uint32_t bit;
  const char* abbr;
  const char* descr;
};

constexpr FlagName kFlagNames[12] = {
    {0x1, "PAIRED", "paired-end (or multiple-segment) sequencing technology"},
    {0x2, "PROPER_PAIR", "each segment properly aligned according to the aligner"},
    {0x4, "UNMAP", "segment unmapped"},
    {0x8, "MUNMAP", "next segment in the template unmapped"},
    {0x10, "REVERSE", "SEQ is reverse complemented"},
    {0x20, "MREVERSE", "SEQ of the next segment in the template is reversed"},
    {0x40, "READ1", "the first segment in the template"},
    {0x80, "READ2", "the last segment in the template"},
    {0x100, "SECONDARY", "secondary alignment"},
    {0x200, "QCFAIL", "not passing quality controls"},
    {0x400, "DUP", "PCR or optical duplicate"},
    {0x800, "SUPPLEMENTARY", "supplementary alignment"},
};

constexpr uint32_t kAllFlags = 0xFFF;

void printFlagTableText() {
  fprintf(stderr, "  %*s\tflag\tdescr\n", 12, "abbr");
  fprintf(stderr, "  --------------------------------------------------------------------\n");
  for (const FlagName& f : kFlagNames) fprintf(stderr, "  %*s\t0x%x\t%s\n", 12, f.abbr, f.bit, f.descr);
  fprintf(stderr, "\n");
}

// Folds drop/pass entries into (mode, bits), starting from (true, bits).
void foldEntries(const std::vector<AlgoFlagFilterModifier::Entry>& entries, bool& mode, uint32_t& bits) {
  for (const auto& e : entries) {
    if (e.bits == kAllFlags) {
      mode = e.pass;
      bits = 0;
    } else if (mode != e.pass) {  // mode true: drop adds; mode false: pass adds
      bits |= e.bits;
    } else {
      bits &= ~e.bits;
    }
  }
}

}  // namespace

int64_t parseFlagValue(const char* token) {
  unsigned value = 0;
  if (parseUInt(token, value) == 0) return (value & 0x80000000u) ? -1 : int64_t{value};
  for (const FlagName& f : kFlagNames)
    if (!strcasecmp(token, f.abbr)) return f.bit;
  return -1;
}

int64_t parseFlagList(const char* text) {
  std::vector<std::string> tokens;
  splitString(text, "+", tokens);
  int64_t value = 0;
  for (const std::string& token : tokens) {
    const int64_t v = parseFlagValue(token.c_str());
    if (v < 0) return -1;
    value |= v;
  }
  return value;
}

// --- AlgoFlagFilterModifier -------------------------------------------------

Read* AlgoFlagFilterModifier::apply(Read* read) {
  const uint32_t v = read->flagWord() & bits_;
  return (mode_ ? v == 0 : v != 0) ? read : nullptr;
}

bool AlgoFlagFilterModifier::parse(const char* options) {
  if (!options) return true;
  entries_.clear();
  std::vector<std::pair<std::string, std::string>> pairs;
  parseKeyValueList(options, ",", "=", pairs);
  bool ok = true;
  for (const auto& [key, value] : pairs) {
    if (key != "pass" && key != "drop") {
      fprintf(stderr, "%s: Unknown option %s\n", name_.c_str(), key.c_str());
      ok = false;
      continue;
    }
    std::vector<std::string> tokens;
    splitString(value.c_str(), "+", tokens);
    if (tokens.empty()) {
      fprintf(stderr, "%s: Empty %s\n", name_.c_str(), key.c_str());
      ok = false;
    }
    uint16_t bits = 0;
    for (const std::string& token : tokens) {
      if (token == "all") {
        if (tokens.size() == 1) {
          bits = 0xFFFF;
        } else {
          fprintf(stderr, "%s: \"all\" cannot be combined with other flags with \"+\"\n", name_.c_str());
          ok = false;
        }
        continue;
      }
      const int64_t v = parseFlagValue(token.c_str());
      if (v < 0) {
        fprintf(stderr, "%s: Unknown bam flag value %s\n", name_.c_str(), token.c_str());
        ok = false;
        continue;
      }
      bits |= static_cast<uint16_t>(v);
    }
    entries_.push_back({key == "pass", bits & kAllFlags});
  }
  mode_ = true;
  bits_ = 0;
  foldEntries(entries_, mode_, bits_);
  return ok;
}

ReadFilter* AlgoFlagFilterModifier::clone(FAHandle*) { return new AlgoFlagFilterModifier(*this); }

void AlgoFlagFilterModifier::printHelp(const char* name) {
  fprintf(stderr, "%s option:\n", name);
  fprintf(stderr, "\n  --read_filter %s,drop=xxx,pass=yyy\n\n", name);
  printFlagMaskHelp(name);
}

// --- ReadFlagFilter and presets ---------------------------------------------

Read* ReadFlagFilter::apply(Read* read) { return values_.count(read->flagWord() & mask_) ? read : nullptr; }

bool ReadFlagFilter::parse(const char* options) {
  // Without a value list the filter would drop every read; only the presets,
  // which bring their own values, may go without options.
  if (!options) {
    if (!values_.empty()) return true;
    fprintf(stderr, "%s: Missing value. Should be \"mask:v1[,v2,v3]\"\n", name_.c_str());
    return false;
  }
  auto invalid = [&] {
    fprintf(stderr, "%s: Invalid value %s. Should be \"mask:v1[,v2,v3]\"\n", name_.c_str(), options);
    return false;
  };
  std::vector<std::string> parts = splitByChar(options, ':');
  if (parts.size() != 2) return invalid();
  const int64_t mask = parseFlagList(parts[0].c_str());
  if (mask < 0) return invalid();
  std::vector<std::string> pieces;
  splitString(parts[1].c_str(), ",", pieces);
  if (pieces.empty()) return invalid();
  mask_ = static_cast<uint32_t>(mask);
  for (const std::string& piece : pieces) {
    const int64_t v = parseFlagList(piece.c_str());
    if (v < 0) return invalid();
    const uint32_t value = static_cast<uint32_t>(v);
    if (value & ~mask_) {
      fprintf(stderr, "%s: Invalid value %u, having bits not included mask\n", name_.c_str(), value);
      return false;
    }
    values_.insert(value);
  }
  return true;
}

ReadFilter* ReadFlagFilter::clone(FAHandle*) { return new ReadFlagFilter(*this); }

void ReadFlagFilter::printHelp(const char* name) {
  fprintf(stderr, "%s option:\n", name);
  fprintf(stderr, "\n  --read_filter %s,mask:v1[,v2,v3]\n\n", name);
  fprintf(stderr, "  %s option supports one flag mask against one or multiple values\n", name);
  fprintf(stderr, "  that reads will pass through if (mask & flag) is one of the listed values.\n");
  fprintf(stderr, "  Multiple %s will be applied one by one in order.\n", name);
  fprintf(stderr, "  Exmaples:\n");
  fprintf(stderr, "  1. Proper paired reads only\n");
  fprintf(stderr, "\t--%s 0x2:0x2\n", name);
  fprintf(stderr, "  2. No unmapped or mate unmapped\n");
  fprintf(stderr, "\t--%s 12:0\n", name);
  fprintf(stderr, "\n  BAM flag description:\n");
  printFlagTableText();
}

MalformedReadFilter::MalformedReadFilter(const char* name)
    : ReadFlagFilter(name, kFlagMalformedNcigar | kFlagNcigar,
                     {kFlagMalformedNcigar, kFlagNcigar, kFlagMalformedNcigar | kFlagNcigar}) {}
WellformedReadFilter::WellformedReadFilter(const char* name)
    : ReadFlagFilter(name, kFlagMalformedNcigar | kFlagNcigar, {0}) {}
BadCigarReadFilter::BadCigarReadFilter(const char* name) : ReadFlagFilter(name, kFlagBadCigar, {kFlagBadCigar}) {}
GoodCigarReadFilter::GoodCigarReadFilter(const char* name) : ReadFlagFilter(name, kFlagBadCigar, {0}) {}

// --- Masks and help ---------------------------------------------------------

uint32_t parseReadFlagMask(uint32_t defaultMask, const char* text, uint32_t fixedBits) {
  AlgoFlagFilterModifier modifier("read_flag_mask");
  if (!modifier.parse(text))
    throw InvalidArgument(formatErrorMessage("%s: Invalid value \"%s\"\n", "read_flag_mask", text));
  bool mode = true;
  uint32_t c = defaultMask;
  foldEntries(modifier.entries(), mode, c);
  const uint32_t result = (defaultMask & fixedBits) | ((mode ? c : ~c & kAllFlags) & ~fixedBits);
  if (getenv("PRINT_READ_FLAG_MASK")) {
    char letters[32];
    fprintf(stderr, "%s: %s\n", "read_flag_mask", flagToLetters(result, letters));
  }
  return result;
}

void printReadFlagBitsTopic(int, char**) { printFlagTableText(); }

void printFlagMaskHelp(const char* optionName) {
  fprintf(stderr,
          "  %s option supports any combinations of drop and pass,\n"
          "  separated by ',', while drop/pass value could be 'all' or \n"
          "  combination of bam flags separated by '+'.\n"
          "  bam flag can be abbreviation (case-insensitive) or bits as: \n\n",
          optionName);
  printFlagTableText();
}

void printReadFlagMaskOptionHelp() {
  fprintf(stderr, "  --read_flag_mask drop=xxx,pass=yyy\n\n");
  printFlagMaskHelp("read_flag_mask");
}

QV_REGISTER_READ_FILTER("AlgoFlagFilterModifier", "__INTERNAL__", AlgoFlagFilterModifier)
QV_REGISTER_READ_FILTER("ReadFlagFilter", "__INTERNAL__", ReadFlagFilter)
QV_REGISTER_READ_FILTER("MalformedReadFilter", "__INTERNAL__", MalformedReadFilter)
QV_REGISTER_READ_FILTER("BadCigarReadFilter", "__INTERNAL__", BadCigarReadFilter)
QV_REGISTER_READ_FILTER("GoodCigarReadFilter", "__INTERNAL__", GoodCigarReadFilter)
