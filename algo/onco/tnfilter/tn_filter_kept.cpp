// TNfilter's kept state between its passes: the filters' answers, the
// chunks' lines and their lookup by position, and the probability map's
// nodes kept from one call to the next.
#include "algo/onco/tnfilter/tn_filter_algo.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "readdata/vcf_cache.h"

namespace {

// The buffers of pieces written, for the next pieces: as many as run at once
// on a large machine, so that no piece waits for memory freed by another.
struct PieceBuffers {
  std::string text;
  std::vector<size_t> lineEnds;
  std::vector<std::pair<uint32_t, uint32_t>> spans;
  HugeVector<double> statsLog;
};
constexpr size_t kSparePieces = 32;
std::mutex spareMutex;
std::vector<PieceBuffers> spareBuffers;

}  // namespace

TNFilterAlgo::Engine::Piece::Piece() {
  std::lock_guard<std::mutex> lock(spareMutex);
  if (spareBuffers.empty()) return;
  PieceBuffers& b = spareBuffers.back();
  text.swap(b.text);
  lineEnds.swap(b.lineEnds);
  spans.swap(b.spans);
  statsLog.swap(b.statsLog);
  spareBuffers.pop_back();
}

TNFilterAlgo::Engine::Piece::~Piece() {
  text.clear();
  lineEnds.clear();
  spans.clear();
  statsLog.clear();
  std::lock_guard<std::mutex> lock(spareMutex);
  if (spareBuffers.size() >= kSparePieces) return;
  try {
    PieceBuffers& b = spareBuffers.emplace_back();
    b.text.swap(text);
    b.lineEnds.swap(lineEnds);
    b.spans.swap(spans);
    b.statsLog.swap(statsLog);
  } catch (const std::bad_alloc&) {
    // The buffers go with the piece.
  }
}

namespace {

// Numbers by a 64-bit hash, in one array probed in turn: a node per entry
// made the appends' lookups the slow part of keeping answers. The caller
// tells which of the numbers under a hash is its key's.
class HashIndex {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;
  // The first number entered under hash that same accepts, else kNone.
  template <class Same>
  uint32_t find(uint64_t hash, Same same) const {
    if (entries_.empty()) return kNone;
    for (size_t i = hash & mask_;; i = (i + 1) & mask_) {
      const Entry& e = entries_[i];
      if (e.number == kNone) return kNone;
      if (e.hash == hash && same(e.number)) return e.number;
    }
  }
  void add(uint64_t hash, uint32_t number) {
    if (2 * (count_ + 1) > entries_.size()) grow();
    size_t i = hash & mask_;
    while (entries_[i].number != kNone) i = (i + 1) & mask_;
    entries_[i] = {hash, number};
    ++count_;
  }

 private:
  struct Entry {
    uint64_t hash = 0;
    uint32_t number = kNone;
  };
  void grow() {
    std::vector<Entry> old(std::max<size_t>(64, 2 * entries_.size()));
    old.swap(entries_);
    mask_ = entries_.size() - 1;
    count_ = 0;
    for (const Entry& e : old)
      if (e.number != kNone) add(e.hash, e.number);
  }
  std::vector<Entry> entries_;
  size_t mask_ = 0;
  size_t count_ = 0;
};

}  // namespace

struct TNFilterAlgo::KeptPredictions::Building {
  std::string row;  // the record's row so far
  std::vector<HashIndex> parts;  // per part, the distinct parts' numbers
  // Per filter: its distinct lists' numbers by a hash of their bits.
  std::vector<HashIndex> lists;
  // Per filter, the distinct list it gave last and its length, or -1: a
  // filter mostly answers as it did for the record before.
  std::vector<std::pair<int16_t, uint8_t>> lastList;
};

