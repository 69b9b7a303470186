#include "algo/qcal/align_qual_base/align_qual_base.h"

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "algo/qcal/recal_tables.h"
#include "base/binary_io.h"
#include "base/exception.h"
#include "readdata/crc32.h"
#include "readdata/merge_output_check.h"
#include "readdata/part_ranges.h"

void CountScratch::grow(size_t length) {
  if (skip.size() >= length) return;
  for (auto& v : errorFlags) v.resize(length);
  for (auto& v : fractional) v.resize(length);
  skip.resize(length);
  knownMask.resize(length);
  states.resize(length);
  baq.resize(length);
  drops.resize(length);
  indelCycles.resize(length);
  contexts.resize(length);
}

AlignQualBase::AlignQualBase() { initTables(); }

AlignQualBase::AlignQualBase(const AlignQualBase& source) {
  initTables();
  setMaxCycle(source.maxCycle());
  counts_.resize(source.rgTable_.size());
  rgTable_ = source.rgTable_;
  keyNames_ = source.keyNames_;
}

AlignQualBase::~AlignQualBase() = default;

void AlignQualBase::initTables() {
  gapOpen = 1e-4;
  gapExtension = 0.1;
  bandWidth = 7;
  minBaseQual = 4;
  for (int q = 0; q < kQualitySlots; ++q) {
    const double e = std::pow(10.0, -std::max(q, 4) / 10.0);
    emission[static_cast<size_t>(q)] = {e * 0.33333333333, 1 - e};
  }
  qualitySlots_ = kQualitySlots;
  mismatchContextCells_ = kQualitySlots * ((1 << (2 * args.mismatchContextSize)) + 1);
  indelContextCells_ = kQualitySlots * ((1 << (2 * args.indelContextSize)) + 1);
  const int32_t m = args.maxCycleValue;
  args.maxCycleValue = 0;  // setMaxCycle rebuilds only on a change
  setMaxCycle(m);
  quantMinimum = 6;
}

void AlignQualBase::setMaxCycle(int32_t value) {
  if (value == args.maxCycleValue && cycleIndexTable_) return;
  args.maxCycleValue = value;
  lowCycle_ = -value;
  highCycle_ = value;
  cycleIndexTable_ = buildCycleIndexTable(value, lowCycle_, highCycle_);
  cycleCells_ = kQualitySlots * cycleColumns();
  mismatchSection_ = 1 + kQualitySlots + mismatchContextCells_ + cycleCells_;
  insertionSection_ = 1 + kQualitySlots + indelContextCells_ + cycleCells_;
  deletionSection_ = insertionSection_;
  cellsPerReadGroup_ = static_cast<int64_t>(mismatchSection_) + insertionSection_ + deletionSection_;
}

int32_t AlignQualBase::platformClass(const char* platform) {
  if (!platform) return -1;
  const int c = platformIndexOf(platform);
  if (c == -1 || c == kPlatformSolid) {
    fprintf(stderr, "Warning: Unsupported platform: %s, no recalibration will be performed. \n", platform);
    return -1;
  }
  platformCache_[platform] = c;
  return c;
}

int32_t AlignQualBase::addKey(const std::string& key, int32_t platformClassValue) {
  auto it = keyIds_.find(key);
  if (it != keyIds_.end()) return it->second;
  const int32_t id = static_cast<int32_t>(rgTable_.size());
  keyIds_[key] = id;
  rgTable_.push_back({platformClassValue, key});
  counts_.emplace_back();
  return id;
}

namespace {

std::string readGroupKey(const char* name, const char* platformUnit, int32_t platformClassValue) {
  if (platformClassValue == kPlatformPacbio) return name;
  return platformUnit ? std::string("PU") + platformUnit : std::string("RG") + name;
}

}  // namespace

int32_t AlignQualBase::getRGId(const char* name, const char* platformUnit, const char* platform, bool create) {
  if (!create) return findRGId(name, platformUnit, platform);
  const int32_t c = platformClass(platform);
  const std::string key = readGroupKey(name, platformUnit, c);
  if (c != kPlatformPacbio) keyNames_[key].push_back(name);
  return addKey(key, c);
}

