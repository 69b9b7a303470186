/*
 * Writes mate records as tab-separated text lines and turns such lines, or binary score files,
 * back into ordered maps that answer a read's question about its mate. Text lines are parsed in
 * chunks, on pool threads when there are several, and the calling thread then merges the chunks
 * into one map. Map keys point at names held in NameBlocks, so the blocks must live as long as the
 * map. Text records are found under the asking read's own position, binary ones under its mate's
 * contig and position, and each form has its own sense of the READ1 bit in the key.
 */
#include "algo/dedup/score_info.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <future>

#include "base/coop/thread_coop.h"
#include "base/exception.h"
#include "readdata/read/read.h"

const char kScoreInfoCorrupt[] = "Dedup: score info fie is in incorrect format or corrupted";

namespace {

// Longest name a BAM record can carry (254 bytes and its NUL).
constexpr uint32_t kMaxReadName = 254;

// The 24 bytes hold the longest int64, 20 characters with its sign, and the NUL.
void appendInt(std::string& out, int64_t v) {
  char buf[24];
  int n = snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v));
  out.append(buf, static_cast<size_t>(n));
}

}  // namespace

// Both passes must hash alike, so the sign extension of bytes from 0x80 up is part of the key
// format. For "ab" the result is 97 * 131 + 98 = 12805.
uint32_t scoreNameHash(const char* name) {
  uint32_t h = 0;
  for (const char* p = name; *p; ++p) h = h * 131u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*p)));
  return h;
}

// Five "*" columns stand between POS and INFO, which puts the record in the eighth column. The
// name goes last in INFO because the parser takes whatever follows the fifth ";" as the name, so a
// ";" inside a name survives.
void formatScoreInfoLine(std::string& out, const char* mateContig, uint32_t matePos, const MateRecord& m,
                         const char* name) {
  out.append(mateContig);
  out.push_back('\t');
  appendInt(out, matePos);
  out.append("\t*\t*\t*\t*\t*\t");
  for (int32_t v : {m.unclipped, m.end, m.score, m.flags, m.ordinal}) {
    appendInt(out, v);
    out.push_back(';');
  }
  out.append(name);
  out.push_back('\n');
}

// For "-12;150;900;99;7;r1" the fields become -12, 150, 900, 99 and 7, and name points at "r1"
// inside info, without a copy. On failure name is left unset and m may be partly filled.
bool parseScoreInfoColumn(const char* info, MateRecord& m, const char*& name) {
  int32_t* fields[5] = {&m.unclipped, &m.end, &m.score, &m.flags, &m.ordinal};
  const char* p = info;
  for (int32_t* field : fields) {
    bool negative = false;
    if (*p == '-') {
      negative = true;
      ++p;
    }
    if (*p < '0' || *p > '9') return false;
    int64_t v = 0;
    while (*p >= '0' && *p <= '9') {
      v = v * 10 + (*p - '0');
      // Stops a long run of digits well before v could overflow 64 bits.
      if (v > (int64_t{1} << 32)) return false;
      ++p;
    }
    if (*p != ';') return false;
    ++p;
    *field = static_cast<int32_t>(negative ? -v : v);
  }
  name = p;
  return true;
}

// used_ starts equal to capacity_, so the first name opens a block. With 1048570 bytes used, a
// name of 10 needs 11 more, passes 1048576 and starts a new block; the rest of the old one stays
// unused. Blocks are never resized, so returned pointers hold until the blocks are freed.
const char* NameBlocks::copy(const char* name, size_t len) {
  if (used_ + len + 1 > capacity_) {
    capacity_ = std::max(kBlockSize, len + 1);
    blocks_.emplace_back(new char[capacity_]);
    used_ = 0;
  }
  char* dst = blocks_.back().get() + used_;
  memcpy(dst, name, len);
  dst[len] = '\0';
  used_ += len + 1;
  return dst;
}

// Moves the block pointers and not the bytes, so names that records or map keys already point at
// keep their addresses.
void NameBlocks::take(NameBlocks& other) {
  for (auto& b : other.blocks_) blocks_.push_back(std::move(b));
  other.clear();
  // New names start a block of their own; the taken ones stay where they are.
  used_ = capacity_ = kBlockSize;
}

// Writes to nothing but data, which lets several chunks run at once. Records parsed before a
// malformed line stay in data, and the caller has to look at the malformed flag.
void parseScoreInfoChunk(VCFCacheEvent* const* events, size_t begin, size_t end, ScoreInfoTaskData& data) {
  for (size_t i = begin; i < end; ++i) {
    const VCFCacheEvent* e = events[i];
    ScoreInfoRecord rec;
    const char* name = nullptr;
    if (e->columnCount < 6 || !parseScoreInfoColumn(e->column(VCFCacheEvent::kInfo), rec.mate, name)) {
      data.malformed = true;
      return;
    }
    const size_t len = strlen(name);
    // No read name is longer; such a line cannot come from the first pass.
    if (len > kMaxReadName) {
      data.malformed = true;
      return;
    }
    rec.pos = e->pos;
    rec.name = data.names.copy(name, len);
    // The shift drops the hash's top bit to make room for the read-number bit, which keeps the two
    // reads of a pair apart when they share a position.
    rec.key = scoreNameHash(rec.name) << 1 | ((rec.mate.flags & 0x40) ? 0u : 1u);
    data.records.push_back(rec);
  }
}

// Different names can share a hash, so the bytes decide last; without that step two such reads
// would count as one key and the second would be lost.
bool MateKeyLess::operator()(const MateKey& a, const MateKey& b) const {
  if (a.pos != b.pos) return a.pos < b.pos;
  if (a.key != b.key) return a.key < b.key;
  return strcmp(a.name, b.name) < 0;
}

MateInfoBase::~MateInfoBase() = default;

