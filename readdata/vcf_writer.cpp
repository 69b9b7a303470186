#include "readdata/vcf_writer.h"

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <memory>
#include <typeinfo>
#include <utility>

#include "base/exception.h"
#include "base/failure_cleanup.h"
#include "base/output_file.h"
#include "base/tempfile.h"
#include "readdata/pending_vcf_index.h"
#include "readdata/vcf_part_checks.h"
#include "readdata/vcf_header.h"
#include "readdata/vcf_part_scan.h"

namespace {

constexpr size_t kCommandLinePrefixLength = sizeof(kCommandLineLinePrefix) - 1;

// Removes an output that failed part-way: a plain VCF cut at a line end
// would pass for complete. Only regular files (never a device).
void removeBrokenOutput(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) unlink(path.c_str());
  keepOnFailure(path);
}

// MD5 of the header lines that must agree between merged partial outputs.
class HeaderDigest {
 public:
  HeaderDigest() : ctx_(EVP_MD_CTX_new()) {
    if (ctx_ == nullptr || EVP_DigestInit_ex(ctx_, EVP_md5(), nullptr) != 1)
      throw RuntimeError(errorFormat("Failed to start an MD5 digest\n"));
  }
  ~HeaderDigest() { EVP_MD_CTX_free(ctx_); }
  HeaderDigest(const HeaderDigest&) = delete;
  HeaderDigest& operator=(const HeaderDigest&) = delete;

  void update(const void* data, size_t length) {
    if (EVP_DigestUpdate(ctx_, data, length) != 1) throw RuntimeError(errorFormat("Failed to update an MD5 digest\n"));
  }
  std::vector<uint8_t> finish() {
    std::vector<uint8_t> digest(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx_, digest.data(), &length) != 1)
      throw RuntimeError(errorFormat("Failed to finish an MD5 digest\n"));
    digest.resize(length);
    return digest;
  }

 private:
  EVP_MD_CTX* ctx_;
};

}  // namespace

VCFWriter::Result::~Result() { delete ci_; }

VCFWriter::VCFWriter(const std::string& name) : name_(name) {
  indexParam_ = {"vcf", false, false, false};
  q_.handle = &out_;
  q_.ci = &curCi_;
}

VCFWriter::~VCFWriter() = default;

void VCFWriter::initPart(VCFWriter* part) {
  part->indexParam_ = indexParam_;
  part->isTemp_ = true;
  part->partOf_ = path_;
  part->opener_ = out_;
  part->index_ = index_;
}

VCFWriter* VCFWriter::create() {
  auto* part = new VCFWriter(name_);
  initPart(part);
  return part;
}

namespace {

// "-" means standard output to users; a file of that name would surprise them.
void refuseStandardOutput(const std::string& name, const std::string& path) {
  if (path == "-")
    throw RuntimeError(formatErrorMessage(
        "%s: Failed to open output file %s: standard output is not supported for this output; give a file name\n",
        name.c_str(), path.c_str()));
}

[[noreturn]] void throwOpenFailure(const std::string& name, const std::string& path, int cause) {
  if (cause == 0)
    throw RuntimeError(formatErrorMessage("%s: Failed to open output file %s\n", name.c_str(), path.c_str()));
  throw RuntimeError(formatErrorMessage("%s: Failed to open output file %s: %s\n", name.c_str(), path.c_str(),
                                        std::strerror(cause)));
}

}  // namespace

void VCFWriter::open(const char* path) {
  if (!isTemp_) refuseStandardOutput(name_, path);
  // Until close has finished it, a failed run removes the main output
  // (parts are registered by tempfile).
  if (!isTemp_) removeOnFailure(path);
  // A part file is of the same kind as the main output (BGZF or plain).
  errno = 0;
  out_ = opener_ != nullptr ? opener_->open(path, "w") : openIOHandleByName(path, "w");
  if (out_ == nullptr) throwOpenFailure(name_, path, errno);
  path_ = written_ = path;
  if (!isTemp_) index_ = newGenomeIndex(path, indexParam_);
}

