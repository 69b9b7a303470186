// cram_probe: a test-only window into the CRAM codec.
//   cram_probe walk F.cram      container header fields and every block
//   cram_probe walk --headers F.cram
//                               compression and slice headers of every container
//   cram_probe view [-r ref.fa] [-O decode_md=0] [--range tid:start-end]
//                   [--seek offset:slice] F.cram out.bam
//                               every record (of the range, or from the slice
//                               on) written as BAM
//   cram_probe header F.cram    the SAM header text
//   cram_probe empty [-v 2.1|3.0] [-l N] [-r ref.fa] header.sam out.cram
//                               a CRAM file with that header and no records;
//                               with a reference, every @SQ gets its M5
//   cram_probe write -r ref.fa [-O key=value,...] in.bam out.cram
//                               every record of in.bam written as CRAM with
//                               the write keys (no_ref=1 needs no -r)
// Failures print one line naming the file and exit 1.
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>

#include "base/exception.h"
#include "base/output_file.h"
#include "readdata/bam_writer/bam_writer.h"
#include "readdata/bamimpl/bam_impl.h"
#include "readdata/cram/cram_decode.h"
#include "readdata/cram/cram_encode.h"
#include "readdata/cram/cram_if.h"
#include "readdata/cram/cram_io.h"
#include "readdata/cram/cram_seek.h"
#include "readdata/cram/cram_walk.h"
#include "readdata/fa_handle.h"
#include "readdata/fun4cram/cram_ref.h"
#include "readdata/iohandle/ioh.h"

namespace {

// Returns 2 where fail() returns 1, so a calling test can tell a malformed command line from a
// command that ran and failed.
int usage() {
  fprintf(stderr,
          "usage: cram_probe walk [--headers] F.cram\n"
          "       cram_probe view [-r ref.fa] [-O decode_md=0] [--range tid:start-end] [--seek offset:slice]\n"
          "                       F.cram out.bam\n"
          "       cram_probe header F.cram\n"
          "       cram_probe empty [-v 2.1|3.0] [-l N] [-r ref.fa] header.sam out.cram\n"
          "       cram_probe write [-r ref.fa] [-O key=value,...] in.bam out.cram\n");
  return 2;
}

// Both prints the failure line and returns the exit status, so callers write `return fail(...)`.
// It closes and frees nothing; that has to happen before the call.
int fail(const std::string& path, const std::string& what) {
  fprintf(stderr, "cram_probe: %s: %s\n", path.c_str(), what.c_str());
  return 1;
}

// Prints the failure itself, so a caller that gets null just returns 1 without a second message.
// When errno is 0 no system call is to blame, and the message points at the file content instead.
CramFd* openForReading(const char* path) {
  CramFd* fd = cram_open_file(path, "rb");
  if (fd == nullptr)
    fail(path, std::string("cannot open: ") + (errno != 0 ? strerror(errno) : "corrupted or truncated file"));
  return fd;
}

// Collects the whole walk through walkCram() first and prints afterwards. The version is packed as
// major * 256 + minor, so 0x0300 prints as 3.0.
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
    // The count in the container header and the number of blocks found are separate facts. The
    // suffix appears just when they differ, which keeps the usual line short and makes a mismatch
    // stand out.
    if (c.declaredBlocks != static_cast<int32_t>(c.blocks.size())) printf(" (%zu read)", c.blocks.size());
    printf(" landmarks");
    for (int32_t l : c.landmarks) printf(" %d", l);
    printf("\n");
    for (const WalkedBlock& b : c.blocks)
      printf("  block %s %s id %d compressed %d uncompressed %d\n", cram_method_name(b.method),
             cram_content_type_name(b.contentType), b.contentId, b.compressedSize, b.uncompressedSize);
  }
  // Checked after the printing loop, so the containers gathered before a broken spot still reach
  // stdout and show how far the walk got. The message lives in the WalkResult and stays valid once
  // fd is closed.
  if (!r.error.empty()) {
    if (cram_close_file(fd) != 0) (void)cram_close_file(fd);
    return fail(path, r.error);
  }
  printf("eof %d\n", r.eofState);
  return cram_close_file(fd) == 0 ? 0 : fail(path, "close failed");
}

