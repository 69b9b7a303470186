/*
 * Turns a calibration table's counts into byte lookup tables and rewrites read qualities from
 * them. Settings such as levels, prior and quantization have to be stored before setThreadPool,
 * which runs the deferred build once and thereby drops the counts. A read group owns three
 * consecutive slots, one per event, in parallel vectors. The build fills a slot from coarse to
 * fine: group, quality, context, then cycle. Afterwards reads are served by a const path that
 * turns bases and cycles into table offsets, through a vector kernel where there is one and a
 * scalar loop otherwise.
 */
#include "algo/qcal/read_qual_cal.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <future>

#include "algo/qcal/recal_tables.h"
#include "base/coop/thread_coop.h"
#include "base/exception.h"
#include "readdata/read/read.h"
#include "readdata/sam_header.h"

ReadQualCal::ReadQualCal(std::string path, bool rawOnly) : path_(std::move(path)), rawOnly_(rawOnly) {}

ReadQualCal::~ReadQualCal() = default;

void ReadQualCal::setQuantLevels(const std::vector<int32_t>& levels) {
  levels_ = levels;
  staticLevels_ = true;
  if (levels.empty()) fprintf(stderr, "Warning: the static quantization level is 0!\n");
}

void ReadQualCal::loadTable(bool deferred) {
  deferred_ = deferred;
  if (!readTableFile(path_.c_str(), ":", rawOnly_))
    throw InvalidArgument(formatErrorMessage("QualCal failed to load table file %s", path_.c_str()));
}

void ReadQualCal::setThreadPool(thread_coop* pool) {
  pool_ = pool;
  // Clearing deferred_ makes the build happen once. A second build would find the counts already
  // cleared and replace good tables by none.
  if (!rawOnly_ && deferred_) {
    buildApplyTables();
    deferred_ = false;
  }
}

int ReadQualCal::readGroupIndex(const char* name) const {
  auto it = rgIndex_.find(name);
  return it == rgIndex_.end() ? -1 : it->second;
}

int ReadQualCal::mapReadGroup(const char* name, const char* platform) {
  // A null platform only looks the name up, while a real one also stores the class that
  // recalibrateRead later reads. -1 stands for an unlisted group or an unknown platform, and an
  // unset class is -1 too, which recalibrateBases rejects.
  if (!platform) return readGroupIndex(name);
  if (platformClasses_.size() != rgIndex_.size()) platformClasses_.resize(rgIndex_.size(), -1);
  const int index = readGroupIndex(name);
  if (index < 0) return -1;
  const int platformClass = platformIndexOf(platform);
  if (platformClass == -1) return -1;
  platformClasses_[static_cast<size_t>(index)] = platformClass;
  return index;
}

// Packs two bits per base with the first character lowest, so codes 1 and 2 give 1 + (2 << 2) = 9.
// Shifting right by two thus drops the first base, which buildCombined relies on.
int32_t contextValue(const std::string& text) {
  int32_t value = 0;
  for (size_t i = 0; i < text.size(); ++i)
    value |= baseIndexTable[static_cast<uint8_t>(text[i])] << (2 * i);
  return value;
}

// Has to agree with the layout in buildReadGroupTable: one byte for qualities outside the range,
// then a block per quality of (contexts + 1) rows by the cycle columns. With two context bases,
// qualities 20 to 40 and 10 columns that is 1 + 21 * 17 * 10 = 3571.
size_t ReadQualCal::applyTableBytes(int readGroup, int event) const {
  const DimensionIndex range = builtRange(readGroup, event);
  if (range.empty()) return 1;
  const size_t rows = (size_t{1} << (2 * contextSize(event))) + 1;
  return 1 + static_cast<size_t>(range.hi - range.lo + 1) * rows * static_cast<size_t>(cycleDim_.columns());
}

uint8_t ReadQualCal::qualityByte(double x, int event) const {
  const double r = std::round(x);
  // NaN fails both comparisons and, like a value outside 32 bits, becomes 1 before the cast could
  // overflow.
  int64_t c = r >= -2147483648.0 && r <= 2147483647.0 ? static_cast<int64_t>(r) : 1;
  c = std::clamp<int64_t>(c, 1, args.maxRecalQuality);
  const int mapped = c < quantMap.entries() ? quantMap.map[static_cast<size_t>(c)] : static_cast<int>(c);
  // Indel qualities are text with an offset of 33: 27.6 rounds to 28 and, under an identity map,
  // is stored as 28 for a mismatch and 61 for an indel.
  return static_cast<uint8_t>(mapped + (event == kMismatch ? 0 : 33));
}