void VCFWriter::openOutput(const std::string& target) {
  refuseStandardOutput(name_, target);
  std::unique_ptr<PendingOutput> file;
  std::unique_ptr<PendingVcfIndex> index;
  try {
    // The temporary name keeps ".gz", by which the handle picks BGZF.
    file = std::make_unique<PendingOutput>(target, target.ends_with(".gz") ? ".gz" : ".vcf");
  } catch (const RuntimeError&) {
    throwOpenFailure(name_, target, errno);
  }
  try {
    index = std::make_unique<PendingVcfIndex>(name_, *file);
  } catch (const RuntimeError&) {
    throwOpenFailure(name_, PendingVcfIndex::indexName(target), errno);
  }
  errno = 0;
  out_ = openIOHandleByName(file->path().c_str(), "w");
  if (out_ == nullptr) throwOpenFailure(name_, target, errno);
  path_ = target;
  written_ = file->path();
  // The kind by the final name, as the index's own name goes by it.
  index_ = newGenomeIndex(target.c_str(), indexParam_);
  file_ = std::move(file);
  fileIndex_ = std::move(index);
}

void VCFWriter::setFinalName(const std::string& name) { path_ = name; }

void VCFWriter::markJobPart(const PartRanges& ranges) {
  jobPart_ = true;
  jobShards_ = ranges.known ? ranges.text() : std::string();
}

void VCFWriter::writeHeader(const VCFHeader& header) {
  // write() puts the definitions in their output order, so it works on a copy.
  VCFHeader copy = header;
  // The end line is announced only where its checksum can be kept. Only a
  // job's part has the line: one of a part read in (the header a split merge
  // takes from its first part, an input's) goes.
  if (jobPart_ && !out_->startWriteChecksum()) jobPart_ = false;
  const std::string key = std::string("QuorvaleCommandLine.") + kShardJobId;
  copy.removeDefinition(key.c_str(), nullptr);
  if (jobPart_) {
    const std::string shards = "\"" + jobShards_ + "\"";
    if (jobShards_.empty())
      copy.addDefinition(key.c_str(), kShardJobId, nullptr);
    else
      copy.addDefinition(key.c_str(), kShardJobId, "Shards", shards.c_str(), nullptr);
  }
  bool ok = copy.write(out_);
  if (!ok || out_->error() != 0)
    throw RuntimeError(formatErrorMessage("%s: Failed to write vcf header to file %s, %s\n", name_.c_str(),
                                          path_.c_str(), out_->errorString()));
  // The checksum covers the lines after the header.
  if (jobPart_) (void)out_->startWriteChecksum();
}

void VCFWriter::writeJobEnd() {
  uint32_t crc = 0;
  uint64_t length = 0;
  jobPart_ = false;
  if (!out_->writeChecksum(crc, length)) return;
  const std::string line = jobEndLine(records_, crc);
  if (out_->write(line.data(), static_cast<int64_t>(line.size())) != static_cast<int64_t>(line.size()))
    throw RuntimeError(formatErrorMessage("%s: Failed to write to file %s, %s\n", name_.c_str(), path_.c_str(),
                                          out_->errorString()));
}

void VCFWriter::setContig(const char* contig) {
  curCi_ = index_->newContigIndex(contig);
  curCi_->setOffset(out_->seek(0, 1));
}

void VCFWriter::indexRecord(uint32_t start, uint32_t end) {
  if (curCi_ == nullptr) return;
  ++records_;
  if (q_.pool == nullptr) {
    curCi_->add(start, end, out_->seek(0, 1));
  } else {
    q_.q.push_back({start, end, out_->virtualOffset()});
  }
}

void VCFWriter::setAsync(thread_coop* pool) {
  if (out_ == nullptr) return;
  if (out_->setAsync(pool, &VCFWriter::onBlockWritten, &q_, nullptr) > 0) q_.pool = pool;
}

