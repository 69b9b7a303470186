// The last stage of a realigner engine: buffers the reads of its window in
// read order, pairs mates by name, rewrites mate position, MC, MQ and insert
// size of both reads of a pair, and writes the reads that lie in the current
// shard as soon as no later read can move before them or change them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "readdata/bam_record.h"

struct AlgoContext;
class ReadWriter;

// One buffered read.
struct MateFixRead {
  // Bits of mateWord above the bin.
  static constexpr uint32_t kNoMateQual = 1u << 24;
  static constexpr uint32_t kMateChanged = 1u << 25;
  // Bits of flags.
  static constexpr uint8_t kModified = 1;  // the read was realigned
  static constexpr uint8_t kOwned = 2;     // the record belongs to this entry

  BamRecord* record = nullptr;
  int32_t pos = 0;
  int32_t matePos = 0;
  int32_t isize = 0;
  // Bits 0-15: bin to write; 16-23: mate MAPQ for MQ; then the two bits above.
  uint32_t mateWord = 0;
  std::string mateCigar;  // empty: no MC tag
  uint8_t flags = 0;

  // Bookkeeping of the fixer.
  bool inBuffer = false;
  int32_t keptIndex = -1;

  // Takes position, mate position, insert size and bin from record.
  void assign(BamRecord* b, uint8_t flagBits);
  bool isModified() const { return flags & kModified; }
  uint16_t bin() const { return static_cast<uint16_t>(mateWord & 0xffff); }
  const char* name() const { return bam1_qname(record); }
};

// The realigner's read order: contig (unsigned, so unplaced last), position,
// forward before reverse, name, flag, MAPQ, mate contig (unsigned), mate
// position, insert size, bin. Negative when a comes first.
int readOrderCompare(const MateFixRead& a, const MateFixRead& b);

class RealignMateFixer {
 public:
  // writer is not owned. maxIsize 0 switches mate matching off.
  RealignMateFixer(AlgoContext* context, ReadWriter* writer, int32_t maxIsize, int32_t maxMove,
                   int32_t flushThreshold);
  ~RealignMateFixer();
  RealignMateFixer(const RealignMateFixer&) = delete;
  RealignMateFixer& operator=(const RealignMateFixer&) = delete;

  // Drops everything buffered unwritten; reads below lowestAccepted are
  // refused from now on.
  void reset(uint32_t lowestAccepted);
  // Takes ownership of read. canFlush: the read passes through outside a
  // cleaned event. Throws RuntimeError when a write fails.
  void addRead(MateFixRead* read, bool canFlush);
  // Writes every buffered read in order (the end of a shard).
  void flushAll();

  // An entry with an owned record of the fixer's pool for the caller to
  // fill and assign, then hand to addRead or discard.
  MateFixRead* newRead();
  // An entry over a filled record: owned (freed with the entry) when owned is set.
  MateFixRead* newRead(BamRecord* record, bool modified, bool owned);
  // Gives an entry that was never added back to the pool.
  void discard(MateFixRead* read) { release(read); }

  void setTrace(FILE* trace) { trace_ = trace; }
  void setWriter(ReadWriter* writer) { writer_ = writer; }
  uint32_t lowestAccepted() const { return lowestAccepted_; }
  int32_t lastForcedFlushPos() const { return lastForcedFlush_; }
  size_t buffered() const { return buffer_.size(); }
  size_t waiting() const { return waiting_.size(); }
  size_t kept() const { return kept_.size(); }

 private:
  // forMateMatching: read name -> the first-seen read of a pair. Open
  // addressing; names are read from the entries' records, never stored.
  class NameTable {
   public:
    MateFixRead* find(const char* name) const;
    void insert(MateFixRead* read);
    // Removes the entry of name; returns its read or null.
    MateFixRead* erase(const char* name);
    void clear();
    size_t size() const { return size_; }
    template <class F>
    void forEach(F f) const {
      for (const Slot& s : slots_)
        if (s.read) f(s.read);
    }

   private:
    struct Slot {
      uint64_t hash = 0;
      MateFixRead* read = nullptr;
    };
    size_t findSlot(const char* name, uint64_t hash) const;
    void grow();

    std::vector<Slot> slots_;
    size_t size_ = 0;
  };

  bool isMateCandidate(const MateFixRead& r) const;
  bool inShard(const MateFixRead& r) const;
  void insertBuffered(MateFixRead* r);
  void removeBuffered(MateFixRead* r);
  void fixMates(MateFixRead& w, MateFixRead& r);
  void writeOut(MateFixRead* e);
  // Removes name's entry; frees its read when that was kept after writing.
  void eraseWaiting(const char* name);
  void keep(MateFixRead* r);
  void unkeep(MateFixRead* r);
  void ownRecord(MateFixRead* r);
  MateFixRead* takeEntry();
  void release(MateFixRead* r);
  void emit(int32_t position);
  void trace(const char* label, const MateFixRead& r) const;

  AlgoContext* context_;
  ReadWriter* writer_;
  int32_t maxIsize_;
  int32_t maxMove_;
  int32_t flushThreshold_;
  FILE* trace_ = nullptr;
  std::deque<MateFixRead*> buffer_;  // bamOutputBuff, sorted; owns its reads
  NameTable waiting_;
  std::vector<MateFixRead*> kept_;   // written reads waiting_ still refers to; owned
  int32_t lastForcedFlush_ = -1;
  uint32_t lowestAccepted_ = 0;
  int32_t addCount_ = 0;
  // Recycled entries and records, so that the steady state allocates nothing.
  std::vector<MateFixRead*> freeReads_;
  std::vector<BamRecord*> freeRecords_;
  BamRecord* scratch_ = nullptr;
};
