/*
 * Writes alignment records to BAM in coordinate order, holding them in a min-heap until the caller
 * gives a position before which nothing more will come. A main writer owns the header and writes
 * to a pending file that commit() puts in place after close(). A writer copied from it is a part:
 * it borrows the header, writes straight to its own path, and its closed file is later fed back
 * through the main writer's merge(). HapRead and RealignedRead build the reads to be written by
 * pointing into existing haplotype or read data.
 */
#include "algo/vcall/hap_bam_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "algo/assembler/haplotype.h"
#include "base/exception.h"
#include "base/output_file.h"
#include "base/tempfile.h"
#include "readdata/bam_handle/bam_handle.h"
#include "readdata/bam_writer/bam_writer.h"
#include "readdata/iohandle/io_handle.h"
#include "readdata/output_sam_header.h"
#include "readdata/sam_header.h"

namespace {

// Three-way result by comparison, not subtraction, which would overflow for int32 values far
// apart.
template <class T>
int compareValues(T a, T b) {
  return a < b ? -1 : a > b ? 1 : 0;
}

// Coordinate order first: contig, position, then forward strand before reverse. The later keys
// break ties, so that the output does not depend on the order in which records were pushed.
int compareRecords(const BamRecord* a, const BamRecord* b) {
  if (int d = compareValues(a->tid, b->tid)) return d;
  if (int d = compareValues(a->pos, b->pos)) return d;
  if (int d = compareValues(a->flag & 0x10u, b->flag & 0x10u)) return d;
  if (int d = std::strcmp(bam1_qname(a), bam1_qname(b))) return d;
  if (int d = compareValues<uint32_t>(a->flag, b->flag)) return d;
  if (int d = compareValues<uint32_t>(a->mapq, b->mapq)) return d;
  if (int d = compareValues(a->mtid, b->mtid)) return d;
  if (int d = compareValues(a->mpos, b->mpos)) return d;
  if (int d = compareValues(a->isize, b->isize)) return d;
  // Records equal so far (haplotypes of one region) still need one order, or
  // it would follow the heap's history and so the sharding.
  if (int d = compareValues(a->data_len, b->data_len)) return d;
  // Lengths are equal here, so one memcmp settles the rest; with no data there is nothing to
  // compare and the records count as equal.
  if (a->data_len <= 0) return 0;
  const int d = std::memcmp(a->data, b->data, static_cast<size_t>(a->data_len));
  return (d > 0) - (d < 0);
}

// The heap keeps the smallest record on top.
bool heapAfter(const BamRecord* a, const BamRecord* b) { return compareRecords(b, a) < 0; }

bool isSoftClippable(uint32_t word) { return (word & 0xf) == kCigarI; }
// Changes the low four operation bits and keeps the length above them: 5I is 0x51 and becomes
// 0x54, 5S. Both consume query bases and no reference, so neither the read length nor its position
// changes.
uint32_t asSoftClip(uint32_t word) { return (word & ~0xfu) | kCigarS; }

}  // namespace

bool BamRecordOrder::operator()(const BamRecord* a, const BamRecord* b) const { return compareRecords(a, b) < 0; }

// --- HapBamWriter ---------------------------------------------------------------

HapBamWriter::HapBamWriter(const SamHeader& input, OutputSamHeader& output, const WriterOptions& options,
                           std::string algo)
    : options_(options), algo_(std::move(algo)) {
  // The header is built from output, so the input's other lines must be copied in before
  // makeBamHeader.
  output.otherLines = input.otherLines;
  header_ = makeBamHeader(output);
}

// Makes a part. It shares the header pointer and keeps a pointer to the main writer for error
// texts, so the main writer must outlive it.
HapBamWriter::HapBamWriter(const HapBamWriter& other)
    : header_(other.header_), options_(other.options_), main_(&other) {}

HapBamWriter::~HapBamWriter() {
  // Records still queued here are freed without being written; close() is what drains them.
  for (BamRecord* r : queue_) freeBamRecord(r);
  // The writer was opened with header_, so it goes before the header is freed. A part leaves the
  // header to its owner.
  writer_.reset();
  if (!isPart() && header_) {
    freeBamHeader(header_);
    std::free(header_);
  }
}

