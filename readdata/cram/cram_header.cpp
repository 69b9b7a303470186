// The file definition and the SAM header (a container of its own from 2.0
// on, padded so the header can be edited in place), and the conversion
// between the codec's header and the BamHeader of the read layer.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "readdata/cram/cram_io.h"
#include "readdata/fun4cram/cram_ref_callbacks.h"
#include "readdata/iohandle/ioh.h"

// Reads the struct as raw bytes from the start of the file and checks it before anything else is
// parsed. 1.x, 2.x and 3.0 pass. The caller owns the result and releases it with
// cram_file_def_free.
CramFileDef* cram_file_def_read(CramFd* fd) {
  auto* def = static_cast<CramFileDef*>(calloc(1, sizeof(CramFileDef)));
  if (def == nullptr) {
    cram_fail(fd, kCramErrMemory);
    return nullptr;
  }
  if (ioh_read(def, 1, sizeof(CramFileDef), fd->io) != static_cast<int64_t>(sizeof(CramFileDef))) {
    free(def);
    cram_fail(fd, kCramErrIo);
    return nullptr;
  }
  if (memcmp(def->magic, "CRAM", 4) != 0) {
    free(def);
    cram_fail(fd, kCramErrFormat);
    return nullptr;
  }
  if (def->major >= 4 || def->major == 0) {
    fprintf(stderr, "CRAM version number mismatch\nExpected 1.x, 2.x or 3.x, got %d.%d\n", def->major, def->minor);
    free(def);
    cram_fail(fd, kCramErrFormat);
    return nullptr;
  }
  if (def->major == 3 && def->minor != 0) {
    // Later 3.x minors add block codecs this reader does not have.
    fprintf(stderr, "CRAM version %d.%d is not supported\n", def->major, def->minor);
    free(def);
    cram_fail(fd, kCramErrFormat);
    return nullptr;
  }
  // Moves the first container past the definition; for 1.x, cram_header_read adds the header's own
  // bytes on top.
  fd->firstContainerOffset += static_cast<int64_t>(sizeof(CramFileDef));
  return def;
}

int cram_file_def_write(CramFd* fd, CramFileDef* def) {
  if (ioh_write(def, 1, sizeof(CramFileDef), fd->io) != static_cast<int64_t>(sizeof(CramFileDef)))
    return cram_fail(fd, kCramErrIo);
  return 0;
}

void cram_file_def_free(CramFileDef* def) { free(def); }

namespace {

// Reads and drops n bytes.
int skipBytes(CramFd* fd, int64_t n) {
  // Reading instead of seeking also works on a stream. 40000 bytes go in steps of 16384, 16384 and
  // 7232.
  uint8_t buffer[16384];
  while (n > 0) {
    const int64_t step = std::min<int64_t>(n, sizeof buffer);
    if (ioh_read(buffer, 1, static_cast<size_t>(step), fd->io) != step) return cram_fail(fd, kCramErrIo);
    n -= step;
  }
  return 0;
}

CramSamHeader* parseText(CramFd* fd, const char* text, int32_t length) {
  // A zero length means an empty header, not an error.
  CramSamHeader* h = length > 0 ? sam_hdr_from_text(text, length) : sam_hdr_create();
  if (h == nullptr) cram_fail(fd, kCramErrIo);
  return h;
}

// The first block holds a 4-byte length and then the text. The rest of the container is consumed
// too, so the next read starts at the container that follows.
CramSamHeader* readHeaderContainer(CramFd* fd) {
  CramContainer* c = cram_container_read(fd);
  if (c == nullptr) {
    cram_fail(fd, kCramErrIo);  // a file that ends before its header is cut
    return nullptr;
  }
  CramBlock* b = nullptr;
  char* text = nullptr;
  // b and text start out null so that this can run from each exit below, whatever has been read by
  // then.
  auto fail = [&](int flags) -> CramSamHeader* {
    cram_block_free(b);
    cram_container_free(c);
    free(text);
    cram_fail(fd, flags);
    return nullptr;
  };
  if (c->blocks < 1 || (b = cram_block_read(fd)) == nullptr) return fail(kCramErrIo);
  // Measured before the block is uncompressed, because the tally is of bytes taken from the file.
  int64_t counted = cram_block_size_on_disk(fd->version, b);
  if (cram_uncompress_block(b) != 0 || b->uncompressedSize < 4) return fail(kCramErrIo);
  b->byte = 0;
  int32_t length;
  // The text may be shorter than the block: 100 bytes of text with the 10000 spare zeros of a 2.x
  // header make a 10104-byte block. A length beyond the block would make the memcpy below overrun.
  if (int32_take(b, &length) != 4 || length < 0 || length > b->uncompressedSize - 4) return fail(kCramErrIo);
  text = static_cast<char*>(malloc(static_cast<size_t>(length) + 1));
  if (text == nullptr) return fail(kCramErrMemory);
  memcpy(text, b->data + 4, static_cast<size_t>(length));
  text[length] = '\0';
  // Further blocks are padding.
  for (int32_t i = 1; i < c->blocks; ++i) {
    CramBlock* pad = cram_block_read(fd);
    if (pad == nullptr) return fail(kCramErrIo);
    counted += cram_block_size_on_disk(fd->version, pad);
    cram_block_free(pad);
  }
  // Drops container bytes that no block accounts for: with a length of 500 and 460 counted, 40 are
  // skipped.
  if (c->length > 0 && c->length > counted && skipBytes(fd, c->length - counted) != 0) return fail(kCramErrIo);
  CramSamHeader* h = parseText(fd, text, length);
  cram_block_free(b);
  cram_container_free(c);
  free(text);
  return h;
}

}  // namespace

