// The haplotype BAM output of the haplotype callers: for every active region
// the assembled haplotypes (HapRead) and the reads as aligned to them or
// clipped to the region (RealignedRead). Each engine writes its shard to a
// part file; the main writer takes the parts in shard order and writes their
// records sorted across part boundaries, every record of every part.
//
// Record contract between the callers and the writer: every record carries a
// "ZH" tag of type Z, "A<window start>_<window end>_H<haplotype index>"
// (0-based window of the region), and read records a "ZR" tag
// "A%u_%u_H%d_R%zu" as well. Each region belongs to one shard (the one
// holding its start), so no region comes in two parts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "readdata/bam_record.h"
#include "readdata/bam_writer/read_writer.h"
#include "readdata/read/read.h"
#include "readdata/read/read_clip.h"

class BamWriter;
class Haplotype;
class PendingOutput;
class RuntimeError;
class SamHeader;
struct OutputSamHeader;

// Queue order of the writer: contig, position, forward before reverse strand,
// read name (bytes), flag, MAPQ, mate contig, mate position, insert size,
// then the record's variable-length data (length, then bytes).
struct BamRecordOrder {
  bool operator()(const BamRecord* a, const BamRecord* b) const;
};

class HapBamWriter {
 public:
  // The main writer. Copies the input's header lines of other kinds into
  // output (which the caller prepared with its program record) and builds
  // the raw header from it; options go to every BamWriter opened. algo, the
  // caller's name, is named in the messages of its parts.
  HapBamWriter(const SamHeader& input, OutputSamHeader& output, const WriterOptions& options,
               std::string algo = std::string());
  // A part writer for one engine: shares other's header, which other keeps
  // owning and must outlive this copy; its messages name other's output.
  HapBamWriter(const HapBamWriter& other);
  HapBamWriter& operator=(const HapBamWriter&) = delete;
  // Records still queued are dropped unwritten; an output never committed
  // (a part never closed) is removed.
  virtual ~HapBamWriter();

  // Opens path with the header. The main writer writes its output and .bai
  // under temporary names beside them (PendingOutput; a device or FIFO
  // directly, with no index), so that an earlier output and its index stay
  // as they were until commit. Throws RuntimeError when it cannot be opened.
  void open(const char* path);
  // Queues a finished record; ownership passes to the writer.
  void push(BamRecord* record);
  // Writes the queued records, in BamRecordOrder, while the smallest starts
  // below position. Throws RuntimeError "Failed to write to ..." on failure.
  void flush(int32_t position);
  // Writes everything still queued first. Throws RuntimeError when the
  // output cannot be finished. The main output then waits for commit.
  void close();
  // Gives the closed main output its name, then its index's. Throws
  // RuntimeError (both are then removed).
  void commit();
  // Queues the records of a closed part file (shards merged in genome order)
  // on the main output and writes every queued record that nothing still to
  // come can sort before: those of earlier contigs, and those of the part's
  // contig that start below both the part's next record and laterStart, the
  // first position a later shard's record can have (its shard start minus
  // the caller's window margin). Deletes the part. Throws RuntimeError
  // "Failed to read ..." (the part is then kept) / "Failed to write to ...".
  void merge(const char* partPath, int32_t laterStart);

  bool isPart() const { return main_ != nullptr; }
  const BamHeader* header() const { return header_; }
  size_t queued() const { return queue_.size(); }

 private:
  [[noreturn]] void throwWriteError() const;
  // What a part's message adds: the output it is for (empty for the main
  // writer); and e with it.
  std::string partOfText() const;
  RuntimeError namedForPart(const RuntimeError& e) const;
  // Writes record; throws RuntimeError on failure.
  void writeRecord(const BamRecord& record);
  // Writes the queued records before (contig, position) in genome order.
  void flushBefore(int32_t contig, int32_t position);

  std::vector<BamRecord*> queue_;  // owned; a min-heap in BamRecordOrder
  BamHeader* header_ = nullptr;    // owned by the main writer only
  WriterOptions options_;
  std::unique_ptr<BamWriter> writer_;
  const HapBamWriter* main_ = nullptr;  // of a part
  std::string algo_;                    // of the main writer
  // The main output and its index until committed.
  std::unique_ptr<PendingOutput> file_;
  std::unique_ptr<PendingOutput> index_;
};

// A read made from one assembled haplotype, with every other field taken
// from a template read (the region's first read): name "HAPLOTYPE", quality
// 40 per base, MAPQ 60, flag 64, mate position its own, insert size 0. The
// bases and CIGAR are borrowed from the haplotype, which must outlive it.
class HapRead : public Read {
 public:
  HapRead(const Haplotype& haplotype, const Read& templateRead);
  ~HapRead() override;

 private:
  std::vector<uint8_t> quals_;
};

// A read realigned to a haplotype, or clipped to a region (hapIndex -1). Its
// bases and qualities point into the source read, which must outlive it.
class RealignedRead : public Read {
 public:
  // Aligned at start with the given CIGAR, whose leading deletions (after
  // any hard clip) move the start on. Rewrites clip to describe the new read:
  // query [0, length), reference [position, end). Callers place reads with
  // placeRealignedRead (realigned_read_placement.h).
  RealignedRead(ReadClip& clip, int start, const std::vector<uint32_t>& cigar, int hapIndex,
                bool softClipEndInsertions);
  // The clip's read cut to the clip's query and reference ranges.
  RealignedRead(bool softClipEndInsertions, ReadClip clip);
  ~RealignedRead() override;

  // Read::toRecord, then an "RG" tag when the read has a read group.
  [[nodiscard]] int toRecord(BamRecord* record) override;

  int hapIndex = -1;

 private:
  void softClipEndInsertions();
  void useCigar(const ReadClip& clip, int32_t queryStart, int32_t queryEnd);

  std::vector<uint32_t> cigar_;
};
