// Interval files: Picard interval lists, BED, VCF and region lists, told apart
// by their first lines. Lines are read whole, however long.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "base/string_util.h"
#include "base/text_parse.h"
#include "readdata/bgzfhandle/gzip_handle.h"
#include "readdata/interval_list.h"
#include "readdata/iohandle/io_handle.h"

namespace {

bool startsWith(const char* s, const char* prefix) {
  return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

bool hasGzExtension(const char* path) {
  const char* slash = std::strrchr(path, '/');
  const char* dot = std::strrchr(slash != nullptr ? slash : path, '.');
  return dot != nullptr && std::strcmp(dot + 1, "gz") == 0;
}

// A gzip file whose first member lacks the BGZF "BC" extra field.
bool isPlainGzip(const char* path) {
  IOHandle* h = openIOHandle(path, "r");
  if (h == nullptr) return false;
  uint8_t head[18];
  int64_t n = h->read(head, sizeof head);
  delete h;
  if (n < 4 || head[0] != 31 || head[1] != 139 || head[2] != 8) return false;
  bool bgzf = n == 18 && (head[3] & 4) != 0 && head[10] == 6 && head[11] == 0 && head[12] == 'B' &&
              head[13] == 'C';
  return !bgzf;
}

// ".gz" names are BGZF; plain gzip (which cannot seek) is read through
// GzipHandle rather than failing on the first block.
IOHandle* openIntervalFile(const char* path) {
  if (!hasGzExtension(path) || !isPlainGzip(path)) return openIOHandleByName(path, "r");
  IOHandle* inner = openIOHandle(path, "r");
  if (inner == nullptr) return nullptr;
  auto* gz = new GzipHandle(inner, -1);
  if (gz->error() != 0) {
    errno = gz->error();
    delete gz;
    return nullptr;
  }
  return gz;
}

// A whole field of decimal digits (optionally after '+'); false for anything
// else ("3e9" is no 3), a minus sign or beyond 32 bits. Interval files are
// decimal whatever their leading zeros: "0100" is 100.
bool decimalValue(std::string_view s, uint32_t& value) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  uint64_t v = 0;
  if (parseDigits(s, UINT32_MAX, v) != 0) return false;
  value = static_cast<uint32_t>(v);
  return true;
}

// atoi's reading of a length, kept within 32 bits.
uint32_t lengthValue(const char* s) {
  long long v = std::strtoll(s, nullptr, 10);
  if (v < 0) return 0;
  return v > 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
}

char* trim(char* line) {
  while (std::isspace(static_cast<unsigned char>(*line))) ++line;
  size_t n = std::strlen(line);
  while (n > 0 && std::isspace(static_cast<unsigned char>(line[n - 1]))) line[--n] = '\0';
  return line;
}

// BED, region lists and finding the kind: fields end at a tab or a space;
// runs of spaces count as one; an empty field (two tabs, or a tab after
// spaces) ends the split.
void splitWhite(char* line, std::vector<char*>& fields) {
  fields.clear();
  char* p = trim(line);
  while (*p != '\0') {
    fields.push_back(p);
    while (*p != '\0' && *p != ' ' && *p != '\t') ++p;
    if (*p == '\0') break;
    char sep = *p;
    *p++ = '\0';
    if (sep == ' ') {
      while (*p == ' ') ++p;
    }
    if (*p == ' ' || *p == '\t') break;
  }
}

// Picard and VCF: every tab separates, empty fields kept; a blank line is one
// empty field.
void splitTabs(char* line, std::vector<char*>& fields) {
  fields.clear();
  char* p = trim(line);
  fields.push_back(p);
  for (; *p != '\0'; ++p) {
    if (*p == '\t') {
      *p = '\0';
      fields.push_back(p + 1);
    }
  }
}

}  // namespace

// One load: the open file, its current line and the list being filled.
class IntervalList::Reader {
 public:
  Reader(IntervalList& list, const char* path) : list_(list), path_(path) {}
  ~Reader() {
    std::free(buf_);
    delete file_;
  }

