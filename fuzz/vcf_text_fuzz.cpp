// libFuzzer target for the VCF text parsers: arbitrary bytes as a VCF file;
// the header is read, then every data line is split in place, walked with the
// field cursors, copied into a record and written back as text.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "readdata/iohandle/posix_io_handle.h"
#include "readdata/vcf_field_iterator.h"
#include "readdata/vcf_header.h"
#include "readdata/vcf_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fd = memfd_create("vcf", 0);
  if (fd < 0) return 0;
  if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) {
    close(fd);
    return 0;
  }
  if (lseek(fd, 0, SEEK_SET) != 0) {
    close(fd);
    return 0;
  }
  POSIXIOHandle in(fd, false);
  VCFHeader header;
  (void)header.read(&in);
  // Keep the sample list small: every line is written once per sample.
  if (header.samples.size() > 64) header.samples.resize(64);

  std::vector<char> rest;
  char buf[4096];
  for (int64_t n; (n = in.read(buf, sizeof buf)) > 0;) rest.insert(rest.end(), buf, buf + n);
  rest.push_back('\0');

  VCFRecord record;
  std::string text;
  for (char* line = rest.data(); *line;) {
    char* nl = std::strchr(line, '\n');
    char* next = nl ? nl + 1 : line + std::strlen(line);
    if (nl) *nl = '\0';
    VCFCacheEvent event;
    if (event.parse(line) == 0) {
      for (int column = -1; column < 3; ++column)
        for (VCFFieldIterator it(&event, column); it.state >= 0; it.next()) {
        }
      copyVCFRecord(event, header, record);
      text.clear();
      record.appendText(text, header.samples);
    }
    line = next;
  }
  (void)header.uniquifySamples();
  (void)header.getContigs();
  return 0;
}