CramSamHeader* cram_header_read(CramFd* fd) {
  if (fd->version >= kCramV2) return readHeaderContainer(fd);
  int32_t length;
  if (int32_read(fd, &length) != 4 || length < 0) {
    cram_fail(fd, kCramErrIo);
    return nullptr;
  }
  CramBlock* b = cram_block_new(kCramFileHeader, 0);
  if (b == nullptr) {
    cram_fail(fd, kCramErrMemory);
    return nullptr;
  }
  // Grown in steps as bytes arrive, so a damaged length costs no more
  // memory than the file holds.
  while (b->byte < length) {
    // At most 1 MiB a turn: 2500000 bytes arrive as 1048576, 1048576 and 402848.
    const int64_t step = std::min<int64_t>(length - b->byte, 1 << 20);
    if (cram_block_grow(b, step) != 0) {
      cram_block_free(b);
      cram_fail(fd, kCramErrMemory);
      return nullptr;
    }
    if (ioh_read(b->data + b->byte, 1, static_cast<size_t>(step), fd->io) != step) {
      cram_block_free(b);
      cram_fail(fd, kCramErrIo);
      return nullptr;
    }
    b->byte += step;
  }
  // A 1.x header is a bare 4-byte length and its text, with no container around them.
  fd->firstContainerOffset += int64_t{length} + 4;
  uint8_t nul = 0;
  // The terminator is for the parser only and is not counted in length.
  CramSamHeader* h = cram_block_append(b, &nul, 1) == 0 ? parseText(fd, reinterpret_cast<char*>(b->data), length)
                                                         : nullptr;
  cram_block_free(b);
  return h;
}

