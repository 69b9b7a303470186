// Dense numbering of the k-mers of an assembly's input sequences, with a
// cache of each k-mer's successor per following base so that most k-mer
// steps of a read cost a table read instead of a hash lookup.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "algo/assembler/read_sequence_set.h"

// A k-mer: a view of length bases (never copied) and its rolling hash.
struct Kmer {
  uint64_t length = 0;
  const char* bases = nullptr;
  uint64_t hash = 0;
};

struct KmerInfo {
  Kmer* kmer = nullptr;
  // Next k-mer id after a base of class 0-4 (A/a, C/c, G/g, T/t, other);
  // -1 while unknown.
  int64_t successors[5] = {-1, -1, -1, -1, -1};
};

// The k-mer ids of one sequence, one per start position 0 .. stop - k.
struct SequenceKmerIds {
  const ReadSequence* sequence = nullptr;
  std::vector<int64_t> ids;
};

// Rolling hash of b[0..k): sum of b[j] * 33^(k-1-j) modulo 2^64, each byte
// taken as a signed 8-bit value.
uint64_t kmerHash(const char* bases, size_t length);

class KmerDictionary {
 public:
  KmerDictionary();
  ~KmerDictionary();
  KmerDictionary(const KmerDictionary&) = delete;
  KmerDictionary& operator=(const KmerDictionary&) = delete;

  // Id of the k-mer equal to bases[0..length); a new k-mer takes the next id
  // and its record views bases. hash must be kmerHash(bases, length).
  int64_t lookupOrInsert(const char* bases, uint64_t length, uint64_t hash);

  // Fills record with the ids of every k-mer of sequence's bases that starts
  // at 0 .. stop - kmerSize (stop must be at least kmerSize), entering new
  // k-mers on the way.
  void computeKmerIds(SequenceKmerIds& record, int kmerSize, const ReadSequence& sequence);

  // Keeps a copy of text for k-mer records to view; freed with the dictionary.
  const char* ownText(std::string text);

  int64_t kmerCount() const { return count_; }
  const KmerInfo& info(int64_t id) const { return infos_[static_cast<size_t>(id)]; }

  // Makes room in the hash table for n k-mers. Ids never depend on it.
  void reserve(size_t n);

 private:
  static constexpr size_t kBlockSize = 256;
  struct Slot {
    uint64_t hash;
    int64_t id;  // -1: empty
  };

  Kmer* nextRecord();
  void growTable(size_t minSlots);

  std::vector<Kmer*> blocks_;
  size_t nextInBlock_ = 0;
  std::vector<Slot> table_;  // open addressing, power-of-two size
  size_t tableMask_ = 0;
  std::vector<KmerInfo> infos_;
  int64_t count_ = 0;
  std::deque<std::string> ownedTexts_;  // stable addresses
};