// Starts a new output, dropping any earlier one. The members are set after the opening has
// succeeded, so a failure leaves all three null.
void HapBamWriter::open(const char* path) {
  writer_.reset();
  index_.reset();
  file_.reset();
  if (isPart()) {
    auto writer = std::make_unique<BamWriter>(path, options_);
    try {
      writer->open(path, header_, 1, 0);
    } catch (const RuntimeError& e) {
      throw namedForPart(e);
    }
    writer_ = std::move(writer);
    return;
  }
  // The BAM writer's own text for a file it cannot open.
  auto pending = [](const std::string& name) {
    try {
      return std::make_unique<PendingOutput>(name);
    } catch (const RuntimeError&) {
      // Saved first, since building the message may change errno.
      const int cause = errno;
      // Standard output is written as /dev/stdout.
      throw RuntimeError(formatErrorMessage("Failed to open %s: %s%s\n", name.c_str(), std::strerror(cause),
                                            name == "-" ? "; give a file name, or /dev/stdout" : ""));
    }
  };
  auto file = pending(path);
  std::unique_ptr<PendingOutput> index;
  WriterOptions options = options_;
  // Without a named index, "out.bam" gets "out.bam.bai". When no separate index file is wanted,
  // index stays null and commit() handles the BAM alone.
  auto named = options_.find("output_index_file");
  const std::string indexName = named != options_.end() ? named->second : std::string(path) + ".bai";
  if (file->direct() || indexName.empty()) {
    options["output_index_file"] = "";
  } else {
    index = pending(indexName);
    options["output_index_file"] = index->path();
  }
  auto writer = std::make_unique<BamWriter>(file->path(), options);
  writer->open(file->path().c_str(), header_, 1, 1);
  writer_ = std::move(writer);
  file_ = std::move(file);
  index_ = std::move(index);
}

// Takes ownership of the record; it is freed after writing, or by the destructor.
void HapBamWriter::push(BamRecord* record) {
  queue_.push_back(record);
  std::push_heap(queue_.begin(), queue_.end(), heapAfter);
}

std::string HapBamWriter::partOfText() const {
  if (main_ == nullptr || !main_->file_) return std::string();
  return partOfOutputText(main_->file_->target(), main_->algo_);
}

RuntimeError HapBamWriter::namedForPart(const RuntimeError& e) const {
  if (main_ == nullptr || !main_->file_) return e;
  return RuntimeError(withPartOfOutput(e.what(), main_->file_->target(), main_->algo_));
}

void HapBamWriter::writeRecord(const BamRecord& record) {
  int written = 0;
  try {
    written = writer_->write(record);
  } catch (const RuntimeError& e) {
    throw namedForPart(e);
  }
  if (written < 0) throwWriteError();
}

void HapBamWriter::throwWriteError() const {
  // The user's name, not the temporary one; a part's adds the output's.
  const std::string& path = file_ ? file_->target() : writer_->currentPath();
  throw RuntimeError(formatErrorMessage("Failed to write to %s: %s%s\n", path.c_str(), writer_->errorString().c_str(),
                                        partOfText().c_str()));
}

// Compares positions alone, so it suits a queue that holds one contig; flushBefore() handles
// several. Records at position itself stay queued, as an equal one may still arrive.
void HapBamWriter::flush(int32_t position) {
  assert(writer_ != nullptr);
  while (!queue_.empty() && queue_.front()->pos < position) {
    std::pop_heap(queue_.begin(), queue_.end(), heapAfter);
    // Ownership moves out of the queue before the write, so if writing throws, the record is freed
    // once, here, and not again by the destructor.
    std::unique_ptr<BamRecord, BamRecordFree> record(queue_.back());
    queue_.pop_back();
    writeRecord(*record);
  }
}

void HapBamWriter::flushBefore(int32_t contig, int32_t position) {
  // Contig first, then position: the heap's own order.
  while (!queue_.empty() &&
         (queue_.front()->tid < contig || (queue_.front()->tid == contig && queue_.front()->pos < position))) {
    std::pop_heap(queue_.begin(), queue_.end(), heapAfter);
    std::unique_ptr<BamRecord, BamRecordFree> record(queue_.back());
    queue_.pop_back();
    writeRecord(*record);
  }
}

void HapBamWriter::close() {
  assert(writer_ != nullptr);
  // Above any real contig number, so this empties the queue.
  flushBefore(INT32_MAX, INT32_MAX);
  int closed = 0;
  try {
    closed = writer_->close();
  } catch (const RuntimeError& e) {
    throw namedForPart(e);
  }
  // The error text comes from the writer, so this must run before the reset below.
  if (closed < 0) throwWriteError();
  writer_.reset();
}

// Call after close(), when the writer has finished with the files. It does nothing for a part or
// on a second call, as file_ is null then.
void HapBamWriter::commit() {
  if (!file_) return;
  // The file first, then its index: an index is never newer than the file.
  PendingOutput* outputs[] = {file_.get(), index_.get()};
  commitInOrder(outputs, index_ ? 2 : 1);
  index_.reset();
  file_.reset();
}

