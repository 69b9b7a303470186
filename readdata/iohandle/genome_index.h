// Genome indexes of record files (VCF, plain or BGZF): the common base of the
// .idx and .tbi kinds, their per-contig indexes and the chunk helpers.
//
// Offsets are what the data file's handle reports as its position: byte
// offsets in plain files, BGZF virtual offsets in compressed ones. Genomic
// positions are 0-based; a record covers [s, e).
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "readdata/contig.h"
#include "readdata/iohandle/io_handle.h"

class GenomeIndex {
 public:
  // Construction settings; every constructor copies them.
  struct Param {
    std::string format;     // "vcf" from the writers, empty from readers
    bool partial = false;   // one partial output of a sharded run
    bool gvcf = false;      // GVCF data (reference blocks)
    bool lazyLoad = false;  // .tbi: per-contig data loaded only while in use
  };

  // A stretch [begin, end) of the data file.
  struct Chunk {
    int64_t begin = 0;
    int64_t end = 0;
    auto operator<=>(const Chunk&) const = default;
  };

  class ContigIndex;

  explicit GenomeIndex(const Param& param);
  // Deletes every per-contig index.
  virtual ~GenomeIndex();
  GenomeIndex(const GenomeIndex&) = delete;
  GenomeIndex& operator=(const GenomeIndex&) = delete;

  // A new, empty index of the same kind and settings with a copy of the
  // contig list; owned by the caller.
  virtual GenomeIndex* create() const = 0;
  // A new, empty per-contig index of this kind; owned by the caller. Safe to
  // call from several threads: it reads only settings fixed at construction.
  virtual ContigIndex* newContigIndex(const char* name) const = 0;
  // Loads the index file of a data file. Problems are printed on standard
  // error and give false; never throws.
  [[nodiscard]] virtual bool loadIndices(const char* dataPath) = 0;
  // Whether the last loadIndices failed because the index records another
  // size than the data file's: the file changed after it was indexed.
  bool dataChanged() const { return dataChanged_; }
  // Writes the index file beside a data file; as loadIndices for failures,
  // and saveError() then says why.
  [[nodiscard]] virtual bool saveIndices(const char* dataPath) = 0;
  // Why the last saveIndices failed, for the owner's message: the system's
  // text where the system refused ("No space left on device").
  const std::string& saveError() const { return saveError_; }
  // The data file's final name, when the file is saved under a temporary
  // name and renamed afterwards: a .idx records it, a .tbi without a format
  // takes its format from it.
  virtual void recordDataName(const std::string& name) { (void)name; }
  // The per-contig index of a name, or null (unknown name, or no index).
  virtual ContigIndex* getContigIndex(const char* name);
  // Gives back what getContigIndex returned; null is allowed.
  virtual void releaseContigIndex(ContigIndex* index);

  // Replaces the contig list; names gain null entries in the map when new,
  // and existing per-contig indexes stay.
  void setContigs(const std::vector<Contig>& contigs);
  // Takes ownership of index and registers it under its name; an unlisted
  // name is appended to the contig list with unknown length.
  void addContigIndex(ContigIndex* index);

  const std::string& format() const { return format_; }
  bool partial() const { return partial_; }
  bool gvcf() const { return gvcf_; }
  bool lazyLoad() const { return lazyLoad_; }
  // Contig list in file order; names point at the keys of contigIndexes().
  const std::vector<Contig>& contigs() const { return contigs_; }
  const std::map<std::string, ContigIndex*>& contigIndexes() const { return contigIndexes_; }
  // Sum of the per-contig record counts.
  int32_t total() const { return total_; }

 protected:
  // Registers an index read from a file. False (index not taken) when the
  // name already has one: the file names that contig twice.
  [[nodiscard]] bool addLoadedContigIndex(ContigIndex* index);
  // A failed save: prints "<what> <file>: <cause>" on standard error, keeps
  // cause for saveError() and returns false.
  bool saveFailed(const char* what, const std::string& file, const std::string& cause);

  std::string format_;
  bool partial_;
  bool gvcf_;
  bool lazyLoad_;
  std::vector<Contig> contigs_;
  std::map<std::string, ContigIndex*> contigIndexes_;
  int32_t total_ = 0;
  std::string saveError_;
  bool dataChanged_ = false;
};

class GenomeIndex::ContigIndex {
 public:
  explicit ContigIndex(const char* name) : name_(name) {}
  virtual ~ContigIndex() = default;
  ContigIndex(const ContigIndex&) = delete;
  ContigIndex& operator=(const ContigIndex&) = delete;

  // Appends the chunks that may hold records overlapping [start, end); true
  // when it appended any.
  virtual bool query(uint32_t start, uint32_t end, std::vector<Chunk>& chunks) const = 0;
  // Positions an empty index at the offset where its first record will begin.
  virtual void setOffset(int64_t offset);
  // Closes the current bin or interval at endOffset().
  virtual void startBin();
  // One record [s, e) that ends at offset; records come in start order.
  virtual void add(uint32_t s, uint32_t e, int64_t offset) = 0;
  // Appends another index of the same kind (std::bad_cast otherwise) whose
  // offsets translate through offsets; an empty map means its data was
  // appended at this index's endOffset().
  virtual void addIndex(const ContigIndex& other, const OffsetMap& offsets) = 0;
  // Drops the first n records, which end at or before offset.
  virtual void finish(int32_t n, int64_t offset) = 0;

  const std::string& name() const { return name_; }
  int64_t startOffset() const { return startOffset_; }
  // While building, where the next record begins; after a load, the end of
  // the contig's last record.
  int64_t endOffset() const { return endOffset_; }
  uint32_t pos() const { return pos_; }
  int32_t count() const { return count_; }

 protected:
  std::string name_;
  int64_t startOffset_ = 0;
  int64_t endOffset_ = 0;
  uint32_t pos_ = 0;
  int32_t count_ = 0;
};

// The index kind for a data file, owned by the caller: .idx or .tbi when that
// file exists beside it, else .tbi for a name whose last extension is "gz".
// Writers (a non-empty param.format) get the kind from the name alone, so a
// stale index of the other kind cannot decide what a new output gets.
GenomeIndex* newGenomeIndex(const char* dataPath, const GenomeIndex::Param& param);

// Sorts chunks and merges neighbours whose offsets, shifted right by shift,
// overlap or touch (shift 16 on virtual offsets: same BGZF block).
void mergeChunks(std::vector<GenomeIndex::Chunk>& chunks, int shift);

// Translates offsets of an appended part into its destination: through the
// segments of the map filled while copying, or by one shift when the map is
// empty. Keeps the segment found last, as offsets mostly come in order.
class OffsetTranslator {
 public:
  OffsetTranslator(const OffsetMap& map, int64_t emptyMapShift);
  int64_t operator()(int64_t offset);

 private:
  const OffsetMap& map_;
  int64_t shift_;
  int64_t low_ = 1;  // current segment [low_, high_); empty at first
  int64_t high_ = 0;
};
