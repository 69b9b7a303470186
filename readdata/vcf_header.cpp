/*
 * Parses the "#" lines at the top of a VCF into a model held as text, lets callers edit and query
 * that model, and writes it back. Reading takes one line at a time from the handle to parseLine,
 * which sorts it into samples, definitions or plain lines; writing builds the whole text in memory
 * and hands it over in one call. Lookups return pointers into the stored strings, so a later
 * change to those entries or lines can leave them dangling. Definitions live in a map, so their
 * keys are written in sorted order whatever order the file had.
 */
#include "readdata/vcf_header.h"

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <unordered_set>

#include "readdata/iohandle/io_handle.h"

const VCFStandardDefinition STANDARD_FORMAT_DEFINITIONS[5] = {
    {"AD", "R", "Integer", "\"Allelic depths for the ref and alt alleles in the order listed\""},
    {"DP", "1", "Integer", "\"Read depth\""},
    {"GQ", "1", "Integer", "\"Genotype quality\""},
    {"GT", "1", "String", "\"Genotype\""},
    {"PL", "G", "Integer", "\"The phred-scaled genotype likelihoods rounded to the closest integer\""},
};

namespace {

constexpr size_t kLineChunk = 4095;
constexpr char kChromLine[] = "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO";
constexpr char kFormatColumn[] = "\tFORMAT\t";

bool startsWith(const std::string& s, const char* prefix, size_t n) {
  return s.size() >= n && s.compare(0, n, prefix, n) == 0;
}

// Reads one whole line (newline included when there is one) into line. The
// first read takes at most one chunk so that a data line met at the end of
// the header is not read further than needed. 0 at end of file, -1 on error.
int readFirstChunk(IOHandle* h, std::string& line) {
  // The handle writes straight into the string's buffer, so the string is first sized to the full
  // chunk and then cut to what arrived.
  line.resize(kLineChunk);
  int64_t n = h->read_until(line.data(), static_cast<int64_t>(kLineChunk), '\n');
  if (n <= 0) {
    line.clear();
    return n < 0 ? -1 : 0;
  }
  line.resize(static_cast<size_t>(n));
  return 1;
}

// Lines longer than the chunk are kept whole rather than dropped.
int readRestOfLine(IOHandle* h, std::string& line) {
  // A 5000-byte line takes two reads: 4095 bytes from readFirstChunk, then the remaining 905,
  // which end in the newline. A last line without a newline ends the loop through the read of 0
  // bytes and is kept.
  while (!line.empty() && line.back() != '\n') {
    size_t had = line.size();
    line.resize(had + kLineChunk);
    int64_t n = h->read_until(line.data() + had, static_cast<int64_t>(kLineChunk), '\n');
    if (n < 0) return -1;
    line.resize(had + static_cast<size_t>(n));
    if (n == 0) break;
  }
  return 0;
}

void appendEntry(std::string& out, const std::string& key, const VCFHeaderEntry& e) {
  out += "##";
  out += key;
  out += "=<";
  // A line that had no ID is written without one rather than as "ID=".
  bool first = true;
  if (!e.id.empty()) {
    out += "ID=";
    out += e.id;
    first = false;
  }
  for (const auto& a : e.attributes) {
    if (!first) out += ',';
    first = false;
    out += a;
  }
  out += ">\n";
}

// The character after the name must be '=', so "Number" does not match an attribute that merely
// begins with it. The result points into the entry's own string.
const char* attributeValue(const VCFHeaderEntry& e, const char* name) {
  size_t n = std::strlen(name);
  const char* found = nullptr;
  for (const auto& a : e.attributes)
    if (a.size() > n && a.compare(0, n, name) == 0 && a[n] == '=') found = a.c_str() + n + 1;
  return found;
}

}  // namespace

