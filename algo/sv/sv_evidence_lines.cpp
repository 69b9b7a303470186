#include "algo/sv/sv_evidence_lines.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "algo/sv/sv_point_record.h"
#include "base/exception.h"
#include "base/line_buffer.h"
#include "base/text_parse.h"
#include "readdata/iohandle/io_handle.h"
#include "readdata/vcf_cache.h"
#include "readdata/vcf_field_iterator.h"

namespace sv {

namespace {

std::string_view withoutCr(std::string_view v) {
  if (!v.empty() && v.back() == '\r') v.remove_suffix(1);
  return v;
}

// The INFO values of keys (the last of a repeated key); a key written as a
// flag has an empty value. False when a key is missing.
template <size_t N>
bool readKeys(const VCFCacheEvent& line, const std::string_view (&keys)[N], std::string_view (&values)[N]) {
  bool seen[N] = {};
  for (VCFFieldIterator it(&line, -1); it.state >= 0; it.next()) {
    const std::string_view key(it.key, static_cast<size_t>(it.keyLength));
    for (size_t k = 0; k < N; ++k) {
      if (key != keys[k]) continue;
      seen[k] = true;
      values[k] = it.value != nullptr ? withoutCr(std::string_view(it.value, static_cast<size_t>(it.valueLength)))
                                      : std::string_view();
    }
  }
  return std::all_of(seen, seen + N, [](bool s) { return s; });
}

template <class T>
bool readNumber(std::string_view text, uint64_t max, T& out) {
  uint64_t v = 0;
  if (parseDigits(text, max, v) != 0) return false;
  out = static_cast<T>(v);
  return true;
}

bool onlyBases(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c == 'A' || c == 'C' || c == 'G' || c == 'T'; });
}

constexpr const char* kDataFaults[kEvidenceFaults] = {
    "without one of the keys type, ref, alt, rct, tmapq and rd",
    "whose rct, tmapq or rd is not a whole number in range",
    "with an empty type, ref or alt",
    "whose type is not L or R, or whose ref or alt holds letters other than A, C, G and T",
    "with a ref or alt too long for a breakpoint record",
};
constexpr const char* kMateFaults[kEvidenceFaults] = {
    "without one of the keys AR, TN, aprrname, aprpos, aprmapq and aprend",
    "whose flags (QUAL), AR, TN, aprpos, aprmapq or aprend are not whole numbers in range",
    "with an empty aprrname",
    "",
    "",
};

// The lines of one place (contig and position), to find one given twice.
class PlaceLines {
 public:
  void clear() {
    text_.clear();
    entries_.clear();
  }
  void add(std::string_view line, int64_t number) {
    entries_.push_back({std::hash<std::string_view>()(line), number, text_.size(), line.size()});
    text_.append(line);
  }
  // The line numbers of a line and an earlier one equal to it, or {0, 0}.
  std::pair<int64_t, int64_t> repeated() {
    if (entries_.size() < 2) return {0, 0};
    std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
      return a.hash != b.hash ? a.hash < b.hash : a.number < b.number;
    });
    std::pair<int64_t, int64_t> found{0, 0};
    for (size_t i = 1; i < entries_.size(); ++i) {
      for (size_t j = i; j-- > 0 && entries_[j].hash == entries_[i].hash;) {
        if (textOf(entries_[j]) != textOf(entries_[i])) continue;
        if (found.first == 0 || entries_[i].number < found.first) found = {entries_[i].number, entries_[j].number};
        break;
      }
    }
    return found;
  }

 private:
  struct Entry {
    size_t hash;
    int64_t number;
    size_t offset;
    size_t length;
  };
  std::string_view textOf(const Entry& e) const { return std::string_view(text_).substr(e.offset, e.length); }
  std::string text_;
  std::vector<Entry> entries_;
};

// The keys that tell the kinds apart (in EvidenceFile order), and their text.
constexpr unsigned kKindKeyCount = 4;
constexpr std::string_view kKindKeys[2][kKindKeyCount] = {{"type", "ref", "alt", "rct"},
                                                          {"AR", "TN", "aprrname", "aprpos"}};
std::string kindKeysText(EvidenceFile kind) {
  std::string text;
  for (std::string_view key : kKindKeys[static_cast<int>(kind)]) text.append(text.empty() ? "" : ", ").append(key);
  return text;
}