size_t TNFilterAlgo::KeptPredictions::bytes() const {
  size_t listBytes = distinct.capacity() * sizeof(distinct[0]);
  for (const std::vector<uint32_t>& d : distinct) listBytes += d.capacity() * sizeof(uint32_t);
  for (const std::vector<uint8_t>& t : partTables) listBytes += t.capacity();
  return rows.capacity() * sizeof(uint16_t) + data.capacity() + listBytes +
         starts.capacity() * sizeof(uint32_t) + positions.capacity() * sizeof(int32_t) +
         keys.capacity() * sizeof(uint32_t);
}

size_t TNFilterAlgo::KeptLines::bytes() const {
  return blockBytes + blocks.capacity() * sizeof(blocks[0]) + events.capacity() * sizeof(VCFCacheEvent);
}

void TNFilterAlgo::KeptLines::append(const VCFCacheEvent& ev) {
  const size_t length = ev.columnOffset[VCFCacheEvent::kLineEnd];
  if (length + 1 > room) {
    room = std::max(kBlockSize, length + 1);
    blocks.push_back(std::make_shared<const LargeBuffer>(room));
    blockBytes += room;
    unused = blocks.back()->data();
  }
  std::memcpy(unused, ev.line, length);
  unused[length] = '\0';
  events.push_back(ev);
  events.back().line = unused;
  unused += length + 1;
  room -= length + 1;
}

void TNFilterAlgo::KeptLines::follow(const KeptLines& before) {
  if (!blocks.empty() || before.blocks.empty() || before.room == 0) return;
  blocks.push_back(before.blocks.back());
  unused = before.unused;
  room = before.room;
}

void TNFilterAlgo::KeptLines::release() {
  std::vector<std::shared_ptr<const LargeBuffer>>().swap(blocks);
  HugeVector<VCFCacheEvent>().swap(events);
  blockBytes = 0;
  unused = nullptr;
  room = 0;
}

void TNFilterAlgo::KeptPredictions::append(const std::vector<double>& p) {
  if (!building_) building_ = std::make_shared<Building>();
  Building& b = *building_;
  const size_t slot = b.row.size();
  if (p.size() > kLongest) complete = false;  // dropped after the chunk
  const size_t n = p.size() & kLongest;
  // +0.0 alone: a -0.0 is kept as it is.
  if (std::all_of(p.begin(), p.begin() + static_cast<ptrdiff_t>(n),
                  [](double x) { return std::bit_cast<uint64_t>(x) == 0; })) {
    b.row.push_back(static_cast<char>(kZeros | n));
    return;
  }
  if (distinct.size() <= slot) distinct.resize(slot + 1);
  if (b.lists.size() <= slot) b.lists.resize(slot + 1);
  if (b.lastList.size() <= slot) b.lastList.resize(slot + 1, {-1, 0});
  const size_t bytes = n * sizeof(double);
  std::vector<uint32_t>& starts = distinct[slot];
  // The list the hash would find: equal bits and length.
  if (const auto [last, length] = b.lastList[slot]; last >= 0 && length == n) {
    const uint32_t start = starts[static_cast<size_t>(last)];
    if (std::memcmp(data.data() + start, p.data(), bytes) == 0) {
      b.row.push_back(static_cast<char>(kRepeat | n));
      data.push_back(static_cast<uint8_t>(last));
      return;
    }
  }
  uint64_t hash = n;
  for (size_t i = 0; i < n; ++i) {
    hash = (hash ^ std::bit_cast<uint64_t>(p[i])) * 0xff51afd7ed558ccdULL;
    hash ^= hash >> 32;
  }
  HashIndex& seen = b.lists[slot];
  // A list's number by the hash alone: a list whose hash was seen with other
  // bits keeps its values.
  if (const uint32_t number = seen.find(hash, [](uint32_t) { return true; }); number != HashIndex::kNone) {
    const uint32_t start = starts[number];
    // Equal bits, not only an equal hash: what read copies from there.
    if (start + bytes <= data.size() && std::memcmp(data.data() + start, p.data(), bytes) == 0) {
      b.row.push_back(static_cast<char>(kRepeat | n));
      data.push_back(static_cast<uint8_t>(number));
      b.lastList[slot] = {static_cast<int16_t>(number), static_cast<uint8_t>(n)};
      return;
    }
  } else if (starts.size() < kDistinct) {
    b.lastList[slot] = {static_cast<int16_t>(starts.size()), static_cast<uint8_t>(n)};
    seen.add(hash, static_cast<uint32_t>(starts.size()));
    starts.push_back(static_cast<uint32_t>(data.size()));
  }
  b.row.push_back(static_cast<char>(n));
  const auto* from = reinterpret_cast<const uint8_t*>(p.data());
  data.insert(data.end(), from, from + bytes);
}