void VCFWriter::onBlockWritten(void* queue, int64_t provisionalEnd, int64_t realEnd) {
  auto* iq = static_cast<IndexQueue*>(queue);
  while (!iq->q.empty() && iq->q.front().offset <= provisionalEnd) {
    const IndexQueue::Entry& e = iq->q.front();
    (*iq->ci)->add(e.start, e.end, e.offset + (realEnd - provisionalEnd));
    iq->q.pop_front();
  }
}

void VCFWriter::drainQueue() {
  if (q_.q.empty()) return;
  // On an asynchronous handle the seek waits for every pending block, whose
  // callbacks empty the queue.
  int64_t at = out_->seek(0, 1);
  if (at >= 0) assert(q_.q.empty());
}

void VCFWriter::flush(Result* r) {
  drainQueue();
  curCi_->startBin();
  r->ci_ = curCi_;
  curCi_ = nullptr;
}

void VCFWriter::finishContig() {
  if (curCi_ == nullptr) return;
  drainQueue();
  // In sharded runs an empty contig is still entered into the index.
  if (curCi_->count() > 0 || indexParam_.partial) {
    curCi_->startBin();
    index_->addContigIndex(curCi_);
  } else {
    delete curCi_;
  }
  curCi_ = nullptr;
}

void VCFWriter::merge(const Result* r, IOHandle* part) {
  GenomeIndex::ContigIndex* c = r != nullptr ? r->ci_ : nullptr;
  if (c == nullptr || curCi_ == nullptr || curCi_->name() != c->name()) {
    finishContig();
    if (c == nullptr) return;
    setContig(c->name().c_str());
  }
  if (c->count() > 0) copy(part, c);
}

void VCFWriter::copy(IOHandle* part, GenomeIndex::ContigIndex* ci) {
  OffsetMap offsets;
  int rc = out_->copyFrom(part, ci->startOffset(), ci->endOffset(), &offsets);
  if (rc == -1) throw RuntimeError(formatErrorMessage("%s: Incompatible temp file format\n", name_.c_str()));
  if (rc == -2)
    throw RuntimeError(
        formatErrorMessage("%s: Failed to read from temp file, %s\n", name_.c_str(), part->errorString()));
  if (rc < 0)
    throw RuntimeError(formatErrorMessage("%s: Failed to write to file %s, %s\n", name_.c_str(), path_.c_str(),
                                          out_->errorString()));
  curCi_->addIndex(*ci, offsets);
}

void VCFWriter::mergeFileContig(const Result* r, IOHandle* h, const char* path) {
  try {
    merge(r, h);
  } catch (const std::bad_cast&) {
    throw RuntimeError(formatErrorMessage(
        "%s: The index of file %s is of another kind than the index of the files merged before it; index every "
        "file the same way\n",
        name_.c_str(), path));
  }
}

void VCFWriter::appendTempFile(const Result* r, const char* partPath) {
  std::unique_ptr<IOHandle> part(out_->open(partPath, "r"));
  if (!part)
    throw RuntimeError(
        formatErrorMessage("%s: Failed to open temp file %s, %s\n", name_.c_str(), partPath, std::strerror(errno)));
  merge(r, part.get());
  // What the merge kept of the part (a GVCF drops lines its open block covers).
  if (r != nullptr && r->ci_ != nullptr && r->ci_->count() > 0) records_ += static_cast<uint64_t>(r->ci_->count());
  (void)part->close();
}