struct FirstSkipped {
  uint64_t count = 0;
  int64_t line = 0;
  std::string contig;
  int32_t pos = 0;
};

}  // namespace

EvidenceFault readDataEvidence(const VCFCacheEvent& line, DataEvidence& out) {
  enum { kType, kRef, kAlt, kRct, kTmapq, kRd, kKeys };
  static constexpr std::string_view kNames[kKeys] = {"type", "ref", "alt", "rct", "tmapq", "rd"};
  std::string_view v[kKeys];
  if (!readKeys(line, kNames, v)) return kEvidenceMissingKey;
  if (!readNumber(v[kRct], INT32_MAX, out.support) || !readNumber(v[kTmapq], UINT32_MAX, out.mapqSum) ||
      !readNumber(v[kRd], INT32_MAX, out.depth))
    return kEvidenceBadNumber;
  if (v[kType].empty() || v[kRef].empty() || v[kAlt].empty()) return kEvidenceEmptyText;
  if ((v[kType] != "L" && v[kType] != "R") || !onlyBases(v[kRef]) || !onlyBases(v[kAlt])) return kEvidenceBadText;
  if (!fitsPointRecord(v[kAlt].size(), v[kRef].size())) return kEvidenceTooLong;
  out.side = v[kType][0];
  out.ref = v[kRef];
  out.alt = v[kAlt];
  return kEvidenceUsable;
}

EvidenceFault readMateEvidence(const VCFCacheEvent& line, MateEvidence& out) {
  enum { kAr, kTn, kContig, kPos, kMapq, kEnd, kKeys };
  static constexpr std::string_view kNames[kKeys] = {"AR", "TN", "aprrname", "aprpos", "aprmapq", "aprend"};
  std::string_view v[kKeys];
  if (!readKeys(line, kNames, v)) return kEvidenceMissingKey;
  const std::string_view flag = line.columnCount > VCFCacheEvent::kQual
                                    ? std::string_view(line.column(VCFCacheEvent::kQual))
                                    : std::string_view();
  if (!readNumber(flag, 0xffff, out.flag) || !readNumber(v[kAr], 2, out.kind) || !readNumber(v[kTn], 1, out.tumor) ||
      !readNumber(v[kPos], INT32_MAX, out.pos) || !readNumber(v[kMapq], 255, out.mapq) ||
      !readNumber(v[kEnd], INT32_MAX, out.end))
    return kEvidenceBadNumber;
  if (v[kContig].empty()) return kEvidenceEmptyText;
  out.contig = v[kContig];
  return kEvidenceUsable;
}

std::optional<EvidenceFile> evidenceLineKind(const VCFCacheEvent& line) {
  unsigned seen[2] = {};  // per kind, one bit per key
  for (VCFFieldIterator it(&line, -1); it.state >= 0; it.next()) {
    const std::string_view key(it.key, static_cast<size_t>(it.keyLength));
    for (unsigned kind = 0; kind < 2; ++kind)
      for (unsigned k = 0; k < kKindKeyCount; ++k)
        if (key == kKindKeys[kind][k]) seen[kind] |= 1u << k;
  }
  constexpr unsigned kAll = (1u << kKindKeyCount) - 1;
  if ((seen[0] == kAll) == (seen[1] == kAll)) return std::nullopt;
  return seen[0] == kAll ? EvidenceFile::kData : EvidenceFile::kMate;
}

const char* evidenceKindName(EvidenceFile kind) { return kind == EvidenceFile::kData ? "data" : "mate"; }

void EvidenceKinds::add(const VCFCacheEvent& line) {
  const std::optional<EvidenceFile> kind = evidenceLineKind(line);
  if (!kind) return;
  ++(*kind == EvidenceFile::kData ? data : mate);
}

bool EvidenceKinds::otherThan(EvidenceFile expected) const {
  const uint64_t own = expected == EvidenceFile::kData ? data : mate;
  return own == 0 && data + mate > 0;
}