// One encoding as text: codec name and parameters.
std::string describeCodec(const CramFullCodec* c) {
  // Lets the recursive calls below pass a missing length or value codec straight in; it shows up
  // as "none" inside the outer parentheses.
  if (c == nullptr) return "none";
  char buf[64];
  std::string out = cram_codec_name(c->codecId);
  switch (c->codecId) {
    case kCodecExternal: snprintf(buf, sizeof buf, "(%d)", c->external.contentId); out += buf; break;
    case kCodecBeta: snprintf(buf, sizeof buf, "(offset %d, bits %d)", c->beta.offset, c->beta.bits); out += buf; break;
    case kCodecSubexp: snprintf(buf, sizeof buf, "(offset %d, k %d)", c->subexp.offset, c->subexp.k); out += buf; break;
    case kCodecGamma: snprintf(buf, sizeof buf, "(offset %d)", c->gamma.offset); out += buf; break;
    case kCodecByteArrayStop:
      snprintf(buf, sizeof buf, "(stop %d, %d)", c->byteArrayStop.stop, c->byteArrayStop.contentId);
      out += buf;
      break;
    case kCodecByteArrayLen:
      // This codec is made of two others, so both are described by recursion: the encoding of the
      // length first, then that of the bytes. The nested text can be of any length and therefore
      // goes straight to the string, not through buf.
      out += "(" + describeCodec(c->byteArrayLen.length) + ", " + describeCodec(c->byteArrayLen.value) + ")";
      break;
    // Each code prints as symbol:length. Symbols 0 and 5 with one bit each give "(0:1 5:1)". The
    // buffer is reused per code and appended at once, so the size of the table doesn't matter; a
    // count of 0 gives "()".
    case kCodecHuffman: {
      out += "(";
      for (int32_t i = 0; i < c->huffman.count; ++i) {
        snprintf(buf, sizeof buf, "%s%d:%d", i > 0 ? " " : "", c->huffman.codes[i].symbol, c->huffman.codes[i].length);
        out += buf;
      }
      out += ")";
      break;
    }
    default: break;
  }
  return out;
}

void printCompressionHeader(const CramCompressionHeader* h) {
  printf("  preservation RN %d AP %d RR %d SM", h->readNamesIncluded, h->positionDeltas, h->referenceRequired);
  // The precision stops printf after four characters, so a row needs no terminating zero.
  for (const auto& row : h->substitution) printf(" %.4s", row);
  printf(" TD %d lines", h->tagLineCount);
  for (int32_t i = 0; i < h->tagLineCount; ++i) {
    printf(" [");
    // A tag line is a run of three-character entries: two for the tag name, one for its type.
    // "NMCMDZ" prints as [NM:C MD:Z]. The tests run left to right and stop at the first zero, so
    // the loop never reads past the terminator, even if the last entry is cut short.
    for (const char* k = h->tagLines[i]; k[0] != 0 && k[1] != 0 && k[2] != 0; k += 3)
      printf("%s%c%c:%c", k == h->tagLines[i] ? "" : " ", k[0], k[1], k[2]);
    printf("]");
  }
  printf("\n");
  // Map chains in key order, for stable output.
  std::map<std::string, std::string> series, tags;
  // Both maps are hash tables of 32 buckets with linked chains, so walking them directly would
  // print in bucket order. The std::map copies sort the keys; a key met twice keeps the entry seen
  // last.
  for (int i = 0; i < 32; ++i) {
    for (const CramEncodingMapEntry* e = h->seriesMap[i]; e != nullptr; e = e->next) {
      // A series key packs two characters into an integer, first character in the higher byte:
      // 0x4246 becomes "BF".
      const char key[3] = {static_cast<char>(e->key >> 8), static_cast<char>(e->key), 0};
      // An entry without a decoded codec still carries its codec id, so the name is printed with a
      // marker instead of the bare "none" that describeCodec() would give.
      series[key] = e->codec != nullptr ? describeCodec(static_cast<const CramFullCodec*>(e->codec))
                                        : std::string(cram_codec_name(e->codecId)) + " (unused)";
    }
    for (const CramEncodingMapEntry* e = h->tagMap[i]; e != nullptr; e = e->next) {
      // A tag key packs three characters, the type in the lowest byte: 0x4E4D43 becomes "NM:C",
      // the same form as in the TD lines above.
      const char key[5] = {static_cast<char>(e->key >> 16), static_cast<char>(e->key >> 8), ':',
                           static_cast<char>(e->key), 0};
      tags[key] = describeCodec(static_cast<const CramFullCodec*>(e->codec));
    }
  }
  for (const auto& [k, v] : series) printf("  series %s %s\n", k.c_str(), v.c_str());
  for (const auto& [k, v] : tags) printf("  tag %s %s\n", k.c_str(), v.c_str());
}