void ReadQualCal::buildApplyTables() {
  if (args.quantizationFlag == 0) quantMap.setIdentity(args.maxRecalQuality + 1);
  if (staticLevels_) quantMap.applyStaticLevels(levels_, roundDown);
  if (!cycleIndexTable_) {
    cycleDim_ = CycleDimension{minCycle, maxCycle};
    cycleIndexTable_ = buildCycleIndexTable(args.maxCycleValue, minCycle, maxCycle);
  }
  // The per-group vectors get their final size before any job exists. Jobs keep pointers into
  // them, and as each writes only its own group's slots, they need no lock.
  const size_t groups = rgTable.size();
  tables_.clear();
  tables_.resize(3 * groups);
  qualityBlocks_.clear();
  qualityBlocks_.resize(3 * groups);
  eventTables_.assign(3 * groups, EventApplyTable{nullptr, 0, -1, 0, nullptr});
  builtRanges_.assign(3 * groups, DimensionIndex{});
  indelPairs_.clear();
  indelPairs_.resize(groups);
  combined_.clear();
  combined_.resize(groups);
  const bool extrasFit = applyTableTotal(true) <= kApplyTableBudget;
  const EventRanges noRanges{};
  std::vector<std::function<void()>> jobs;
  size_t slot = 0;
  // Slots follow the iteration order of rgTable, while recalibration computes the slot from the
  // index in rgIndex_, so both have to number the groups alike.
  for (auto& [name, cells] : rgTable) {
    auto range = qualRange.find(name);
    const EventRanges* ranges = range == qualRange.end() ? &noRanges : &range->second;
    const std::string* key = &name;
    std::map<int, QCalDataUnit>* rgCells = &cells;
    DimensionIndex* built = &builtRanges_[slot];
    std::unique_ptr<uint8_t[]>* tables = &tables_[slot];
    // slot is captured by value because the loop goes on changing it. The steps depend on each
    // other: the quality blocks need the finished tables, and buildCombined reads the block size
    // that buildQualityBlocks stores.
    jobs.emplace_back([=, this] {
      buildReadGroupTable(*key, *rgCells, *ranges, built, tables);
      for (size_t e = 0; e < kEvents; ++e) buildQualityBlocks(slot + e);
      if (!extrasFit) return;
      if (hasIndelPairs(*rgCells, ranges->at(kInsertion), ranges->at(kDeletion))) buildIndelPairs(slot / kEvents);
      if (combinedBytes(*rgCells, ranges->at(kMismatch), ranges->at(kInsertion), ranges->at(kDeletion)) > 0)
        buildCombined(slot / kEvents);
    });
    slot += 3;
  }
  if (pool_ && pool_->threadCount() > 0 && jobs.size() > 1) {
    std::vector<std::future<void>> futures;
    for (auto& job : jobs) futures.push_back(pool_->submit(std::move(job)));
    for (auto& f : futures) {
      pool_->runTasks(0);
      f.wait();
    }
    // By now the jobs have all finished, so when get rethrows a failure none is left running with
    // pointers into rgTable or to the local noRanges.
    for (auto& f : futures) f.get();
  } else {
    for (auto& job : jobs) job();
  }
  // The byte tables hold all that recalibration needs. Clearing the counts means writePlotRows has
  // nothing to print from this object any more.
  rgTable.clear();
  qualTable.clear();
  contextTable.clear();
  cycleTable.clear();
  qualRange.clear();
}

