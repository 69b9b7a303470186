/*
 * Serves the records of a VCF file that overlap a moving window on one contig. setContig takes the
 * contig's index, load slides the window and lets fill read the missing part, and query picks the
 * overlapping events. An event points into the text of a block in the cache's list, so it is gone
 * once load, setContig or the destructor gives that block up. A copy shares the index of its
 * primary and adds its counts to the primary's, so the primary has to outlive it. The rest checks
 * the header's contigs and the records against the reference.
 */
#include "readdata/vcf_cache.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <set>

#include "base/exception.h"
#include "base/url_mask.h"
#include "readdata/fa_handle.h"
#include "readdata/iohandle/io_handle.h"
#include "readdata/vcf_header.h"

namespace {

using Block = VCFCache::Block;

// Ends a line read with its newline at the NUL that replaces the newline
// (a CRLF line's CR is cut by the record parse). Returns the text's length.
size_t endLine(char* line, size_t lengthWithNewline) {
  const size_t length = lengthWithNewline - 1;
  line[length] = '\0';
  return length;
}

struct Settings {
  int32_t maxBlock = 16777216;  // MAX_VCF_RECORD_SIZE
  int32_t blockSize = 16384;    // VCFCACHE_BLOCKSIZE
  // Measured in positions: a gap shorter than this is read through instead of sought over.
  int32_t minSkip = 2000;       // VCFCACHE_MINSKIP
  bool dumpStat = false;        // VCFCACHE_DUMPSTAT
};

// A positive decimal with an optional K, M or G; anything else, or a value
// that does not fit 32 bits, keeps the default.
int32_t readSetting(const char* name, int32_t fallback) {
  // "4M" gives 4 * 1048576 = 4194304. "2G" keeps the default because 2 exceeds INT32_MAX / 2^30 =
  // 1, and so does "16KB", whose B is left over after the one suffix letter.
  const char* text = std::getenv(name);
  if (!text) return fallback;
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(text, &end, 10);
  if (end == text || errno != 0 || v <= 0) return fallback;
  long long scale = 1;
  switch (*end) {
    case 'K': case 'k': scale = 1LL << 10; ++end; break;
    case 'M': case 'm': scale = 1LL << 20; ++end; break;
    case 'G': case 'g': scale = 1LL << 30; ++end; break;
    default: break;
  }
  if (*end != '\0' || v > INT32_MAX / scale) return fallback;
  return static_cast<int32_t>(v * scale);
}

// The file ended inside a line: its last, which has no newline. A NUL byte
// there (a common kind of damage) is named as in a line that has one.
[[noreturn]] void truncated(const std::string& path, const char* line, size_t length) {
  const std::string cause = vcfLineNulCause(line, length);
  throw RuntimeError(formatErrorMessage("Truncated vcf file %s%s%s\n", path.c_str(),
                                        cause.empty() ? "" : " at its last line ", cause.c_str()));
}

// Read once, at the first construction of any cache.
const Settings& settings() {
  static const Settings s = [] {
    Settings r;
    r.maxBlock = readSetting("MAX_VCF_RECORD_SIZE", r.maxBlock);
    r.blockSize = readSetting("VCFCACHE_BLOCKSIZE", r.blockSize);
    r.minSkip = readSetting("VCFCACHE_MINSKIP", r.minSkip);
    r.dumpStat = std::getenv("VCFCACHE_DUMPSTAT") != nullptr;
    // A block must hold its header and some text.
    const int32_t smallest = static_cast<int32_t>(sizeof(Block)) + 64;
    r.blockSize = std::max(r.blockSize, smallest);
    r.maxBlock = std::max(r.maxBlock, smallest);
    return r;
  }();
  return s;
}

// Counts the allocations of standard blocks in all threads; freeing does not lower it, and blocks
// of an override size are left out.
std::atomic<uint64_t> heapBlocks{0};  // cbz
std::mutex statsMutex;

// Blocks of the process-wide size, per thread; freed when the thread ends.
struct FreeList {
  Block* head = nullptr;
  uint64_t count = 0;
  ~FreeList() {
    while (head) {
      Block* n = head->next;
      std::free(head);
      head = n;
    }
    count = 0;
  }
};
// No lock is needed, as a thread touches just its own list. A block goes to the list of the thread
// that recycles it, whichever thread allocated it.
thread_local FreeList freeList;

// size covers the header, capacity just the text behind it. The remaining fields are unset until
// newBlock fills them in.
Block* allocateBlock(int32_t size) {
  void* p = std::malloc(static_cast<size_t>(size));
  if (!p) throw std::bad_alloc();
  Block* b = static_cast<Block*>(p);
  b->capacity = size - static_cast<int32_t>(sizeof(Block));
  return b;
}

// Compares addresses as integers, since the language gives no order to pointers into different
// allocations.
bool holds(Block* b, const char* p) {
  auto a = reinterpret_cast<uintptr_t>(b->text()), x = reinterpret_cast<uintptr_t>(p);
  return x >= a && x < a + static_cast<uintptr_t>(b->capacity);
}

// The index takes unsigned positions, where -1 would turn into 4294967295.
uint32_t toPosition(int32_t v) { return v < 0 ? 0 : static_cast<uint32_t>(v); }

}  // namespace

