// Loading a .bai from disk (or building it from the BAM file when asked to).
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/exception.h"
#include "readdata/bamimpl/bam_impl.h"
#include "readdata/bamimpl/bam_index.h"
#include "readdata/iohandle/io_handle.h"

BamIndex::BamIndex(const std::string& alignmentPath, const char* loadModeText)
    : BamIndexBase(alignmentPath, 0, loadModeText ? std::atoi(loadModeText) : 0) {
  try {
    load(alignmentPath);
  } catch (...) {
    freeTables();  // the destructor does not run for a throwing constructor
    throw;
  }
  print(stderr);
}

void BamIndex::build(const std::string& alignmentPath) {
  const char* p = alignmentPath.c_str();
  BAMImpl bam(alignmentPath);
  bam.open("r");
  if (bam.readHeader() != 0)
    throw RuntimeError(formatErrorMessage("Failed to read %s: %s\n", p, bam.errorString().c_str()));
  const BamHeader* h = bam.header();
  checkBaiContigLengths(h, alignmentPath);

  allocateTables(h->n_targets);
  // Allocated up front: readRecord then reuses it and never replaces it.
  std::unique_ptr<BamRecord, BamRecordFree> holder(newBamRecord());
  BamRecord* rec = holder.get();
  bool unplaced = false;
  uint64_t firstUnplaced = 0;
  {
    BamIndexHelper helper;
    helper.initForIndex(*this, static_cast<uint64_t>(bam.tell()), nullptr);
    for (;;) {
      const uint64_t o = static_cast<uint64_t>(bam.tell());
      const int r = bam.readRecord(&rec);
      if (r <= 0) break;
      const int added = helper.bi_add(rec->tid, static_cast<uint32_t>(rec->pos), static_cast<uint32_t>(rec->end),
                                      rec->flag, o, bam1_qname(rec));
      if (added == -2) throw RuntimeError(formatErrorMessage("Failed to add read to bam index\n"));
      if (added == -1) {
        ++n_no_coor;
        unplaced = true;
        firstUnplaced = o;
        break;
      }
    }
    if (bam.error()) throw RuntimeError(formatErrorMessage("Failed to read %s: %s\n", p, bam.errorString().c_str()));
    helper.finishContig(unplaced ? firstUnplaced : static_cast<uint64_t>(bam.tell()), false);
  }
  if (unplaced) {
    while (bam.readRecord(&rec) > 0) {
      if (rec->tid >= 0) throw RuntimeError(formatErrorMessage("Corrupted bam file %s\n", p));
      ++n_no_coor;
    }
    if (bam.error()) throw RuntimeError(formatErrorMessage("Failed to read %s: %s\n", p, bam.errorString().c_str()));
  }
  bam.close();
}

namespace {

// When only a CSI index stands beside a local BAM (CSI is not read): why,
// naming the file and, when its header says so, the contig a BAI index
// cannot address. Empty otherwise.
std::string csiOnlyCause(const std::string& path) {
  if (isRemoteName(path.c_str()) || access((path + ".csi").c_str(), F_OK) != 0) return "";
  std::string cause = " (" + path + " has only a CSI index, which is not read";
  try {
    BAMImpl bam(path);
    bam.open("r");
    if (bam.readHeader() == 0) {
      const BamHeader* h = bam.header();
      for (int32_t i = 0; i < h->n_targets; ++i) {
        if (h->target_len[i] >= kBaiMaxContigLength) {
          cause += std::string("; contig ") + h->target_name[i] + " is longer than a BAI index can address";
          break;
        }
      }
    }
    bam.close();
  } catch (const std::exception&) {
    // The cause stays without the contig; the caller's error is the one to report.
  }
  return cause + ")";
}

// When indexing the file as it stands is not the way out, why: it is no BAM,
// or its header does not say it is sorted by coordinate. A name-sorted file
// cannot be indexed; one without @HD SO:coordinate (no @HD line, unsorted,
// unknown) is refused by the input checks even once indexed, so both need
// sorting, which writes that header line. Empty when indexing it is the way out.
std::string unindexableCause(const std::string& path) {
  if (isRemoteName(path.c_str())) return "";
  try {
    BAMImpl bam(path);
    bam.open("r");
    if (bam.readHeader() != 0) return " (" + path + " is not a BAM or CRAM file)";
    const BamHeader* h = bam.header();
    const std::string text(h->text, h->l_text);
    const std::string hd = text.substr(0, text.find('\n'));
    std::string said;
    if (hd.compare(0, 4, "@HD\t") != 0) {
      said = " has no @HD header line";
    } else {
      const size_t at = hd.find("\tSO:");
      const size_t end = at == std::string::npos ? at : hd.find('\t', at + 4);
      const std::string order =
          at == std::string::npos ? "" : hd.substr(at + 4, end == std::string::npos ? end : end - at - 4);
      if (order == "coordinate") return "";
      said = order == "queryname" ? " is sorted by queryname (@HD SO:queryname)"
             : order.empty()      ? "'s @HD line has no sort order (SO)"
                                  : " is not sorted by coordinate (@HD SO:" + order + ")";
    }
    return " (" + path + said + "; inputs must be coordinate-sorted: samtools sort -o sorted.bam " + path +
           ", then samtools index sorted.bam)";
  } catch (const std::exception&) {
    return " (" + path + " is not a BAM or CRAM file)";
  }
}

}  // namespace

int BamIndex::load(const std::string& a) {
  if (loadMode >= 2) {
    build(a);
    writeFile(a + ".bai");
    return 0;
  }
  std::string candidate = indexPathFor(a, ".bai");
  IOHandle* io = openIOHandle(candidate.c_str(), "r");
  int err = errno;
  if (!io && a.size() > 4 && strcasecmp(a.c_str() + a.size() - 4, ".bam") == 0) {
    candidate = a.substr(0, a.size() - 4) + ".bai";
    io = openIOHandle(candidate.c_str(), "r");
    err = errno;
  }
  if (!io) {
    // Never write an index beside a URL.
    if (loadMode == 1 && !isRemoteName(a.c_str())) {
      std::fprintf(stderr, "Fail to load index file %s. Build the index file automatically\n", candidate.c_str());
      build(a);
      writeFile(candidate);
      return 0;
    }
    std::string cause = csiOnlyCause(a);
    if (cause.empty()) cause = unindexableCause(a);
    // Which names were tried, and how to make one.
    std::string tried = indexPathFor(a, ".bai");
    if (cause.empty() && tried != candidate && !isRemoteName(a.c_str()))
      cause = " (nor " + tried + "; make the index with: samtools index " + a + ")";
    else if (cause.empty() && !isRemoteName(a.c_str()))
      cause = " (make the index with: samtools index " + a + ")";
    throw InvalidArgument(
        formatErrorMessage("Failed to load index file %s, %s%s", candidate.c_str(), std::strerror(err), cause.c_str()));
  }
  std::unique_ptr<IOHandle> owned(io);
  file = candidate;
  fileTime = io->mtime();
  parse(
      [io, &candidate](void* dst, int64_t n) -> int64_t {
        const int64_t got = io->read(dst, n);
        // A failed read is not a damaged index: say what failed (a server's answer, an I/O error).
        if (got < 0)
          throw RuntimeError(formatErrorMessage("Failed to read index file %s, %s\n", candidate.c_str(), io->errorString()));
        return got;
      },
      candidate, io->size());
  io->close();
  return 0;
}
