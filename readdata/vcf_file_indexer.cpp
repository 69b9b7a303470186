/*
 * Makes one pass over VCF text and builds its position index, for the input itself or for a copy
 * written along the way. Header lines are gathered as text, while each data line is cut into
 * columns, turned into a 0-based half-open span and added to the current contig's index. A change
 * of CHROM closes that index and opens the next, which is also where a returning contig is caught.
 * Offsets come from the input in place and from the output when copying; with a pool they pass
 * through a queue shared with the output's block callback, which is drained before a contig index
 * is handed over. Saving comes last, so an error on the way leaves the index unsaved.
 */
#include "readdata/vcf_file_indexer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "base/exception.h"
#include "base/text_parse.h"
#include "readdata/bgzfhandle/bgzf_handle.h"
#include "readdata/bgzfhandle/gzip_handle.h"
#include "readdata/iohandle/genome_index.h"
#include "readdata/iohandle/genome_index_internal.h"
#include "readdata/iohandle/posix_io_handle.h"
#include "readdata/vcf_header.h"
#include "readdata/vcf_writer.h"

namespace {

// Digits only, and a value that fits a signed 32-bit position.
bool isDecimal(const std::string& text) {
  uint64_t v = 0;
  return parseDigits(text, INT32_MAX, v) == 0;
}

constexpr int64_t kPiece = 1023;

// Reads the header lines that have passed so far; the copy's own bytes may
// still sit in its buffers, so they are not read back from the file.
class TextReader : public IOHandle {
 public:
  // Keeps a reference, not a copy: the string must outlive the reader.
  explicit TextReader(const std::string& text) : IOHandle(false), text_(text) {}
  IOHandle* dup() override { return nullptr; }
  IOHandle* open(const char*, const char*) override { return nullptr; }
  int close() override { return 0; }
  int64_t read(void* dst, int64_t count) override { return readUntil(dst, count, -1); }
  int64_t write(const void*, int64_t) override { return -1; }
  // Only an absolute move (whence 0) inside the text changes the position. Other requests just
  // report where the reader stands, so seek(0, 1) works as a tell.
  int64_t seek(int64_t offset, int whence) override {
    if (whence == 0 && offset >= 0 && static_cast<size_t>(offset) <= text_.size()) at_ = static_cast<size_t>(offset);
    return static_cast<int64_t>(at_);
  }
  int64_t read_until(void* dst, int64_t count, int delim) override { return readUntil(dst, count, delim); }
  int flush() override { return 0; }