VCFCache::VCFCache(const std::string& path, const GenomeIndex::Param& param) : path_(path) {
  const Settings& cfg = settings();
  stats_.cbs = static_cast<uint64_t>(cfg.blockSize);
  handle_.reset(openIOHandleByName(path_.c_str(), "r"));
  if (!handle_)
    throw RuntimeError(
        formatErrorMessage("Failed to open vcf file %s: %s\n", path_.c_str(), openErrorText(errno).c_str()));

  char head[1024];
  int64_t got = 0;
  // A read may return less than asked for, so it is repeated until 1023 bytes or the end of the
  // file; the last byte of head is for the NUL that sscanf needs.
  while (got < 1023) {
    int64_t n = handle_->read(head + got, 1023 - got);
    if (n < 0)
      throw RuntimeError(formatErrorMessage("Failed to read vcf file %s: %s\n", path_.c_str(), handle_->errorString()));
    if (n == 0) break;
    got += n;
  }
  head[got] = '\0';
  if (got == 0) throw RuntimeError(formatErrorMessage("Empty vcf file %s\n", path_.c_str()));
  int major = 0, minor = 0;
  if (std::sscanf(head, "##fileformat=VCFv%d.%d", &major, &minor) != 2)
    throw RuntimeError(formatErrorMessage("Unrecognized format for vcf file %s\n", path_.c_str()));
  if (major != 4)
    throw RuntimeError(formatErrorMessage("Unsupported format v%d.%d for vcf file %s\n", major, minor, path_.c_str()));
  // The header is read here for every algo, whether or not it reads it
  // itself later: a line holding a NUL byte is refused at the opening.
  VCFHeader header;
  readHeader(header);
  if (header.nulLineNumber != 0)
    refuseVcfLineWithNul(header.nulLineText.data(), header.nulLineText.size(), path_, header.nulLineNumber);

  // Held by a unique_ptr until it has loaded: index_ is a raw pointer, and the destructor does not
  // run when a constructor throws.
  std::unique_ptr<GenomeIndex> index(newGenomeIndex(path_.c_str(), param));
  if (!index || !index->loadIndices(path_.c_str())) {
    const bool gz = path_.size() > 3 && path_.compare(path_.size() - 3, 3, ".gz") == 0;
    if (gz && !isRemoteName(path_.c_str()))
      throw RuntimeError(formatErrorMessage("Failed to load index for %s (make it with: tabix -p vcf %s)\n",
                                            path_.c_str(), path_.c_str()));
    // tabix indexes only compressed files: a plain VCF is compressed first.
    if (!isRemoteName(path_.c_str()))
      throw RuntimeError(formatErrorMessage(
          "Failed to load index for %s (compress and index it: bgzip -c %s > %s.gz && tabix -p vcf %s.gz, then give "
          "%s.gz)\n",
          path_.c_str(), path_.c_str(), path_.c_str(), path_.c_str(), path_.c_str()));
    throw RuntimeError(formatErrorMessage("Failed to load index for %s\n", path_.c_str()));
  }
  index_ = index.release();
}

// A copy gets a handle of its own from dup and does not take over the primary's contig or events.
// Copies of a copy report to the same first primary. The const_cast lets the destructor add to the
// counts of a primary that is passed as const.
VCFCache::VCFCache(const VCFCache& primary)
    : path_(primary.path_),
      index_(primary.index_),
      isCopy_(true),
      statsSink_(primary.statsSink_ ? primary.statsSink_ : const_cast<Stats*>(&primary.stats_)),
      blockSizeOverride_(primary.blockSizeOverride_) {
  stats_.cbs = static_cast<uint64_t>(settings().blockSize);
  handle_.reset(primary.handle_->dup());
  if (!handle_)
    throw RuntimeError(
        formatErrorMessage("Failed to open vcf file %s: %s\n", path_.c_str(), primary.handle_->errorString()));
}