  bool run() {
    file_ = openIntervalFile(path_);
    if (file_ == nullptr) {
      std::fprintf(stderr, "Failed to open file %s: %s\n", path_, std::strerror(errno));
      return false;
    }
    int64_t found = findKind();
    if (found < 0) {
      // The kind is unknown, so name the file here.
      std::fprintf(stderr, "Failed to load intervals from file %s\n", path_);
      return false;
    }
    if (found == 0) return true;
    auto kind = static_cast<uint32_t>(found);
    // The lines read to find the kind are read again from what was kept:
    // a pipe or FIFO cannot be rewound, nor opened a second time.
    lineNo_ = 0;
    replaying_ = true;
    bool ok = false;
    switch (kind) {
      case kPicardFile:
        ok = readPicard();
        if (!ok) std::fprintf(stderr, "Failed to load Picard style interval list %s\n", path_);
        break;
      case kBedFile:
        ok = readBed();
        if (!ok) std::fprintf(stderr, "Failed to load BED file %s\n", path_);
        // An interval list whose header lacks @HD (written by hand, say):
        // the kind came from its first interval line.
        if (!ok && headerLineInBed_)
          std::fprintf(stderr,
                       "Interval file %s was read as a BED file because it has no \"@HD\" line before its first "
                       "interval: a Picard interval list needs one as its first line, such as \"@HD\" and "
                       "\"VN:1.6\" joined by a tab\n",
                       path_);
        break;
      case kVcfFile:
        ok = readVcf();
        if (!ok) std::fprintf(stderr, "Failed to load VCF file %s as interval list\n", path_);
        break;
      default:
        ok = readRegionList();
        if (!ok) std::fprintf(stderr, "Failed to load intervals from file %s\n", path_);
        break;
    }
    if (ok) list_.sourceKinds_ |= kind;
    return ok;
  }

 private:
  // The next line without its line end; false at the end of the file or on a
  // read error (see readFailed). Until the kind is known each line is kept,
  // to be given again once it is.
  bool next() {
    if (replaying_ && replayed_ < kept_.size()) {
      const std::string& line = kept_[replayed_++];
      if (cap_ < line.size() + 1) {
        char* grown = static_cast<char*>(std::realloc(buf_, line.size() + 1));
        if (grown == nullptr) throw std::bad_alloc();
        buf_ = grown;
        cap_ = line.size() + 1;
      }
      std::memcpy(buf_, line.data(), line.size() + 1);
      ++lineNo_;
      return true;
    }
    int64_t n = file_->getline(&buf_, &cap_, '\n');
    if (n <= 0) return false;
    if (!replaying_) kept_.emplace_back(buf_, static_cast<size_t>(n));
    ++lineNo_;
    return true;
  }
  bool readFailed(const char* format) {
    if (file_->error() == 0) return false;
    std::fprintf(stderr, format, lineNo_, file_->errorString());
    return true;
  }

  // The kind from the first decisive line; 0 when none decides; -1 after a
  // read error (printed).
  int64_t findKind() {
    while (next()) {
      const char* line = buf_;
      if (line[0] == '@') {
        if (startsWith(line, "@HD\t")) return kPicardFile;
      } else if (line[0] == '#') {
        if (startsWith(line, "##fileformat=VCF")) return kVcfFile;
      } else if (startsWith(line, "browser") || startsWith(line, "track")) {
        return kBedFile;
      } else {
        splitWhite(buf_, fields_);
        if (fields_.size() > 2) return kBedFile;
        if (!fields_.empty()) return kRegionListFile;
      }
    }
    return readFailed("Failed to read header at line %d: %s\n") ? -1 : 0;
  }

  void growToContigs() {
    if (list_.intervals_.size() < list_.contigs_.size()) list_.intervals_.resize(list_.contigs_.size());
  }

  // A contig declared with a length: new, or a known one whose length is
  // still unknown, takes it; false when it contradicts a known length.
  bool declare(const std::string& name, uint32_t length) {
    int64_t k = list_.findContig(name);
    if (k < 0) {
      list_.contigNumber(name, length);
      return true;
    }
    uint32_t& known = list_.contigs_[k].end;
    if (known == kContigToEnd) {
      known = length;
      return true;
    }
    return known == length;
  }

