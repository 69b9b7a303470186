/*
 * Gives each distinct k-mer text a dense id and turns a sequence into the list of its k-mer ids.
 * An open-addressing table maps a rolling hash to an id, and the id indexes the k-mer's record and
 * successor cache. Reference sequences hash each step and write that cache; reads follow it and
 * fall back to the table on a miss. Records view the caller's bases, so those must stay alive
 * while the dictionary is used.
 */
#include "algo/assembler/kmer_dictionary.h"

#include <cassert>
#include <cstring>

#include "algo/assembler/haplotype.h"

namespace {

constexpr uint64_t kHashBase = 33;

inline uint64_t signedByte(char c) {
  // Sign extension makes byte 0xFF count as 2^64 - 1, whether or not plain char is signed.
  return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int8_t>(c)));
}

// 33^(k-1) modulo 2^64: the weight of the byte that leaves the window.
uint64_t leavingWeight(int k) {
  uint64_t e = 1;
  for (int i = 1; i < k; ++i) e *= kHashBase;
  return e;
}

// The stored hash is a polynomial and clusters in its low bits; spread it
// before it picks a slot.
inline size_t slotOf(uint64_t hash, size_t mask) {
  return static_cast<size_t>((hash * 0x9E3779B97F4A7C15ull) >> 17) & mask;
}

inline bool sameText(const Kmer& k, const char* bases, uint64_t length) {
  return k.length == length && (k.bases == bases || std::memcmp(k.bases, bases, length) == 0);
}

}  // namespace

uint64_t kmerHash(const char* bases, size_t length) {
  uint64_t h = 0;
  for (size_t j = 0; j < length; ++j) h = h * kHashBase + signedByte(bases[j]);
  return h;
}

KmerDictionary::KmerDictionary() {
  blocks_.push_back(new Kmer[kBlockSize]);
  infos_.reserve(1024);
  growTable(2048);
}

KmerDictionary::~KmerDictionary() {
  for (Kmer* block : blocks_) delete[] block;
}

// Records live in fixed blocks that never move, so the pointers held in infos_ survive its growth.
Kmer* KmerDictionary::nextRecord() {
  if (nextInBlock_ == kBlockSize) {
    blocks_.push_back(new Kmer[kBlockSize]);
    nextInBlock_ = 0;
  }
  return &blocks_.back()[nextInBlock_++];
}

void KmerDictionary::growTable(size_t minSlots) {
  size_t size = 16;
  while (size < minSlots) size *= 2;
  if (size <= table_.size()) return;
  std::vector<Slot> old;
  old.swap(table_);
  table_.assign(size, Slot{0, -1});
  tableMask_ = size - 1;
  for (const Slot& s : old) {
    if (s.id < 0) continue;
    size_t i = slotOf(s.hash, tableMask_);
    while (table_[i].id >= 0) i = (i + 1) & tableMask_;
    table_[i] = s;
  }
}

// Two slots per k-mer: n = 3000 asks for 6000 and gets 8192, unless the table is already that
// large.
void KmerDictionary::reserve(size_t n) { growTable(n * 2); }

int64_t KmerDictionary::lookupOrInsert(const char* bases, uint64_t length, uint64_t hash) {
  size_t i = slotOf(hash, tableMask_);
  for (;;) {
    const Slot& s = table_[i];
    // The load limit below leaves empty slots, so a probe for a new k-mer ends.
    if (s.id < 0) break;
    if (s.hash == hash && sameText(*infos_[static_cast<size_t>(s.id)].kmer, bases, length)) return s.id;
    i = (i + 1) & tableMask_;
  }
  Kmer* record = nextRecord();
  record->length = length;
  record->bases = bases;
  record->hash = hash;
  int64_t id = count_++;
  // Filled before any growth, which rehashes this slot with the others.
  table_[i] = Slot{hash, id};
  KmerInfo info;
  info.kmer = record;
  infos_.push_back(info);
  // Keep the load at most one half.
  if (static_cast<size_t>(count_) * 2 > table_.size()) growTable(table_.size() * 2);
  return id;
}

void KmerDictionary::computeKmerIds(SequenceKmerIds& record, int kmerSize, const ReadSequence& sequence) {
  assert(kmerSize >= 1 && sequence.stop >= kmerSize);
  const char* b = sequence.bases;
  const int k = kmerSize;
  const size_t n = static_cast<size_t>(sequence.stop - k + 1);
  const uint64_t e = leavingWeight(k);
  record.sequence = &sequence;
  record.ids.assign(n, 0);

  uint64_t h = kmerHash(b, static_cast<size_t>(k));
  int64_t previous = lookupOrInsert(b, static_cast<uint64_t>(k), h);
  record.ids[0] = previous;
  for (size_t i = 1; i < n; ++i) {
    const char leaving = b[i - 1];
    const char entering = b[i + k - 1];
    const int c = baseIndex[static_cast<uint8_t>(entering)];
    int64_t id;
    if (sequence.isRef) {
      // With k = 2, AC hashes to 65 * 33 + 67 = 2212; moving on to CG gives (2212 - 33 * 65) * 33
      // + 71 = 2282, the same as hashing CG afresh.
      h = (h - e * signedByte(leaving)) * kHashBase + signedByte(entering);
      id = lookupOrInsert(b + i, static_cast<uint64_t>(k), h);
      infos_[static_cast<size_t>(previous)].successors[c] = id;
    } else {
      KmerInfo& prev = infos_[static_cast<size_t>(previous)];
      id = prev.successors[c];
      // A class holds several bytes (a and A, every non-ACGT byte); the cached
      // successor only stands for this k-mer when it ends in the same byte.
      if (id < 0 || infos_[static_cast<size_t>(id)].kmer->bases[k - 1] != entering) {
        const bool unknown = id < 0;
        // Steps answered by the cache leave h stale, so the hash restarts from the previous
        // k-mer's record.
        uint64_t hs = (prev.kmer->hash - e * signedByte(leaving)) * kHashBase + signedByte(entering);
        id = lookupOrInsert(b + i, static_cast<uint64_t>(k), hs);
        // lookupOrInsert may have moved the vector.
        if (unknown) infos_[static_cast<size_t>(previous)].successors[c] = id;
      }
    }
    record.ids[i] = id;
    previous = id;
  }
}

const char* KmerDictionary::ownText(std::string text) {
  // A deque does not move its strings when it grows at the end, so pointers returned earlier stay
  // valid.
  ownedTexts_.push_back(std::move(text));
  return ownedTexts_.back().c_str();
}