VCFCache::~VCFCache() {
  // The contig index is given back before index_ is deleted, because a per-contig index still in
  // use is an error there.
  if (contigIndex_) {
    releaseAll();
    index_->releaseContigIndex(contigIndex_);
    contigIndex_ = nullptr;
  }
  handle_.reset();
  if (!isCopy_) delete index_;
  if (settings().dumpStat) {
    // Counts are summed into the primary, but cbn and cbs are high-water marks and take the larger
    // value. statsMutex covers copies that end on different threads.
    if (statsSink_) {
      std::lock_guard<std::mutex> lock(statsMutex);
      statsSink_->fills += stats_.fills;
      statsSink_->seeks += stats_.seeks;
      statsSink_->records += stats_.records;
      statsSink_->skipped += stats_.skipped;
      statsSink_->dropped += stats_.dropped;
      statsSink_->fetched += stats_.fetched;
      statsSink_->cbn = std::max(statsSink_->cbn, stats_.cbn);
      statsSink_->cbs = std::max(statsSink_->cbs, stats_.cbs);
    } else {
      std::lock_guard<std::mutex> lock(statsMutex);
      std::fprintf(stderr,
                   "stat: %lu/%lu fills/seeks %lu/%lu/%lu/%lu records/skipped/dropped/fetched %lu/%lu/%lu "
                   "cbs/cbn/cbz %s\n",
                   static_cast<unsigned long>(stats_.fills), static_cast<unsigned long>(stats_.seeks),
                   static_cast<unsigned long>(stats_.records), static_cast<unsigned long>(stats_.skipped),
                   static_cast<unsigned long>(stats_.dropped), static_cast<unsigned long>(stats_.fetched),
                   static_cast<unsigned long>(stats_.cbs), static_cast<unsigned long>(stats_.cbn),
                   static_cast<unsigned long>(heapBlocks.load()), path_.c_str());
    }
  }
  while (blocksHead_) {
    Block* n = blocksHead_->next;
    std::free(blocksHead_);
    blocksHead_ = n;
  }
}

int32_t VCFCache::blockSize() const { return blockSizeOverride_ ? blockSizeOverride_ : settings().blockSize; }

VCFCache::Block* VCFCache::newBlock() {
  Block* b;
  // An override size bypasses the free list, whose blocks may be too small for it.
  if (blockSizeOverride_) {
    b = allocateBlock(blockSizeOverride_);
    stats_.cbs = std::max(stats_.cbs, static_cast<uint64_t>(blockSizeOverride_));
  } else if (freeList.head) {
    b = freeList.head;
    freeList.head = b->next;
    --freeList.count;
  } else {
    b = allocateBlock(settings().blockSize);
    heapBlocks.fetch_add(1, std::memory_order_relaxed);
  }
  b->next = nullptr;
  b->used = 0;
  // Start values that the first kept record replaces through min and max in fill.
  b->minPos = 0xFFFFFFFFu;
  b->maxEnd = 0;
  return b;
}

void VCFCache::recycle(Block* b) {
  // capacity leaves out the header while blockSize includes it. With the default 16384 a standard
  // block stays below and is listed, whereas a doubled one has 32768 less its header and is freed.
  if (b->capacity > settings().blockSize) {
    std::free(b);
    return;
  }
  b->next = freeList.head;
  freeList.head = b;
  ++freeList.count;
}

void VCFCache::appendBlock(Block* b) {
  b->next = nullptr;
  if (blocksTail_)
    blocksTail_->next = b;
  else
    blocksHead_ = b;
  blocksTail_ = b;
  ++blocksHeld_;
  stats_.cbn = std::max(stats_.cbn, static_cast<uint64_t>(blocksHeld_));
}

void VCFCache::releaseAll() {
  // With an override the list may mix sizes, so each block goes through recycle on its own.
  // Without one the whole chain is hooked onto the free list in one step, its tail linked to the
  // old head.
  if (blockSizeOverride_) {
    while (blocksHead_) {
      Block* n = blocksHead_->next;
      recycle(blocksHead_);
      blocksHead_ = n;
    }
  } else if (blocksHead_) {
    blocksTail_->next = freeList.head;
    freeList.head = blocksHead_;
    freeList.count += static_cast<uint64_t>(blocksHeld_);
  }
  blocksHead_ = blocksTail_ = nullptr;
  blocksHeld_ = 0;
  // Just pos is read here, as the text the events point to is already given up.
  for (const Event& e : events_)
    if (e.pos >= loadedTo_) ++stats_.dropped;
  events_.clear();
}

