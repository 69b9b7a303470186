// libFuzzer target for the BGZF reader: arbitrary bytes as a BGZF file, read
// to the end, then revisited through seeks to offsets taken from the input.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "readdata/bgzfhandle/bgzf_handle.h"
#include "readdata/iohandle/posix_io_handle.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fd = memfd_create("bgzf", 0);
  if (fd < 0) return 0;
  if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) {
    close(fd);
    return 0;
  }
  BGZFHandle reader(new POSIXIOHandle(fd, false), -1);
  reader.setCache(size > 0 && (data[0] & 1));
  std::vector<uint8_t> out(70000);
  while (reader.read(out.data(), out.size()) > 0) {
  }
  // Seeks to offsets spelled by the input's last bytes.
  for (size_t at = size; at >= 8 && at + 64 > size; at -= 8) {
    int64_t offset;
    memcpy(&offset, data + at - 8, 8);
    offset &= (int64_t{1} << 40) - 1;
    if (reader.seek(offset, 0) >= 0) (void)reader.read_until(out.data(), 1000, '\n');
  }
  (void)reader.close();
  return 0;
}
