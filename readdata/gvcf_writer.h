// GVCF output: joins the reference blocks of consecutive parts across their
// boundaries; in sharded runs keeps each contig's head block and the file's
// open block as "#FGQB" lines so that partial outputs merge with the same
// joins.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "readdata/gq_block.h"
#include "readdata/vcf_part_scan.h"
#include "readdata/vcf_writer.h"

class GVCFWriter : public VCFWriter {
 public:
  // A shard's result: its first block and its last, open block, neither in
  // the part file.
  class Result : public VCFWriter::Result {
   public:
    GQBlock head;
    GQBlock tail;
  };

  GVCFWriter(const std::string& name, const GenomeIndex::Param& options);

  void merge(const VCFWriter::Result* r, IOHandle* part) override;
  VCFWriter* create() override;
  void merge(const char* path) override;
  // Merges partial outputs in reference order, whatever order they are given
  // in (orderVcfParts): each is read whole and checked before any is
  // copied. Throws RuntimeError.
  void mergeParts(const std::vector<std::string>& paths);

  // Writes the block and resets it. mode 0: a record, when it holds
  // positions; 1: an "#FGQB" line; -1: an "#FGQB" line before the contig's
  // indexed range. Throws RuntimeError.
  void writeBlock(GQBlock& block, int mode);

 protected:
  // Drops the lines at the start of part that the open block already covers
  // (or cuts the open block at the first one it does not); head receives a
  // reference block taken over from there.
  void repairOverlap(GQBlock& head, GenomeIndex::ContigIndex* c, IOHandle* part);
  // Finishes curCi_ into the index (kept when it has records or the run is
  // sharded); true when it was kept.
  bool finishGvcfContig();
  // While merging a file: refuses a part whose first record lies before what
  // the contig holds already.
  void checkPartOrder(GenomeIndex::ContigIndex* c, IOHandle* part);
  // A partial file read whole and checked, with its records indexed as its
  // text has them.
  struct Part {
    std::string path;
    std::unique_ptr<GenomeIndex> loaded;  // its own index: the kind the output gets
    VcfPartLayout layout;
    std::vector<uint8_t> headerDigest;
  };
  // Reads a partial file, its index and its header's digest. Throws
  // RuntimeError.
  Part readPart(const char* path);
  void mergePart(Part& part);
  // mergeGQBlock, refused when the two blocks cannot be joined.
  void joinBlocks(GQBlock& b1, GQBlock& b2);
  // A partial file's text refused at a line (lines counted from the part's
  // first record when line is 0): throws RuntimeError.
  [[noreturn]] void refusePart(int64_t line, const std::string& cause) const;

  GQBlock pending_;
  bool headPending_ = false;
  // No part of the current contig was merged yet: nothing is open to repair.
  bool freshContig_ = false;

  // While merge(path) copies a partial file: its name (null outside), the
  // line number of the contig's first record, the 0-based start of its last
  // and the end of the furthest-reaching one, for the messages and the
  // checks that keep the output in order.
  const char* mergingPath_ = nullptr;
  int64_t partFirstLine_ = 0;
  uint32_t partLastStart_ = 0;
  uint32_t partRecordsEnd_ = 0;
  // The start of the last record or block written to the contig, and the
  // end of the positions its lines cover so far.
  bool haveLastStart_ = false;
  uint32_t lastStart_ = 0;
  uint32_t coveredEnd_ = 0;
};