void VCFCache::growBlockSize(int32_t textSpace) {
  const int32_t largest = settings().maxBlock;
  int32_t current = blockSize();
  if (current >= largest)
    throw RuntimeError(formatErrorMessage("Cannot handle vcf lines longer than %d in file %s\n", textSpace, path_.c_str()));
  // Half the limit is compared first, so the doubling can neither overflow nor pass it: 16384
  // becomes 32768, while 12000000 goes straight to the default limit of 16777216.
  blockSizeOverride_ = current > largest / 2 ? largest : current * 2;
}

// Rounds up to the next power of two above size: 20000 gives 32768, and 32768 gives 65536. A
// result no larger than the standard block clears the override, so with the defaults 10000 gives
// 16384 and thus 0. No blocks may be held, since releaseAll would then hook larger ones onto the
// free list of standard blocks.
void VCFCache::setCacheBlockSize(int32_t size) {
  assert(blocksHeld_ == 0);
  int64_t p = 1;
  while (p <= size) p <<= 1;
  p = std::min<int64_t>(p, settings().maxBlock);
  blockSizeOverride_ = p > settings().blockSize ? static_cast<int32_t>(p) : 0;
}

void VCFCache::setContig(const char* name) {
  GenomeIndex::ContigIndex* ci = name ? index_->getContigIndex(name) : nullptr;
  // With lazy loading getContigIndex counts a user even when the contig is already the current
  // one, so that extra use is given back and the loaded window stays.
  if (ci == contigIndex_) {
    if (ci) index_->releaseContigIndex(ci);
    return;
  }
  // Comes before the window is reset, because it still needs the old loadedTo_ for its count of
  // dropped events.
  releaseAll();
  GenomeIndex::ContigIndex* previous = contigIndex_;
  contigIndex_ = ci;
  loadedFrom_ = loadedTo_ = 0;
  positioned_ = false;
  if (previous) index_->releaseContigIndex(previous);
}

// A window that begins further back starts over, since records ending before loadedFrom_ were
// skipped or dropped; one further on keeps the blocks that still reach into it.
void VCFCache::load(int32_t start, int32_t end) {
  if (start < loadedFrom_) {
    releaseAll();
    loadedFrom_ = start;
    loadedTo_ = 0;
    positioned_ = false;
  }
  if (start > loadedFrom_) {
    // Blocks wholly before the window go, with exactly the events whose text
    // they hold (an event's pos may equal the next block's smallest pos).
    while (blocksHead_ && blocksHead_->maxEnd <= start) {
      Block* b = blocksHead_;
      while (!events_.empty() && holds(b, events_.front().line)) events_.pop_front();
      blocksHead_ = b->next;
      if (!blocksHead_) blocksTail_ = nullptr;
      --blocksHeld_;
      recycle(b);
    }
    if (!blocksHead_) events_.clear();
    loadedFrom_ = start;
  }
  if (loadedTo_ >= end) return;
  // A loadedTo_ of 0 means nothing is loaded. With loadedTo_ 5000 and the default gap of 2000, a
  // start of 6500 reads on from 5000 and a start of 7000 seeks through the index. The 64-bit sum
  // cannot overflow near INT32_MAX.
  bool nearby = loadedTo_ != 0 && static_cast<int64_t>(start) < static_cast<int64_t>(loadedTo_) + settings().minSkip;
  fill(nearby ? loadedTo_ : start, end, loadedTo_);
  loadedTo_ = end;
  // fill stops behind the first record at or past end. If that one starts at 1500 for an end of
  // 1000, nothing starts in between, so a later load up to 1500 needs no reading.
  if (!events_.empty() && events_.back().pos > loadedTo_) loadedTo_ = events_.back().pos;
}