void VCFHeader::parseLine(std::string& line, bool& sawFormat, bool& sawSamples) {
  if (startsWith(line, kChromLine, sizeof kChromLine - 1) &&
      line.compare(sizeof kChromLine - 1, sizeof kFormatColumn - 1, kFormatColumn) == 0) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == '\t')) line.pop_back();
    // Index of the first sample name, just past the tab that follows FORMAT.
    size_t p = sizeof kChromLine - 1 + sizeof kFormatColumn - 1;
    samples.clear();
    sawSamples = true;
    // "FORMAT" and a trailing tab: no sample names at all.
    if (p > line.size()) return;
    for (;;) {
      size_t tab = line.find('\t', p);
      // Names are cut at each tab, so "A<tab>B" gives two samples, and two tabs in a row in the
      // middle give an empty name that keeps the later columns in place.
      samples.emplace_back(line, p, tab == std::string::npos ? std::string::npos : tab - p);
      if (tab == std::string::npos) break;
      p = tab + 1;
    }
    return;
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == '\t')) line.pop_back();
  // This also drops a "#CHROM" line without a FORMAT column, which leaves sawSamples false and
  // makes read() return false.
  if (line.size() < 2 || line[1] != '#') return;  // a single "#" line

  size_t eq = line.find('=');
  if (eq != std::string::npos && eq + 1 < line.size() && line[eq + 1] == '<' && line.back() == '>') {
    VCFHeaderEntry entry;
    // Quotes do not protect commas; writing joins the items again.
    size_t p = eq + 2, stop = line.size() - 1;
    // "##INFO=<ID=DP,Number=1>" becomes an entry under INFO with id "DP" and the single attribute
    // "Number=1". stop is the index of the closing '>', so the last item ends there.
    while (p <= stop) {
      size_t comma = line.find(',', p);
      if (comma == std::string::npos || comma > stop) comma = stop;
      std::string item(line, p, comma - p);
      if (item.compare(0, 3, "ID=") == 0)
        entry.id.assign(item, 3);
      else
        entry.attributes.push_back(std::move(item));
      p = comma + 1;
    }
    definitions[line.substr(2, eq - 2)].push_back(std::move(entry));
    return;
  }
  // The version is not stored, because write() puts out its own format line.
  if (eq != std::string::npos && line.compare(2, eq - 2, "fileformat") == 0) {
    sawFormat = true;
    return;
  }
  plainLines.emplace_back(line, 2);
}

bool VCFHeader::read(IOHandle* handle) {
  plainLines.clear();
  samples.clear();
  definitions.clear();
  nulLineNumber = 0;
  nulLineText.clear();
  bool sawFormat = false, sawSamples = false;
  std::string line;
  int64_t lineStart = handle->seek(0, 1);
  for (int64_t number = 1;; ++number) {
    int r = readFirstChunk(handle, line);
    if (r <= 0) break;
    if (line[0] != '#') {
      // The first chunk of a data line has already been consumed here, so the handle goes back to
      // where that line began and the caller reads it whole.
      if (handle->seek(lineStart, 0) < 0) return false;
      break;
    }
    if (readRestOfLine(handle, line) < 0) break;
    // Checked before parseLine, which strips the line's end in place; nulLineText therefore holds
    // the line as it was read.
    if (nulLineNumber == 0 && line.find('\0') != std::string::npos) {
      nulLineNumber = number;
      nulLineText = line;
    }
    parseLine(line, sawFormat, sawSamples);
    lineStart = handle->seek(0, 1);
  }
  return sawFormat && sawSamples && handle->error() == 0;
}

bool VCFHeader::write(IOHandle* handle) {
  auto byId = [](const VCFHeaderEntry& a, const VCFHeaderEntry& b) { return a.id < b.id; };
  std::string out = "##fileformat=VCFv4.2\n";
  for (auto& [key, entries] : definitions) {
    // The sort is stable, so entries that share an ID, or have none, keep their relative order.
    if (key == "INFO" || key == "FORMAT") std::stable_sort(entries.begin(), entries.end(), byId);
    for (const auto& e : entries) appendEntry(out, key, e);
  }
  for (const auto& l : plainLines) {
    out += "##";
    out += l;
    out += '\n';
  }
  out += kChromLine;
  // Without samples the column line ends at INFO. read() answers such a header with false, since
  // it asks for a FORMAT column.
  if (!samples.empty()) {
    out += "\tFORMAT";
    for (const auto& s : samples) {
      out += '\t';
      out += s;
    }
  }
  out += '\n';
  (void)handle->write(out.data(), static_cast<int64_t>(out.size()));
  return handle->error() == 0;
}