EvidenceScan scanEvidenceFile(const std::string& name, const std::string& path, EvidenceFile kind) {
  errno = 0;
  std::unique_ptr<IOHandle> in(openIOHandleByName(path.c_str(), "r"));
  if (!in)
    throw RuntimeError(formatErrorMessage("%s: Failed to open file %s: %s\n", name.c_str(), path.c_str(),
                                          std::strerror(errno != 0 ? errno : ENOENT)));
  EvidenceScan scan;
  FirstSkipped skipped[kEvidenceFaults];
  LineBuffer buffer;
  std::string text;
  std::string contig;
  std::set<std::string, std::less<>> contigsPassed;
  int32_t pos = 0;
  int64_t placeLine = 0;  // the first line of the current place
  PlaceLines place;
  DataEvidence data;
  MateEvidence mate;
  EvidenceKinds kinds;
  auto refuseRepeats = [&] {
    const auto [line, earlier] = place.repeated();
    if (line != 0)
      throw RuntimeError(formatErrorMessage(
          "%s: Line %lld of evidence file %s repeats line %lld (%s:%d); is a part merged twice?\n", name.c_str(),
          static_cast<long long>(line), path.c_str(), static_cast<long long>(earlier), contig.c_str(), pos + 1));
    place.clear();
  };
  int64_t number = 0;
  for (int64_t n; (n = in->getline(&buffer.data, &buffer.capacity, '\n')) > 0;) {
    ++number;
    std::string_view line(buffer.data, static_cast<size_t>(n));
    if (line.back() == '\n') line.remove_suffix(1);
    line = withoutCr(line);
    if (!line.empty() && line[0] == '#') continue;
    if (line.find('\0') != std::string_view::npos)
      throw RuntimeError(formatErrorMessage("%s: Line %lld of evidence file %s holds a NUL byte\n", name.c_str(),
                                            static_cast<long long>(number), path.c_str()));
    text.assign(line);
    VCFCacheEvent ev;
    parseCheckedVcfRecord(ev, text.data(), text.size(), path);
    if (placeLine == 0 || contig != ev.line) {
      refuseRepeats();
      if (placeLine != 0) contigsPassed.insert(contig);
      if (contigsPassed.count(std::string_view(ev.line)) != 0)
        throw RuntimeError(formatErrorMessage(
            "%s: Line %lld of evidence file %s returns to contig %s after lines of another: the file is not sorted "
            "by position\n",
            name.c_str(), static_cast<long long>(number), path.c_str(), ev.line));
      contig = ev.line;
      pos = ev.pos;
      placeLine = number;
    } else if (ev.pos < pos) {
      throw RuntimeError(formatErrorMessage(
          "%s: Line %lld of evidence file %s (%s:%d) comes after line %lld (%s:%d): the file is not sorted by "
          "position\n",
          name.c_str(), static_cast<long long>(number), path.c_str(), ev.line, ev.pos + 1,
          static_cast<long long>(placeLine), contig.c_str(), pos + 1));
    } else if (ev.pos > pos) {
      refuseRepeats();
      pos = ev.pos;
      placeLine = number;
    }
    place.add(line, number);
    ++scan.lines;
    kinds.add(ev);
    const EvidenceFault fault =
        kind == EvidenceFile::kData ? readDataEvidence(ev, data) : readMateEvidence(ev, mate);
    if (fault == kEvidenceUsable) continue;
    ++scan.skipped;
    FirstSkipped& s = skipped[fault];
    if (s.count++ == 0) s.line = number, s.contig = ev.line, s.pos = ev.pos;
  }
  if (in->error() != 0)
    throw RuntimeError(formatErrorMessage("%s: Failed to read file %s: %s\n", name.c_str(), path.c_str(),
                                          in->errorString()));
  refuseRepeats();
  // Before the warnings: every line would be reported as skipped.
  if (kinds.otherThan(kind)) {
    const EvidenceFile other = kind == EvidenceFile::kData ? EvidenceFile::kMate : EvidenceFile::kData;
    throw RuntimeError(formatErrorMessage(
        "%s: The lines of evidence file %s are %s evidence lines (keys %s), not %s evidence lines: the data and mate "
        "evidence files look swapped\n",
        name.c_str(), path.c_str(), evidenceKindName(other), kindKeysText(other).c_str(), evidenceKindName(kind)));
  }
  const auto& what = kind == EvidenceFile::kData ? kDataFaults : kMateFaults;
  for (int k = 0; k < kEvidenceFaults; ++k) {
    const FirstSkipped& s = skipped[k];
    if (s.count == 0) continue;
    fprintf(stderr, "Warning: %s: %llu evidence lines %s are skipped (the first at line %lld, %s:%d)\n",
            path.c_str(), static_cast<unsigned long long>(s.count), what[k], static_cast<long long>(s.line),
            s.contig.c_str(), s.pos + 1);
  }
  return scan;
}

}  // namespace sv