int64_t VCFWriter::readMergeHeader(IOHandle* h, bool write, bool stopAtBlockLine, std::vector<uint8_t>& digest,
                                   std::vector<HeaderLine>* lines) {
  HeaderDigest md5;
  char buf[1024];
  int64_t afterHeader = 0;
  auto put = [&](const char* data, int64_t length) {
    if (out_->write(data, length) != length)
      throw RuntimeError(formatErrorMessage("%s: Failed to write to file %s, %s\n", name_.c_str(), path_.c_str(),
                                            out_->errorString()));
  };
  // A merge's output carries the shard ranges of its parts on its algo's
  // command-line line, where the next merge of a group finds them.
  const bool setShards = write && !mergedShards_.empty();
  bool shardsWritten = false;
  for (int64_t number = 1;; ++number) {
    int64_t got = h->read_until(buf, sizeof(buf) - 1, '\n');
    if (got <= 0 || buf[0] != '#') break;
    // Open reference blocks of a partial GVCF follow the header.
    if (stopAtBlockLine && got > 5 && std::memcmp(buf, "#FGQB\t", 6) == 0) break;
    // Without a line of its own, a file carries ranges that are known only.
    if (setShards && !shardsWritten && mergedShards_ != "unknown" && got >= 6 && std::memcmp(buf, "#CHROM", 6) == 0) {
      const std::string line = withShards(kCommandLineLinePrefix + name_ + "=<ID=" + name_ + ">", mergedShards_) + "\n";
      put(line.data(), static_cast<int64_t>(line.size()));
      shardsWritten = true;
    }
    bool commandLine = false;
    bool jobLine = false;
    int64_t lineLength = 0;
    std::string held;  // a command-line line whose Shards value is set
    for (;;) {
      if (lineLength == 0) {
        commandLine = got >= static_cast<int64_t>(kCommandLinePrefixLength) &&
                      std::memcmp(buf, kCommandLineLinePrefix, kCommandLinePrefixLength) == 0;
        jobLine = got >= static_cast<int64_t>(sizeof kShardJobLinePrefix - 1) &&
                  std::memcmp(buf, kShardJobLinePrefix, sizeof kShardJobLinePrefix - 1) == 0;
        if (lines != nullptr && !commandLine) lines->push_back({number, std::string()});
      }
      lineLength += got;
      // What a merge writes is no job's part: a job's own line is not copied.
      if (setShards && commandLine && !jobLine)
        held.append(buf, static_cast<size_t>(got));
      else if (write && !jobLine)
        put(buf, got);
      if (!commandLine) {
        md5.update(buf, static_cast<size_t>(got));
        if (lines != nullptr) lines->back().text.append(buf, static_cast<size_t>(got));
      }
      if (buf[got - 1] == '\n') break;
      got = h->read_until(buf, sizeof(buf) - 1, '\n');
      if (got <= 0) break;
    }
    if (lines != nullptr && !commandLine && lines->back().text.ends_with('\n')) lines->back().text.pop_back();
    if (!held.empty()) {
      const bool end = held.ends_with('\n');
      if (end) held.pop_back();
      std::string id;
      if (structuredLineValue(held, "ID", id) && id == name_ && !shardsWritten) {
        held = withShards(held, mergedShards_);
        shardsWritten = true;
      }
      if (end) held += '\n';
      put(held.data(), static_cast<int64_t>(held.size()));
    }
    afterHeader = h->seek(0, 1);
  }
  digest = md5.finish();
  return afterHeader;
}

int64_t VCFWriter::copyHeader(IOHandle* h, const char* path, bool write, bool stopAtBlockLine) {
  std::vector<uint8_t> digest;
  const int64_t afterHeader = readMergeHeader(h, write, stopAtBlockLine, digest, nullptr);
  if (headerDigest_.empty()) {
    headerDigest_ = digest;
    headerPath_ = path;
  } else if (headerDigest_ != digest) {
    refuseHeader(path, headerPath_, stopAtBlockLine);
  }
  return afterHeader;
}

void VCFWriter::checkSameHeaders(const std::vector<std::string>& paths,
                                 const std::vector<std::vector<uint8_t>>& digests, bool stopAtBlockLine) {
  // The odd file out is named, whichever place it was given in.
  size_t right = 0, most = 0;
  for (size_t i = 0; i < digests.size(); ++i) {
    const auto n = static_cast<size_t>(std::count(digests.begin(), digests.end(), digests[i]));
    if (n > most) {
      most = n;
      right = i;
    }
  }
  for (size_t i = 0; i < digests.size(); ++i)
    if (digests[i] != digests[right]) refuseHeader(paths[i], paths[right], stopAtBlockLine);
}