// Layers estimates, the coarser serving as prior for the finer: the group's quality, then that of
// each reported quality, then contexts and cycles. A byte sits at 1 + (q - lo) * block + column *
// rows + context, and coarser values are written first so that cells without finer data keep them.
void ReadQualCal::buildReadGroupTable(const std::string& name, std::map<int, QCalDataUnit>& cells,
                                      const EventRanges& ranges, DimensionIndex* built,
                                      std::unique_ptr<uint8_t[]>* tables) {
  const double maxQ = args.maxRecalQuality;
  auto findIn = [&name](auto& table) { auto it = table.find(name); return it == table.end() ? nullptr : &it->second; };
  auto* quals = findIn(qualTable);
  CovariateCells* contexts = findIn(contextTable);
  CovariateCells* cycles = findIn(cycleTable);
  const int32_t columns = cycleDim_.columns();
  for (int e = 0; e < kEvents; ++e) built[e] = DimensionIndex{};
  for (auto& [event, rgCell] : cells) {
    if (event < 0 || event >= kEvents) continue;
    const DimensionIndex range = ranges[static_cast<size_t>(event)];
    const int32_t contextCount = 1 << (2 * contextSize(event));
    const int64_t rows = contextCount + 1;
    const int64_t block = rows * columns;
    const int64_t size = range.empty() ? 1 : 1 + (range.hi - range.lo + 1) * block;
    // Three bytes past the end for the vector loop's 4-byte loads.
    uint8_t* table = new uint8_t[static_cast<size_t>(size) + 3];
    std::memset(table + size, 0, 3);
    tables[event].reset(table);
    built[event] = range;
    const double prior = event == kMismatch && args.priorQuality > 0 ? args.priorQuality : rgCell.reportedQuality;
    const double qrg = rgCell.empiricalQuality(maxQ, prior);
    std::memset(table, qualityByte(qrg, event), static_cast<size_t>(size));
    if (range.empty()) continue;
    auto blockOf = [&](int q) { return table + 1 + (q - range.lo) * block; };
    auto inRange = [&](int q) { return q >= range.lo && q <= range.hi; };
    std::map<int, QCalDataUnit>* eventQuals = nullptr;
    if (quals) {
      auto it = quals->find(event);
      if (it != quals->end()) eventQuals = &it->second;
    }
    if (eventQuals)
      for (auto& [q, cell] : *eventQuals)
        if (inRange(q)) std::memset(blockOf(q), qualityByte(cell.empiricalQuality(maxQ, qrg), event), static_cast<size_t>(block));
    // The prior for contexts and cycles of q: the quality's own estimate, or the group's where the
    // table has no cell for q.
    auto groupQuality = [&](int q) {
      if (eventQuals) {
        auto it = eventQuals->find(q);
        if (it != eventQuals->end()) return it->second.empiricalCache;
      }
      return qrg;
    };
    // Context deltas per quality, NaN where the context has no cell.
    std::map<int, std::vector<double>> deltas;
    if (contexts) {
      auto it = contexts->find(event);
      if (it != contexts->end())
        for (auto& [q, byContext] : it->second) {
          if (!inRange(q)) continue;
          const double gq = groupQuality(q);
          std::vector<double>& d = deltas[q];
          d.assign(static_cast<size_t>(rows), NAN);
          for (auto& [text, cell] : byContext) {
            const int32_t k = contextValue(text);
            const double ec = cell.empiricalQuality(maxQ, gq);
            d[static_cast<size_t>(k)] = ec - gq;
            const uint8_t value = qualityByte(ec, event);
            uint8_t* first = blockOf(q) + k;
            for (int32_t c = 0; c < columns; ++c) first[c * rows] = value;
          }
        }
    }
    if (cycles) {
      auto it = cycles->find(event);
      if (it != cycles->end())
        for (auto& [q, byCycle] : it->second) {
          if (!inRange(q)) continue;
          const double gq = groupQuality(q);
          auto d = deltas.find(q);
          for (auto& [text, cell] : byCycle) {
            const int32_t column = cycleDim_.index(atoi(text.c_str()));
            // Context and cycle shifts add up: with the quality at 30, a context at 28 and a cycle
            // at 33, the byte is for 30 - 2 + 3 = 31. Rows without a context cell get 33.
            const double dy = cell.empiricalQuality(maxQ, gq) - gq;
            uint8_t* base = blockOf(q) + column * rows;
            for (int64_t r = 0; r < rows; ++r) {
              const double dc = d == deltas.end() ? NAN : d->second[static_cast<size_t>(r)];
              base[r] = qualityByte(std::isnan(dc) ? gq + dy : gq + dc + dy, event);
            }
          }
        }
    }
  }
}

bool ReadQualCal::hasIndelPairs(const std::map<int, QCalDataUnit>& cells, DimensionIndex insertion,
                                DimensionIndex deletion) {
  if (!cells.count(kInsertion) || !cells.count(kDeletion)) return false;
  // Equal ranges give both tables the same layout, so one offset is valid for insertion and
  // deletion alike.
  return insertion.empty() ? deletion.empty() : insertion.lo == deletion.lo && insertion.hi == deletion.hi;
}

