#include "readdata/worker_vcf_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "base/exception.h"
#include "base/tempfile.h"
#include "readdata/iohandle/io_handle.h"

namespace {

constexpr int32_t kBlockSize = 1048576;

bool oneFilePerWorker() {
  static const bool value = [] {
    const char* v = std::getenv("vcf_merge_one_file_per_worker");
    return v == nullptr || std::atoi(v) != 0;
  }();
  return value;
}

}  // namespace

WorkerVcfWriter::WorkerVcfWriter(const std::string& name, const std::string& basePath, const std::string& tmpDir,
                                 int64_t flushBytes)
    : name_(name), basePath_(basePath), tmpDir_(tmpDir), flushBytes_(flushBytes) {}

WorkerVcfWriter::~WorkerVcfWriter() { delete file_; }

void WorkerVcfWriter::add(int32_t contig, int32_t pos, const char* text, int32_t len) {
  const int32_t need = len + 1;
  if (block_ == nullptr || blockSize_ - blockUsed_ < need) {
    blockSize_ = std::max(need, kBlockSize);
    blocks_.emplace_back(new char[static_cast<size_t>(blockSize_)]);
    block_ = blocks_.back().get();
    blockUsed_ = 0;
  }
  char* copy = block_ + blockUsed_;
  std::memcpy(copy, text, static_cast<size_t>(len));
  copy[len] = '\0';
  blockUsed_ += need;
  bufferedBytes_ += need;
  records_.push_back({contig, pos, len, 1, copy});
  if (bufferedBytes_ >= flushBytes_) flushRun();
}

void WorkerVcfWriter::flushRun() {
  if (records_.empty()) return;
  if (file_ == nullptr) {
    std::string dir = tmpDir_;
    if (dir.empty()) {
      size_t slash = basePath_.find_last_of("/\\");
      // A separator in first place would make an empty directory, which
      // would name the file after basePath itself.
      dir = slash == std::string::npos ? "." : slash == 0 ? "/" : basePath_.substr(0, slash);
    }
    filePath_ = tempfile(dir, basePath_, 0);
    file_ = openIOHandleByName(filePath_.c_str(), "w");
    if (file_ == nullptr)
      throw RuntimeError(formatErrorMessage("%s: Cannot open file %s, %s", name_.c_str(), filePath_.c_str(),
                                            std::strerror(errno)));
  }
  std::sort(records_.begin(), records_.end());
  // A failed write sticks to the handle and is reported by its close.
  for (const VcfLine& line : records_) (void)file_->write(line.text, line.len);
  (void)file_->flush();
  int64_t end = file_->seek(0, 1);
  runs_[filePath_].push_back({runStart_, end});
  runStart_ = end;
  if (!oneFilePerWorker()) {
    closeFile();
    runStart_ = 0;
  }
  bufferedBytes_ = 0;
  blocks_.clear();
  block_ = nullptr;
  blockUsed_ = 0;
  blockSize_ = 0;
  records_.clear();
}

void WorkerVcfWriter::closeFile() {
  IOHandle* file = file_;
  file_ = nullptr;
  int rc = file->close();
  std::string why = file->errorString();
  delete file;
  if (rc != 0)
    throw RuntimeError(
        formatErrorMessage("%s: Failed to write to file %s: %s\n", name_.c_str(), filePath_.c_str(), why.c_str()));
}

void WorkerVcfWriter::close() {
  flushRun();
  if (file_ != nullptr) closeFile();
}

int vcfRecordPrintf(VCFWriter::RecordScope* scope, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int64_t rc = scope->writer()->out()->vprintf(format, args);
  va_end(args);
  return static_cast<int>(rc);
}