// The low bit is the reverse of the one set in parsing: a READ1 read asks with 1, the bit of a
// record that lacks READ1, and so finds its mate and not itself.
std::optional<MateRecord> MateInfoByVcf::lookup(const Read& r) const {
  const uint32_t key = scoreNameHash(r.name) << 1 | ((r.flag & 0x40) ? 1u : 0u);
  auto it = map_.find(MateKey{r.pos, static_cast<int32_t>(key), r.name});
  if (it == map_.end()) return std::nullopt;
  return it->second;
}

void MateInfoByVcf::clear() {
  map_.clear();
  names_.clear();
  malformed_ = false;
}

void MateInfoByVcf::build(const std::vector<VCFCacheEvent*>& events, thread_coop* pool) {
  clear();
  const size_t n = events.size();
  // Rounds up: 45000 events make 3 chunks, the last of 5000, and no events make none.
  const size_t chunks = (n + kChunkEvents - 1) / kChunkEvents;
  std::vector<ScoreInfoTaskData> data(chunks);
  VCFCacheEvent* const* ev = events.data();
  if (pool && chunks > 1) {
    std::vector<std::future<void>> futures;
    futures.reserve(chunks);
    for (size_t i = 0; i < chunks; ++i) {
      // The vector has its full size before the first task is submitted, so this pointer stays
      // valid while tasks run.
      ScoreInfoTaskData* d = &data[i];
      const size_t b = i * kChunkEvents;
      const size_t e = std::min(n, b + kChunkEvents);
      futures.push_back(pool->submit([ev, b, e, d] { parseScoreInfoChunk(ev, b, e, *d); }));
    }
    for (auto& f : futures) {
      pool->runTasks(0);
      f.get();
    }
  } else {
    for (size_t i = 0; i < chunks; ++i)
      parseScoreInfoChunk(ev, i * kChunkEvents, std::min(n, (i + 1) * kChunkEvents), data[i]);
  }
  // Chunks are merged in event order and emplace keeps an existing entry, so which duplicate wins
  // does not depend on thread timing.
  for (ScoreInfoTaskData& d : data) {
    for (const ScoreInfoRecord& r : d.records)
      map_.emplace(MateKey{static_cast<uint32_t>(r.pos), static_cast<int32_t>(r.key), r.name}, r.mate);
    names_.take(d.names);
    malformed_ |= d.malformed;
  }
  if (malformed_) throw RuntimeError(kScoreInfoCorrupt);
}

// Here r.mtid and r.mpos pick the map and position, since records are filed where the recorded
// read itself lies. maps_ reaches only to the highest contig loaded, hence the range check.
std::optional<MateRecord> MateInfoByMap::lookup(const Read& r) const {
  if (r.mtid < 0 || static_cast<size_t>(r.mtid) >= maps_.size()) return std::nullopt;
  const uint32_t key = scoreNameHash(r.name) << 1 | ((r.flag & 0x40) ? 0u : 1u);
  const MateMap& m = maps_[static_cast<size_t>(r.mtid)];
  auto it = m.find(MateKey{r.mpos, static_cast<int32_t>(key), r.name});
  if (it == m.end()) return std::nullopt;
  return it->second;
}

size_t MateInfoByMap::size() const {
  size_t n = 0;
  for (const MateMap& m : maps_) n += m.size();
  return n;
}

// A record is eight little-endian 32-bit integers, the last being the name length, followed by the
// name without a NUL. A length of 0 ends the file like a short read does. Files are loaded in list
// order, and the first of equal keys stays.
void MateInfoByMap::load() {
  std::vector<char> name(kMaxReadName + 1);
  for (const std::string& file : files_) {
    FILE* f = fopen(file.c_str(), "rb");
    if (!f) throw InvalidArgument("Dedup: Cannot open score info file " + file + ", " + strerror(errno));
    auto readInt = [f](int32_t& v) {
      uint8_t b[4];
      if (fread(b, 1, 4, f) != 4) return false;
      v = static_cast<int32_t>(uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24);
      return true;
    };
    for (;;) {
      int32_t contig = 0;
      int32_t pos = 0;
      MateRecord m;
      int32_t len = 0;
      // A record cut short ends this file's load; the complete ones stay.
      if (!readInt(contig) || !readInt(pos) || !readInt(m.unclipped) || !readInt(m.end) || !readInt(m.score) ||
          !readInt(m.flags) || !readInt(m.ordinal) || !readInt(len) || len == 0)
        break;
      // As unsigned, a negative length becomes huge and fails the same limit check that protects
      // the name buffer.
      const uint32_t ulen = static_cast<uint32_t>(len);
      if (ulen > kMaxReadName || contig < 0) {
        fclose(f);
        throw RuntimeError("Dedup: score file " + file + " holds a record longer than a read name or without contig");
      }
      if (fread(name.data(), 1, ulen, f) != ulen) break;
      const char* copy = names_.copy(name.data(), ulen);
      if (maps_.size() <= static_cast<size_t>(contig)) maps_.resize(static_cast<size_t>(contig) + 1);
      // The bit is 1 for a recorded READ1, the opposite of the text form; it must stay matched to
      // MateInfoByMap::lookup.
      const uint32_t key = scoreNameHash(copy) << 1 | ((m.flags & 0x40) ? 1u : 0u);
      maps_[static_cast<size_t>(contig)].emplace(MateKey{static_cast<uint32_t>(pos), static_cast<int32_t>(key), copy}, m);
    }
    fclose(f);
  }
  if (files_.size() == 1)
    fprintf(stderr, "%s count %d\n", files_[0].c_str(), static_cast<int>(size()));
  else
    fprintf(stderr, "%lu files, count %d\n", static_cast<unsigned long>(files_.size()), static_cast<int>(size()));
}