void ReadQualCal::buildIndelPairs(size_t readGroup) {
  const uint8_t* insertion = tables_[kEvents * readGroup + kInsertion].get();
  const uint8_t* deletion = tables_[kEvents * readGroup + kDeletion].get();
  if (!insertion || !deletion) return;
  const size_t size = applyTableBytes(static_cast<int>(readGroup), kInsertion);
  // Two bytes past the end for the vector loop's 4-byte loads.
  std::unique_ptr<uint8_t[]> pairs(new uint8_t[2 * size + 2]);
  // Byte i of either table lands at 2 * i or 2 * i + 1, so doubling an offset gives both qualities
  // side by side.
  for (size_t i = 0; i < size; ++i) {
    pairs[2 * i] = insertion[i];
    pairs[2 * i + 1] = deletion[i];
  }
  pairs[2 * size] = pairs[2 * size + 1] = 0;
  indelPairs_[readGroup] = std::move(pairs);
}

void ReadQualCal::buildCombined(size_t readGroup) {
  const size_t slot = kEvents * readGroup;
  const uint8_t* mismatch = tables_[slot + kMismatch].get();
  const uint8_t* insertion = tables_[slot + kInsertion].get();
  const uint8_t* deletion = tables_[slot + kDeletion].get();
  if (!mismatch || !insertion || !deletion) return;
  const DimensionIndex mismatchRange = builtRanges_[slot + kMismatch];
  const int64_t mismatchBlock = eventTables_[slot + kMismatch].block;
  const int64_t columns = cycleDim_.columns();
  const int64_t blocks = 1 + (mismatchRange.empty() ? 0 : mismatchRange.hi - mismatchRange.lo + 1);
  const int64_t block = columns * 64;
  // One byte past the end for the vector loop's 4-byte loads.
  const size_t size = static_cast<size_t>(3 * blocks * block);
  std::unique_ptr<uint8_t[]> table(new uint8_t[size + 1]);
  table[size] = 0;
  // A cell is three bytes at 3 * (m * block + c * 64 + x). With 10 columns, m = 2, c = 1 and x =
  // 39 the offset is 3 * (1280 + 64 + 39) = 4149, its mismatch byte coming from 1 + 170 + 17 + 9 =
  // 197. There are 64 contexts rather than 65, so a position without a full context has no cell
  // here.
  uint8_t* out = table.get();
  for (int64_t m = 0; m < blocks; ++m)
    for (int64_t c = 0; c < columns; ++c)
      for (int64_t x = 0; x < 64; ++x) {
        // The mismatch context is the newest two of the three bases; the
        // indel ranges hold one quality, whose block starts at byte 1.
        *out++ = m == 0 ? mismatch[0] : mismatch[1 + (m - 1) * mismatchBlock + c * 17 + (x >> 2)];
        *out++ = insertion[1 + c * 65 + x];
        *out++ = deletion[1 + c * 65 + x];
      }
  combined_[readGroup] = {std::move(table), builtRanges_[slot + kInsertion].lo, static_cast<int32_t>(block)};
}

// Flag bits 0x10, 0x1 and 0x80 are reverse strand, paired and second in pair. False means the
// qualities were left as they were.
bool ReadQualCal::recalibrateRead(Read& read, uint8_t* quals, char* bi, char* bd, ReadGroupEntry entry) const {
  if (!read.readGroup || entry.second < 0) return false;
  const uint16_t flag = read.flag;
  return recalibrateBases(entry.second, read.seqLen, read.getSeq(), platformClasses_[static_cast<size_t>(entry.second)],
                          flag & 0x10, flag & 0x1, flag & 0x80, quals, reinterpret_cast<uint8_t*>(bi),
                          reinterpret_cast<uint8_t*>(bd));
}

void ReadQualCal::buildQualityBlocks(size_t slot) {
  const uint8_t* table = tables_[slot].get();
  // A missing event leaves eventTables_ with its null table, which recalibrateBases takes as
  // nothing to apply.
  if (!table) return;
  auto blocks = std::make_unique<QualityBlocks>();
  const DimensionIndex range = builtRanges_[slot];
  const int event = static_cast<int>(slot % kEvents);
  const int64_t block = ((int64_t{1} << (2 * contextSize(event))) + 1) * cycleDim_.columns();
  // One entry per byte value lets a lookup go without a range test. Outside the range the block is
  // the table's start and the mask 0, so a masked offset lands on byte 0; with the range 20 to 40,
  // quality 25 gets the block at 1 + 5 * block.
  for (int b = 0; b < 256; ++b) {
    QualityBlock& q = (*blocks)[static_cast<size_t>(b)];
    if (b >= range.lo && b <= range.hi) {
      q.block = table + 1 + (b - range.lo) * block;
      q.mask = -1;
    } else {
      q.block = table;
      q.mask = 0;
    }
  }
  eventTables_[slot] = {table, range.lo, range.hi, static_cast<int32_t>(block), blocks.get()};
  qualityBlocks_[slot] = std::move(blocks);
}

