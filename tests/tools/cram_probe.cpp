// cram_probe: a test-only window into the CRAM codec.
//   cram_probe walk F.cram      container header fields and every block
//   cram_probe header F.cram    the SAM header text
//   cram_probe empty [-v 2.1|3.0] [-l N] [-r ref.fa] header.sam out.cram
//                               a CRAM file with that header and no records;
//                               with a reference, every @SQ gets its M5
// Failures print one line naming the file and exit 1.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "base/exception.h"
#include "base/output_file.h"
#include "readdata/fa_handle.h"
#include "readdata/fun4cram/cram_ref.h"
#include "readdata/cram/cram_if.h"
#include "readdata/cram/cram_io.h"
#include "readdata/cram/cram_walk.h"

namespace {

int usage() {
  fprintf(stderr,
          "usage: cram_probe walk F.cram\n"
          "       cram_probe header F.cram\n"
          "       cram_probe empty [-v 2.1|3.0] [-l N] [-r ref.fa] header.sam out.cram\n");
  return 2;
}

int fail(const std::string& path, const std::string& what) {
  fprintf(stderr, "cram_probe: %s: %s\n", path.c_str(), what.c_str());
  return 1;
}

CramFd* openForReading(const char* path) {
  CramFd* fd = cram_open_file(path, "rb");
  if (fd == nullptr)
    fail(path, std::string("cannot open: ") + (errno != 0 ? strerror(errno) : "corrupted or truncated file"));
  return fd;
}

int walk(const char* path) {
  CramFd* fd = openForReading(path);
  if (fd == nullptr) return 1;
  printf("file %s version %d.%d header %d bytes\n", path, fd->version >> 8, fd->version & 0xff,
         sam_hdr_text_length(fd->header));
  WalkResult r = walkCram(fd);
  int n = 0;
  for (const WalkedContainer& c : r.containers) {
    printf("container %d offset %lld length %d ref %d start %d span %d records %d counter %lld bases %lld blocks %d",
           n++, static_cast<long long>(c.offset), c.length, c.refId, c.refStart, c.refSpan, c.records,
           static_cast<long long>(c.recordCounter), static_cast<long long>(c.bases), c.declaredBlocks);
    if (c.declaredBlocks != static_cast<int32_t>(c.blocks.size())) printf(" (%zu read)", c.blocks.size());
    printf(" landmarks");
    for (int32_t l : c.landmarks) printf(" %d", l);
    printf("\n");
    for (const WalkedBlock& b : c.blocks)
      printf("  block %s %s id %d compressed %d uncompressed %d\n", cram_method_name(b.method),
             cram_content_type_name(b.contentType), b.contentId, b.compressedSize, b.uncompressedSize);
  }
  if (!r.error.empty()) {
    if (cram_close_file(fd) != 0) (void)cram_close_file(fd);
    return fail(path, r.error);
  }
  printf("eof %d\n", r.eofState);
  return cram_close_file(fd) == 0 ? 0 : fail(path, "close failed");
}

int header(const char* path) {
  CramFd* fd = openForReading(path);
  if (fd == nullptr) return 1;
  fwrite(sam_hdr_text(fd->header), 1, static_cast<size_t>(sam_hdr_text_length(fd->header)), stdout);
  return cram_close_file(fd) == 0 ? 0 : fail(path, "close failed");
}

int empty(int argc, char** argv) {
  const char* version = "3.0";
  const char* reference = nullptr;
  int level = 5;
  int opt;
  while ((opt = getopt(argc, argv, "v:l:r:")) != -1) {
    if (opt == 'v')
      version = optarg;
    else if (opt == 'l')
      level = atoi(optarg);
    else if (opt == 'r')
      reference = optarg;
    else
      return usage();
  }
  if (argc - optind != 2 || level < 0 || level > 9) return usage();
  const char* samPath = argv[optind];
  const char* outPath = argv[optind + 1];
  std::ifstream in(samPath, std::ios::binary);
  if (!in) return fail(samPath, std::string("cannot open: ") + strerror(errno));
  std::string text(std::istreambuf_iterator<char>(in), {});
  // The header is the leading run of lines that begin with '@'.
  size_t end = 0;
  while (end < text.size() && text[end] == '@') {
    size_t nl = text.find('\n', end);
    end = nl == std::string::npos ? text.size() : nl + 1;
  }
  text.resize(end);
  CramSamHeader* h = sam_hdr_from_text(text.data(), static_cast<int64_t>(text.size()));
  if (h == nullptr && !text.empty()) return fail(samPath, "malformed SAM header");
  if (h == nullptr) h = sam_hdr_create();
  std::unique_ptr<FAHandle> fasta;
  CramRef* cache = nullptr;
  try {
    if (reference != nullptr) {
      fasta = std::make_unique<FAHandle>(reference);
      cache = CramRef::acquire(fasta.get());
    }
  } catch (const Exception& e) {
    sam_hdr_release(h);
    return fail(reference, e.what());
  }
  // The cache goes before its FASTA handle, whatever the outcome.
  struct ReleaseCache {
    FAHandle* fasta;
    ~ReleaseCache() {
      if (fasta != nullptr) CramRef::release(fasta);
    }
  } releaseCache{fasta.get()};
  try {
    PendingOutput out(outPath);
    const std::string mode = "wb" + std::to_string(level);
    CramFd* fd = cram_open_file(out.path().c_str(), mode.c_str());
    if (fd == nullptr) {
      sam_hdr_release(h);
      return fail(outPath, std::string("cannot create: ") + strerror(errno));
    }
    int r = cram_replace_header(fd, h);  // the fd owns the header from here
    if (r == 0) r = cram_set_option(fd, kCramOptVersion, version);
    // Without a reference there are no checksums to fill.
    if (r == 0 && cache == nullptr) r = cram_set_option(fd, kCramOptNoRef, 1);
    fd->refs->source = cache;
    if (r == 0) r = cram_header_write(fd, h);
    if (r != 0) {
      std::string why = cram_if_strerror(fd);
      if (cram_close_file(fd) != 0) (void)cram_close_file(fd);
      return fail(outPath, "cannot write the header: " + why);
    }
    if (cram_close_file(fd) != 0) {
      std::string why = cram_if_strerror(fd);
      (void)cram_close_file(fd);  // frees what the failed close kept
      return fail(outPath, "cannot close: " + why);
    }
    out.commit();
  } catch (const Exception& e) {
    return fail(outPath, e.what());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string command = argv[1];
  if (command == "walk" && argc == 3) return walk(argv[2]);
  if (command == "header" && argc == 3) return header(argv[2]);
  if (command == "empty") return empty(argc - 1, argv + 1);
  return usage();
}