int32_t AlignQualBase::findRGId(const char* name, const char* platformUnit, const char* platform) const {
  auto cached = platform ? platformCache_.find(platform) : platformCache_.end();
  const int32_t c = cached == platformCache_.end() ? -1 : cached->second;
  auto it = keyIds_.find(readGroupKey(name, platformUnit, c));
  return it == keyIds_.end() ? -1 : it->second;
}

QCalDataUnit* AlignQualBase::cells(int32_t id) {
  std::unique_ptr<QCalDataUnit[]>& a = counts_[static_cast<size_t>(id)];
  if (!a) a.reset(new QCalDataUnit[static_cast<size_t>(cellsPerReadGroup_)]());
  return a.get();
}

QCalDataUnit* AlignQualBase::section(int32_t id, int event) { return cells(id) + sectionOffset(event); }

namespace {

void addCells(QCalDataUnit* into, const QCalDataUnit* from, int64_t n) {
  for (int64_t i = 0; i < n; ++i) {
    into[i].observations += from[i].observations;
    into[i].errors += from[i].errors;
  }
}

}  // namespace

void AlignQualBase::merge(AlignQualBase& other) {
  const size_t n = std::min(counts_.size(), other.counts_.size());
  for (size_t id = 0; id < n; ++id) {
    std::unique_ptr<QCalDataUnit[]>& theirs = other.counts_[id];
    if (!theirs) continue;
    if (!counts_[id])
      counts_[id] = std::move(theirs);
    else
      addCells(counts_[id].get(), theirs.get(), cellsPerReadGroup_);
    theirs.reset();
  }
}

void AlignQualBase::mergeArrays(CountArrays&& arrays) {
  if (counts_.size() < arrays.size()) counts_.resize(arrays.size());
  for (size_t id = 0; id < arrays.size(); ++id) {
    if (!arrays[id]) continue;
    if (!counts_[id])
      counts_[id] = std::move(arrays[id]);
    else
      addCells(counts_[id].get(), arrays[id].get(), cellsPerReadGroup_);
  }
  arrays.clear();
}

void AlignQualBase::mergePartials(const std::string& name, const std::vector<std::string>& paths,
                                  const std::string& output) {
  // Read twice: first every file checked whole, keeping none of its arrays
  // (a whole genome's parts may not fit in memory together), then merged.
  std::vector<RangedPart> parts;
  {
    AlignQualBase probe;
    for (const std::string& path : paths) {
      PartialFacts facts;
      (void)probe.readPartial(path, &facts, false);
      parts.push_back({path, std::move(facts.ranges), std::move(facts.digest), facts.holdsData});
    }
  }
  // An output that is itself a part (a glob put it first) stays as it is.
  if (!output.empty()) refuseOutputThatIsAPart(name, output, parts, "part*.table");
  (void)checkPartRanges(name, parts, MergedOutput::kFinalTable);
  for (const std::string& path : paths) mergeArrays(readPartial(path));
}

// --- Partial count files ----------------------------------------------------------

