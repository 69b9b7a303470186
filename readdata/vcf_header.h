// VCFHeader: the header model of every VCF read or written: plain "##" lines,
// structured lines by key and ID, and the sample names.
//
// Lines are kept as text and attribute values are not interpreted beyond a few
// lookups, so a header survives a read and a write apart from these
// reorderings: structured lines come before plain lines, INFO and FORMAT
// entries are sorted by ID, ID becomes the first attribute, and the format
// line is always "##fileformat=VCFv4.2".
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "readdata/contig.h"

class IOHandle;

// One structured line "##key=<ID=...,...>".
struct VCFHeaderEntry {
  std::string id;
  // Every other attribute as its full text ("Number=1"), in line order;
  // quotes stay in the value.
  std::vector<std::string> attributes;
};

// A built-in FORMAT definition; the description carries its double quotes.
struct VCFStandardDefinition {
  const char* id;
  const char* number;
  const char* type;
  const char* description;
};
// AD, DP, GQ, GT and PL.
extern const VCFStandardDefinition STANDARD_FORMAT_DEFINITIONS[5];

class VCFHeader {
 public:
  std::vector<std::string> plainLines;  // without their "##"
  std::vector<std::string> samples;
  // Key ("INFO", "FORMAT", "contig", ...) -> its entries in file or insertion order.
  std::map<std::string, std::vector<VCFHeaderEntry>> definitions;
  // The first line read() met holding a NUL byte, for the reader to refuse:
  // its number counted from where read() began (0: none) and its text.
  int64_t nulLineNumber = 0;
  std::string nulLineText;

  // Clears the model and reads header lines from the handle's position,
  // leaving it at the start of the first data line. True when there was a
  // format line and a "#CHROM" line with a FORMAT column and the handle had
  // no error; the model keeps what was parsed either way.
  bool read(IOHandle* handle);
  // Writes the header; true when the handle reports no error afterwards.
  // Sorts the INFO and FORMAT entries by ID in place.
  [[nodiscard]] bool write(IOHandle* handle);

  // Appends the plain line "key=value"; identical lines are not looked for.
  void addLine(const std::string& key, const std::string& value);
  // Removes every plain line that begins "key=".
  void removeLines(const std::string& key);
  // From position index, the text after "key=" of the next plain line that
  // begins with it, index set past that line; null when none is left. A null
  // key returns the whole line at index and advances index by one.
  const char* findLine(const char* key, size_t& index) const;

  void addSample(const std::string& name);
  // Renames repeated names: [A, A, A] -> [A, A:1, A:2]. True when a name
  // occurred more than once.
  bool uniquifySamples();

  // Attribute name/value pairs ended by a null pointer. An entry of the key
  // with this ID has its attributes replaced in place; otherwise one is appended.
  void addDefinition(const char* key, const char* id, ...) __attribute__((sentinel));
  // A "contig" entry per contig: its ID, length (end) and assembly.
  void addContigDefinitions(const std::vector<Contig>& contigs, const char* assembly);
  // The description is passed with its double quotes.
  void addInfo(const char* id, const char* number, const char* type, const char* description);
  void addFormat(const char* id, const char* number, const char* type, const char* description);
  // The row of STANDARD_FORMAT_DEFINITIONS with this ID; nothing for others.
  void addStandardFormat(const char* id);
  // Every entry of the key with this ID, or every entry when id is null; a key
  // left empty is removed.
  void removeDefinition(const char* key, const char* id);
  void removeInfo(const char* id);
  void removeFormat(const char* id);
  // Like findLine over the entries of one key (any ID when id is null).
  const VCFHeaderEntry* findDefinition(const char* key, const char* id, size_t& index) const;
  // The text after "Number=", "Type=" and "Description=" of the first entry
  // with this ID (null when absent; the last repeat counts). False, with all
  // three null, when there is no such entry. Valid while the entry is.
  bool getInfo(const char* id, const char** number, const char** type, const char** description) const;
  bool getFormat(const char* id, const char** number, const char** type, const char** description) const;
  // Assembly name -> its contigs {name, 0, length}, names pointing into this
  // header; a length not given is 0xFFFFFFFF. An entry without "assembly="
  // goes to the assembly last named.
  std::map<std::string, std::vector<Contig>> getContigs() const;

  // Merges other into this header; sampleIndex receives, per sample of other,
  // its column here. False when other has a contig this header lacks; the
  // samples, plain lines and keys before "contig" are then already merged.
  [[nodiscard]] bool merge(const VCFHeader& other, std::vector<int>& sampleIndex);

 private:
  bool getDefinition(const char* key, const char* id, const char** number, const char** type,
                     const char** description) const;
  void parseLine(std::string& line, bool& sawFormat, bool& sawSamples);
};

// True when the file opens (".gz" read decompressed) and begins "##fileformat".
bool isVcfFile(const char* path);