namespace {

// Per-thread scratch that only grows: no allocation per read in steady state.
// The usual read needs none.
struct ApplyScratch {
  std::vector<int32_t> indelCycles, mismatchCells, indelCells;
  std::vector<uint8_t> codes;
};

// One scratch per thread lets const calls run in parallel on one object without sharing buffers.
ApplyScratch& applyScratch() {
  thread_local ApplyScratch scratch;
  return scratch;
}

}  // namespace

bool ReadQualCal::recalibrateBases(int readGroup, int length, const char* bases, int platformClass, bool reverse,
                                   bool paired, bool second, uint8_t* quals, uint8_t* bi, uint8_t* bd) const {
  if (platformClass < 0 || readGroup < 0 || static_cast<size_t>(readGroup) * 3 >= tables_.size()) return false;
  static const ReadApplyFn applyRead = readApplyKernel();
  const size_t n = static_cast<size_t>(length);
  // The vector pass takes a discrete platform's indel cycles from the mismatch ones.
  const bool sharedCycles = applyRead && isDiscretePlatform(platformClass);
  const int32_t maxCycleValue = args.maxCycleValue;
  // Rows are 0 for forward and 1 for reverse, plus 2 for the second read of a pair, so a reverse
  // second read starts at 3 * maxCycleValue.
  const int row = (reverse ? 1 : 0) + (paired && second ? 2 : 0);
  const int32_t* tableRow = cycleIndexTable_.get() + static_cast<size_t>(row) * static_cast<size_t>(maxCycleValue);
  const int32_t* mismatchCycles = nullptr;
  int32_t* indelCycles = nullptr;
  if (sharedCycles && length <= maxCycleValue) {
    // computeCycles' discrete case without indel cycles, without the call.
    mismatchCycles = discreteCycles(tableRow, length, maxCycleValue, reverse);
  } else {
    if (!sharedCycles) {
      std::vector<int32_t>& cycles = applyScratch().indelCycles;
      if (cycles.size() < n) cycles.resize(n);
      indelCycles = cycles.data();
    }
    computeCycles(bases, length, platformClass, paired && second, reverse, cycleDim_, indelCycles, maxCycleValue,
                  tableRow, &mismatchCycles);
  }
  // The span comes from the qualities as read, before the mismatch pass rewrites them.
  int spanStart = 0, spanLength = 0;
  highQualitySpan(quals, length, args.tailThreshold, spanStart, spanLength);
  const size_t slot = static_cast<size_t>(3 * readGroup);
  const EventApplyTable* events = &eventTables_[slot];
  const int minQual = args.minQualToRecalibrate;
  if (applyRead) {
    // Field by field: an aggregate initialisation compiles to a rep stos of
    // the whole object first, a cost on every read.
    ReadApplyJob job;
    job.codes = nullptr;
    job.bases = bases;
    job.spanStart = spanStart;
    job.spanLength = spanLength;
    job.length = length;
    job.reverse = reverse;
    job.mismatchK = contextSize(kMismatch);
    job.indelK = contextSize(kInsertion);
    job.mismatchCycles = mismatchCycles;
    job.indelCycles = sharedCycles ? mismatchCycles : indelCycles;
    job.indelEdge = sharedCycles ? indelCycleEdge(length) : 0;
    job.indelMissing = cycleDim_.missing();
    job.quals = quals;
    job.bi = bi;
    job.bd = bd;
    job.mismatch = &events[kMismatch];
    job.insertion = &events[kInsertion];
    job.deletion = &events[kDeletion];
    job.indelPairs = indelPairs_[static_cast<size_t>(readGroup)].get();
    job.minQual = minQual;
    // The usual pass makes a discrete read's cycles itself where they run
    // inside the table's.
    job.cycleFirst = 0;
    job.cycleStep = 0;
    const CombinedTable& combined = combined_[static_cast<size_t>(readGroup)];
    job.combined = combined.table.get();
    job.combinedIndelQual = combined.indelQual;
    job.combinedBlock = combined.block;
    if (sharedCycles) linearCycles(mismatchCycles, length, cycleDim_.missing(), job.cycleFirst, job.cycleStep);
    // The kernel for usual reads is tried first, as it needs no base codes; a read that
    // usualReadJob turns down goes on to the general kernel.
    static const ReadApplyFn applyUsual = readApplyUsualKernel();
    if (applyUsual && usualReadJob(job)) {
      applyUsual(job);
      return true;
    }
    // Codes with invalid padding around them: every position's context is then one formula.
    static const BaseCodeFn baseCodes = baseCodesKernel();
    ApplyScratch& scratch = applyScratch();
    const size_t codeSize = n + kCodePadBefore + kCodePadAfter;
    if (scratch.codes.size() < codeSize) scratch.codes.assign(codeSize, kBaseIndexInvalid);
    uint8_t* codes = scratch.codes.data() + kCodePadBefore;
    baseCodes(bases, length, spanStart, spanLength, reverse, codes);
    job.codes = codes;
    applyRead(job);
    return true;
  }
  ApplyScratch& scratch = applyScratch();
  if (scratch.mismatchCells.size() < n) {
    scratch.mismatchCells.resize(n);
    scratch.indelCells.resize(n);
  }
  uint8_t* arrays[kEvents] = {quals, bi, bd};
  const bool mismatch = quals && events[kMismatch].table;
  const bool indel = (bi && events[kInsertion].table) || (bd && events[kDeletion].table);
  // Offsets depend on bases, cycles and the span, and insertion and deletion share one set. A null
  // output marks a kind that no event of this call needs.
  computeCellIndexes(bases, length, spanStart, spanLength, reverse,
                     {contextSize(kMismatch), mismatchCycles, mismatch ? scratch.mismatchCells.data() : nullptr},
                     {contextSize(kInsertion), indelCycles, indel ? scratch.indelCells.data() : nullptr});
  for (int e = 0; e < kEvents; ++e) {
    if (!arrays[e] || !events[e].table) continue;
    applyEventScalar(arrays[e], length, e == kMismatch ? scratch.mismatchCells.data() : scratch.indelCells.data(),
                     events[e], minQual);
  }
  return true;
}