// Reads records into blocks and events_ until one starts at or past to, or the contig's data ends.
// When from is where the last fill stopped and the handle still stands there, it reads on;
// otherwise the index gives the chunks to visit.
void VCFCache::fill(int32_t from, int32_t to, int32_t loaded) {
  if (!contigIndex_) return;
  ++stats_.fills;
  IOHandle* h = handle_.get();
  Chunks chunks;
  const bool continuation = from == loaded && positioned_;
  if (continuation) {
    // seek(0, 1) moves by nothing from the current position and so returns the current offset.
    chunks.push_back({h->seek(0, 1), contigIndex_->endOffset()});
  } else {
    positioned_ = false;
    // Records that span from come out of the index query again, so keeping the held events would
    // list them twice.
    releaseAll();
    if (!contigIndex_->query(toPosition(from), toPosition(to), chunks) || chunks.empty()) return;
    seekTo(chunks[0].begin);
    ++stats_.seeks;
  }
  const char* contigName = contigIndex_->name().c_str();
  const int32_t fromAtStart = from;
  bool firstLine = true;
  size_t chunk = 0;

  Block* blk = blocksTail_ ? blocksTail_ : newBlock();
  // False for a new block, which belongs to this call until its first kept event puts it in the
  // list; while it is false, leaving the loop or throwing has to recycle the block.
  bool listed = blk == blocksTail_;
  int32_t pending = 0;  // bytes of a line not yet complete, at text() + used
  int64_t lineStart = 0;

  // Moves the unfinished line to a new block; a line that fills a
  // block of its own doubles the cache's block size.
  auto nextBlock = [&]() {
    // used is 0 when the line began at the start of the block, so another block of the same size
    // would not hold it either.
    if (blk->used == 0) growBlockSize(blk->capacity - 1);
    Block* nb = newBlock();
    // Just the unfinished line moves; earlier events keep pointing into the old block. The copy
    // comes before the recycle, which gives the old block away.
    std::memcpy(nb->text(), blk->text() + blk->used, static_cast<size_t>(pending));
    if (!listed) recycle(blk);
    blk = nb;
    listed = false;
  };

  try {
    for (;;) {
      if (pending == 0) {
        int64_t offset = h->seek(0, 1);
        // Chunks already read past are skipped, and a seek is made just where the next one begins
        // further on: after [100, 200) a chunk at 200 is read straight on, one at 300 is sought.
        if (offset >= chunks[chunk].end) {
          while (chunk < chunks.size() && chunks[chunk].end <= offset) ++chunk;
          if (chunk == chunks.size()) break;
          if (offset < chunks[chunk].begin) {
            offset = chunks[chunk].begin;
            seekTo(offset);
            ++stats_.seeks;
          }
        }
        lineStart = offset;
      }
      // One byte stays unused: a capacity of 100 with 60 used and 30 pending leaves 9.
      int64_t space = static_cast<int64_t>(blk->capacity) - blk->used - pending - 1;
      if (space <= 0) {
        nextBlock();
        continue;
      }
      char* dst = blk->text() + blk->used + pending;
      int64_t n = h->read_until(dst, space, '\n');
      if (n < 0)
        throw RuntimeError(formatErrorMessage("Failed to read vcf file %s, %s\n", path_.c_str(), h->errorString()));
      // The file ended inside a chunk the index promises: cut short, not done.
      if (n == 0) throw RuntimeError(formatErrorMessage("Truncated vcf file %s\n", path_.c_str()));
      pending += static_cast<int32_t>(n);
      if (dst[n - 1] != '\n') {
        // A short read without a newline means the end of the file; a read that filled the space
        // means the line goes on in another block.
        if (n < space) truncated(path_, blk->text() + blk->used, static_cast<size_t>(pending));
        nextBlock();
        continue;
      }

      char* line = blk->text() + blk->used;
      const int32_t length = pending;  // with its newline, which becomes the NUL
      pending = 0;
      const size_t textLength = endLine(line, static_cast<size_t>(length));
      // used has not moved, so the next line overwrites this one.
      if (line[0] == '#') continue;
      ++stats_.records;
      Event ev;
      parseRecord(ev, line, textLength);
      // The parse has turned the tabs into NULs, so ev.line compares as the contig name alone.
      if (std::strcmp(ev.line, contigName) != 0)
        throw RuntimeError(formatErrorMessage("Corrupted index for %s\n", path_.c_str()));
      // The last fill stopped behind a record at or past its end, so in a sorted file the next one
      // ends further on. With 1500 loaded, a record that ends at 1201 shows that the order is
      // broken.
      if (continuation && firstLine && ev.end <= fromAtStart)
        throw RuntimeError(formatErrorMessage("Unsorted vcf file %s\n", path_.c_str()));
      firstLine = false;
      if (!positioned_) {
        // positioned_ stays false here, so the next fill asks the index again and this record is
        // not lost.
        if (ev.pos >= to) {
          ++stats_.dropped;
          break;
        }
        // From the first record that starts before to, the file is read straight on to the
        // contig's end instead of chunk by chunk; positioned_ then lets the next fill continue
        // from the handle's offset.
        chunks.assign(1, {lineStart, contigIndex_->endOffset()});
        chunk = 0;
        positioned_ = true;
      }
      from = ev.pos;
      if (ev.end <= loadedFrom_) {
        ++stats_.skipped;
        continue;
      }
      events_.push_back(ev);
      // POS 0 gives a pos of -1, which the unsigned field would hold as its largest value.
      blk->minPos = std::min(blk->minPos, static_cast<uint32_t>(std::max(ev.pos, 0)));
      blk->maxEnd = std::max(blk->maxEnd, ev.end);
      // Moving used past the text, its NUL included, is what keeps it from being overwritten.
      blk->used += length;
      if (!listed) {
        appendBlock(blk);
        listed = true;
      }
      // The stop comes after the record is stored: the handle has already passed it, and a
      // continued fill will not read it again.
      if (from >= to) break;
    }
  } catch (...) {
    if (!listed) recycle(blk);
    throw;
  }
  if (!listed) recycle(blk);
}