// Unlike walk(), this reads with the codec's own container, block and slice readers and prints as
// it goes, so output up to a failure is already written. Each round starts at a container header
// and must leave the file position at the next one.
int walkHeaders(const char* path) {
  CramFd* fd = openForReading(path);
  if (fd == nullptr) return 1;
  // The error text is copied before the close, because cram_if_strerror() needs a live fd. After
  // this call fd must not be used again.
  auto failed = [&](const std::string& what) {
    std::string why = what + ": " + cram_if_strerror(fd);
    if (cram_close_file(fd) != 0) (void)cram_close_file(fd);
    return fail(path, why);
  };
  printf("file %s version %d.%d\n", path, fd->version >> 8, fd->version & 0xff);
  for (int n = 0;; ++n) {
    CramContainer* c = cram_container_read(fd);
    // Null stands for both a read error and the end of the file. The error code separates the two,
    // and the end counts as clean just when the end-of-file state is 1.
    if (c == nullptr) {
      if (cram_if_errcode(fd) != 0) return failed("container header");
      if (cram_eof_state(fd) != 1) return failed("file ends without an end-of-file container");
      break;
    }
    // Ties the container to this round of the loop, so the many early returns below need no
    // cleanup of their own for it.
    std::unique_ptr<CramContainer, void (*)(CramContainer*)> hold(c, cram_container_free);
    printf("container %d offset %lld ref %d start %d span %d records %d\n", n, static_cast<long long>(c->offset),
           c->refId, c->refStart, c->refSpan, c->records);
    CramBlock* b = cram_block_read(fd);
    // The first block after a container header has to be the compression header. A block rejected
    // here is not yet attached to the container, so it is freed by hand.
    if (b == nullptr || b->contentType != kCramCompressionHeader) {
      cram_block_free(b);
      return failed("compression header block");
    }
    // Attached before parsing, so the block goes with the container from here on and a failed
    // parse needs no separate free.
    c->compHeaderBlock = b;
    c->compHeader = cram_read_compression_header(fd, b);
    if (c->compHeader == nullptr) return failed("compression header");
    printCompressionHeader(c->compHeader);
    // Containers without records are left out, whatever landmarks they list, so no slice is read
    // from them.
    for (int32_t i = 0; i < c->landmarkCount && c->records > 0; ++i) {
      // Landmarks count from the end of the container header. With the container at 1000, a
      // 30-byte header and landmark 200, the slice starts at 1230. Seeking to each one keeps a
      // slice's position independent of how much the previous read consumed.
      if (ioh_seek(fd->io, c->offset + c->headerLength + c->landmarks[i], SEEK_SET) != 0)
        return failed("seek to slice");
      CramSlice* s = cram_slice_read(fd);
      if (s == nullptr) return failed("slice");
      const CramSliceHeader* h = s->header;
      // Room for 32 hex digits and the terminating zero.
      char md5[33];
      printf("  slice %d ref %d start %d span %d records %d counter %lld embedded %d blocks %d ids", i, h->refId,
             h->refStart, h->refSpan, h->records, static_cast<long long>(h->recordCounter), h->embeddedRefId,
             h->blockCount);
      for (int32_t k = 0; k < h->contentIdCount; ++k) printf(" %d", h->contentIds[k]);
      printf(" md5 %s\n", cram_md5_hex(h->md5, md5));
      cram_slice_free(s, 0);
    }
    // The length excludes the header, so both are added to reach the next container. Without this
    // seek the next read would start wherever the last block or slice read stopped.
    if (ioh_seek(fd->io, c->offset + c->headerLength + c->length, SEEK_SET) != 0) return failed("seek");
  }
  printf("eof %d\n", cram_eof_state(fd));
  return cram_close_file(fd) == 0 ? 0 : fail(path, "close failed");
}