namespace {

constexpr size_t kCellBytes = 32;
// How a calibration table begins, which no partial count file does.
constexpr char kFinalTableStart[] = "#:QUORVALE_QCAL_TABLE";

// The same read groups under each key, in whatever order.
bool sameReadGroupNames(std::map<std::string, std::vector<std::string>> a,
                        std::map<std::string, std::vector<std::string>> b) {
  for (auto* m : {&a, &b})
    for (auto& [key, names] : *m) std::sort(names.begin(), names.end());
  return a == b;
}

// Why a cell holds counts that no run writes, or null. Each observation adds
// at most one error (2^24 in fixed point), sums included.
const char* impossibleCell(const QCalDataUnit& c) {
  if (c.observations < 0) return "negative observations";
  if (static_cast<int64_t>(c.errors) < 0) return "negative errors";
  const uint64_t whole = c.errors >> 24;
  const uint64_t observations = static_cast<uint64_t>(c.observations);
  if (whole > observations || (whole == observations && (c.errors & 0xFFFFFF) != 0))
    return "more errors than observations";
  return nullptr;
}

void writeCells(LeWriter& out, const QCalDataUnit* cells, int64_t n) {
  if constexpr (std::endian::native == std::endian::little) {
    out.putBytes(cells, static_cast<size_t>(n) * kCellBytes);
  } else {
    for (int64_t i = 0; i < n; ++i) {
      out.putF64(cells[i].reportedQuality);
      out.putF64(cells[i].empiricalCache);
      out.putI64(cells[i].observations);
      out.putU64(cells[i].errors);
    }
  }
}

bool readCells(LeReader& in, QCalDataUnit* cells, int64_t n) {
  if constexpr (std::endian::native == std::endian::little) {
    return in.getBytes(cells, static_cast<size_t>(n) * kCellBytes);
  } else {
    for (int64_t i = 0; i < n; ++i)
      if (!in.getF64(cells[i].reportedQuality) || !in.getF64(cells[i].empiricalCache) ||
          !in.getI64(cells[i].observations) || !in.getU64(cells[i].errors))
        return false;
    return true;
  }
}

}  // namespace

void AlignQualBase::writePartial(FILE* file, const PartRanges& ranges) {
  LeWriter out(file, fastCrc32);
  args.write(out);
  out.putI32(qualitySlots_);
  out.putI32(mismatchSection_);
  out.putI32(insertionSection_);
  out.putI32(deletionSection_);
  out.putI32(quantMinimum);
  out.putI32(mismatchContextCells_);
  out.putI32(indelContextCells_);
  out.putI32(lowCycle_);
  out.putI32(highCycle_);
  out.putU32(static_cast<uint32_t>(rgTable_.size()));
  for (size_t id = 0; id < rgTable_.size(); ++id) {
    const QCalDataUnit* a = id < counts_.size() ? counts_[id].get() : nullptr;
    if (!a) {
      out.putU32(0);
      continue;
    }
    out.putU32(static_cast<uint32_t>(cellsPerReadGroup_));
    out.putString(rgTable_[id].key);
    writeCells(out, a, cellsPerReadGroup_);
  }
  out.putU32(static_cast<uint32_t>(keyNames_.size()));
  for (const auto& [key, names] : keyNames_) {
    out.putString(key);
    out.putU32(static_cast<uint32_t>(names.size()));
    for (const std::string& n : names) out.putString(n);
  }
  // Readers of earlier versions stop before the trailer.
  out.putBytes(kBinaryPartTrailer, sizeof kBinaryPartTrailer);
  out.putString(ranges.known ? ranges.text() : "");
  out.putString(ranges.known ? ranges.contigsText() : "");
  out.putU32(out.crc());
}

