// libFuzzer target for the CRAM reader: arbitrary bytes as a CRAM file (file
// definition and header container), then by byte 40 one of: every container
// header and block through its decompressor; the compression header and the
// slice readers; or the whole record stream decoded to BAM records against
// tests/readdata/cram/data/ce_head.fa (run from the source root). Blocks that
// claim more than 64 MiB are not decompressed, so that a claimed size cannot
// ask for more memory than the fuzzer allows.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "readdata/cram/cram_decode.h"
#include "readdata/cram/cram_io.h"
#include "readdata/fa_handle.h"
#include "readdata/fun4cram/cram_ref.h"
#include "readdata/iohandle/ioh.h"
#include "readdata/iohandle/posix_io_handle.h"

namespace {

constexpr int32_t kMaxDecoded = 64 << 20;

void readBlocks(CramFd* fd, CramContainer* c) {
  const int64_t start = ioh_tell(fd->io);
  for (int32_t i = 0; i < c->blocks && ioh_tell(fd->io) - start < c->length; ++i) {
    CramBlock* b = cram_block_read(fd);
    if (b == nullptr) return;
    if (b->uncompressedSize <= kMaxDecoded) (void)cram_uncompress_block(b);
    cram_block_free(b);
  }
}

void readSlices(CramFd* fd, CramContainer* c) {
  CramBlock* header = cram_block_read(fd);
  if (header == nullptr) return;
  if (header->uncompressedSize <= kMaxDecoded) cram_compression_header_free(cram_read_compression_header(fd, header));
  cram_block_free(header);
  for (int32_t i = 0; i < c->landmarkCount; ++i) {
    CramSlice* s = (i & 1) ? cram_slice_skim(fd) : cram_slice_read(fd);
    if (s == nullptr) return;
    cram_slice_free(s, 0);
  }
}

// The reference of the record stream, loaded once.
CramRef* reference() {
  static FAHandle* fasta = new FAHandle("tests/readdata/cram/data/ce_head.fa");
  static CramRef* ref = CramRef::acquire(fasta);
  return ref;
}

void readRecords(CramFd* fd) {
  fd->refs->source = reference();
  BamRecord* b = nullptr;
  for (int n = 0; n < 200000 && cram_record_to_bam(fd, &b) >= 0; ++n) {
  }
  freeBamRecord(b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int memfd = memfd_create("cram", 0);
  if (memfd < 0) return 0;
  if (size > 0 && write(memfd, data, size) != static_cast<ssize_t>(size)) {
    close(memfd);
    return 0;
  }
  IOHandle* io = new POSIXIOHandle(memfd, false);
  CramFd* fd = cram_open_handle(io, "fuzz.cram", "r");
  if (fd == nullptr) {
    (void)ioh_close(io);
    return 0;
  }
  // Mutated blocks would mostly stop at their checksums.
  (void)cram_set_option(fd, kCramOptIgnoreCrc32, 1);
  const int mode = size > 40 ? data[40] % 3 : 0;
  const bool slices = mode == 1;
  if (mode == 2) {
    readRecords(fd);
    if (cram_close_file(fd) != 0) (void)cram_close_file(fd);
    return 0;
  }
  for (int n = 0; n < 1000; ++n) {
    CramContainer* c = cram_container_read(fd);
    if (c == nullptr) break;
    const int64_t body = ioh_tell(fd->io);
    if (slices)
      readSlices(fd, c);
    else
      readBlocks(fd, c);
    const bool moved = c->length > 0 && ioh_seek(fd->io, body + c->length, 0) == 0;
    cram_container_free(c);
    if (!moved) break;
  }
  // A failed close keeps the fd; the second call frees it.
  if (cram_close_file(fd) != 0) (void)cram_close_file(fd);
  return 0;
}