namespace {

// A header line for a message: whole when short, else the stretch around
// byte at (where it differs), so that the difference shows.
std::string shownHeaderLine(const std::string& text, size_t at) {
  constexpr size_t kWhole = 200, kAround = 60;
  if (text.size() <= kWhole) return text;
  const size_t from = at > kAround ? at - kAround : 0;
  const size_t to = std::min(text.size(), at + kAround);
  return (from > 0 ? "..." : "") + text.substr(from, to - from) + (to < text.size() ? "..." : "");
}

}  // namespace

void VCFWriter::refuseHeader(const std::string& path, const std::string& other, bool stopAtBlockLine) {
  // Read again for the message: only a refused merge keeps header lines.
  std::vector<HeaderLine> its, theirs;
  bool read = true;
  for (auto [file, lines] : {std::pair{&path, &its}, std::pair{&other, &theirs}}) {
    std::unique_ptr<IOHandle> h(out_->open(file->c_str(), "r"));
    std::vector<uint8_t> digest;
    if (!h) {
      read = false;
      continue;
    }
    (void)readMergeHeader(h.get(), false, stopAtBlockLine, digest, lines);
    read = read && h->error() == 0;
    (void)h->close();
  }
  size_t k = 0;
  while (k < its.size() && k < theirs.size() && its[k].text == theirs[k].text) ++k;
  std::string cause;
  if (!read) {
    cause = " (compared with file " + other + ")";
  } else if (k < its.size() && k < theirs.size()) {
    const std::string& a = its[k].text;
    const std::string& b = theirs[k].text;
    size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
    cause = ": its line " + std::to_string(its[k].number) + " `" + shownHeaderLine(a, at) + "` differs from line " +
            std::to_string(theirs[k].number) + " `" + shownHeaderLine(b, at) + "` of file " + other;
  } else if (k < its.size()) {
    cause = ": its line " + std::to_string(its[k].number) + " `" + shownHeaderLine(its[k].text, 0) +
            "` is not in the header of file " + other;
  } else if (k < theirs.size()) {
    cause = ": it lacks line " + std::to_string(theirs[k].number) + " `" + shownHeaderLine(theirs[k].text, 0) +
            "` of file " + other;
  } else {
    cause = " (compared with file " + other + ")";
  }
  throw RuntimeError(
      formatErrorMessage("%s: Inconsistent header in file %s%s\n", name_.c_str(), path.c_str(), cause.c_str()));
}

void VCFWriter::merge(const char* path) {
  int64_t t = out_->seek(0, 1);
  std::unique_ptr<GenomeIndex> loaded(index_->create());
  if (!loaded->loadIndices(path))
    throw RuntimeError(
        formatErrorMessage("%s: Failed to load index for file %s%s\n", name_.c_str(), path,
                           failedPartIndexText(path, *loaded).c_str()));
  // A record-less partial still brings (and checks) its header, so that a
  // run whose partials are all empty writes a valid file.
  if (loaded->total() > 0 && index_->total() == 0 && curCi_ == nullptr) {
    GenomeIndex* replacement = loaded->create();
    delete index_;
    index_ = replacement;
  }
  std::unique_ptr<IOHandle> h(out_->open(path, "r"));
  if (!h) throw RuntimeError(formatErrorMessage("%s: Failed to open file %s\n", name_.c_str(), path));

  int64_t afterHeader = copyHeader(h.get(), path, t == 0, false);
  if (h->seek(afterHeader, 0) < 0)
    throw RuntimeError(formatErrorMessage("%s: Failed to open file %s\n", name_.c_str(), path));

  for (const Contig& contig : loaded->contigs()) {
    GenomeIndex::ContigIndex* ci = loaded->getContigIndex(contig.name);
    if (ci != nullptr && ci->count() != 0) {
      Result r;
      r.ci_ = ci;
      try {
        mergeFileContig(&r, h.get(), path);
      } catch (...) {
        r.ci_ = nullptr;
        loaded->releaseContigIndex(ci);
        throw;
      }
      r.ci_ = nullptr;
    }
    loaded->releaseContigIndex(ci);
  }
  (void)h->close();
}