void VCFHeader::addLine(const std::string& key, const std::string& value) {
  plainLines.push_back(key + "=" + value);
}

void VCFHeader::removeLines(const std::string& key) {
  // The '=' belongs to the prefix, so removing "source" leaves a line such as "sourceFile=x"
  // alone.
  std::string prefix = key + "=";
  std::erase_if(plainLines, [&](const std::string& l) { return l.compare(0, prefix.size(), prefix) == 0; });
}

// To visit every match, start with index 0 and call again with the same variable until null comes
// back.
const char* VCFHeader::findLine(const char* key, size_t& index) const {
  if (!key) return index < plainLines.size() ? plainLines[index++].c_str() : nullptr;
  size_t n = std::strlen(key);
  for (; index < plainLines.size(); ++index) {
    const std::string& l = plainLines[index];
    if (l.size() > n && l.compare(0, n, key) == 0 && l[n] == '=') return plainLines[index++].c_str() + n + 1;
  }
  return nullptr;
}

void VCFHeader::addSample(const std::string& name) { samples.push_back(name); }

bool VCFHeader::uniquifySamples() {
  // A new name must clash neither with any name of the list nor with one made
  // earlier, or [A, A, A:1] would end with two "A:1".
  std::unordered_set<std::string> taken(samples.begin(), samples.end());
  std::map<std::string, size_t> seen;
  bool repeated = false;
  for (auto& name : samples) {
    // Counts by the name as it stood in the list: before is the number of earlier samples that had
    // it, and the first one keeps its name.
    size_t before = seen[name]++;
    if (before == 0) continue;
    repeated = true;
    // For [A, A, A:1] the second A tries "A:1", which is taken, and becomes "A:2"; the result is
    // [A, A:2, A:1].
    for (size_t k = before; k < samples.size(); ++k) {
      std::string candidate = name + ":" + std::to_string(k);
      if (taken.insert(candidate).second) {
        name = std::move(candidate);
        break;
      }
    }
  }
  return repeated;
}

void VCFHeader::addContigDefinitions(const std::vector<Contig>& contigs, const char* assembly) {
  for (const Contig& c : contigs) {
    // Named so that the text lives through the call; addDefinition copies it into the attribute.
    const std::string length = std::to_string(c.end);
    addDefinition("contig", c.name, "length", length.c_str(), "assembly", assembly, nullptr);
  }
}

void VCFHeader::addDefinition(const char* key, const char* id, ...) {
  std::vector<std::string> attrs;
  va_list args;
  va_start(args, id);
  // Only a null in a name's position ends the list. A null value is stored as an empty one, as in
  // "assembly=".
  while (const char* name = va_arg(args, const char*)) {
    const char* value = va_arg(args, const char*);
    attrs.push_back(std::string(name) + "=" + (value ? value : ""));
  }
  va_end(args);
  auto& entries = definitions[key];
  for (auto& e : entries) {
    if (e.id == id) {
      e.attributes = std::move(attrs);
      return;
    }
  }
  entries.push_back(VCFHeaderEntry{id, std::move(attrs)});
}

void VCFHeader::addInfo(const char* id, const char* number, const char* type, const char* description) {
  addDefinition("INFO", id, "Number", number, "Type", type, "Description", description, nullptr);
}

void VCFHeader::addFormat(const char* id, const char* number, const char* type, const char* description) {
  addDefinition("FORMAT", id, "Number", number, "Type", type, "Description", description, nullptr);
}

void VCFHeader::addStandardFormat(const char* id) {
  for (const auto& d : STANDARD_FORMAT_DEFINITIONS)
    if (std::strcmp(d.id, id) == 0) addFormat(d.id, d.number, d.type, d.description);
}

void VCFHeader::removeDefinition(const char* key, const char* id) {
  auto it = definitions.find(key);
  if (it == definitions.end()) return;
  if (id) std::erase_if(it->second, [&](const VCFHeaderEntry& e) { return e.id == id; });
  // A key whose last entry went is erased from the map as well, so findDefinition and write()
  // never meet an empty list.
  if (!id || it->second.empty()) definitions.erase(it);
}

