/*
 * Sends candidate flanks and clips through an external read mapper and writes the calls that
 * follow from the result. runRealignRoundTrip drives it: the FASTQ is written and closed,
 * runMapper turns it into a SAM file, and the reader gets that file together with the candidates
 * and the clip hit table. Only then do writeCandidateCalls and confirmClipHits work on those same
 * lists and hits. The one-flank read names carry a list index, which holds only while the lists
 * keep their order.
 */
#include "algo/sv/sv_realign.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>

#include "algo/sv/sv_clip_realign.h"
#include "algo/sv/sv_core.h"
#include "algo/sv/sv_realign_read.h"
#include "base/exception.h"
#include "base/shell_command.h"
#include "base/tempfile.h"

namespace sv {

namespace {

// The one-flank candidates: "<prefix>_<contig>_<i>" with flankL.
void writeOneFlankFastq(const std::vector<SvCandidate>& candidates, FILE* out, const char* prefix) {
  for (size_t i = 0; i < candidates.size(); ++i)
    writeFastqRecord(out, realignReadName(prefix, candidates[i].contig, i), candidates[i].flankL);
}

// Owns one file descriptor and closes it on scope exit, exceptions included. Copying is barred
// because two owners would close the same number twice.
struct Descriptor {
  int fd = -1;
  Descriptor() = default;
  explicit Descriptor(int f) : fd(f) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
};

// Runs the command over the FASTQ into the SAM. False when it could not be
// started ("Error in realigning"); a command that ran and failed is reported
// and counts as one that wrote nothing (the SAM is emptied).
bool runMapper(const RealignContext& ctx, const std::string& fastq, const std::string& sam, bool& wroteOutput) {
  wroteOutput = false;
  const Descriptor in(open(fastq.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (in.fd < 0)
    throw RuntimeError(formatErrorMessage("Failed to open file %s: %s", fastq.c_str(), std::strerror(errno)));
  ShellCommandStatus status;
  {
    const Descriptor out(openCreatedFileForWriting(sam));
    try {
      status = runShellCommand(*ctx.mapCommand, {*ctx.referencePath}, in.fd, out.fd, ctx.verbose);
    } catch (const std::exception&) {
      fprintf(stderr, "Got exception when execute %s\n", shellCommandText(*ctx.mapCommand, 1).c_str());
      wroteOutput = true;
      return true;
    }
  }
  switch (status.kind) {
    case ShellCommandStatus::kExited:
      if (status.code == 0) {
        wroteOutput = true;
        return true;
      }
      fprintf(stderr, "Warning: read-mapping command failed (exit status %d)\n", status.code);
      return true;
    case ShellCommandStatus::kSignaled:
      fprintf(stderr, "Warning: read-mapping command failed (signal %d)\n", status.code);
      return true;
    // Code 0 marks an empty command here, which goes on like a failed run. With another code the
    // false result makes runRealignRoundTrip return before a line is written.
    case ShellCommandStatus::kNotStarted:
      if (status.code == 0) {
        fprintf(stderr, "Warning: read-mapping command failed (empty command)\n");
        return true;
      }
      fprintf(stderr, "Error in realigning\n");
      return false;
  }
  return false;
}

}  // namespace

void writeCandidateCalls(const RealignContext& ctx) {
  for (const std::vector<SvCandidate>* list : {ctx.candidatesIS, ctx.candidatesID}) {
    for (const SvCandidate& c : *list) {
      const uint32_t lo = std::min(c.posA, c.posB), hi = std::max(c.posA, c.posB);
      // Both ends count: positions 100 and 199 give 100 bases. The size is widened to 64 bits
      // before a negative difference is negated, as the negation of INT32_MIN does not fit 32
      // bits.
      const int32_t d = static_cast<int32_t>(hi + 1 - lo);
      const int64_t size = d < 0 ? -int64_t{d} : d;
      if (size < ctx.minSvSize || size > ctx.maxSvSize) continue;
      writeSvRecord(*ctx.out, SvTypeName[kSvInv], c.contig, lo, hi, ctx.counter, c.refBase);
    }
  }
  for (const std::vector<SvCandidate>* list : {ctx.candidatesDS, ctx.candidatesDD}) {
    for (const SvCandidate& c : *list) {
      const uint32_t near = c.orientation == 1 ? c.posA : c.posB;
      const uint32_t other = c.orientation == 1 ? c.posB : c.posA;
      // The far end moves one past the other position, less junctionA. With orientation 1, posA
      // 1000, posB 1499 and junctionA 5, far is 1495, the size 495, and a deletion is written with
      // 1000 and 1494.
      const uint32_t far = other + 1 - static_cast<uint32_t>(c.junctionA);
      const int32_t d = static_cast<int32_t>(far - near);
      const int64_t size = d < 0 ? -int64_t{d} : d;
      if (size < ctx.minSvSize || size > ctx.maxSvSize) continue;
      // The type follows the order of near and other, not of near and the shifted far. A near of
      // 1499 and an other of 1000 with junctionA 0 give far 1001, size 498 and a duplication
      // written with 1001 and 1498.
      writeSvRecord(*ctx.out, SvTypeName[near < other ? kSvDel : kSvDup], c.contig, std::min(near, far),
                    std::max(near, far) - 1, ctx.counter, c.refBase);
    }
  }
}

void runRealignRoundTrip(const RealignContext& ctx) {
  if (ctx.verbose) fprintf(stderr, "\rRealigning...   \r");
  RealignRecordMap recordMap = chooseRealignRecords(*ctx.lists, *ctx.groups, *ctx.junctions);
  ClipHitTable hits;
  // Unique names in the job's directory: nothing planted at a fixed name is
  // ever opened, and a failed or ended run removes both.
  SvTempFile fastq = openSvTempFile(*ctx.tempDir, *ctx.realignBase + ".fq", 3);
  SvRemovedFile fastqCleanup{fastq.path};
  const std::string sam = tempfile(*ctx.tempDir, *ctx.realignBase + ".sam", 4);
  SvRemovedFile samCleanup{sam};

  FILE* f = fastq.stream;
  writeOneFlankFastq(*ctx.candidatesIS, f, "IS");
  writeCandidateFastq(*ctx.candidatesID, f, "ID");
  writeOneFlankFastq(*ctx.candidatesDS, f, "DS");
  writeCandidateFastq(*ctx.candidatesDD, f, "DD");
  for (const auto& [contig, records] : recordMap)
    writeClipFastq(records, contig, *ctx.groups, *ctx.lists, hits[contig], f, ctx.minMutLen, ctx.minReadSupport,
                   ctx.initMinMutLen, ctx.initMinReadSupport);
  // The stream must be closed before runMapper opens the file again by its path, or records still
  // in its buffer would be missing from the mapper's input.
  closeSvTempFile(fastq);

  bool wroteOutput = false;
  if (!runMapper(ctx, fastq.path, sam, wroteOutput)) return;
  // Without mapper output the reading is skipped and both writing steps below still run; a
  // negative result from the reader ends the round trip with no line written.
  if (wroteOutput && readRealignedSam(sam, recordMap, *ctx.caches, *ctx.prefixes, hits, *ctx.candidatesIS,
                                      *ctx.candidatesID, *ctx.candidatesDS, *ctx.candidatesDD, ctx.maxSvSize) < 0)
    return;
  writeCandidateCalls(ctx);
  confirmClipHits(recordMap, hits, *ctx.out, ctx.counter, *ctx.groups, *ctx.junctions, ctx.fusionSelected,
                  ctx.minSvSize, static_cast<uint32_t>(ctx.maxSvSize), ctx.inversionSelected);
}

}  // namespace sv