// The earliest (container offset, slice landmark) of F.crai whose entry
// overlaps the range; false without an index or an overlapping entry.
bool craiStart(const std::string& path, const CramRange& range, long long* container, int* landmark) {
  // The index name is the full path plus the suffix: x.cram has x.cram.crai. zlib also reads
  // uncompressed files through gzopen(), so a plain-text index works too.
  gzFile in = gzopen((path + ".crai").c_str(), "rb");
  if (in == nullptr) return false;
  char line[512];
  bool found = false;
  while (gzgets(in, line, sizeof line) != nullptr) {
    long long ref, pos, span, ctr, slice, size;
    // The six columns are reference, start, span, container offset, slice landmark and slice size.
    // Lines that don't yield all six are skipped, not treated as errors.
    if (sscanf(line, "%lld %lld %lld %lld %lld %lld", &ref, &pos, &span, &ctr, &slice, &size) != 6) continue;
    if (ref != range.refId) continue;
    // Positions are 1-based and both ends inclusive. An entry at 100 with span 50 covers 100 to
    // 149: a range starting at 149 keeps it, one starting at 150 drops it. Entries with a negative
    // reference have no position to compare, so they match on the reference alone.
    if (ref >= 0 && (pos > range.end || pos + span - 1 < range.start)) continue;
    // Keeps the smallest container offset, and the smallest landmark within it, so the result
    // doesn't depend on the order of index lines. Testing found first means the outputs aren't
    // read before they are set; they stay untouched when nothing matches.
    if (!found || ctr < *container || (ctr == *container && slice < *landmark)) {
      *container = ctr;
      *landmark = static_cast<int>(slice);
      found = true;
    }
  }
  gzclose(in);
  return found;
}