 private:
  // Stops after delim, which is kept in the output, or after count bytes. A delim of -1 matches no
  // byte, which lets read() share this loop. Returns 0 at the end of the text.
  int64_t readUntil(void* dst, int64_t count, int delim) {
    size_t n = 0;
    auto* out = static_cast<char*>(dst);
    while (n < static_cast<size_t>(count) && at_ < text_.size()) {
      char c = text_[at_++];
      out[n++] = c;
      if (delim >= 0 && static_cast<unsigned char>(c) == delim) break;
    }
    return static_cast<int64_t>(n);
  }
  const std::string& text_;
  size_t at_ = 0;
};

// Good for one run: run() uses up the input and, when copying, closes the output.
class Indexer {
 public:
  // The "-" cases that cannot work are refused before a file is opened or created. The name is
  // copied, but both paths are borrowed and must outlive the object.
  Indexer(const VcfIndexOptions& options, const char* inPath, const char* outPath)
      : name_(options.name), inPath_(inPath), outPath_(outPath), copy_(outPath != nullptr) {
    const char* name = name_.c_str();
    if (!copy_ && std::strcmp(inPath, "-") == 0)
      throw InvalidArgument(formatErrorMessage("%s: Indexing of stdin not supported\n", name));
    if (copy_) {
      if (std::strcmp(outPath, "-") == 0)
        throw InvalidArgument(formatErrorMessage("%s: Output to stdout not supported\n", name));
      out_.reset(openIOHandleByName(outPath, "w"));
      if (!out_)
        throw RuntimeError(formatErrorMessage("%s: Failed to create file %s, %s\n", name, outPath, std::strerror(errno)));
    }
    if (std::strcmp(inPath, "-") == 0) {
      // The handle gets a descriptor of its own, so closing it leaves standard input itself open.
      int fd = ::dup(0);
      if (fd < 0)
        throw RuntimeError(formatErrorMessage("%s: Failed to open file %s, %s\n", name, inPath, std::strerror(errno)));
      in_.reset(new POSIXIOHandle(fd, false));
    } else {
      IOHandle* raw = openIOHandle(inPath, "r");
      if (raw == nullptr)
        throw RuntimeError(formatErrorMessage("%s: Failed to open file %s, %s\n", name, inPath, std::strerror(errno)));
      if (gindex_detail::lastExtension(inPath) == "gz") {
        // In place the index needs BGZF virtual offsets; a copy only needs the bytes.
        if (copy_)
          raw = new GzipHandle(raw, -1);
        else
          raw = new BGZFHandle(raw, -1);
      }
      in_.reset(raw);
    }
    indexPath_ = copy_ ? outPath : inPath;
    index_.reset(newGenomeIndex(indexPath_, {"vcf", false, false, false}));
    // The queue holds the addresses of outRaw_ and ciRaw_, not their values, so it follows each
    // change of contig without being set again.
    queue_.handle = &outRaw_;
    queue_.ci = &ciRaw_;
    outRaw_ = out_.get();
    // The pool is noted in the queue only when setAsync reports success. Otherwise dataLine() sees
    // a null pool and adds records directly.
    if (copy_ && options.pool != nullptr &&
        out_->setAsync(options.pool, &VCFWriter::onBlockWritten, &queue_, nullptr) > 0)
      queue_.pool = options.pool;
  }

  ~Indexer() {
    // The output's block callbacks point at the queue and the contig index.
    out_.reset();
    // Non-null only when run() threw in the middle of a contig; finishContig() clears it
    // otherwise.
    delete ciRaw_;
  }

  void run() {
    const char* name = name_.c_str();
    std::string line;
    char piece[kPiece + 1];
    for (;;) {
      // Taken before the read, since it must be the offset of the line's first byte. A copy uses
      // the output's position instead, see startContig().
      int64_t lineStart = copy_ ? 0 : in_->seek(0, 1);
      int64_t got = in_->read_until(piece, kPiece, '\n');
      if (got < 0)
        throw RuntimeError(formatErrorMessage("%s: Failed to read from file %s, %s\n", name, inPath_, in_->errorString()));
      if (got == 0) break;
      line.assign(piece, static_cast<size_t>(got));
      // A read returns at most kPiece bytes, so a 2500-byte line arrives as 1023 + 1023 + 454.
      // back() is valid here because got was at least 1.
      while (line.back() != '\n') {
        got = in_->read_until(piece, kPiece, '\n');
        if (got < 0)
          throw RuntimeError(
              formatErrorMessage("%s: Failed to read from file %s, %s\n", name, inPath_, in_->errorString()));
        if (got == 0) {
          // Only a line that needed more than one read can be cut short.
          if (line.size() > static_cast<size_t>(kPiece))
            throw RuntimeError(formatErrorMessage("%s: Truncated file %s\n", name, inPath_));
          break;
        }
        line.append(piece, static_cast<size_t>(got));
      }
      ++lineNumber_;
      if (line[0] == '#') {
        // Only the header before the first data line counts; later '#' lines are still copied but
        // do not reach setContigList().
        if (ciRaw_ == nullptr && !seenData_) headerText_ += line;
        writeLine(line);
        continue;
      }
      dataLine(line, lineStart);
    }
    // No change of CHROM follows the last contig, so it is closed here.
    if (ciRaw_ != nullptr) finishContig();
    if (copy_) {
      // The copy must close without error before its index is saved, or an index could describe a
      // file that was not fully written.
      int rc = out_->close();
      if (rc < 0)
        throw RuntimeError(formatErrorMessage("%s: Failed to write to file %s, %s\n", name, outPath_,
                                              out_->errorString()));
      out_.reset();
      outRaw_ = nullptr;
    }
    if (!index_->saveIndices(indexPath_)) throw RuntimeError(formatErrorMessage("%s: Failed to save index", name));
  }