// Feeds a sorted part file into this writer's queue and deletes it. Parts must come in genomic
// order, and laterStart is the lowest position a later part may bring on this contig.
void HapBamWriter::merge(const char* partPath, int32_t laterStart) {
  assert(writer_ != nullptr);
  IOHandle* io = openIOHandle(partPath, "r");
  if (!io) throw RuntimeError(formatErrorMessage("Failed to read %s: %s\n", partPath, std::strerror(errno)));
  std::unique_ptr<BAMHandle> part(openReadInput(io, partPath, "BAM", nullptr, false));
  if (part->rewind() < 0)
    throw RuntimeError(formatErrorMessage("Failed to read %s: %s\n", partPath, part->errorString().c_str()));
  // The windows of neighbouring regions overlap, so the start of this part
  // may sort before the end of the one before: records wait in the queue
  // until no later record can come before them.
  int32_t contig = -1;
  int got = 0;
  for (;;) {
    // A fresh record each time, because the queue takes over the one just read; the last, unfilled
    // one is freed here.
    std::unique_ptr<BamRecord, BamRecordFree> record(newBamRecord());
    BamRecord* raw = record.get();
    got = part->readRecord(&raw);  // fills the record given
    if (got <= 0) break;
    contig = raw->tid;
    const int32_t pos = raw->pos;
    push(record.release());
    // With laterStart 1000, a record at 900 releases those before 900, while one at 1200 releases
    // only those before 1000, since the next part may still bring 1000 to 1199.
    flushBefore(contig, std::min(pos, laterStart));
  }
  if (got < 0) throw RuntimeError(formatErrorMessage("Failed to read %s: %s\n", partPath, part->errorString().c_str()));
  // The part is used up, so laterStart alone is now the limit. An empty part leaves contig at -1
  // and flushes nothing.
  if (contig >= 0) flushBefore(contig, laterStart);
  ::unlink(partPath);
  // Removing the name above leaves the open handle usable on POSIX until it is closed here. A
  // failed read throws earlier and leaves the part file on disk.
  part->close();
}

// --- HapRead ----------------------------------------------------------------------

HapRead::HapRead(const Haplotype& haplotype, const Read& templateRead) : Read(templateRead) {
  name = "HAPLOTYPE";
  // Read::toRecord only reads the bases and the CIGAR.
  seq = const_cast<char*>(haplotype.bases);
  seqLen = static_cast<int32_t>(haplotype.len);
  quals_.assign(haplotype.len, 40);
  qual = quals_.data();
  mapq = 60;
  flag = 64;
  pos = static_cast<uint32_t>(haplotype.genomeLoc.start);
  mpos = pos;
  end = static_cast<uint32_t>(haplotype.genomeLoc.stop);
  isize = 0;
  cigar = const_cast<uint32_t*>(haplotype.cigar.data());
  nCigar = static_cast<int32_t>(haplotype.cigar.size());
}

HapRead::~HapRead() = default;

// --- RealignedRead ----------------------------------------------------------------

RealignedRead::RealignedRead(ReadClip& clip, int start, const std::vector<uint32_t>& cigarIn, int hapIndexIn,
                             bool softClipEnds)
    : Read(*clip.read), hapIndex(hapIndexIn) {
  // end is exclusive and grows with each reference-consuming operation. A leading deletion is
  // dropped by moving the start: start 100 with 2D10M gives pos 102, end 112 and CIGAR 10M.
  pos = end = static_cast<uint32_t>(start);
  bool leading = true;  // only hard clips kept so far
  for (uint32_t word : cigarIn) {
    const uint32_t op = word & 0xf;
    const uint32_t len = word >> 4;
    if (leading && op == kCigarD) {
      pos += len;
      end += len;
      continue;
    }
    leading = leading && op == kCigarH;
    cigar_.push_back(word);
    if (cigarConsumesRef(op)) end += len;
  }
  if (softClipEnds) softClipEndInsertions();
  // Needs the old query range, so it runs before the clip is rewritten to count from this read's
  // own first base.
  useCigar(clip, clip.queryStart, clip.queryEnd);
  clip.queryStart = 0;
  clip.queryEnd = seqLen;
  clip.refStart = pos;
  clip.refEnd = end;
}