// Reads every record (of the range, or from the seek position) into out.bam.
int view(int argc, char** argv) {
  const char* reference = nullptr;
  bool decodeMd = true;
  bool haveRange = false, haveSeek = false;
  // Placeholder values: the range is used just when --range was given, and that option must supply
  // all three numbers.
  CramRange range{-2, 1, INT32_MAX};
  long long seekOffset = 0;
  int seekSlice = 0;
  int i = 1;
  // Starts at 1 because main() shifts the arguments and argv[0] is the command word. Each option
  // consumes the following argument whole, so a value may itself begin with '-', as a negative tid
  // does.
  for (; i < argc && argv[i][0] == '-'; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return usage();
    const char* v = argv[++i];
    if (a == "-r") {
      reference = v;
    } else if (a == "-O") {
      if (std::string(v) == "decode_md=0") decodeMd = false;
      else if (std::string(v) != "decode_md=1") return usage();
    } else if (a == "--range") {
      if (sscanf(v, "%d:%d-%d", &range.refId, &range.start, &range.end) != 3) return usage();
      haveRange = true;
    } else if (a == "--seek") {
      if (sscanf(v, "%lld:%d", &seekOffset, &seekSlice) != 2) return usage();
      haveSeek = true;
    } else {
      return usage();
    }
  }
  if (argc - i != 2) return usage();
  const char* inPath = argv[i];
  const char* outPath = argv[i + 1];
  std::unique_ptr<FAHandle> fasta;
  CramRef* cache = nullptr;
  try {
    if (reference != nullptr) {
      fasta = std::make_unique<FAHandle>(reference);
      cache = CramRef::acquire(fasta.get());
    }
  } catch (const Exception& e) {
    return fail(reference, e.what());
  }
  // Locals are destroyed in reverse order of declaration. Declared after fasta, this guard
  // releases the cache while the handle it was acquired with still exists. Without -r the pointer
  // is null and nothing is released.
  struct ReleaseCache {
    FAHandle* fasta;
    ~ReleaseCache() {
      if (fasta != nullptr) CramRef::release(fasta);
    }
  } releaseCache{fasta.get()};
  CramFd* fd = openForReading(inPath);
  if (fd == nullptr) return 1;
  // Has to be in place before the first record is decoded; it is null when no -r was given.
  fd->refs->source = cache;
  fd->decodeMd = decodeMd ? 1 : 0;
  auto failed = [&](const std::string& what) {
    std::string why = what + ": " + cram_if_strerror(fd);
    if (cram_close_file(fd) != 0) (void)cram_close_file(fd);
    return fail(inPath, why);
  };
  BamHeader* header = cram_header_to_bam_header(fd->header);
  if (header == nullptr) return failed("header");
  // freeBamHeader() is followed by free() for the struct itself. The guard sits outside the try
  // block, so the header outlives the writer that was opened with it.
  struct FreeHeader {
    BamHeader* h;
    ~FreeHeader() {
      freeBamHeader(h);
      free(h);
    }
  } freeHeader{header};
  if (haveRange && cram_set_option(fd, kCramOptRange, &range) != 0) return failed("range");
  long long craiContainer = 0;
  int craiLandmark = 0;
  // An explicit --seek takes precedence over the index. With no index, or no overlapping entry,
  // decoding starts at the front of the file and the range option alone selects the records, with
  // the same result but more work.
  if (haveRange && !haveSeek && craiStart(inPath, range, &craiContainer, &craiLandmark)) {
    if (cram_seek_to_slice(fd, craiContainer, craiLandmark, 1) != 0) return failed("seek to the index entry");
  }
  if (haveSeek && cram_seek_to_slice(fd, seekOffset, seekSlice, 0) != 0) return failed("seek");
  BamRecord* record = nullptr;
  long long records = 0;
  try {
    // The BAM is written to out.path() and committed at the very end, so the returns and
    // exceptions before that leave without committing a partial file.
    PendingOutput out(outPath);
    BamWriter writer(out.path(), {});
    writer.open(out.path().c_str(), header, 1, 0);
    for (;;) {
      // The same record is passed in each round and freed once after the loop. A negative result
      // means the end or an error; the error code is consulted after the loop to tell which.
      const int r = cram_record_to_bam(fd, &record);
      if (r < 0) break;
      // The filter hands out records from the range start on; the end is ours.
      if (haveRange && record->tid == range.refId && record->tid >= 0 && record->pos >= range.end) break;
      if (writer.write(*record) < 0) {
        freeBamRecord(record);
        return fail(outPath, writer.errorString());
      }
      ++records;
    }
    freeBamRecord(record);
    // Cleared because the code below can still throw, and the handler frees the record again; a
    // stale pointer would be freed twice.
    record = nullptr;
    if (cram_if_errcode(fd) != 0) return failed("decoding");
    // Applies to full reads alone: a range may stop before the end is reached, and a seek skips
    // part of the file.
    if (!haveRange && !haveSeek && cram_eof_state(fd) == 2)
      return failed("file ends without an end-of-file container");
    // Closed before the commit, since an error in the final writes shows up here and not in the
    // earlier write() calls.
    if (writer.close() < 0) return fail(outPath, writer.errorString());
    out.commit();
  } catch (const Exception& e) {
    freeBamRecord(record);
    return fail(outPath, e.what());
  }
  fprintf(stderr, "cram_probe: %lld records\n", records);
  return cram_close_file(fd) == 0 ? 0 : fail(inPath, "close failed");
}

int header(const char* path) {
  CramFd* fd = openForReading(path);
  if (fd == nullptr) return 1;
  // Written by length and not as a C string, so the output is exactly the stored text, with no
  // newline added.
  fwrite(sam_hdr_text(fd->header), 1, static_cast<size_t>(sam_hdr_text_length(fd->header)), stdout);
  return cram_close_file(fd) == 0 ? 0 : fail(path, "close failed");
}

int empty(int argc, char** argv) {
  const char* version = "3.0";
  const char* reference = nullptr;
  int level = 5;
  int opt;
  // getopt() skips argv[0], which is the command word here because main() passes the arguments
  // shifted by one.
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
  // The level becomes a single digit in the open mode below, hence the limit to 0 through 9.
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
    // A last line without a newline ends at the end of the text. Adding 1 to npos would wrap to 0
    // and send the loop back to the start for good.
    end = nl == std::string::npos ? text.size() : nl + 1;
  }
  text.resize(end);
  CramSamHeader* h = sam_hdr_from_text(text.data(), static_cast<int64_t>(text.size()));
  // Null is an error just when there was text to parse. An input with no '@' lines is valid and
  // gets a newly created header instead.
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
    // Until cram_replace_header() hands the header to an fd, each exit has to release it by hand.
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
    // The steps are chained on r, so the first failure skips the later ones and its message is the
    // one reported. The version and the reference settings come before cram_header_write(), which
    // depends on them.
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

