// A VCF writer that can drop a failed output: VCFWriter's destructor leaves
// that to close(), which would save an index of a broken file.
#pragma once

#include "readdata/vcf_writer.h"

class AbandonableVCFWriter : public VCFWriter {
 public:
  using VCFWriter::VCFWriter;
  // Frees the open output, the index and the current contig's index; the
  // file stays as far as it was written.
  void abandon() {
    delete curCi_;
    curCi_ = nullptr;
    delete out_;
    out_ = nullptr;
    delete index_;
    index_ = nullptr;
  }
  // Frees the index so that close saves none; every contig is finished.
  void dropIndex() {
    delete index_;
    index_ = nullptr;
  }
};
