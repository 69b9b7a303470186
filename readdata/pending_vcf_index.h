// The index of a VCF written under a PendingOutput: the writer saves it
// beside the temporary file; here it is moved onto the index's own temporary
// name and takes its final name right after the file, so that a failed run
// leaves neither.
#pragma once

#include <memory>
#include <string>
#include <vector>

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
  // After the writer closed: moves the saved index onto its temporary name
  // (once). Throws RuntimeError (the file and the index are then discarded).
  void stage();
  // The file, then the index once staged: for another output's commit that
  // takes them as its companions.
  std::vector<PendingOutput*> outputs();
  // stage(), then commits the file, the index and companions through
  // commitInOrder: the earlier index and companions go before the file
  // takes its name, so that a crash between two renames leaves the new file
  // without an index, never beside the earlier one (tabix would read the
  // new file by it and find no record). Throws RuntimeError (those not yet
  // committed are then discarded).
  void commit(const std::vector<PendingOutput*>& companions = {});

  // "x.vcf.gz" -> "x.vcf.gz.tbi", "x.vcf" -> "x.vcf.idx".
  static std::string indexName(const std::string& path);

 private:
  std::string name_;
  PendingOutput& file_;
  std::unique_ptr<PendingOutput> index_;
  std::string written_;  // where the writer saves it
  bool staged_ = false;
};
