#include "readdata/pending_vcf_index.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/exception.h"
#include "base/failure_cleanup.h"

std::string PendingVcfIndex::indexName(const std::string& path) {
  return path + (path.ends_with(".gz") ? ".tbi" : ".idx");
}

PendingVcfIndex::PendingVcfIndex(const std::string& name, PendingOutput& file) : name_(name), file_(file) {
  if (file.direct()) return;
  index_ = std::make_unique<PendingOutput>(indexName(file.target()));
  written_ = indexName(file.path());
  removeOnFailure(written_);
}

PendingVcfIndex::~PendingVcfIndex() {
  if (done_ || written_.empty()) return;
  unlink(written_.c_str());
  keepOnFailure(written_);
}

void PendingVcfIndex::commit() {
  done_ = true;
  if (index_ && rename(written_.c_str(), index_->path().c_str()) != 0) {
    const int cause = errno;
    unlink(written_.c_str());
    keepOnFailure(written_);
    file_.discard();
    index_->discard();
    throw RuntimeError(formatErrorMessage("%s: Failed to write to file %s: %s\n", name_.c_str(),
                                          index_->target().c_str(), strerror(cause)));
  }
  if (index_) keepOnFailure(written_);
  PendingOutput* outputs[] = {&file_, index_.get()};
  commitInOrder(outputs, index_ ? 2 : 1);
}