void VCFHeader::removeInfo(const char* id) { removeDefinition("INFO", id); }
void VCFHeader::removeFormat(const char* id) { removeDefinition("FORMAT", id); }

// The returned pointer refers to an element of the key's vector, so adding or removing entries of
// that key can invalidate it.
const VCFHeaderEntry* VCFHeader::findDefinition(const char* key, const char* id, size_t& index) const {
  auto it = definitions.find(key);
  if (it == definitions.end()) return nullptr;
  for (; index < it->second.size(); ++index) {
    const VCFHeaderEntry& e = it->second[index];
    if (!id || e.id == id) {
      ++index;
      return &e;
    }
  }
  return nullptr;
}

bool VCFHeader::getDefinition(const char* key, const char* id, const char** number, const char** type,
                              const char** description) const {
  *number = *type = *description = nullptr;
  size_t index = 0;
  const VCFHeaderEntry* e = findDefinition(key, id, index);
  if (!e) return false;
  *number = attributeValue(*e, "Number");
  *type = attributeValue(*e, "Type");
  *description = attributeValue(*e, "Description");
  return true;
}

bool VCFHeader::getInfo(const char* id, const char** number, const char** type, const char** description) const {
  return getDefinition("INFO", id, number, type, description);
}

bool VCFHeader::getFormat(const char* id, const char** number, const char** type,
                          const char** description) const {
  return getDefinition("FORMAT", id, number, type, description);
}

std::map<std::string, std::vector<Contig>> VCFHeader::getContigs() const {
  std::map<std::string, std::vector<Contig>> out;
  auto it = definitions.find("contig");
  if (it == definitions.end()) return out;
  // Declared outside the loop on purpose: an entry that names no assembly inherits the one from
  // the entry before it.
  std::string assembly;
  for (const auto& e : it->second) {
    Contig c{e.id.c_str(), 0, 0xFFFFFFFFu};
    for (const auto& a : e.attributes) {
      if (a.compare(0, 7, "length=") == 0) {
        unsigned long long v = std::strtoull(a.c_str() + 7, nullptr, 10);
        // A length too large for 32 bits is capped, so 5000000000 becomes 4294967295, the same
        // value as a length not given.
        c.end = v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
      } else if (a.compare(0, 9, "assembly=") == 0) {
        assembly.assign(a, 9);
      }
    }
    // Filed only after all attributes are read, since "assembly=" may come after "length=".
    out[assembly].push_back(c);
  }
  return out;
}

bool VCFHeader::merge(const VCFHeader& other, std::vector<int>& sampleIndex) {
  sampleIndex.assign(other.samples.size(), -1);
  for (size_t i = 0; i < other.samples.size(); ++i) {
    // The column is the sample count before the append: with two samples here, the first of other
    // gets 2. Equal names are not joined, so the list may hold repeats afterwards.
    sampleIndex[i] = static_cast<int>(samples.size());
    samples.push_back(other.samples[i]);
  }
  for (const auto& l : other.plainLines)
    if (std::find(plainLines.begin(), plainLines.end(), l) == plainLines.end()) plainLines.push_back(l);
  for (const auto& [key, entries] : other.definitions) {
    auto& mine = definitions[key];
    std::set<std::string> ids;
    for (const auto& e : mine) ids.insert(e.id);
    for (const auto& e : entries) {
      // An ID already present keeps this header's attributes, even when other gives different
      // ones.
      if (ids.count(e.id)) continue;
      // The map walks its keys in byte order, so FORMAT and INFO come before "contig" and are
      // already merged when this returns.
      if (key == "contig") return false;
      mine.push_back(e);
      ids.insert(e.id);
    }
  }
  return true;
}

bool isVcfFile(const char* path) {
  std::unique_ptr<IOHandle> h(openIOHandleByName(path, "r"));
  if (!h) return false;
  char buf[12];
  int64_t got = 0;
  // A read may deliver fewer bytes than asked for, so it is repeated until 12 are there or the
  // file ends; a shorter file is no VCF.
  while (got < 12) {
    int64_t n = h->read(buf + got, 12 - got);
    if (n <= 0) break;
    got += n;
  }
  return got == 12 && std::memcmp(buf, "##fileformat", 12) == 0;
}