AlignQualBase::CountArrays AlignQualBase::readPartial(const std::string& path, PartialFacts* facts, bool keep) {
  const char* p = path.c_str();
  FILE* file = fopen(p, "rb");
  if (!file) throw RuntimeError(formatErrorMessage("Failed to open file %s: %s\n", p, strerror(errno)));
  struct Closer {
    FILE* f;
    ~Closer() { fclose(f); }
  } closer{file};
  struct stat st;
  if (fstat(fileno(file), &st) != 0) throw RuntimeError(formatErrorMessage("Failed to read file %s: %s\n", p, strerror(errno)));
  // A folder opens but reads nothing.
  if (S_ISDIR(st.st_mode)) throw RuntimeError(formatErrorMessage("Failed to read file %s: %s\n", p, strerror(EISDIR)));
  // A final table given as a part reads as a cut or foreign one: say what it is.
  char head[sizeof kFinalTableStart - 1];
  const bool finalTable = fread(head, 1, sizeof head, file) == sizeof head && memcmp(head, kFinalTableStart, sizeof head) == 0;
  rewind(file);
  std::string why = finalTable ? ": " + finalTableGivenAsPart("calibration table") : "";
  // A pipe reads empty the second time, and tells no size the first.
  if (!S_ISREG(st.st_mode))
    why += "; QualCal reads each part twice, so its parts must be regular files, not pipes (such as <(zcat "
           "part.gz)): write each part to a file first";
  LeReader in(file, st.st_size, fastCrc32);
  auto truncated = [p, &why]() {
    return RuntimeError(formatErrorMessage("File %s terminated unexpectedly%s", p, why.c_str()));
  };
  auto foreign = [p, &why](const char* what) {
    return RuntimeError(formatErrorMessage("File %s is not a partial count file of this run: %s%s", p, what, why.c_str()));
  };

  AlignQualBase file_;  // the file's layout, checked before anything is adopted
  file_.args = QCalArgs();
  if (!file_.args.read(in)) throw truncated();
  int32_t dims[9];
  for (int32_t& d : dims)
    if (!in.getI32(d)) throw truncated();
  const QCalArgs& a = file_.args;
  if (a.mismatchContextSize < 1 || a.mismatchContextSize > 8 || a.indelContextSize < 1 || a.indelContextSize > 8 ||
      a.maxCycleValue < 1 || a.maxCycleValue > 10000)
    throw foreign("arguments out of range");
  file_.initTables();
  const int32_t expected[9] = {kQualitySlots,           file_.mismatchSection_,      file_.insertionSection_,
                               file_.deletionSection_,  file_.quantMinimum,          file_.mismatchContextCells_,
                               file_.indelContextCells_, file_.lowCycle_,            file_.highCycle_};
  for (int i = 0; i < 9; ++i)
    if (dims[i] != expected[i] && !(i == 4 && dims[i] >= 0 && dims[i] < kQualitySlots)) throw foreign("dimensions");
  file_.quantMinimum = dims[4];
  if (layoutFromFile_ && (!(args == file_.args) || quantMinimum != file_.quantMinimum))
    throw RuntimeError(formatErrorMessage("File %s was counted with other arguments than the files before it", p));

  uint32_t n = 0;
  if (!in.getU32(n)) throw truncated();
  if (!in.has(static_cast<uint64_t>(n) * 4)) throw truncated();
  CountArrays arrays(n);
  std::vector<std::string> keys(n);
  bool holdsData = false;
  for (uint32_t id = 0; id < n; ++id) {
    uint32_t cellCount = 0;
    if (!in.getU32(cellCount)) throw truncated();
    if (cellCount == 0) continue;
    if (cellCount != file_.cellsPerReadGroup_)
      throw RuntimeError(formatErrorMessage(
          "File %s is not a partial count file of this run: read-group array size (read group %u holds %u cells; the "
          "file's sections make %lld)",
          p, id, cellCount, static_cast<long long>(file_.cellsPerReadGroup_)));
    if (!in.getString(keys[id])) throw truncated();
    if (!in.has(static_cast<uint64_t>(cellCount) * kCellBytes)) throw truncated();
    std::unique_ptr<QCalDataUnit[]> cells(new QCalDataUnit[cellCount]);
    if (!readCells(in, cells.get(), cellCount)) throw truncated();
    for (uint32_t k = 0; k < cellCount; ++k) {
      const QCalDataUnit& c = cells[k];
      if (const char* why = impossibleCell(c))
        throw RuntimeError(formatErrorMessage(
            "File %s holds counts that no run writes: cell %u of read group %s has %lld observations and %.2f errors "
            "(%s); the file is damaged",
            p, k, keys[id].c_str(), static_cast<long long>(c.observations),
            static_cast<double>(static_cast<int64_t>(c.errors)) / kErrorScale, why));
      holdsData |= c.observations > 0;
    }
    if (keep) arrays[id] = std::move(cells);
  }
  uint32_t m = 0;
  if (!in.getU32(m)) throw truncated();
  // Each entry holds at least a key length and a name count.
  if (!in.has(static_cast<uint64_t>(m) * 8)) throw truncated();
  std::map<std::string, std::vector<std::string>> names;
  for (uint32_t i = 0; i < m; ++i) {
    std::string key;
    uint32_t count = 0;
    if (!in.getString(key) || !in.getU32(count) || !in.has(static_cast<uint64_t>(count) * 4)) throw truncated();
    std::vector<std::string>& list = names[key];
    list.clear();
    for (uint32_t j = 0; j < count; ++j) {
      std::string s;
      if (!in.getString(s)) throw truncated();
      list.push_back(std::move(s));
    }
  }
  PartialFacts own;
  own.holdsData = holdsData;
  char digest[24];
  snprintf(digest, sizeof digest, "%08x:%lld", in.crc(), static_cast<long long>(st.st_size - in.remaining()));
  own.digest = digest;
  // No trailer: a file of an earlier version, whose ranges are unknown.
  if (in.remaining() != 0) {
    auto damaged = [p](const char* what) { return RuntimeError(formatErrorMessage("File %s is damaged: %s", p, what)); };
    char magic[sizeof kBinaryPartTrailer];
    if (!in.getBytes(magic, sizeof magic)) throw truncated();
    if (memcmp(magic, kBinaryPartTrailer, sizeof magic) != 0)
      throw damaged("the bytes after its read-group names are no trailer of a partial count file");
    std::string spans, contigs;
    if (!in.getString(spans) || !in.getString(contigs)) throw truncated();
    const uint32_t computed = in.crc();
    uint32_t stored = 0;
    if (!in.getU32(stored)) throw truncated();
    if (stored != computed)
      throw RuntimeError(formatErrorMessage(
          "File %s is damaged: its checksum does not match its bytes (CRC32 %08x stored, %08x computed)", p, stored,
          computed));
    if (in.remaining() != 0)
      throw RuntimeError(formatErrorMessage("File %s is damaged: %lld more byte%s follow%s its trailer", p,
                                            static_cast<long long>(in.remaining()), in.remaining() > 1 ? "s" : "",
                                            in.remaining() > 1 ? "" : "s"));
    if (!spans.empty() && !parseRanges(spans, contigs, own.ranges))
      throw damaged("the shard ranges of its trailer do not parse");
  }
  if (facts) *facts = std::move(own);

  // Read groups are matched by key: jobs that named their inputs, or a BAM's
  // @RG lines, in another order number the same read groups otherwise. A
  // read group without counts has no key in its file, only its place.
  const bool first = !layoutFromFile_ && rgTable_.empty();
  if (!first && (n != rgTable_.size() || !sameReadGroupNames(names, keyNames_)))
    throw RuntimeError(formatErrorMessage("File %s holds other read groups than the files before it", p));
  if (!layoutFromFile_) {
    args = file_.args;
    initTables();
    quantMinimum = file_.quantMinimum;
    keyNames_ = std::move(names);
    layoutFromFile_ = true;
  }
  if (rgTable_.size() < n) rgTable_.resize(n);
  if (counts_.size() < n) counts_.resize(n);
  std::map<std::string, uint32_t> placed;
  for (uint32_t id = 0; id < rgTable_.size(); ++id)
    if (!rgTable_[id].key.empty()) placed.emplace(rgTable_[id].key, id);
  CountArrays byId(rgTable_.size());
  std::vector<bool> taken(rgTable_.size());
  for (uint32_t id = 0; id < n; ++id) {
    if (keys[id].empty()) continue;
    auto it = placed.find(keys[id]);
    uint32_t at = it == placed.end() ? n : it->second;
    if (at == n) {
      // A read group no file before has counts for: its own place when that
      // is free (the files agree on the order), else the first free one.
      at = rgTable_[id].key.empty() ? id : 0;
      while (at < n && !rgTable_[at].key.empty()) ++at;
      if (at == n)
        throw RuntimeError(formatErrorMessage("File %s holds other read groups than the files before it", p));
      rgTable_[at] = {-1, keys[id]};
      placed.emplace(keys[id], at);
    }
    if (taken[at])
      throw RuntimeError(formatErrorMessage("File %s is damaged: it holds read group %s twice", p, keys[id].c_str()));
    taken[at] = true;
    byId[at] = std::move(arrays[id]);
  }
  return byId;
}
