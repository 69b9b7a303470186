// libFuzzer target for the "#FGQB" line reader: the input is the text after a
// partial GVCF's header, read block line by block line as the merge reads
// them (a line of another kind is passed over); every block read is written
// back and must read back the same, and each block is joined with the one
// before it as the merge would.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "readdata/gq_block.h"
#include "readdata/iohandle/posix_io_handle.h"

namespace {

bool sameBlock(const GQBlock& a, const GQBlock& b) {
  return a.lo == b.lo && a.hi == b.hi && a.start == b.start && a.end == b.end && a.minPL == b.minPL &&
         a.GQs == b.GQs && a.DPs == b.DPs && a.refs == b.refs;
}

// The block written and read back through a second file.
void roundTrip(const GQBlock& block, const char* contig) {
  const int fd = memfd_create("fgqb", 0);
  if (fd < 0) return;
  {
    POSIXIOHandle out(dup(fd), true);
    if (!writeGQBlockLine(block, &out, contig) || out.close() != 0) {
      close(fd);
      return;
    }
  }
  lseek(fd, 0, SEEK_SET);
  POSIXIOHandle in(fd, false);
  GQBlock again;
  char name[1024];
  if (!readGQBlockLine(again, &in, name, sizeof name) || std::strcmp(name, contig) != 0 || !sameBlock(block, again))
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = memfd_create("fgqb", 0);
  if (fd < 0) return 0;
  if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) {
    close(fd);
    return 0;
  }
  lseek(fd, 0, SEEK_SET);
  POSIXIOHandle in(fd, false);
  GQBlock open;
  for (int n = 0; n < 64; ++n) {
    GQBlock block;
    char contig[1024];
    if (!readGQBlockLine(block, &in, contig, sizeof contig)) break;
    if (contig[0] == '\0') {
      char line[4096];
      int64_t got = in.read_until(line, sizeof line, '\n');
      if (got <= 0) break;
      continue;
    }
    roundTrip(block, contig);
    if (gqBlocksJoinable(open, block)) mergeGQBlock(open, block);
    open = std::move(block);
  }
  return 0;
}