  bool readPicard() {
    int errors = 0;
    bool data = false;
    while (next()) {
      if (buf_[0] == '#') continue;
      if (buf_[0] != '@') {
        data = true;
        break;
      }
      char* line = trim(buf_);
      char* tab = std::strchr(line, '\t');
      if (tab == nullptr) continue;
      *tab = '\0';
      if (std::strcmp(line + 1, "SQ") != 0) continue;
      std::map<std::string, std::string> tags;
      std::vector<char*> items;
      splitInPlace(tab + 1, "\t", items);
      for (const char* item : items) {
        std::string key, value;
        splitKeyValue(item, ":", key, value);
        tags[key] = value;
      }
      auto sn = tags.find("SN");
      auto ln = tags.find("LN");
      if (sn == tags.end()) {
        std::fprintf(stderr, "Missing SN in @SQ header at line %d\n", lineNo_);
        ++errors;
      } else if (ln == tags.end()) {
        std::fprintf(stderr, "Missing LN in @SQ header at line %d\n", lineNo_);
        ++errors;
      } else if (!declare(sn->second, lengthValue(ln->second.c_str()))) {
        std::fprintf(stderr, "Inconsistent LN in @SQ header at line %d\n", lineNo_);
        ++errors;
      }
    }
    if (!data && readFailed("Failed to read header at line %d: %s\n")) return false;
    if (errors > 0) return false;
    growToContigs();

    for (; data; data = next()) {
      if (buf_[0] == '#') continue;
      splitTabs(buf_, fields_);
      if (fields_.size() != 5) {
        std::fprintf(stderr, "5 tab separated columns expected, got %zu at line %d\n",
                     fields_.size(), lineNo_);
        return false;
      }
      int64_t k = list_.findContig(fields_[0]);
      if (k < 0) {
        std::fprintf(stderr, "Cannot find contig %s at line %d\n", fields_[0], lineNo_);
        return false;
      }
      uint32_t start = 0, end = 0;
      if (!decimalValue(fields_[1], start) || !decimalValue(fields_[2], end) || start < 1 ||
          start > end) {
        std::fprintf(stderr, "Invalid interval [%s,%s] at line %d\n", fields_[1], fields_[2],
                     lineNo_);
        return false;
      }
      bool negative = std::strcmp(fields_[3], "-") == 0;
      if (!negative && std::strcmp(fields_[3], "+") != 0) {
        std::fprintf(stderr, "Invalid strand flag %s at line %d\n", fields_[3], lineNo_);
        return false;
      }
      uint32_t length = list_.contigs_[k].end;
      if (length != kContigToEnd && length < end) {
        std::fprintf(stderr, "Warning: target out of bound at line %d\n", lineNo_);
      }
      list_.add(static_cast<uint32_t>(k), start - 1, end, negative, fields_[4]);
    }
    return !readFailed("Failed to read file at line %d: %s\n");
  }

  bool readBed() {
    int errors = 0;
    while (errors < 10 && next()) {
      if (buf_[0] == '#' || startsWith(buf_, "browser") || startsWith(buf_, "track")) continue;
      const int before = errors;
      const bool headerLine = buf_[0] == '@';
      splitWhite(buf_, fields_);
      if (fields_.empty()) continue;
      if (fields_.size() < 3) {
        std::fprintf(stderr, "Failed to parse line %d\n", lineNo_);
        ++errors;
        headerLineInBed_ = headerLineInBed_ || headerLine;
        continue;
      }
      uint32_t start = 0, end = 0;
      bool ok = true;
      if (!decimalValue(fields_[1], start)) {
        std::fprintf(stderr, "Invalid chromStart value %s at line %d\n", fields_[1], lineNo_);
        ++errors;
        ok = false;
      }
      if (!decimalValue(fields_[2], end)) {
        std::fprintf(stderr, "Invalid chromEnd value %s at line %d\n", fields_[2], lineNo_);
        ++errors;
        ok = false;
      }
      if (ok && end < start) {
        std::fprintf(stderr, "chromStart > chromEnd at line %d\n", lineNo_);
        ++errors;
      }
      headerLineInBed_ = headerLineInBed_ || (headerLine && errors > before);
      uint32_t k = list_.contigNumber(fields_[0], kContigToEnd);
      if (errors == 0) list_.add(k, start, end, false, fields_.size() > 3 ? fields_[3] : "");
    }
    if (readFailed("Failed to read file at line %d: %s\n")) ++errors;
    return errors == 0;
  }