// Applies the write keys in their fixed order: empty text on success, else
// what was refused.
std::string applyWriteOptions(CramFd* fd, const std::string& list) {
  std::map<std::string, std::string> keys;
  size_t at = 0;
  // An empty list skips the loop. Otherwise the <= lets a trailing comma produce one last empty
  // item: "no_ref=1," yields the key "", which is then refused as unknown.
  while (at <= list.size() && !list.empty()) {
    size_t comma = list.find(',', at);
    if (comma == std::string::npos) comma = list.size();
    const std::string item = list.substr(at, comma - at);
    const size_t eq = item.find('=');
    // Splits at the first '=', so a value may contain more of them. A bare key means "1", and a
    // key given twice keeps its last value.
    keys[item.substr(0, eq)] = eq == std::string::npos ? "1" : item.substr(eq + 1);
    at = comma + 1;
  }
  // Keys take effect in this order, not in that of the command line: "version=2.1,no_ref=1" sets
  // no_ref first.
  static const char* const order[] = {"verbose", "prefix", "reads_per_slice", "slices_per_container", "embed_ref",
                                      "no_ref", "compressor", "version", "multi_ref_per_slice",
                                      "compression_level"};
  // Runs over all keys before the first one is applied, so a misspelled key is reported without
  // any option having been set.
  for (const auto& [k, v] : keys)
    if (std::find(std::begin(order), std::end(order), k) == std::end(order)) return "unknown option key " + k;
  for (const char* key : order) {
    auto it = keys.find(key);
    if (it == keys.end()) continue;
    const std::string k = key, v = it->second.empty() ? "1" : it->second;
    int r = 0;
    if (k == "prefix") {
      r = cram_set_option(fd, kCramOptPrefix, v.c_str());
    } else if (k == "version") {
      r = cram_set_option(fd, kCramOptVersion, v.c_str());
    } else if (k == "compressor") {
      size_t from = 0;
      // Names are joined with '+'. For "bzip2+rans" the first round takes characters 0 to 4, the
      // second starts at 6, and then from is 11, past the size of 10, which ends the loop. An
      // unknown name sets r and stops it early.
      while (from <= v.size() && r == 0) {
        size_t plus = v.find('+', from);
        if (plus == std::string::npos) plus = v.size();
        const std::string name = v.substr(from, plus - from);
        if (name == "bzip2") r = cram_set_option(fd, kCramOptUseBzip2, 1);
        else if (name == "lzma") r = cram_set_option(fd, kCramOptUseLzma, 1);
        else if (name == "rans") r = cram_set_option(fd, kCramOptUseRans, 1);
        else if (name != "gzip") r = -1;
        from = plus + 1;
      }
    } else {
      char* end = nullptr;
      const long n = strtol(v.c_str(), &end, 10);
      // Refuses text without digits as well as trailing characters, so "10k" is an error and not
      // 10.
      if (end == v.c_str() || *end != '\0') return "invalid " + k + " value " + v;
      static const std::map<std::string, int> codes = {
          {"verbose", kCramOptVerbose},         {"reads_per_slice", kCramOptReadsPerSlice},
          {"slices_per_container", kCramOptSlicesPerContainer}, {"embed_ref", kCramOptEmbedRef},
          {"no_ref", kCramOptNoRef},           {"multi_ref_per_slice", kCramOptMultiRefPerSlice},
          {"compression_level", kCramOptCompressionLevel}};
      // at() finds every key that gets here, because the order list holds just these seven and the
      // three handled above. A key added to that list needs an entry in codes or its own branch,
      // or at() throws std::out_of_range.
      r = cram_set_option(fd, codes.at(k), static_cast<int>(n));
    }
    if (r != 0) return "invalid " + k + " value " + v;
  }
  return "";
}