// Events are in order of pos but not of end, so each one before the break is tested. For 100 to
// 200, an event [90, 101) is taken and one at 200 ends the loop. Results are added behind what out
// already holds.
void VCFCache::query(int32_t start, int32_t end, std::vector<Event*>& out) {
  size_t before = out.size();
  for (Event& e : events_) {
    if (e.pos >= end) break;  // file order is position order
    if (e.end > start) out.push_back(&e);
  }
  stats_.fetched += out.size() - before;
}

void VCFCache::parseRecord(Event& ev, char* line, size_t textLength) const {
  parseCheckedVcfRecord(ev, line, textLength, path_);
}

void parseCheckedVcfRecord(VCFCacheEvent& ev, char* line, size_t textLength, const std::string& path) {
  // Has to come before the parse, which writes NULs of its own in place of the tabs.
  refuseVcfLineWithNul(line, textLength, path, 0);
  // A CRLF line end, as the header reader takes it: the CR would otherwise end
  // the last column and be copied into every record written from this one.
  if (textLength > 0 && line[textLength - 1] == '\r') line[--textLength] = '\0';
  const int rc = ev.parse(line);
  // line now ends after the contig, so the second test looks at the first character of POS. A
  // negative pos passes if the field has text, as with "0", and fails if it is empty.
  if (rc == 0 && (ev.pos >= 0 || line[std::strlen(line) + 1] != '\0')) {
    checkVcfRecordEnd(ev, path);
    return;
  }
  // Rare: the text is mended for the message. The parse turned tabs into
  // NULs; the POS field follows the first.
  std::string text(line, textLength);
  const size_t tab = text.find('\0');
  std::replace(text.begin(), text.end(), '\0', '\t');
  // Just the shown copy gets spaces; text keeps its tabs, by which POS is cut out below.
  std::string shown = text.substr(0, 60);
  std::replace(shown.begin(), shown.end(), '\t', ' ');
  if (text.size() > shown.size()) shown += "...";
  // Too few columns to be a record: no tab at all, or none after POS.
  if (tab == std::string::npos || text.find('\t', tab + 1) == std::string::npos)
    throw RuntimeError(
        formatErrorMessage("Corrupted vcf file %s at record \"%s\"\n", path.c_str(), shown.c_str()));
  const std::string pos = text.substr(tab + 1, text.find('\t', tab + 1) - tab - 1);
  throw RuntimeError(formatErrorMessage("Invalid POS \"%s\" in vcf file %s at record \"%s\"\n", pos.c_str(),
                                        path.c_str(), shown.c_str()));
}

// An empty result means the line holds no NUL, and the callers test for that.
std::string vcfLineNulCause(const char* text, size_t length) {
  const void* nul = std::memchr(text, '\0', length);
  if (nul == nullptr) return "";
  // The line's start as a message shows it: the NUL made visible as a word,
  // since "\0" before a digit reads as an octal escape.
  size_t end = length;
  while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r')) --end;
  std::string shown;
  for (size_t i = 0; i < std::min<size_t>(end, 60); ++i) {
    if (text[i] == '\0')
      shown += "<NUL>";
    else
      shown += text[i] == '\t' ? ' ' : text[i];
  }
  if (end > 60) shown += "...";
  // Counted from 1 in the whole line: a NUL at text[4] is byte 5.
  const size_t byte = static_cast<size_t>(static_cast<const char*>(nul) - text) + 1;
  return "\"" + shown + "\": the line holds a NUL byte, at byte " + std::to_string(byte);
}

void refuseVcfLineWithNul(const char* text, size_t length, const std::string& path, int64_t lineNumber) {
  const std::string cause = vcfLineNulCause(text, length);
  if (cause.empty()) return;
  const std::string file = maskUrlCredentials(path);
  // A lineNumber of 0 means it is not known, as for records parsed by parseCheckedVcfRecord; the
  // message then names no line.
  if (lineNumber != 0)
    throw RuntimeError(formatErrorMessage("Corrupted vcf file %s at line %lld %s\n", file.c_str(),
                                          static_cast<long long>(lineNumber), cause.c_str()));
  throw RuntimeError(formatErrorMessage("Corrupted vcf file %s at record %s\n", file.c_str(), cause.c_str()));
}