 private:
  void writeLine(const std::string& line) {
    if (!copy_) return;
    if (out_->write(line.data(), static_cast<int64_t>(line.size())) != static_cast<int64_t>(line.size()))
      throw RuntimeError(formatErrorMessage("%s: Failed to write to file %s, %s\n", name_.c_str(), outPath_,
                                            out_->errorString()));
  }

  void drainQueue() {
    // The seek moves nothing and its result is dropped; it is called for its effect on blocks
    // still pending, whose records wait in the queue.
    if (!queue_.q.empty()) (void)out_->seek(0, 1);
  }

  // Queued records belong to the contig that ciRaw_ points at, so they must be drained before the
  // pointer changes. It is cleared before the hand-over so that the destructor cannot delete an
  // index that index_ has taken.
  void finishContig() {
    drainQueue();
    ciRaw_->startBin();
    GenomeIndex::ContigIndex* ci = ciRaw_;
    ciRaw_ = nullptr;
    index_->addContigIndex(ci);
  }

  void startContig(const char* chrom, int64_t lineStart) {
    ciRaw_ = index_->newContigIndex(chrom);
    // When copying, this runs before the contig's first line is written, so the output's position
    // is where that line will start.
    ciRaw_->setOffset(copy_ ? out_->seek(0, 1) : lineStart);
    // Starts are compared within one contig only.
    lastStart_ = 0;
  }

