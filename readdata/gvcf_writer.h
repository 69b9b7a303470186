// GVCF output: joins the reference blocks of consecutive parts across their
// boundaries; in sharded runs keeps each contig's head block and the file's
// open block as "#FGQB" lines so that partial outputs merge with the same
// joins.
#pragma once

#include <string>

#include "readdata/gq_block.h"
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

  GQBlock pending_;
  bool headPending_ = false;
};
