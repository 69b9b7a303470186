// VCF output of the variant-writing algos: the main file with its genome
// index, per-shard temporary parts appended in genome order, and partial
// outputs of sharded runs merged whole.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "readdata/iohandle/genome_index.h"
#include "readdata/iohandle/io_handle.h"
#include "readdata/part_ranges.h"

class PendingOutput;
class PendingVcfIndex;
class VCFHeader;
class thread_coop;

class VCFWriter {
 public:
  // The part of an algo's shard result that carries one temporary part's
  // finished contig index; owns it.
  class Result {
   public:
    Result() = default;
    virtual ~Result();
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;

    GenomeIndex::ContigIndex* ci_ = nullptr;  // null when the part has no contig
  };

  // One printf-written line registered in the index when the scope ends
  // (worker_vcf_writer.h).
  class RecordScope;

  // Records waiting for the real file offset of their block while blocks are
  // compressed on a pool.
  struct IndexQueue {
    struct Entry {
      uint32_t start;
      uint32_t end;
      int64_t offset;  // provisional offset after the record
    };
    IOHandle** handle = nullptr;
    GenomeIndex::ContigIndex** ci = nullptr;
    std::deque<Entry> q;
    thread_coop* pool = nullptr;
  };

  explicit VCFWriter(const std::string& name);
  // Neither closes the output nor frees the index: the owner calls close().
  // An output of openOutput not committed is removed.
  virtual ~VCFWriter();
  VCFWriter(const VCFWriter&) = delete;
  VCFWriter& operator=(const VCFWriter&) = delete;

  // Appends the byte range of ci from part and merges ci into the current
  // contig's index. Throws RuntimeError.
  virtual void copy(IOHandle* part, GenomeIndex::ContigIndex* ci);
  // Appends one temporary part's contig (r may be null: only finishes the
  // current contig). Throws RuntimeError.
  virtual void merge(const Result* r, IOHandle* part);
  // A new temporary part writer of the same kind, owned by the caller.
  virtual VCFWriter* create();
  // Opens path as it is named: a part writer's part file, or a main output
  // under a name its owner renames into place. Throws RuntimeError.
  virtual void open(const char* path);
  // Opens a main writer's output through PendingOutput: written under a
  // temporary name beside target and renamed, then its index, by close(), so
  // that an earlier output and its index stay as they were until the new
  // one is whole, and a failed run leaves neither its file nor its index. A
  // device or FIFO is written directly and gets no index. The index kind
  // follows target's name. Throws RuntimeError.
  void openOutput(const std::string& target);
  // The name the output will have once its owner renamed it into place:
  // messages name it and a .idx index records it.
  void setFinalName(const std::string& name);
  // Finishes the last contig, closes the output, saves the index and
  // commits an output of openOutput; does nothing when not open. Throws
  // RuntimeError (an output of openOutput is then removed).
  virtual void close();
  // close() without the commit: an output of openOutput stays complete
  // under its temporary names until commit(), for an owner that finishes
  // its other outputs first. Not for a VCFSplitWriter. Throws RuntimeError.
  void closeFile();
  // Gives an output of openOutput its name, then its index's, then the
  // companions' (files made with it: statistics, tables), the earlier index
  // and companions removed first (commitInOrder); nothing for other outputs.
  // Throws RuntimeError (those not yet committed are then removed).
  void commit(const std::vector<PendingOutput*>& companions = {});
  // After closeFile: the output of openOutput and its index, ready to be
  // committed as another output's companions (that commit then leaves this
  // writer's nothing to do); empty for other outputs. Throws RuntimeError.
  std::vector<PendingOutput*> companionOutputs();
  // After a failed step: closes the output if it is open, dropping the
  // close's own errors (the step's failure is the one reported). An output
  // of openOutput is removed, never committed. With removeOutput, an output
  // written in place goes too, with its index (.tbi, .idx): it would pass
  // for complete.
  virtual void closeAfterFailure(bool removeOutput = false) noexcept;
  // Starts the index of a new contig at the current output offset.
  virtual void setContig(const char* contig);
  // Finishes a part writer's contig and moves its index into r.
  virtual void flush(Result* r);
  // Appends a whole indexed partial output after checking its header against
  // the first one merged. Throws RuntimeError.
  virtual void merge(const char* path);
  virtual void writeHeader(const VCFHeader& header);
  // Compresses blocks on pool when the output can; index entries then wait
  // for their block's real offset.
  virtual void setAsync(thread_coop* pool);