void checkVcfRecordEnd(const VCFCacheEvent& ev, const std::string& path) {
  int length = 0;
  // The bad text is bounded by its length rather than by a NUL; ev.line prints as the contig, and
  // pos is made 1-based.
  if (const char* bad = ev.invalidEnd(&length))
    throw RuntimeError(formatErrorMessage("Invalid END \"%.*s\" in vcf file %s at %s:%lld\n", length, bad,
                                          path.c_str(), ev.line, static_cast<long long>(ev.pos) + 1));
}

void VCFCache::seekTo(int64_t offset) {
  if (handle_->seek(offset, 0) < 0)
    throw RuntimeError(formatErrorMessage("Failed to read vcf file %s, %s\n", path_.c_str(), handle_->errorString()));
}

void VCFCache::readHeader(VCFHeader& header) {
  // The offset is put back afterwards, because a continued fill reads on from wherever the handle
  // stands.
  const int64_t at = handle_->seek(0, 1);
  seekTo(0);
  (void)header.read(handle_.get());  // a sites-only header is still a header
  seekTo(at);
}

// Builds the event at the start of buffer with its text behind it, so the returned pointer holds
// as long as buffer is neither resized nor destroyed. Before it returns, the handle is put back
// where it stood, so a loaded window can go on.
VCFCache::Event* VCFCache::readFirstRecord(VCFHeader& header, std::vector<char>& buffer) {
  IOHandle* h = handle_.get();
  const int64_t at = h->seek(0, 1);
  seekTo(0);
  (void)header.read(h);
  int64_t lineStart = h->seek(0, 1);
  const int32_t largest = settings().maxBlock;
  int64_t size = settings().blockSize;
  // Both sizes come from the settings, so the limit can be the smaller one; the answer is then
  // null, as for a file without records.
  if (size > largest) {
    seekTo(at);
    return nullptr;
  }
  for (;;) {
    buffer.resize(static_cast<size_t>(size));
    // Built anew in each round, as the resize may have moved the buffer.
    Event* ev = new (buffer.data()) Event();
    char* text = buffer.data() + sizeof(Event);
    int64_t space = size - static_cast<int64_t>(sizeof(Event)) - 1;
    int64_t n = h->read_until(text, space, '\n');
    if (n < 0)
      throw RuntimeError(formatErrorMessage("Failed to read vcf file %s, %s\n", path_.c_str(), h->errorString()));
    if (n == 0) {
      seekTo(at);
      return nullptr;
    }
    if (text[n - 1] == '\n') {
      const size_t textLength = endLine(text, static_cast<size_t>(n));
      if (text[0] == '#') {
        lineStart = h->seek(0, 1);
        continue;
      }
      parseRecord(*ev, text, textLength);
      seekTo(at);
      return ev;
    }
    if (n < space) truncated(path_, text, static_cast<size_t>(n));
    if (size >= largest)
      throw RuntimeError(
          formatErrorMessage("Cannot handle vcf lines longer than %d in file %s\n", static_cast<int>(space), path_.c_str()));
    // The line is read again from its start into twice the room, up to maxBlock.
    seekTo(lineStart);
    size = std::min<int64_t>(size * 2, largest);
  }
}

// The group sharing the most names with the index wins, and a tie goes to the first in map order.
// With chr1 and chr2 in the index, a group of 1 and 2 counts 0 and a group of chr1 and chr2 counts
// 2. The result points into groups, which has to outlive it.
const std::vector<Contig>* VCFCache::chooseAssembly(const std::map<std::string, std::vector<Contig>>& groups) const {
  if (groups.empty()) return nullptr;
  if (groups.size() == 1) return &groups.begin()->second;
  std::set<std::string> known;
  for (const Contig& c : index_->contigs()) known.insert(c.name);
  const std::vector<Contig>* best = nullptr;
  // Starting at -1 lets the first group win even with no name in common.
  long bestCount = -1;
  for (const auto& [assembly, list] : groups) {
    long n = std::count_if(list.begin(), list.end(), [&](const Contig& c) { return known.count(c.name) != 0; });
    if (n > bestCount) {
      best = &list;
      bestCount = n;
    }
  }
  return best;
}

