// VCFRecord: the in-memory form of one VCF data line, its typed setters and
// its text output; symbolic-allele codes and the shared constant alleles.
//
// Values are stored as finished text. The record never owns allele bases:
// whoever sets ref or alt keeps the bases alive until the record is written or
// cleared. Positions are 0-based; POS is written as pos + 1.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "readdata/allele.h"
#include "readdata/vcf_field_iterator.h"

class IOHandle;
class VCFHeader;

// One-byte codes of symbolic alleles (an Allele of length 1 whose byte is
// below 32). Only these two can be turned back into text.
inline constexpr int kSymbolicDeletion = 4;  // "<*:DEL>"
inline constexpr int kSymbolicNonRef = 14;   // "<NON_REF>"
inline constexpr int kSymbolicOther = 0;     // any other name; its text is not kept

// Set up before main; read-only afterwards.
extern const Allele NON_REF_ALLELE;            // code 14, length 1
extern const Allele SPANNING_DELETION_ALLELE;  // "*"
extern const Allele EMPTY_ALLELE;              // code 0, length 0
// The value list of an absent key.
extern const std::vector<std::string> EMPTY_VALUES;

// FORMAT key order: "GT" first, the rest bytewise.
struct FormatKeyLess {
  bool operator()(const std::string& a, const std::string& b) const;
};

struct GQBlock;

class VCFRecord {
 public:
  using Values = std::vector<std::string>;

  Allele ref;
  std::vector<Allele> alt;  // empty: "."
  std::string chrom;
  int32_t pos = 0;
  int32_t end = 0;  // exclusive end of the covered span; never written
  std::string id;   // empty: "."
  std::set<std::string> filter;
  double qual = 0;  // NaN: missing
  std::map<std::string, Values> info;  // an empty list is a flag
  std::map<std::string, std::map<std::string, Values>> format;  // sample -> key -> values

  VCFRecord();
  // Empties everything but ref (every filler sets ref itself); qual becomes NaN.
  void clear();

  // Each call appends one formatted value to the key's list.
  void addInfoInt(const std::string& key, int v);
  void addInfoLong(const std::string& key, long v);
  void addInfoSize(const std::string& key, size_t v);
  void addInfoFloat(const std::string& key, double v);  // "%.2f"
  void addInfof(const std::string& key, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
  void vaddInfo(const std::string& key, const char* fmt, va_list args) __attribute__((format(printf, 3, 0)));
  // on: the key exists with no values (earlier values dropped); off: removed.
  void setInfoFlag(const std::string& key, bool on);

  void addFormatInt(const std::string& sample, const std::string& key, int v);
  void addFormatLong(const std::string& sample, const std::string& key, long v);
  void addFormatSize(const std::string& sample, const std::string& key, size_t v);
  void addFormatFloat(const std::string& sample, const std::string& key, double v);
  void addFormatf(const std::string& sample, const std::string& key, const char* fmt, ...)
      __attribute__((format(printf, 4, 5)));
  void vaddFormat(const std::string& sample, const std::string& key, const char* fmt, va_list args)
      __attribute__((format(printf, 4, 0)));

  // Writes the record as one line for these sample columns (none: sites-only).
  // Write errors are left to the handle's error state and its close.
  void write(IOHandle* handle, const std::vector<std::string>& samples) const;
  // Appends the line write() writes, newline included.
  void appendText(std::string& out, const std::vector<std::string>& samples) const;

  // Makes record the reference-block record of block for one sample; REF
  // points into block.refs (gq_block.cpp).
  static void setGQBlock(VCFRecord& record, const GQBlock& block, const std::string& contig,
                         const std::string& sample);
};

// The code byte for the length characters at text: 4 for exactly "<*:DEL>",
// 14 for exactly "<NON_REF>", 0 otherwise. The pointer is to shared storage.
const char* lookupSymbolicAllele(const char* text, int length);
// The name for codes 4 and 14, otherwise the allele's bytes.
std::string alleleToString(const Allele& allele);

// One field of a cached line's INFO, or of one sample's FORMAT values, as
// copyVCFRecord reads it: key and value point into the line, unterminated;
// value is null for an INFO flag.
struct VCFFieldText {
  const char* key;
  const char* value;
  uint32_t keyLength;
  uint32_t valueLength;
};
// The INFO fields of event in line order, as copyVCFRecord fills them in
// (out's content replaced): "." keys are left out; of a key given twice
// copyVCFRecord keeps the last field.
void vcfInfoFields(const VCFCacheEvent& event, std::vector<VCFFieldText>& out);
// The fields of sample column n (0-based) with a value, neither "." nor
// empty, in FORMAT order (of a key given twice copyVCFRecord keeps the last);
// false when there are none: copyVCFRecord then gives the column no entry.
bool vcfSampleFields(const VCFCacheEvent& event, int n, std::vector<VCFFieldText>& out);
// A field's values as copyVCFRecord stores them: none for a flag, else the
// value split at ',' (empty pieces kept). values' storage is reused.
void vcfFieldValues(const VCFFieldText& field, VCFRecord::Values& values);
// Fills CHROM, POS, end, ID, REF, ALT, QUAL and FILTER as copyVCFRecord
// does, and leaves INFO and FORMAT as they are.
void copyVCFSites(const VCFCacheEvent& event, VCFRecord& record);

// Fills record from one cached input line of a VCF with this header and
// returns it. ref and alt point into the event's line, so they are valid only
// while the cache holds the event. Symbolic ALT names other than the two
// coded ones keep their text.
VCFRecord& copyVCFRecord(const VCFCacheEvent& event, const VCFHeader& header, VCFRecord& record);