void TNFilterAlgo::KeptPredictions::seal() {
  building_.reset();
  // The engines reserve for a chunk like their last, and these stay for
  // passes: each is copied to its size.
  rows.shrink_to_fit();
  data.shrink_to_fit();
  starts.shrink_to_fit();
  positions.shrink_to_fit();
  keys.shrink_to_fit();
}

void TNFilterAlgo::KeptPredictions::endRecord() {
  if (!building_) building_ = std::make_shared<Building>();
  Building& b = *building_;
  if (!shaped_) {
    shaped_ = true;
    width = b.row.size();
    parts = (width + kPart - 1) / kPart;
    partTables.resize(parts);
  }
  // Every row is as wide; the data are read by 32-bit offsets.
  if (b.row.size() != width || data.size() > UINT32_MAX) complete = false;
  b.row.resize(parts * kPart, '\0');
  b.parts.resize(parts);
  const bool follows = !rows.empty();
  for (size_t q = 0; q < parts; ++q) {
    std::vector<uint8_t>& table = partTables[q];
    const std::string_view part = std::string_view(b.row).substr(q * kPart, kPart);
    // Mostly the part of the row before: the one the lookup would find.
    if (follows) {
      const uint16_t previous = rows[rows.size() - parts];
      if (std::memcmp(table.data() + size_t{previous} * kPart, part.data(), kPart) == 0) {
        rows.push_back(previous);
        continue;
      }
    }
    static_assert(kPart == sizeof(uint64_t) + sizeof(uint16_t));
    uint64_t low = 0;
    uint16_t high = 0;
    std::memcpy(&low, part.data(), sizeof(low));
    std::memcpy(&high, part.data() + sizeof(low), sizeof(high));
    uint64_t hash = (low ^ (uint64_t{high} << 48 | high)) * 0xff51afd7ed558ccdULL;
    hash ^= hash >> 29;
    HashIndex& seen = b.parts[q];
    uint32_t number = seen.find(
        hash, [&](uint32_t k) { return std::memcmp(table.data() + size_t{k} * kPart, part.data(), kPart) == 0; });
    if (number == HashIndex::kNone) {
      number = static_cast<uint32_t>(table.size() / kPart);
      if (number >= kMaxParts) complete = false;
      seen.add(hash, number);
      table.insert(table.end(), part.begin(), part.end());
    }
    rows.push_back(static_cast<uint16_t>(number));
  }
  b.row.clear();
}

void TNFilterAlgo::MapNodes::update(FilterProbabilityMap& map, const std::vector<TNFilter*>& filters,
                                    const std::vector<char>& present) {
  if (slots.size() != filters.size()) slots.assign(filters.size(), nullptr);
  for (size_t l = 0; l < filters.size(); ++l) {
    if (static_cast<bool>(present[l]) == (slots[l] != nullptr)) continue;
    if (!present[l]) {
      spare.push_back(map.extract(filters[l]));
      slots[l] = nullptr;
    } else if (spare.empty()) {
      slots[l] = &map.emplace(filters[l], std::vector<double>()).first->second;
    } else {
      FilterProbabilityMap::node_type node = std::move(spare.back());
      spare.pop_back();
      node.key() = filters[l];
      slots[l] = &map.insert(std::move(node)).position->second;
    }
  }
}

