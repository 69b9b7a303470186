/*
 * Sorts VCF lines by way of disk. addRecords puts each line into the bucket of its contig, a list
 * of chunk files; merge then has sortBucket sort the chunks in memory and merge them into one file
 * per bucket, which appendBucket adds to the output in bucket order. Buckets cover consecutive
 * contigs, so that order is the final one. Lines are added first, then closeFile builds the output
 * under temporary names and commit renames it. Non-empty buckets_ means not merged yet, and a set
 * writer_ means merged but not committed.
 */
#include "readdata/vcf_sorter.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <future>
#include <memory>

#include "base/coop/thread_coop.h"
#include "base/exception.h"
#include "base/failure_cleanup.h"
#include "base/line_buffer.h"
#include "base/tempfile.h"
#include "readdata/pending_vcf_index.h"
#include "readdata/vcf_file_indexer.h"
#include "readdata/vcf_file_merge.h"
#include "readdata/vcf_handle.h"
#include "readdata/vcf_header.h"
#include "readdata/vcf_merge_internal.h"

namespace {

void removeQuietly(const std::string& path) { (void)std::remove(path.c_str()); }

// Removes a file registered for removal on failure and forgets it.
void removeTemp(const std::string& path) {
  removeQuietly(path);
  keepOnFailure(path);
}

bool endsWith(const std::string& s, const char* suffix) {
  size_t n = std::strlen(suffix);
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

}  // namespace

VcfSorter::VcfSorter(const std::string& name, const std::vector<Contig>* contigs, const std::string& outputPath,
                     int chunkSize, int bucketCount)
    : name_(name), contigs_(contigs), outputPath_(outputPath), chunkSize_(chunkSize) {
  const int e = static_cast<int>(contigs->size());
  for (int i = 0; i < e; ++i) contigIndex_[(*contigs)[static_cast<size_t>(i)].name] = i;
  buckets_.resize(static_cast<size_t>(bucketCount));
  // The first r buckets take one contig more than the rest, and each bucket gets a run of
  // neighbours. With 10 contigs and 4 buckets, q is 2 and r is 2, so the sizes are 3, 3, 2, 2 and
  // contigBucket_ is 0,0,0,1,1,1,2,2,3,3. With fewer contigs than buckets the last buckets stay
  // empty.
  const int q = e / bucketCount;
  const int r = e % bucketCount;
  contigBucket_.reserve(static_cast<size_t>(e));
  for (int b = 0; b < bucketCount; ++b)
    for (int k = 0; k < q + (b < r ? 1 : 0); ++k) contigBucket_.push_back(b);
}

VcfSorter::~VcfSorter() {
  // A merged output its owner never committed is dropped, not committed.
  if (writer_) discard();
  try {
    close();
  } catch (...) {
  }
  closeChunks();
  delete header_;
}

void VcfSorter::setHeader(const VCFHeader& header) {
  delete header_;
  header_ = new VCFHeader(header);
}

std::string VcfSorter::tempDirectory() const {
  if (!tmpDir_.empty()) return tmpDir_;
  // Beside the output, but always under a unique name of its own.
  size_t slash = outputPath_.find_last_of("/\\");
  if (slash == std::string::npos) return ".";
  // For "/out.vcf" the slash is at 0 and the substr below would give an empty name; "dir/out.vcf"
  // gives "dir".
  if (slash == 0) return "/";
  return outputPath_.substr(0, slash);
}

void VcfSorter::closeChunks() noexcept {
  for (auto& bucket : buckets_)
    for (Chunk& chunk : bucket)
      if (chunk.file != nullptr) {
        (void)std::fclose(chunk.file);
        chunk.file = nullptr;
      }
}

void VcfSorter::addRecords(FILE* in) {
  const char* name = name_.c_str();
  LineBuffer line;
  ssize_t n;
  while ((n = line.read(in)) >= 1) {
    const char* text = line.data;
    // Header lines, lines without a tab and lines on a contig not in contigs_ are skipped without
    // an error.
    if (text[0] == '#') continue;
    const char* tab = static_cast<const char*>(std::memchr(text, '\t', static_cast<size_t>(n)));
    if (tab == nullptr) continue;
    auto it = contigIndex_.find(std::string_view(text, static_cast<size_t>(tab - text)));
    if (it == contigIndex_.end()) continue;
    const int b = contigBucket_[static_cast<size_t>(it->second)];
    std::vector<Chunk>& chunks = buckets_[static_cast<size_t>(b)];
    if (chunks.empty()) chunks.emplace_back();
    // Only a bucket's last chunk is open, so at most one file per bucket is open at a time. With
    // chunkSize_ 1,000,000, a bucket of 2,500,000 lines gets chunks of 1,000,000, 1,000,000 and
    // 500,000.
    if (chunks.back().count >= chunkSize_) {
      Chunk& full = chunks.back();
      FILE* f = full.file;
      // Forgotten before fclose, which ends the stream even when it fails; closeChunks would
      // otherwise close it twice.
      full.file = nullptr;
      if (f != nullptr && std::fclose(f) != 0)
        throw RuntimeError(formatErrorMessage("%s: Failed to close file %s: %s\n", name, full.path.c_str(),
                                              std::strerror(errno)));
      chunks.emplace_back();
    }
    Chunk& chunk = chunks.back();
    if (chunk.file == nullptr) {
      char stem[4096];
      std::snprintf(stem, sizeof stem, "%s_tmp_%d_%d", outputPath_.c_str(), b, static_cast<int>(chunks.size() - 1));
      chunk.path = tempfile(tempDirectory(), stem, 0);
      // Never made again once a failed run's sweep has removed it.
      chunk.file = fopenBeforeSweep(chunk.path, "w");
      if (chunk.file == nullptr)
        throw RuntimeError(formatErrorMessage("%s: Cannot open file %s, %s", name, chunk.path.c_str(),
                                              std::strerror(errno)));
    }
    // A last line without its newline would fuse with the next one here.
    bool bare = text[n - 1] != '\n';
    if (std::fwrite(text, 1, static_cast<size_t>(n), chunk.file) != static_cast<size_t>(n) ||
        (bare && std::fputc('\n', chunk.file) == EOF))
      throw RuntimeError(formatErrorMessage("%s: Failed to write to file %s: %s\n", name, chunk.path.c_str(),
                                            std::strerror(errno)));
    chunk.count++;
  }
}

void VcfSorter::addFile(const char* path) {
  FILE* in = std::fopen(path, "r");
  if (in == nullptr)
    throw RuntimeError(formatErrorMessage("%s: Cannot open file %s, %s", name_.c_str(), path, std::strerror(errno)));
  try {
    addRecords(in);
  } catch (...) {
    std::fclose(in);
    throw;
  }
  std::fclose(in);
}

// Runs as a pool task when a pool is set. It touches only its own bucket and data and reads
// contigIndex_, which is filled in the constructor and then left alone, so the tasks need no lock.
void VcfSorter::sortBucket(Data& data) {
  const char* name = name_.c_str();
  const int32_t maxLen = vcfMaxLen();
  std::vector<Chunk>& chunks = buckets_[static_cast<size_t>(data.index)];
  data.path = tempfile(tempDirectory(), outputPath_ + "_tmp_" + std::to_string(data.index), 0);
  std::vector<std::string> chunkPaths;
  int32_t total = 0;
  for (Chunk& chunk : chunks) {
    FILE* f = std::fopen(chunk.path.c_str(), "r");
    if (f == nullptr)
      throw InvalidArgument(
          formatErrorMessage("%s: Cannot open file %s, %s", name, chunk.path.c_str(), std::strerror(errno)));
    std::vector<std::unique_ptr<char[]>> blocks;
    std::vector<VcfLine> lines;
    lines.reserve(static_cast<size_t>(chunk.count));
    // The text of a chunk is packed into blocks of maxLen bytes, and lines holds pointers into
    // them; the blocks are separate allocations, so a growing vector does not move them.
    int32_t used = maxLen;
    LineBuffer line;
    ssize_t n;
    try {
      while ((n = line.read(f)) >= 1) {
        if (line.data[0] == '#') continue;
        // A line with its NUL has to fit a fresh block.
        if (n + 1 >= maxLen)
          throw RuntimeError(formatErrorMessage("%s: %s is corrupted", name, chunk.path.c_str()));
        // With maxLen 1000 and used 900, a line of 99 bytes plus its NUL just fits, and one of 100
        // opens a new block.
        if (blocks.empty() || used + n + 1 > maxLen) {
          blocks.emplace_back(new char[static_cast<size_t>(maxLen)]);
          used = 0;
        }
        char* text = blocks.back().get() + used;
        std::memcpy(text, line.data, static_cast<size_t>(n) + 1);
        char* tab = std::strchr(text, '\t');
        if (tab == nullptr) throw RuntimeError(formatErrorMessage("%s: %s is corrupted", name, chunk.path.c_str()));
        auto it = contigIndex_.find(std::string_view(text, static_cast<size_t>(tab - text)));
        if (it == contigIndex_.end()) continue;
        used += static_cast<int32_t>(n + 1);
        lines.push_back({it->second, std::atoi(tab + 1), static_cast<int32_t>(n), 1, text});
      }
    } catch (...) {
      std::fclose(f);
      throw;
    }
    std::fclose(f);
    std::sort(lines.begin(), lines.end());
    // The chunk is rewritten under its own name, which truncates it; by now the lines to keep are
    // all in blocks.
    f = fopenBeforeSweep(chunk.path, "w");
    if (f == nullptr)
      throw InvalidArgument(
          formatErrorMessage("%s: Cannot open file %s, %s", name, chunk.path.c_str(), std::strerror(errno)));
    for (const VcfLine& l : lines) {
      if (std::fwrite(l.text, 1, static_cast<size_t>(l.len), f) != static_cast<size_t>(l.len)) {
        int err = errno;
        std::fclose(f);
        throw RuntimeError(
            formatErrorMessage("%s: Failed to write to file %s: %s\n", name, chunk.path.c_str(), std::strerror(err)));
      }
    }
    if (std::fclose(f) != 0)
      throw RuntimeError(
          formatErrorMessage("%s: Failed to close file %s: %s\n", name, chunk.path.c_str(), std::strerror(errno)));
    chunkPaths.push_back(chunk.path);
    total += chunk.count;
  }
  // A bucket without lines gets no merge and no index; its count of 0 tells appendBucket to add
  // nothing.
  if (total > 0) {
    // The merge saves an index beside the bucket's file, which a failed run
    // removes too.
    removeOnFailure(PendingVcfIndex::indexName(data.path));
    mergeVcfFilesByRegion(name_, *contigs_, chunkPaths, data.path.c_str(), nullptr, 0, nullptr);
  }
  data.count = total;
  for (const std::string& p : chunkPaths) removeTemp(p);
}

void VcfSorter::appendBucket(VCFWriter& writer, Data& data) {
  if (data.count > 0) {
    // For a .gz output the writer takes a .gz copy made by indexVcfFile instead of the plain
    // bucket file.
    if (endsWith(outputPath_, ".gz")) {
      std::string copy = tempfile(tempDirectory(), data.path + ".gz", 3);
      const std::string copyIndex = PendingVcfIndex::indexName(copy);
      removeOnFailure(copyIndex);
      try {
        indexVcfFile({name_, nullptr}, data.path.c_str(), copy.c_str());
        signalTestPoint("vcf_sorter_bucket");
        writer.merge(copy.c_str());
      } catch (...) {
        removeTemp(copy);
        removeTemp(copyIndex);
        throw;
      }
      removeTemp(copy);
      removeTemp(copyIndex);
    } else {
      signalTestPoint("vcf_sorter_bucket");
      writer.merge(data.path.c_str());
    }
    removeTemp(PendingVcfIndex::indexName(data.path));
    writer.countRecords(static_cast<uint64_t>(data.count));
  }
  // Outside the test, since sortBucket sets the path for an empty bucket too.
  removeTemp(data.path);
}

void VcfSorter::merge() {
  writer_ = std::make_unique<AbandonableVCFWriter>(name_);
  AbandonableVCFWriter& writer = *writer_;
  std::vector<std::unique_ptr<Data>> tasks;
  try {
    writer.openOutput(outputPath_);
    writer.index()->setContigs(*contigs_);
    if (jobPart_) writer.markJobPart(jobRanges_);
    if (header_ != nullptr) {
      writer.writeHeader(*header_);
    } else {
      VCFHeader header;
      header.addContigDefinitions(*contigs_, "unknown");
      writer.writeHeader(header);
    }
    // Closing flushes the last chunks; sortBucket opens them again by name and would miss lines
    // still buffered.
    for (auto& bucket : buckets_)
      for (Chunk& chunk : bucket)
        if (chunk.file != nullptr) {
          FILE* f = chunk.file;
          chunk.file = nullptr;
          if (std::fclose(f) != 0)
            throw RuntimeError(
                formatErrorMessage("Failed to close file %s: %s\n", chunk.path.c_str(), std::strerror(errno)));
        }
    // Each Data has its own allocation, so the pointers given to the tasks stay valid while the
    // vector grows.
    for (size_t b = 0; b < buckets_.size(); ++b) tasks.emplace_back(new Data(static_cast<int32_t>(b)));

    if (pool_ != nullptr) {
      std::vector<std::future<void>> futures;
      for (auto& t : tasks) {
        Data* d = t.get();
        futures.push_back(pool_->submit([this, d] { sortBucket(*d); }));
      }
      // Every task must be finished before an error leaves this frame: they
      // use this sorter's fields.
      std::exception_ptr failure;
      // Waiting in bucket order keeps the output in contig order, whichever sort ends first. After
      // a failure the other futures are still waited for, but nothing more is appended.
      for (size_t b = 0; b < tasks.size(); ++b) {
        pool_->runTasks(0);
        try {
          futures[b].get();
          if (!failure) appendBucket(writer, *tasks[b]);
        } catch (...) {
          if (!failure) failure = std::current_exception();
        }
      }
      if (failure) std::rethrow_exception(failure);
    } else {
      for (auto& t : tasks) {
        sortBucket(*t);
        appendBucket(writer, *t);
      }
    }
  } catch (...) {
    // Dropping writer_ and buckets_ makes a later close or commit do nothing.
    writer.closeAfterFailure();
    writer_.reset();
    closeChunks();
    buckets_.clear();
    throw;
  }
  buckets_.clear();
  try {
    writer.closeFile();
  } catch (...) {
    writer_.reset();
    throw;
  }
}

void VcfSorter::discard() noexcept {
  if (writer_) writer_->closeAfterFailure();
  writer_.reset();
  closeChunks();
  for (auto& bucket : buckets_)
    for (Chunk& chunk : bucket)
      if (!chunk.path.empty()) removeQuietly(chunk.path);
  buckets_.clear();
  delete header_;
  header_ = nullptr;
}

void VcfSorter::closeFile() {
  // buckets_ has its entries even when no line was added, so an empty sorter still writes a file
  // with just a header. merge empties it, so a second call does nothing.
  if (!buckets_.empty()) merge();
  delete header_;
  header_ = nullptr;
}

std::vector<PendingOutput*> VcfSorter::companionOutputs() {
  return writer_ ? writer_->companionOutputs() : std::vector<PendingOutput*>();
}

void VcfSorter::commit(const std::vector<PendingOutput*>& companions) {
  if (!writer_) return;
  // Taken out of the member first, so that a commit that throws is not tried again by a later
  // close.
  std::unique_ptr<AbandonableVCFWriter> writer = std::move(writer_);
  writer->commit(companions);
}

void VcfSorter::close() {
  closeFile();
  commit();
}

void sortVcfFile(const std::string& name, const std::vector<Contig>* contigs, const std::vector<std::string>& files,
                 const char* outPath, const std::string& tmpDir, const VCFHeader* header, thread_coop* pool) {
  VcfSorter sorter(name, contigs, outPath, 1000000, 256);
  if (header != nullptr) {
    sorter.setHeader(*header);
  } else if (!files.empty()) {
    // Only the first file's header is read. With no files either, merge builds a header from the
    // contigs.
    VCFHeader first;
    readVcfHeaderFile(files.front().c_str(), first);
    sorter.setHeader(first);
  }
  sorter.setTmpDir(tmpDir);
  sorter.setPool(pool);
  for (const std::string& f : files) sorter.addFile(f.c_str());
  // Called here rather than left to the destructor, which would swallow its errors.
  sorter.close();
}
