#include "readdata/pending_vcf_index.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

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
  if (staged_ || written_.empty()) return;
  unlink(written_.c_str());
  keepOnFailure(written_);
}

namespace {

// Writes the bytes of from into the device or FIFO to: 0, or the system error.
int copyInto(const std::string& from, const std::string& to) {
  std::unique_ptr<FILE, int (*)(FILE*)> in(std::fopen(from.c_str(), "rb"), std::fclose);
  if (!in) return errno;
  FILE* out = std::fopen(to.c_str(), "wb");
  if (out == nullptr) return errno;
  char buf[65536];
  int cause = 0;
  for (size_t n; cause == 0 && (n = std::fread(buf, 1, sizeof buf, in.get())) > 0;)
    if (std::fwrite(buf, 1, n, out) != n) cause = errno;
  if (cause == 0 && std::ferror(in.get())) cause = errno != 0 ? errno : EIO;
  if (std::fclose(out) != 0 && cause == 0) cause = errno;
  return cause;
}

}  // namespace

void PendingVcfIndex::stage() {
  if (staged_) return;
  staged_ = true;
  // An index name that is a device or FIFO is written through, never
  // replaced (its file's device or FIFO got no index at all).
  const int copied = index_ && index_->direct() ? copyInto(written_, index_->path()) : 0;
  if (index_ && (copied != 0 || (!index_->direct() && rename(written_.c_str(), index_->path().c_str()) != 0))) {
    const int cause = copied != 0 ? copied : errno;
    unlink(written_.c_str());
    keepOnFailure(written_);
    file_.discard();
    index_->discard();
    throw RuntimeError(formatErrorMessage("%s: Failed to write to file %s: %s\n", name_.c_str(),
                                          index_->target().c_str(), strerror(cause)));
  }
  if (index_ && index_->direct()) unlink(written_.c_str());
  if (index_) keepOnFailure(written_);
}

std::vector<PendingOutput*> PendingVcfIndex::outputs() {
  std::vector<PendingOutput*> all{&file_};
  if (index_ && staged_) all.push_back(index_.get());
  return all;
}

void PendingVcfIndex::commit(const std::vector<PendingOutput*>& companions) {
  stage();
  std::vector<PendingOutput*> all = outputs();
  all.insert(all.end(), companions.begin(), companions.end());
  commitInOrder(all);
}