// in.bam -> out.cram through the record encoder.
int writeCram(int argc, char** argv) {
  const char* reference = nullptr;
  std::string options;
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return usage();
    if (a == "-r") reference = argv[++i];
    else if (a == "-O") options += (options.empty() ? "" : ",") + std::string(argv[++i]);
    else return usage();
  }
  if (argc - i != 2) return usage();
  const char* inPath = argv[i];
  const char* outPath = argv[i + 1];
  std::unique_ptr<FAHandle> fasta;
  CramRef* cache = nullptr;
  std::unique_ptr<BAMImpl> in;
  try {
    if (reference != nullptr) {
      fasta = std::make_unique<FAHandle>(reference);
      cache = CramRef::acquire(fasta.get());
    }
  } catch (const Exception& e) {
    return fail(reference, e.what());
  }
  struct ReleaseCache {
    FAHandle* fasta;
    ~ReleaseCache() {
      if (fasta != nullptr) CramRef::release(fasta);
    }
  } releaseCache{fasta.get()};
  try {
    in = std::make_unique<BAMImpl>(inPath);
    // The input is opened and its header read before any output exists, so an unreadable BAM fails
    // without touching out.cram.
    in->open("r");
    if (in->readHeader() != 0) return fail(inPath, "cannot read the BAM header");
  } catch (const Exception& e) {
    return fail(inPath, e.what());
  }
  CramSamHeader* h = cram_header_from_bam_header(in->header());
  if (h == nullptr) return fail(inPath, "malformed SAM header");
  try {
    PendingOutput out(outPath);
    CramFd* fd = cram_open_file(out.path().c_str(), "wb");
    if (fd == nullptr) {
      sam_hdr_release(h);
      return fail(outPath, std::string("cannot create: ") + strerror(errno));
    }
    auto failed = [&](const std::string& what) {
      std::string why = what + ": " + cram_if_strerror(fd);
      if (cram_close_file(fd) != 0) (void)cram_close_file(fd);
      return fail(outPath, why);
    };
    // From here the fd owns the header, so the failure paths below close the fd and no longer
    // release h themselves.
    if (cram_replace_header(fd, h) != 0) return failed("header");
    const std::string refused = applyWriteOptions(fd, options);
    if (!refused.empty()) {
      if (cram_close_file(fd) != 0) (void)cram_close_file(fd);
      return fail(outPath, refused);
    }
    // Can be decided just after the options are applied, since no_ref=1 among them is what sets
    // fd->noRef.
    if (cache == nullptr && !fd->noRef) {
      if (cram_close_file(fd) != 0) (void)cram_close_file(fd);
      return fail(outPath, "a reference (-r) is needed unless no_ref=1");
    }
    fd->refs->source = cache;
    if (cram_header_write(fd, h) != 0) return failed("cannot write the header");
    BamRecord* record = nullptr;
    long long records = 0;
    int n;
    // Positive means a record was read, 0 the end of the input, negative a read error. The loop
    // ends for both of the latter, so n is tested again afterwards. The record is reused across
    // rounds and freed once.
    while ((n = in->readRecord(&record)) > 0) {
      if (cram_put_record(fd, record) != 0) {
        freeBamRecord(record);
        return failed("cannot write record " + std::to_string(records + 1));
      }
      ++records;
    }
    freeBamRecord(record);
    // The fault lies with the input here, so the message names the BAM, and the unfinished CRAM is
    // closed but not committed.
    if (n < 0) {
      if (cram_close_file(fd) != 0) (void)cram_close_file(fd);
      return fail(inPath, "cannot read a record");
    }
    // The close can fail even after each record was accepted, so the commit waits for its result.
    if (cram_close_file(fd) != 0) {
      std::string why = cram_if_strerror(fd);
      (void)cram_close_file(fd);
      return fail(outPath, "cannot close: " + why);
    }
    out.commit();
    fprintf(stderr, "cram_probe: %lld records\n", records);
  } catch (const Exception& e) {
    return fail(outPath, e.what());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string command = argv[1];
  // walk and header take a fixed number of arguments and are matched on it here; a wrong count
  // falls through to the usage text. The other commands parse their own options and get the
  // arguments shifted by one, with the command word as argv[0].
  if (command == "walk" && argc == 3) return walk(argv[2]);
  if (command == "walk" && argc == 4 && std::string(argv[2]) == "--headers") return walkHeaders(argv[3]);
  if (command == "view") return view(argc - 1, argv + 1);
  if (command == "header" && argc == 3) return header(argv[2]);
  if (command == "empty") return empty(argc - 1, argv + 1);
  if (command == "write") return writeCram(argc - 1, argv + 1);
  return usage();
}