  void dataLine(std::string& line, int64_t lineStart) {
    const char* name = name_.c_str();
    // Line ends are left out of the columns, but the line itself keeps them for the copy.
    size_t body = line.size();
    while (body > 0 && (line[body - 1] == '\n' || line[body - 1] == '\r')) --body;
    // CHROM, POS, ID, REF, ALT, QUAL, FILTER, INFO as [begin, end) of the line.
    size_t begin[8];
    size_t end[8];
    int fields = 0;
    size_t at = 0;
    while (fields < 8) {
      // The last column has no tab after it and ends at body. For "chr1\t100\t.\tA\n" body is 12,
      // four fields are found and REF is [11, 12).
      size_t tab = line.find('\t', at);
      if (tab == std::string::npos || tab > body) tab = body;
      begin[fields] = at;
      end[fields] = tab;
      ++fields;
      if (tab == body) break;
      at = tab + 1;
    }
    // REF is the fourth column and the span needs its length. An empty line has one field and
    // fails here too.
    if (fields < 4) throw RuntimeError(formatErrorMessage("%s: Too few fields at line %d\n", name, lineNumber_));
    std::string chrom = line.substr(begin[0], end[0] - begin[0]);
    std::string posText = line.substr(begin[1], end[1] - begin[1]);

    if (ciRaw_ == nullptr || ciRaw_->name() != chrom) {
      if (ciRaw_ != nullptr) {
        finishContig();
        // The contig just finished is already in index_, so finding the new name there means its
        // lines are split by another contig.
        GenomeIndex::ContigIndex* seen = index_->getContigIndex(chrom.c_str());
        index_->releaseContigIndex(seen);
        if (seen != nullptr)
          throw RuntimeError(formatErrorMessage("%s: Input file %s is not sorted at line %d (%s:%s)\n", name,
                                                inPath_, lineNumber_, chrom.c_str(), posText.c_str()));
      } else {
        seenData_ = true;
        // The contig numbering is set before the first contig index is created.
        setContigList(chrom);
      }
      startContig(chrom.c_str(), lineStart);
    }

    // POS must be a number: a "." or other text would put the record
    // nowhere. POS 0 is the telomere before the first base, indexed there.
    if (!isDecimal(posText))
      throw RuntimeError(formatErrorMessage("%s: Invalid POS \"%s\" in file %s at line %d\n", name,
                                            posText.c_str(), inPath_, lineNumber_));
    const long pos = std::atol(posText.c_str());
    long first = pos - 1;
    // POS 100 with REF "ACG" gives the span [99, 102). INFO with END=150 makes it [99, 150).
    long last = pos - 1 + static_cast<long>(end[3] - begin[3]);
    if (fields == 8) {
      for (size_t i = begin[7]; i + 4 <= end[7]; ++i) {
        // The key must open INFO or follow a ';', so the tail of "CIEND=" does not match. The
        // first END decides.
        if ((i == begin[7] || line[i - 1] == ';') && line.compare(i, 4, "END=") == 0) {
          size_t stopAt = line.find(';', i + 4);
          if (stopAt == std::string::npos || stopAt > end[7]) stopAt = end[7];
          const std::string endText = line.substr(i + 4, stopAt - i - 4);
          // An END that is no number, or ends before POS, would leave the
          // record out of the index without a word.
          if (!isDecimal(endText) || std::atol(endText.c_str()) < pos)
            throw RuntimeError(formatErrorMessage("%s: Invalid END \"%s\" in file %s at line %d\n", name,
                                                  endText.c_str(), inPath_, lineNumber_));
          last = std::atol(endText.c_str());
          break;
        }
      }
    }
    // POS 0 with a one-base REF would give [-1, 0); it becomes [0, 1), which also keeps the
    // unsigned casts below in range.
    if (pos == 0) {
      first = 0;
      last = std::max(last, 1L);
    }
    const uint32_t start = static_cast<uint32_t>(first);
    const uint32_t stop = static_cast<uint32_t>(last);
    // Written before the record is added, because the offset passed to the index is the one just
    // after the line.
    writeLine(line);
    if (start < stop) {
      // Equal starts are allowed; only a step backwards is an error.
      if (start < lastStart_)
        throw RuntimeError(formatErrorMessage("%s: Input file %s is not sorted at line %d (%s:%d)\n", name, inPath_,
                                              lineNumber_, chrom.c_str(), static_cast<int>(start + 1)));
      lastStart_ = start;
      if (!copy_) {
        ciRaw_->add(start, stop, in_->seek(0, 1));
      } else if (queue_.pool == nullptr) {
        ciRaw_->add(start, stop, out_->seek(0, 1));
      } else {
        // With a pool the final offset of a block is not known until it is compressed, so the
        // record waits with its virtualOffset() for the block callback.
        queue_.q.push_back({start, stop, out_->virtualOffset()});
      }
    }
  }

  // The first contig list of the header that names chrom numbers the index's contigs.
  void setContigList(const std::string& chrom) {
    VCFHeader header;
    TextReader reader(headerText_);
    (void)header.read(&reader);
    for (const auto& [assembly, list] : header.getContigs()) {
      for (const Contig& c : list) {
        // When no list names the contig, setContigs is not called.
        if (chrom == c.name) {
          index_->setContigs(list);
          return;
        }
      }
    }
  }

  std::string name_;
  const char* inPath_;
  const char* outPath_;
  const char* indexPath_ = nullptr;
  bool copy_;
  bool seenData_ = false;
  int lineNumber_ = 0;
  uint32_t lastStart_ = 0;
  std::string headerText_;
  VCFWriter::IndexQueue queue_;
  GenomeIndex::ContigIndex* ciRaw_ = nullptr;
  IOHandle* outRaw_ = nullptr;
  std::unique_ptr<GenomeIndex> index_;
  std::unique_ptr<IOHandle> in_;
  std::unique_ptr<IOHandle> out_;
};

}  // namespace

void indexVcfFile(const VcfIndexOptions& options, const char* inPath, const char* outPath) {
  Indexer indexer(options, inPath, outPath);
  indexer.run();
}
