// Walks the containers of an open CRAM file with every block read,
// decompressed and checked against its container: length and landmarks (the
// block count is kept for the caller to compare). Shared by the codec tests, cram_probe and the benchmarks.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "readdata/cram/cram_if.h"
#include "readdata/cram/cram_io.h"
#include "readdata/iohandle/ioh.h"

struct WalkedBlock {
  int method = 0;  // as stored
  int contentType = 0;
  int contentId = 0;
  int32_t compressedSize = 0;
  int32_t uncompressedSize = 0;
  int64_t offset = 0;  // from the end of the container header
};

struct WalkedContainer {
  int64_t offset = 0;
  int32_t declaredBlocks = 0;  // the header's count; some writers miscount
  int32_t length = 0, refId = 0, refStart = 0, refSpan = 0, records = 0;
  int64_t recordCounter = 0, bases = 0;
  std::vector<int32_t> landmarks;
  std::vector<WalkedBlock> blocks;
};

struct WalkResult {
  std::string error;  // empty when the walk reached a clean end
  int eofState = 0;
  std::vector<WalkedContainer> containers;
};

// Called with each block once decompressed.
using BlockVisitor = std::function<void(const WalkedContainer&, const CramBlock&)>;

inline WalkResult walkCram(CramFd* fd, const BlockVisitor& visit = nullptr) {
  WalkResult r;
  auto failed = [&](const std::string& what) {
    r.error = what + ": " + cram_if_strerror(fd);
    return r;
  };
  for (;;) {
    CramContainer* c = cram_container_read(fd);
    if (c == nullptr) {
      r.eofState = cram_eof_state(fd);
      if (cram_if_errcode(fd) != 0) return failed("container header");
      if (r.eofState != 1) r.error = "file ends without an end-of-file container";
      return r;
    }
    WalkedContainer w;
    w.offset = c->offset;
    w.length = c->length;
    w.refId = c->refId;
    w.refStart = c->refStart;
    w.refSpan = c->refSpan;
    w.records = c->records;
    w.recordCounter = c->recordCounter;
    w.bases = c->bases;
    w.landmarks.assign(c->landmarks, c->landmarks + c->landmarkCount);
    const int64_t start = ioh_tell(fd->io);
    w.declaredBlocks = c->blocks;
    cram_container_free(c);
    // The length decides where the container ends: some writers count only
    // a slice's data blocks in the block count, some count blocks they never
    // wrote.
    for (int32_t i = 0; ioh_tell(fd->io) - start < w.length; ++i) {
      WalkedBlock wb;
      wb.offset = ioh_tell(fd->io) - start;
      CramBlock* b = cram_block_read(fd);
      if (b == nullptr) return failed("block " + std::to_string(i) + " of the container at " + std::to_string(w.offset));
      wb.method = b->method;
      wb.contentType = b->contentType;
      wb.contentId = b->contentId;
      wb.compressedSize = b->compressedSize;
      wb.uncompressedSize = b->uncompressedSize;
      const int32_t stored = b->uncompressedSize;
      const int decoded = cram_uncompress_block(b);
      if (decoded != 0 || b->uncompressedSize != stored) {
        cram_block_free(b);
        r.error = "block " + std::to_string(i) + " of the container at " + std::to_string(w.offset) +
                  " does not decompress to its stored size";
        return r;
      }
      w.blocks.push_back(wb);
      if (visit) visit(w, *b);
      cram_block_free(b);
    }
    const int64_t used = ioh_tell(fd->io) - start;
    if (used != w.length) {
      r.error = "container at " + std::to_string(w.offset) + " holds " + std::to_string(used) +
                " bytes of blocks, its header says " + std::to_string(w.length);
      return r;
    }
    for (int32_t landmark : w.landmarks) {
      bool found = false;
      for (const WalkedBlock& b : w.blocks)
        found = found || (b.offset == landmark &&
                          (b.contentType == kCramMappedSlice || b.contentType == kCramUnmappedSlice));
      if (!found) {
        r.error = "landmark " + std::to_string(landmark) + " of the container at " + std::to_string(w.offset) +
                  " is not a slice header";
        return r;
      }
    }
    r.containers.push_back(std::move(w));
  }
}
