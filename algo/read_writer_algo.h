// The ReadWriter algo: writes the reads that reach it (after the driver's
// read filters) to one coordinate-sorted, indexed BAM (or CRAM), unmapped
// reads last. Each engine writes a part file per shard; the output thread
// joins the parts in genome order. Also the base of the other read-writing
// algos.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "algo/algo.h"
#include "base/output_file.h"
#include "readdata/bam_writer/read_writer.h"

class ReadFilter;
class Read;
struct OutputSamHeader;

// The text of a "bam_compression" option of a read-writing algo, checked to
// be a whole number 0 to 9; InvalidArgument naming algo and value otherwise.
const char* bamCompressionOption(const std::string& algo, const char* text);

class ReadWriterAlgo : public Algo {
 public:
  class Engine;
  class Result;

  // argv[0] is the algo name, the last remaining argument the output file.
  // Throws InvalidArgument on bad options; in help mode prints the usage.
  ReadWriterAlgo(AlgoContext* context, int argc, char** argv);
  ~ReadWriterAlgo() override;

  // Builds the output header and opens the final output (under a temporary
  // name until finish). Throws InvalidArgument / RuntimeError.
  void init() override;
  // Closes the output, writes its index and gives both their final names.
  void finish() override;
  // finish with companions of the output (closed files made with it, such
  // as metrics): committed after its indexes, the earlier ones removed
  // before the output takes its name (commitInOrder).
  void finishWith(const std::vector<PendingOutput*>& companions);
  void merge(const Shard& shard, Algo::Result* result) override;
  Algo::Engine* createEngine(AlgoContext* context) override;
  bool ignoreNoCoor() override { return false; }
  void reportStats(StatsMap& stats) override;

  virtual void setCommandLine(int argc, char** argv);
  // Adds the program's @PG record.
  virtual void makeHeader(OutputSamHeader& header);
  // The read, or null when an output filter drops it.
  virtual Read* filterRead(Read* read);

  // The driver command line without its --shard options, then " --algo" and
  // the algo's arguments; the output name becomes
  // "QUORVALE_SHARDED_BAM_OUTPUT" when --shard was given.
  static std::string shardedCommandLine(const std::string& driverCommandLine, int argc, char** argv);

  const std::string& commandLine() const { return commandLine_; }
  const std::string& outputFile() const { return outputFile_; }
  const std::string& outputFormat() const { return outputFormat_; }
  BamHeader* outputHeader() const { return outputHeader_; }
  const WriterOptions& writerOptions() const { return writerOptions_; }
  uint32_t readFlagMask() const { return readFlagMask_; }

 protected:
  // For subclasses that parse their own options and then call setCommandLine.
  ReadWriterAlgo(AlgoContext* context, const char* name);

  void freeOutputHeader();
  // Removes the unfinished output under its temporary names.
  void discardOutput();

  BamHeader* outputHeader_ = nullptr;
  std::string commandLine_;
  std::string outputFile_;
  std::string outputFormat_;
  WriterOptions writerOptions_;
  std::unique_ptr<ParallelReadWriter> writer_;
  uint32_t readFlagMask_ = 0;
  std::vector<ReadFilter*> outputFilters_;
  // The output and its index under temporary names until finish renames
  // them (a device or FIFO is written directly, without an index).
  std::unique_ptr<PendingOutput> pendingOutput_;
  std::unique_ptr<PendingOutput> pendingIndex_;
  // A CRAM output's writer names its indexes after the temporary file
  // ("<temp>.crai", "<temp>.bai"); finish renames those that were made.
  bool cramIndexes_ = false;

 private:
  // Moves the CRAM indexes the writer made beside the temporary file onto
  // temporary names of their own (indexes) and names those it did not make
  // (stale, for their earlier files to go). Throws RuntimeError.
  void stageCramIndexes(std::vector<std::unique_ptr<PendingOutput>>& indexes, std::vector<std::string>& stale);
};

class ReadWriterAlgo::Result : public Algo::Result, public ParallelReadWriter::Result {
 public:
  Result(std::string path, WriterDataImpl* data) : ParallelReadWriter::Result(std::move(path), data) {}
};

class ReadWriterAlgo::Engine : public Algo::Engine {
 public:
  Engine(AlgoContext* context, ReadWriterAlgo* algo) : Algo::Engine(context, algo) {}
  ~Engine() override;

  void start() override;
  void process(uint32_t start, uint32_t end) override;
  void exec_no_coor() override;
  Algo::Result* end() override;
  virtual int writeRead(const BamRecord& record);

 protected:
  ReadWriterAlgo* owner() const { return static_cast<ReadWriterAlgo*>(algo_); }
  // Filters and writes the reads of list starting at or after minStart.
  void writeReads(std::list<Read*>& reads, uint32_t minStart);
  [[noreturn]] void throwWriteError();

  std::unique_ptr<ReadWriter> writer_;
  std::unique_ptr<BamRecord, BamRecordFree> record_;
};