// Needs the raw counts, so it has to run on an object whose apply tables were not built. Rows are
// collected in a sorted map; a context or cycle row merges its cells over all reported qualities.
// Values sort as text, so cycle 10 comes before cycle 9.
void ReadQualCal::writePlotRows(std::string& out, const char* label) {
  struct Key {
    std::string readGroup;
    int type;  // 2 Context, 3 Cycle, 4 QualityScore
    std::string value;
    int event;
    auto operator<=>(const Key&) const = default;
  };
  static const char* const kCovariateNames[] = {"", "", "Context", "Cycle", "QualityScore"};
  static const char* const kEventNames[] = {"Base Substitution", "Base Insertion", "Base Deletion"};
  std::map<Key, QCalDataUnit> rows;
  // Indel qualities are stored with the offset of 33, so 78 is printed as 45; mismatch qualities
  // are plain numbers.
  for (const auto& [rg, byEvent] : qualTable)
    for (const auto& [event, byQual] : byEvent)
      for (const auto& [q, cell] : byQual)
        rows[{rg, 4, std::to_string(event == kMismatch ? q : q - 33), event}].mergeFrom(cell);
  auto addCovariates = [&](const std::map<std::string, CovariateCells>& table, int type) {
    for (const auto& [rg, byEvent] : table)
      for (const auto& [event, byQual] : byEvent)
        for (const auto& [q, byValue] : byQual)
          for (const auto& [value, cell] : byValue) rows[{rg, type, value, event}].mergeFrom(cell);
  };
  addCovariates(contextTable, 2);
  addCovariates(cycleTable, 3);
  char numbers[256];
  for (auto& [key, cell] : rows) {
    const double reported = cell.reportedQuality;
    // The merged reported quality is the prior here. The last number is empirical minus reported:
    // 27.5 against 30 prints -2.50.
    const double empirical = cell.empiricalQuality(kMaxRecalQual, reported);
    snprintf(numbers, sizeof numbers, "%ld,%.2f,%.2f,%.2f,%.2f,", static_cast<long>(cell.observations),
             cell.errorCount(), empirical, reported, empirical - reported);
    out += key.readGroup + "," + key.value + "," + kCovariateNames[key.type] + "," +
           (key.event >= 0 && key.event < kEvents ? kEventNames[key.event] : "") + "," + numbers + label + "\n";
  }
}