  // Registers the line just written, covering [start, end).
  void indexRecord(uint32_t start, uint32_t end);
  // Opens the part file through the output, merge(r, part), closes it.
  // Throws RuntimeError.
  void appendTempFile(const Result* r, const char* partPath);

  // A merge sets the text of its parts' joined shard ranges ("unknown" when a
  // part carries none) before the first part's header is copied.
  void setMergedShards(const std::string& text) { mergedShards_ = text; }

  // Makes the output a --shard job's part over ranges (unknown: none named):
  // writeHeader adds the line that names them and announces the "#JOBEND"
  // line, which closing writes last with the count of the records and the
  // CRC-32 of the lines after the header (vcf_part_scan.h) for the merge to
  // check. Before writeHeader; a handle that keeps no checksum gets neither
  // line.
  void markJobPart(const PartRanges& ranges);
  // Records the owner put in the output with merge(path), whose index need
  // not count them (a .tbi counts chunks); the records of appended parts and
  // of indexRecord are counted here.
  void countRecords(uint64_t n) { records_ += n; }

  IOHandle* out() const { return out_; }
  // The output's name in messages: the final name.
  const std::string& path() const { return path_; }
  GenomeIndex* index() const { return index_; }
  void setIndexParam(const GenomeIndex::Param& param) { indexParam_ = param; }
  const GenomeIndex::Param& indexParam() const { return indexParam_; }

  static void onBlockWritten(void* queue, int64_t provisionalEnd, int64_t realEnd);

 protected:
  friend class VCFSplitWriter;  // drives its group writers' contigs

  // merge(r, h) for a contig of the whole file path: an index of another
  // kind than the parts before it is refused naming path. Throws RuntimeError.
  void mergeFileContig(const Result* r, IOHandle* h, const char* path);
  // Drains the queue and finishes curCi_ into index_ (kept when it has
  // records or the run is sharded).
  void finishContig();
  void drainQueue();
  // Copies the settings of this writer into a new part writer.
  void initPart(VCFWriter* part);
  // Reads the header of a merged file from h's start, copies it when write
  // is set (nothing written yet), checks its digest against the first
  // file's, and returns the offset after it. Throws RuntimeError.
  int64_t copyHeader(IOHandle* h, const char* path, bool write, bool stopAtBlockLine);
  // A header line that merged files must share (every one but the
  // command-line lines), numbered from 1 in its file, without its newline.
  struct HeaderLine {
    int64_t number;
    std::string text;
  };
  // Reads the header from h's position: its digest, its lines when lines is
  // set, and a copy into the output when write is set. Returns the offset
  // after it. Throws RuntimeError (a failed write).
  int64_t readMergeHeader(IOHandle* h, bool write, bool stopAtBlockLine, std::vector<uint8_t>& digest,
                          std::vector<HeaderLine>* lines);
  // Headers of partial files read whole before any is merged (digests[i] is
  // that of paths[i]): the header most of them share (on a tie, the first
  // given) is the right one; a file with another is refused. Throws
  // RuntimeError.
  void checkSameHeaders(const std::vector<std::string>& paths, const std::vector<std::vector<uint8_t>>& digests,
                        bool stopAtBlockLine);
  // Refuses file path, whose header differs from file other's, naming the
  // first line that differs. Throws RuntimeError.
  [[noreturn]] void refuseHeader(const std::string& path, const std::string& other, bool stopAtBlockLine);
  // For an output of openOutput that failed: closes and frees the handle,
  // the current contig and the index unsaved, and removes the temporary
  // files.
  void abandonOutput() noexcept;
  // A job's part's last line. Throws RuntimeError.
  void writeJobEnd();

  std::string name_;
  std::string path_;     // for messages: the final name
  std::string written_;  // the file written: path_, or a temporary name
  std::string mergedShards_;
  IOHandle* out_ = nullptr;
  IOHandle* opener_ = nullptr;
  GenomeIndex* index_ = nullptr;
  GenomeIndex::ContigIndex* curCi_ = nullptr;
  GenomeIndex::Param indexParam_;
  IndexQueue q_;
  std::vector<uint8_t> headerDigest_;
  std::string headerPath_;  // the file headerDigest_ is of
  std::string partOf_;      // a part writer's: its main writer's output, for messages
  bool isTemp_ = false;
  // markJobPart: the ranges' text ("" when unknown), and the records written.
  bool jobPart_ = false;
  std::string jobShards_;
  uint64_t records_ = 0;
  // The output of openOutput and the index that follows it.
  std::unique_ptr<PendingOutput> file_;
  std::unique_ptr<PendingVcfIndex> fileIndex_;
};