// Cuts the source read's CIGAR down to the clip's query and reference ranges, walking r along the
// reference and q along the bases. Both ranges are half-open and must describe the same stretch of
// alignment.
RealignedRead::RealignedRead(bool softClipEnds, ReadClip clip) : Read(*clip.read), hapIndex(-1) {
  const Read& src = *clip.read;
  const int64_t qs = clip.queryStart;
  const int64_t qe = clip.queryEnd;
  int64_t rs = clip.refStart;
  int64_t re = clip.refEnd;
  int64_t r = src.pos;
  int64_t q = 0;
  bool leading = true;  // only hard clips so far
  for (int i = 0; i < src.nCigar; ++i) {
    uint32_t op = src.cigarOp(i);
    const int64_t len = src.cigarLen(i);
    // Hard-clipped bases are not in the stored sequence, so neither r nor q moves.
    if (op == kCigarH) continue;
    int64_t opRef = r;  // reference start of the operation
    if (op == kCigarS && leading) {
      if (rs < r) {
        // The clip starts inside the leading soft clip: those bases become
        // aligned, ending where the alignment starts.
        op = kCigarM;
        opRef = r - len;
        // Reference position of the clip's first base if the soft clip is laid out base for base.
        // With pos 100, 5S20M and qs 2 it is 95 + 2 = 97. If rs lies further right, the whole
        // window shifts left to match, keeping its length.
        const int64_t mapped = opRef + qs - q;
        assert(mapped <= rs);
        if (mapped < rs) {
          assert(re < rs + len);
          re -= rs - mapped;
          rs = mapped;
        }
        assert(rs == opRef + qs - q && "clip.sloc == sloc + clip.soff - soff");
      }
    } else if (op == kCigarS && r < re && re == r + (qe - q)) {
      op = kCigarM;  // the clipped bases map one to one up to the clip's end
    }
    leading = false;
    const int64_t refLen = cigarConsumesRef(op) ? len : 0;
    const int64_t queryLen = cigarConsumesQuery(op) ? len : 0;
    const int64_t opRefEnd = opRef + refLen;
    const int64_t opQueryEnd = q + queryLen;
    // Both coordinates must be past the clip: an insertion at re still belongs to it while q is
    // below qe.
    if (opRef >= re && q >= qe) break;
    if (!(opRefEnd <= rs && opQueryEnd <= qs)) {
      const int64_t refOverlap = std::max<int64_t>(0, std::min(opRefEnd, re) - std::max(opRef, rs));
      const int64_t queryOverlap = std::max<int64_t>(0, std::min(opQueryEnd, qe) - std::max(q, qs));
      // Insertions and soft clips have no reference overlap, so their length comes from the query.
      const int64_t opl = refOverlap ? refOverlap : queryOverlap;
      assert(opl > 0);
      // A soft clip turned into M can meet the M beside it. In the 5S20M example, 3M and 20M join
      // as 23M.
      if (!cigar_.empty() && (cigar_.back() & 0xf) == op) {
        cigar_.back() += static_cast<uint32_t>(opl) << 4;
      } else {
        cigar_.push_back(static_cast<uint32_t>(opl) << 4 | op);
      }
    }
    // A leading soft clip taken as aligned ends at the alignment start.
    if (opRef == r) r = opRefEnd;
    q = opQueryEnd;
  }
  if (softClipEnds) softClipEndInsertions();
  // Set after the walk, which may have moved rs and re.
  pos = static_cast<uint32_t>(rs);
  end = static_cast<uint32_t>(re);
  useCigar(clip, static_cast<int32_t>(qs), static_cast<int32_t>(qe));
}

RealignedRead::~RealignedRead() = default;

void RealignedRead::softClipEndInsertions() {
  // The ends inside the hard clips.
  auto first = std::find_if(cigar_.begin(), cigar_.end(), [](uint32_t w) { return (w & 0xf) != kCigarH; });
  auto last = std::find_if(cigar_.rbegin(), cigar_.rend(), [](uint32_t w) { return (w & 0xf) != kCigarH; });
  // With nothing but hard clips, or an empty CIGAR, there is no end to change, and last must not
  // be dereferenced.
  if (first == cigar_.end()) return;
  if (isSoftClippable(*first)) *first = asSoftClip(*first);
  if (isSoftClippable(*last)) *last = asSoftClip(*last);
}

// Points this read at the chosen slice of the source's bases and qualities without copying, so
// those buffers must stay valid. Missing ones stay null instead of being offset. Call it once
// cigar_ is complete, since growing the vector could leave the cigar pointer dangling.
void RealignedRead::useCigar(const ReadClip& clip, int32_t queryStart, int32_t queryEnd) {
  Read& src = *clip.read;
  const char* bases = src.getSeq();
  uint8_t* quals = src.getQual();
  seq = bases ? const_cast<char*>(bases) + queryStart : nullptr;
  qual = quals ? quals + queryStart : nullptr;
  seqLen = queryEnd - queryStart;
  cigar = cigar_.data();
  nCigar = static_cast<int32_t>(cigar_.size());
}

int RealignedRead::toRecord(BamRecord* record) {
  if (Read::toRecord(record) != 0) return -1;
  if (!readGroup || !readGroup->id) return 0;
  // The length counts the terminating NUL, which a Z tag stores too.
  return bam1_aux_append(record, "RG", 'Z', static_cast<int>(std::strlen(readGroup->id)) + 1, readGroup->id);
}