// The steps depend on their order: the definition precedes the header in the file, and all edits
// to the header must be done before its text is regenerated and measured.
int cram_header_write(CramFd* fd, CramSamHeader* h) {
  // A major of 0 marks a definition not yet written. It is filled from the version, 0x0201 giving
  // 2 and 1, and from then on cram_if_set_file_id changes nothing.
  if (fd->fileDef->major == 0) {
    fd->fileDef->major = static_cast<uint8_t>(fd->version >> 8);
    fd->fileDef->minor = static_cast<uint8_t>(fd->version & 0xff);
    if (cram_file_def_write(fd, fd->fileDef) != 0) return -1;
  }
  // The lookup keeps a second UNKNOWN read group from being added. The typed null ends the
  // variadic list of tag and value pairs.
  if (fd->version < kCramV2 && sam_hdr_lookup_rg(h, "UNKNOWN") == nullptr &&
      sam_hdr_add(h, "RG", "ID", "UNKNOWN", "SM", "UNKNOWN", static_cast<const char*>(nullptr)) < 0)
    return cram_fail(fd, kCramErrMemory);
  if (fd->refs != nullptr && !fd->noRef && !fd->skipSqMd5) {
    // Checksums are wanted here but there are no reference sequences to take them from.
    if (fd->refs->count == 0) return cram_fail(fd, kCramErrUsage);
    if (cram_fill_sq_md5(fd, h) < 0) return -1;
  }
  if (sam_hdr_regenerate_text(h) != 0) return cram_fail(fd, kCramErrMemory);
  const int32_t length = sam_hdr_text_length(h);

  if (fd->version < kCramV2) {
    if (int32_write(fd, length) != 4 ||
        ioh_write(sam_hdr_text(h), 1, static_cast<size_t>(length), fd->io) != length || ioh_flush(fd->io) != 0)
      return cram_fail(fd, kCramErrIo);
    return 0;
  }

  CramBlock* b = cram_block_new(kCramFileHeader, 0);
  CramContainer* c = cram_container_new(0, 0);
  // Callers pass 0 where the failing call was given fd itself, and a flag where the failure is
  // only known here.
  auto fail = [&](int flags) {
    cram_block_free(b);
    cram_container_free(c);
    return cram_fail(fd, flags);
  };
  // Length prefix, then text: the layout readHeaderContainer takes apart.
  if (b == nullptr || c == nullptr || int32_append(b, length) != 0 ||
      cram_block_append(b, sam_hdr_text(h), length) != 0)
    return fail(kCramErrMemory);
  b->uncompressedSize = b->compressedSize = static_cast<int32_t>(b->byte);
  int32_t padding = 0;
  if (fd->version >= kCramV3) {
    if (fd->level > 0) {
      int methods = 1 << kCramGzip;
      if (fd->useBzip2) methods |= 1 << kCramBzip2;
      if (fd->useLzma) methods |= 1 << kCramLzma;
      if (cram_block_compress(fd, b, nullptr, methods, fd->level) != 0) return fail(0);
    }
    // Size of the whole block in the file. The 6 is the method byte, the content type byte and the
    // 4-byte CRC that 3.0 blocks end with; 2.x has no CRC and counts 2. An uncompressed 100-byte
    // text gives 104 + 6 + 3 = 113.
    const int32_t first = b->compressedSize + 6 + itf8_size(b->contentId) + itf8_size(b->uncompressedSize) +
                          itf8_size(b->compressedSize);
    // Half the first block, at most 10000: 113 gives 56, and the cap applies from 20000 on.
    padding = static_cast<int32_t>(std::min(first * 0.5, 10000.0));
    c->blocks = 2;
    c->landmarkCount = 2;
    c->landmarks = static_cast<int32_t*>(malloc(2 * sizeof(int32_t)));
    if (c->landmarks == nullptr) return fail(kCramErrMemory);
    // Landmarks are offsets from the end of the container header, so the padding block starts
    // where the first block ends.
    c->landmarks[0] = 0;
    c->landmarks[1] = first;
    // Must equal the bytes written below, since readers find the next container by it: 113 + 56 +
    // 6 + 1 + 2 = 178 in the example.
    c->length = first + padding + 6 + 1 + 2 * itf8_size(padding);
  } else {
    // Room to edit the header in place later.
    static const uint8_t zeros[10000] = {};
    if (cram_block_append(b, zeros, sizeof zeros) != 0) return fail(kCramErrMemory);
    // Set again because the zeros enlarged the block; the length prefix still counts the text
    // alone, so readers ignore them.
    b->uncompressedSize = b->compressedSize = static_cast<int32_t>(b->byte);
    c->blocks = 1;
    c->landmarkCount = 1;
    c->landmarks = static_cast<int32_t*>(calloc(1, sizeof(int32_t)));
    if (c->landmarks == nullptr) return fail(kCramErrMemory);
    c->length = 2 + itf8_size(b->contentId) + itf8_size(b->compressedSize) + itf8_size(b->uncompressedSize) +
                b->uncompressedSize;
  }
  if (cram_container_write_header(fd, c) != 0 || cram_write_block(fd, b) != 0) return fail(0);
  if (fd->version >= kCramV3) {
    CramBlock* pad = cram_block_new(kCramFileHeader, 0);
    if (pad == nullptr) return fail(kCramErrMemory);
    pad->data = static_cast<uint8_t*>(calloc(static_cast<size_t>(padding) + 1, 1));
    pad->uncompressedSize = pad->compressedSize = padding;
    const int r = pad->data == nullptr ? cram_fail(fd, kCramErrMemory) : cram_write_block(fd, pad);
    cram_block_free(pad);
    if (r != 0) return fail(0);
  }
  cram_block_free(b);
  cram_container_free(c);
  // Buffered output may fail only now, so success is not reported before the flush.
  return ioh_flush(fd->io) == 0 ? 0 : cram_fail(fd, kCramErrIo);
}

// Builds a separate header owned by the caller. Target i is the i-th @SQ entry, so reference ids
// mean the same in both.
BamHeader* cram_header_to_bam_header(CramSamHeader* h) {
  auto* bh = static_cast<BamHeader*>(calloc(1, sizeof(BamHeader)));
  if (bh == nullptr) return nullptr;
  const int32_t length = sam_hdr_text_length(h);
  bh->text = static_cast<char*>(malloc(static_cast<size_t>(length) + 1));
  bool ok = bh->text != nullptr;
  if (ok) {
    memcpy(bh->text, sam_hdr_text(h), static_cast<size_t>(length));
    bh->text[length] = '\0';
    bh->l_text = static_cast<uint32_t>(length);
  }
  if (ok && h->sqCount > 0) {
    bh->target_name = static_cast<char**>(calloc(static_cast<size_t>(h->sqCount), sizeof(char*)));
    bh->target_len = static_cast<uint32_t*>(calloc(static_cast<size_t>(h->sqCount), sizeof(uint32_t)));
    ok = bh->target_name != nullptr && bh->target_len != nullptr;
    // Set before the names are copied; calloc left the unfilled ones null, so a failure halfway
    // leaves nothing undefined for the cleanup.
    if (ok) bh->n_targets = h->sqCount;
    for (int32_t i = 0; ok && i < h->sqCount; ++i) {
      ok = (bh->target_name[i] = strdup(h->sq[i].name != nullptr ? h->sq[i].name : "")) != nullptr;
      bh->target_len[i] = h->sq[i].length;
    }
  }
  // freeBamHeader is given the members to release; the struct is freed separately.
  if (!ok) {
    freeBamHeader(bh);
    free(bh);
    return nullptr;
  }
  return bh;
}

// References are taken from the text alone; target_name and target_len are not consulted.
CramSamHeader* cram_header_from_bam_header(const BamHeader* header) {
  if (header->text == nullptr || header->l_text == 0) return sam_hdr_create();
  return sam_hdr_from_text(header->text, header->l_text);
}