size_t TNFilterAlgo::chunkFrom(uint32_t contig, uint32_t pos) const {
  if (contig >= contigChunks_.size()) return SIZE_MAX;
  const auto [first, last] = contigChunks_[contig];
  const auto holder =
      std::upper_bound(chunks_.begin() + static_cast<ptrdiff_t>(first), chunks_.begin() + static_cast<ptrdiff_t>(last),
                       pos, [](uint32_t p, const Chunk& c) { return p < c.start; });
  if (holder == chunks_.begin() + static_cast<ptrdiff_t>(first)) return SIZE_MAX;
  return static_cast<size_t>(holder - chunks_.begin()) - 1;
}

const TNFilterAlgo::KeptPredictions* TNFilterAlgo::keptAnswers(uint32_t contig, int32_t pos, uint32_t key,
                                                               std::pair<size_t, size_t>& cursor,
                                                               size_t& at) const {
  auto matches = [&](size_t chunk, size_t record) {
    const KeptPredictions& k = final_[chunk];
    return record < k.positions.size() && k.positions[record] == pos && k.keys[record] == key;
  };
  // Records come in file order: mostly the one after the previous.
  if (cursor.first < final_.size() && matches(cursor.first, cursor.second)) {
    at = cursor.second++;
    return &final_[cursor.first];
  }
  const size_t chunk = chunkFrom(contig, static_cast<uint32_t>(pos));
  if (chunk == SIZE_MAX || static_cast<uint32_t>(pos) >= chunks_[chunk].end || !final_[chunk].complete) return nullptr;
  const HugeVector<int32_t>& positions = final_[chunk].positions;
  size_t record = static_cast<size_t>(std::lower_bound(positions.begin(), positions.end(), pos) - positions.begin());
  for (; record < positions.size() && positions[record] == pos; ++record) {
    if (!matches(chunk, record)) continue;
    cursor = {chunk, record + 1};
    at = record;
    return &final_[chunk];
  }
  return nullptr;
}

bool TNFilterAlgo::keptLinesOf(uint32_t contig, int32_t s, int32_t e,
                               std::vector<std::pair<size_t, size_t>>& out) const {
  out.clear();
  if (keptLines_.empty() || s < 0) return false;
  const size_t from = chunkFrom(contig, static_cast<uint32_t>(s));
  if (from == SIZE_MAX) return false;
  const size_t last = contigChunks_[contig].second;
  // The chunks that cover [s, e) without a gap, every one kept whole.
  int64_t covered = s;
  for (size_t k = from; covered < e; ++k) {
    if (k >= last || chunks_[k].start > covered || chunks_[k].end <= covered) return false;
    const HugeVector<int32_t>& positions = final_[k].positions;
    if (!keptLines_[k].complete || !final_[k].complete) return false;
    for (auto r = std::lower_bound(positions.begin(), positions.end(), covered);
         r != positions.end() && *r < e; ++r)
      out.emplace_back(k, static_cast<size_t>(r - positions.begin()));
    covered = chunks_[k].end;
  }
  return true;
}

size_t TNFilterAlgo::keptRecordsIn(uint32_t contig, int32_t s, int32_t e) const {
  if (s < 0 || contig >= contigChunks_.size() || final_.empty()) return 0;
  size_t k = chunkFrom(contig, static_cast<uint32_t>(s));
  if (k == SIZE_MAX) k = contigChunks_[contig].first;
  size_t records = 0;
  for (; k < contigChunks_[contig].second && static_cast<int64_t>(chunks_[k].start) < e; ++k) {
    const HugeVector<int32_t>& positions = final_[k].positions;
    records += static_cast<size_t>(std::lower_bound(positions.begin(), positions.end(), e) -
                                   std::lower_bound(positions.begin(), positions.end(), s));
  }
  return records;
}
