// The index of a VCF written under a PendingOutput: the writer saves it
// beside the temporary file; here it is moved onto the index's own temporary
// name and takes its final name right after the file, so that a failed run
// leaves neither.
#pragma once

#include <memory>
#include <string>

#include "base/output_file.h"

class PendingVcfIndex {
 public:
  // name prefixes messages. A file written in place (a device, a FIFO) has
  // no index. Throws RuntimeError when the index's temporary file cannot be
  // created.
  PendingVcfIndex(const std::string& name, PendingOutput& file);
  // Uncommitted: removes the index saved beside the temporary file.
  ~PendingVcfIndex();
  PendingVcfIndex(const PendingVcfIndex&) = delete;
  PendingVcfIndex& operator=(const PendingVcfIndex&) = delete;

  bool enabled() const { return index_ != nullptr; }
  // After the writer closed: moves the saved index onto its temporary name,
  // then commits the file and the index, in this order. A crash between the
  // two renames leaves the new file beside the earlier index, which is then
  // older than the file: readers (htslib, our .idx check) see it is stale,
  // and the next run replaces it. The other order would leave a new index
  // beside the earlier file, newer than it, and no reader could tell.
  // Throws RuntimeError (both are then discarded).
  void commit();

  // "x.vcf.gz" -> "x.vcf.gz.tbi", "x.vcf" -> "x.vcf.idx".
  static std::string indexName(const std::string& path);

 private:
  std::string name_;
  PendingOutput& file_;
  std::unique_ptr<PendingOutput> index_;
  std::string written_;  // where the writer saves it
  bool done_ = false;
};