  bool readVcf() {
    int errors = 0;
    bool data = false;
    while (next()) {
      if (buf_[0] != '#') {
        data = true;
        break;
      }
      if (buf_[1] != '#' || !startsWith(buf_ + 2, "contig=<")) continue;
      char* open = std::strchr(buf_, '<');
      char* close = std::strrchr(buf_, '>');
      if (close == nullptr || close < open) continue;
      std::map<std::string, std::string> items;
      parseKeyValues(std::string(open + 1, close), items, ',', '=');
      auto id = items.find("ID");
      if (id == items.end()) {
        std::fprintf(stderr, "Missing ID in contig header at line %d\n", lineNo_);
        return false;
      }
      auto length = items.find("length");
      if (length == items.end()) {
        declare(id->second, kContigToEnd);
      } else if (!declare(id->second, lengthValue(length->second.c_str()))) {
        std::fprintf(stderr, "Inconsistent length in contig header at line %d\n", lineNo_);
        ++errors;
      }
    }
    if (!data && readFailed("Failed to read header at line %d: %s\n")) return false;
    if (errors > 0) return false;
    growToContigs();

    for (; data; data = next()) {
      if (buf_[0] == '#') continue;
      splitTabs(buf_, fields_);
      if (fields_.size() < 4) {
        std::fprintf(stderr, "Too few columns at line %d\n", lineNo_);
        return false;
      }
      uint32_t pos = 0;
      // POS 0 would make the start wrap to 0xFFFFFFFF.
      if (!decimalValue(fields_[1], pos) || pos == 0) {
        std::fprintf(stderr, "Invalid POS value %s at line %d\n", fields_[1], lineNo_);
        return false;
      }
      uint32_t k = list_.contigNumber(fields_[0], kContigToEnd);
      uint32_t start = pos - 1;
      uint64_t end = uint64_t{start} + std::strlen(fields_[3]);
      if (fields_.size() >= 8) {
        const char* info = fields_[7];
        const char* item = startsWith(info, "END=") ? info : std::strstr(info, ";END=");
        if (item != nullptr) {
          item += item == info ? 4 : 5;
          uint32_t value = 0;
          if (!decimalValue(std::string_view(item, std::strcspn(item, ";")), value) || value < pos) {
            std::fprintf(stderr, "Invalid END value %u < %u at line %d\n", value, pos, lineNo_);
            return false;
          }
          end = value;
        }
      }
      list_.add(k, start, static_cast<uint32_t>(std::min<uint64_t>(end, kContigToEnd)), false, {});
    }
    return !readFailed("Failed to read file at line %d: %s\n");
  }

  bool readRegionList() {
    while (next()) {
      if (buf_[0] == '#') continue;
      splitWhite(buf_, fields_);
      if (fields_.empty()) continue;
      Contig region;
      if (!parseRegion(region, fields_[0])) {
        std::fprintf(stderr, "Failed to parse interval string %s at line %d\n", fields_[0],
                     lineNo_);
        return false;
      }
      if (*region.name == '\0') continue;
      list_.add(list_.contigNumber(region.name, kContigToEnd), region.start, region.end, false,
                {});
    }
    return !readFailed("Failed to read file at line %d: %s\n");
  }

  IntervalList& list_;
  const char* path_;
  IOHandle* file_ = nullptr;
  char* buf_ = nullptr;
  size_t cap_ = 0;
  int lineNo_ = 0;
  std::vector<char*> fields_;
  bool headerLineInBed_ = false;  // a BED line that failed began with "@"
  std::vector<std::string> kept_;  // the lines findKind read, as read
  size_t replayed_ = 0;
  bool replaying_ = false;
};

bool IntervalList::load(const char* path) {
  Reader reader(*this, path);
  return reader.run();
}