void VCFWriter::abandonOutput() noexcept {
  if (out_ != nullptr) {
    // Pending blocks still report into curCi_ while the handle closes.
    (void)out_->close();
    delete out_;
    out_ = nullptr;
  }
  delete curCi_;
  curCi_ = nullptr;
  delete index_;
  index_ = nullptr;
  std::unique_ptr<PendingOutput> file = std::move(file_);
  fileIndex_.reset();
  if (file) file->discard();
}

void VCFWriter::closeAfterFailure(bool removeOutput) noexcept {
  if (isTemp_ || file_ == nullptr) {
    if (out_ != nullptr) {
      try {
        close();
      } catch (...) {
      }
    }
    if (!removeOutput || written_.empty()) return;
    for (const char* suffix : {"", ".tbi", ".idx"}) removeBrokenOutput(written_ + suffix);
    return;
  }
  abandonOutput();
}

void VCFWriter::close() {
  closeFile();
  commit();
}

void VCFWriter::closeFile() {
  if (out_ != nullptr) {
    if (!isTemp_) merge(nullptr, opener_);
    if (jobPart_) writeJobEnd();
    int rc = out_->close();
    if (rc < 0) {
      // The run is abandoned: the index of a broken file is not saved.
      std::string why = out_->errorString();
      delete out_;
      out_ = nullptr;
      if (!isTemp_) {
        if (file_ != nullptr) {
          abandonOutput();
        } else {
          delete index_;
          index_ = nullptr;
          removeBrokenOutput(written_);
        }
      }
      const std::string whose = partOf_.empty() ? std::string() : partOfOutputText(partOf_);
      throw RuntimeError(formatErrorMessage("%s: Failed to close output file %s, %s%s\n", name_.c_str(), path_.c_str(),
                                            why.c_str(), whose.c_str()));
    }
    delete out_;
    out_ = nullptr;
  }
  // A stream has no file of its own to index, even when it leads to one
  // (/dev/stdout redirected to a file): nothing beside it (/dev/stdout.tbi).
  if (!isTemp_ && index_ != nullptr && writtenInPlace(written_)) {
    delete index_;
    index_ = nullptr;
  }
  if (!isTemp_ && index_ != nullptr) {
    // Here, not at open: a merge may have replaced the index.
    if (path_ != written_) index_->recordDataName(path_);
    bool saved = index_->saveIndices(written_.c_str());
    const std::string why = saved ? std::string() : index_->saveError();
    delete index_;
    index_ = nullptr;
    if (!saved) {
      if (file_ != nullptr)
        abandonOutput();
      else
        removeBrokenOutput(written_);
      throw RuntimeError(formatErrorMessage("%s: failed to save index for file %s%s%s\n", name_.c_str(),
                                            path_.c_str(), why.empty() ? "" : ": ", why.c_str()));
    }
  }
  if (!isTemp_ && file_ == nullptr) keepOnFailure(written_);
}

void VCFWriter::commit(const std::vector<PendingOutput*>& companions) {
  if (file_ == nullptr) {
    // Nothing of its own to rename: the companions still take their names.
    commitInOrder(companions);
    return;
  }
  std::unique_ptr<PendingOutput> file = std::move(file_);
  std::unique_ptr<PendingVcfIndex> index = std::move(fileIndex_);
  index->commit(companions);
}

std::vector<PendingOutput*> VCFWriter::companionOutputs() {
  if (file_ == nullptr) return {};
  fileIndex_->stage();
  return fileIndex_->outputs();
}