const std::vector<Contig>& VCFCache::contigs() {
  // An end of 0 in the first contig is taken to mean that the index has no lengths yet, and the
  // header's are filled in by name. Contigs the header lacks keep their end. A copy leaves the
  // shared index as it is.
  if (!isCopy_ && !index_->contigs().empty() && index_->contigs()[0].end == 0) {
    VCFHeader header;
    readHeader(header);
    auto groups = header.getContigs();
    if (const std::vector<Contig>* group = chooseAssembly(groups)) {
      std::map<std::string, uint32_t> lengths;
      for (const Contig& c : *group) lengths[c.name] = c.end;
      std::vector<Contig> list = index_->contigs();
      for (Contig& c : list) {
        auto it = lengths.find(c.name);
        if (it != lengths.end()) c.end = it->second;
      }
      index_->setContigs(list);
    }
  }
  return index_->contigs();
}

// Goes on after a mismatch so that each one is printed. A header without contigs passes; a contig
// missing from the reference fails the check just when strict is set, and a different size fails
// it either way.
bool VCFCache::checkHeaderContigs(const VCFHeader& header, const std::vector<Contig>& refContigs,
                                  const std::map<std::string, uint32_t>& refIndex, bool strict) {
  auto groups = header.getContigs();
  const std::vector<Contig>* group = chooseAssembly(groups);
  if (!group) return true;
  bool failed = false, matched = false;
  for (const Contig& c : *group) {
    auto it = refIndex.find(c.name);
    if (it == refIndex.end() || it->second >= refContigs.size()) {
      if (strict) {
        std::fprintf(stderr, errorFormat("Contig %s from the vcf file %s is not present in the reference\n"), c.name,
                     maskUrlCredentials(path_).c_str());
        failed = true;
      }
      continue;
    }
    const Contig& ref = refContigs[it->second];
    // An end of 0xFFFFFFFF is exempt from the size comparison, so the name alone counts as a
    // match.
    if (c.end == 0xFFFFFFFFu || (ref.start == c.start && ref.end == c.end)) {
      matched = true;
    } else {
      std::fprintf(stderr, errorFormat("Contig %s has a different size in the vcf file %s than in the reference\n"),
                   c.name, maskUrlCredentials(path_).c_str());
      failed = true;
    }
  }
  // This leaves the result as it is, so without strict a file with wholly different names passes.
  if (!group->empty() && !matched)
    std::fprintf(stderr, "Warning: Contigs in the vcf file %s do not match any contigs in the reference\n",
                 maskUrlCredentials(path_).c_str());
  return !failed;
}

bool VCFCache::checkContigs(const std::vector<Contig>& refContigs, const std::map<std::string, uint32_t>& refIndex,
                            bool strict) {
  VCFHeader header;
  readHeader(header);
  return checkHeaderContigs(header, refContigs, refIndex, strict);
}

// For each contig the reference knows, loads the window from its length up to INT32_MAX, so the
// index leads to the records near and past the end. For a length of 1000, a record at pos 999 that
// spans five bases is returned but allowed, and one at pos 1000, which is POS 1001, throws.
void VCFCache::checkRecordsWithinContigs(const std::vector<Contig>& refContigs,
                                         const std::map<std::string, uint32_t>& refIndex) {
  const std::vector<Contig> listed = contigs();
  VCFCache probe(*this);  // this cache's window stays as it is
  std::vector<Event*> past;
  for (const Contig& c : listed) {
    auto it = refIndex.find(c.name);
    if (it == refIndex.end() || it->second >= refContigs.size()) continue;
    const Contig& ref = refContigs[it->second];
    const uint32_t length = ref.end - ref.start;
    // Window positions are int32_t, so a contig this long leaves no room for a window past its
    // end.
    if (length >= static_cast<uint32_t>(INT32_MAX)) continue;
    probe.setContig(c.name);
    probe.load(static_cast<int32_t>(length), INT32_MAX);
    past.clear();
    probe.query(static_cast<int32_t>(length), INT32_MAX, past);
    for (const Event* ev : past) {
      if (ev->pos < static_cast<int64_t>(length)) continue;  // a record reaching past the end starts inside
      throw RuntimeError(formatErrorMessage(
          "Failed to read vcf file %s: record at %s:%lld starts past the end of its contig (length %u)\n",
          maskUrlCredentials(path_).c_str(), c.name, static_cast<long long>(ev->pos) + 1, length));
    }
  }
}

// Without a reference there is nothing to compare, so it passes before path is opened. Opening
// goes through the VCFCache constructor, whose errors, such as an index that fails to load, reach
// the caller as exceptions.
bool checkVcfContigs(FAHandle* reference, const char* path, bool strict) {
  if (!reference) return true;
  std::vector<Contig> contigs;
  std::map<std::string, uint32_t> index;
  reference->getContigs(contigs, index);
  VCFCache cache(path, GenomeIndex::Param());
  return cache.checkContigs(contigs, index, strict);
}
