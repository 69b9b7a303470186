/*
 * Moves the records of one shard's part file into the shared writer, flushing after each push so
 * that the queue need not hold the whole part.
 */
#include "algo/onco/somatic_hap_bam.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>

#include "algo/vcall/hap_bam_writer.h"
#include "base/exception.h"
#include "readdata/BamHandle/bam_handle.h"
#include "readdata/bam_record.h"
#include "readdata/iohandle/io_handle.h"

void queueHapBamPart(HapBamWriter& main, const char* partPath, const std::string& contig, uint32_t shardEnd,
                     std::string& lastContig) {
  if (contig != lastContig) {
    // INT32_MAX puts no position limit on the flush, so the previous contig is emptied before
    // positions start again from low values.
    main.flush(INT32_MAX);
    lastContig = contig;
  }
  IOHandle* io = openIOHandle(partPath, "r");
  if (io == nullptr) throw RuntimeError(formatErrorMessage("Failed to read %s: %s\n", partPath, std::strerror(errno)));
  std::unique_ptr<BAMHandle> part(openReadInput(io, partPath, "BAM", nullptr, false));
  if (part->rewind() < 0)
    throw RuntimeError(formatErrorMessage("Failed to read %s: %s\n", partPath, part->errorString().c_str()));
  // Later records of this part start at or after the one read, and later
  // shards' at or after shardEnd - 100: what starts before both can go.
  const int32_t shardFloor = shardEnd > 100 ? static_cast<int32_t>(shardEnd - 100) : 0;
  int got = 0;
  for (;;) {
    std::unique_ptr<BamRecord, BamRecordFree> record(newBamRecord());
    BamRecord* raw = record.get();
    got = part->readRecord(&raw);
    // The reader gets the pointer's address and may change it, so ownership is dropped and taken
    // again on whatever came back.
    record.release();
    record.reset(raw);
    if (got <= 0) break;
    // Saved first, because push takes the record over.
    const int32_t pos = raw->pos;
    main.push(record.release());
    // With shardEnd 5000 the floor is 4900: a record at 3000 flushes up to 3000, one at 4950 only
    // up to 4900.
    main.flush(std::min(pos, shardFloor));
  }
  if (got < 0) throw RuntimeError(formatErrorMessage("Failed to read %s: %s\n", partPath, part->errorString().c_str()));
  part->close();
  ::unlink(partPath);
  main.flush(shardFloor);
}
