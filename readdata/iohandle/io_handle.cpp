/*
 * Implements what byte streams share whatever holds their data: defaults built on the virtual
 * calls, one buffering scheme, and the choice of a handle for a name. Reads drain the buffer and
 * call fill() when it is empty; writes call flush() when it has no room left and feed the optional
 * CRC-32. openIOHandle picks a local handle or a registered remote opener by prefix, and
 * openIOHandleByName puts BGZF on top where name or content calls for it. A failed open reaches
 * the caller as null with the reason in errno, so errno has to survive the cleanup.
 */
#include "readdata/iohandle/io_handle.h"

#include <unistd.h>

#include <atomic>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <zlib.h>

#include "base/url_mask.h"
#include "readdata/bgzfhandle/bgzf_handle.h"
#include "readdata/crc32.h"
#include "readdata/iohandle/posix_io_handle.h"

// ---- IOHandle ----

int IOHandle::setBufferSize(int64_t) { return 0; }

bool IOHandle::startWriteChecksum() { return false; }

bool IOHandle::writeChecksum(uint32_t& crc, uint64_t& length) const {
  if (!checksumOn_) return false;
  crc = writeCrc_;
  length = writeLength_;
  return true;
}

void IOHandle::checksumWritten(const void* data, int64_t n) {
  if (!checksumOn_ || n <= 0) return;
  writeCrc_ = fastCrc32(writeCrc_, data, static_cast<uint64_t>(n));
  writeLength_ += static_cast<uint64_t>(n);
}

void IOHandle::checksumWrittenBlock(uint32_t crc, int64_t n) {
  if (!checksumOn_ || n <= 0) return;
  // crc32_combine joins the two CRCs as if the block's bytes had followed the earlier ones, so the
  // data itself is not needed; the order of the arguments matters.
  writeCrc_ = static_cast<uint32_t>(crc32_combine(writeCrc_, crc, static_cast<z_off_t>(n)));
  writeLength_ += static_cast<uint64_t>(n);
}

// Copies through a small stack buffer with plain read() and write(), so source and destination may
// be of different kinds: 2500 bytes go as 1024, 1024 and 452. An empty range returns 0 without
// touching src, and the offset map is left as it is.
int IOHandle::copyFrom(IOHandle* src, int64_t start, int64_t end, OffsetMap*) {
  // A copy that stops short must not look like a complete one.
  if (start < end && src->seek(start, 0) != start) return -2;
  char buf[1024];
  while (start < end) {
    int64_t want = end - start < static_cast<int64_t>(sizeof buf) ? end - start : sizeof buf;
    int64_t got = src->read(buf, want);
    if (got <= 0) return -2;
    if (write(buf, got) != got) return -3;
    start += got;
  }
  return 0;
}

int64_t IOHandle::size() {
  int64_t here = seek(0, 1);
  if (here < 0) return -1;
  int64_t end = seek(0, 2);
  if (end < 0) return -1;
  if (seek(here, 0) < 0) return -1;
  return end;
}

int64_t IOHandle::mtime() { return -1; }

int IOHandle::setAsync(thread_coop*, BlockCallback, void*, MemoryQuery) { return 0; }

int64_t IOHandle::virtualOffset() { return -1; }

int IOHandle::error() { return error_; }

const char* IOHandle::errorString() { return strerror(error_); }

int64_t IOHandle::vprintf(const char* format, va_list args) {
  char stackBuf[1024];
  va_list again;
  // The first vsnprintf uses args up, so the second pass for text of 1024 bytes or more needs its
  // own copy; va_end must run on each way out.
  va_copy(again, args);
  int n = vsnprintf(stackBuf, sizeof stackBuf, format, args);
  if (n < 0) {
    va_end(again);
    setError(EINVAL);
    return -1;
  }
  if (static_cast<size_t>(n) < sizeof stackBuf) {
    va_end(again);
    return write(stackBuf, n);
  }
  std::unique_ptr<char[]> heap(new char[n + 1]);
  vsnprintf(heap.get(), n + 1, format, again);
  va_end(again);
  return write(heap.get(), n);
}

int64_t IOHandle::printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int64_t r = vprintf(format, args);
  va_end(args);
  return r;
}

int64_t IOHandle::getline(char** line, size_t* capacity, int delim) {
  if (line == nullptr || capacity == nullptr) return -1;
  if (*line == nullptr) {
    *line = static_cast<char*>(malloc(4096));
    if (*line == nullptr) return -1;
    *capacity = 4096;
  }
  size_t length = 0;
  for (;;) {
    // Keeps room for at least one more byte and the terminating zero; otherwise the read below
    // would ask for nothing and look like end of file.
    if (*capacity < length + 2) {
      size_t grown = *capacity < 2048 ? 4096 : *capacity * 2;
      char* p = static_cast<char*>(realloc(*line, grown));
      if (p == nullptr) return -1;
      *line = p;
      *capacity = grown;
    }
    int64_t got = read_until(*line + length, *capacity - 1 - length, delim);
    if (got < 0) return -1;
    length += got;
    if (got == 0 || static_cast<unsigned char>((*line)[length - 1]) == static_cast<unsigned char>(delim))
      break;
  }
  (*line)[length] = '\0';
  return static_cast<int64_t>(length);
}

// ---- BufferIOHandle ----

BufferIOHandle::BufferIOHandle(int64_t bufferSize, bool writer)
    : IOHandle(writer), buffer_(new uint8_t[bufferSize]), cursor_(buffer_), bufferSize_(bufferSize),
      available_(writer ? bufferSize : 0) {}

BufferIOHandle::~BufferIOHandle() { delete[] buffer_; }

// A writer's buffer lies after fileOffset_, a reader's before it: with 16384 bytes read in and
// 16284 of them unread, the reader stands at 100.
int64_t BufferIOHandle::position() const {
  return isWriter() ? fileOffset_ + (cursor_ - buffer_) : fileOffset_ - available_;
}

// For readers, the buffer holds the bytes from first up to fileOffset_. With fileOffset_ 16384 and
// all 16384 bytes held, a target of 100 only moves the cursor and leaves 16284 available. The
// result 1 tells the subclass that its descriptor must move too.
int BufferIOHandle::seekInBuffer(int64_t target) {
  int64_t held = (cursor_ - buffer_) + available_;
  int64_t first = fileOffset_ - held;
  if (target >= first && target < fileOffset_) {
    cursor_ = buffer_ + (target - first);
    available_ = fileOffset_ - target;
    return 0;
  }
  cursor_ = buffer_;
  available_ = 0;
  if (fileOffset_ == target) return 0;
  fileOffset_ = target;
  return 1;
}

int BufferIOHandle::setBufferSize(int64_t size) {
  // Pending bytes go out first, as the old buffer is about to be dropped; a failed flush leaves
  // that buffer in place.
  if (isWriter() && flush() < 0) return -1;
  if (size > 0) {
    uint8_t* fresh = new uint8_t[size];
    delete[] buffer_;
    buffer_ = fresh;
    bufferSize_ = size;
  }
  cursor_ = buffer_;
  available_ = isWriter() ? bufferSize_ : 0;
  return 0;
}

// Shared loop of read and read_until; delim -1 means no delimiter. It goes on across refills until
// count bytes are copied, so a short result means end of data or a delimiter.
int64_t BufferIOHandle::readImpl(void* dst, int64_t count, int delim) {
  if (isWriter()) {
    setError(EBADF);
    return -1;
  }
  if (count <= 0) return 0;
  auto* out = static_cast<uint8_t*>(dst);
  int64_t done = 0;
  while (done < count) {
    if (available_ == 0) {
      if (fill() < 0) return -1;
      if (available_ == 0) break;
    }
    int64_t n = available_ < count - done ? available_ : count - done;
    bool found = false;
    if (delim >= 0) {
      if (auto* hit = static_cast<uint8_t*>(memchr(cursor_, delim, n))) {
        // Counts the delimiter itself, so it is copied and the next read starts after it.
        n = hit - cursor_ + 1;
        found = true;
      }
    }
    memcpy(out + done, cursor_, n);
    cursor_ += n;
    available_ -= n;
    done += n;
    if (found) break;
  }
  return done;
}

int64_t BufferIOHandle::read(void* dst, int64_t count) { return readImpl(dst, count, -1); }

int64_t BufferIOHandle::read_until(void* dst, int64_t count, int delim) {
  // The cast keeps a negative char such as 0xFF from being taken for the -1 that means no
  // delimiter.
  return readImpl(dst, count, static_cast<unsigned char>(delim));
}

int64_t BufferIOHandle::write(const void* src, int64_t count) {
  if (!isWriter()) {
    setError(EBADF);
    return -1;
  }
  if (count <= 0) return 0;
  auto* in = static_cast<const uint8_t*>(src);
  int64_t done = 0;
  while (done < count) {
    // Flushes only when more data is waiting, so a buffer filled exactly stays in memory until the
    // next write or flush.
    if (available_ == 0 && flush() < 0) return -1;
    int64_t n = available_ < count - done ? available_ : count - done;
    memcpy(cursor_, in + done, n);
    cursor_ += n;
    available_ -= n;
    done += n;
  }
  checksumWritten(src, done);
  return done;
}

bool BufferIOHandle::startWriteChecksum() {
  checksumOn_ = true;
  writeCrc_ = 0;
  writeLength_ = 0;
  return true;
}

// ---- Opening ----

namespace {

// Indexed by RemoteScheme; atomic so that registering and opening may happen on different threads.
// A null entry means that no opener is registered.
std::atomic<RemoteOpener> remoteOpeners[3];

bool startsWith(const char* s, const char* prefix) { return strncmp(s, prefix, strlen(prefix)) == 0; }

// The text after the last "." that follows the last "/".
const char* lastExtension(const char* path) {
  const char* slash = strrchr(path, '/');
  const char* base = slash ? slash + 1 : path;
  const char* dot = strrchr(base, '.');
  return dot ? dot + 1 : nullptr;
}

}  // namespace

std::string indexPathFor(const std::string& data, const char* extension) {
  // A '?' is an ordinary character in a local name, so only remote names are split.
  const size_t query = isRemoteName(data.c_str()) ? data.find('?') : std::string::npos;
  if (query == std::string::npos) return data + extension;
  return data.substr(0, query) + extension + data.substr(query);
}

bool inputExists(const char* path) {
  if (!isRemoteName(path)) return access(path, F_OK) == 0;
  IOHandle* h = openIOHandle(path, "r");
  delete h;
  return h != nullptr;
}

void registerRemoteOpener(RemoteScheme scheme, RemoteOpener opener) {
  remoteOpeners[static_cast<int>(scheme)].store(opener);
}

namespace {
// What the last remote open of this thread that failed on a request said.
thread_local std::string lastOpenCause;
}  // namespace

std::string openErrorText(int code) {
  const std::string text = std::strerror(code);
  return lastOpenCause.empty() ? text : text + "; " + lastOpenCause;
}

IOHandle* openIOHandle(const char* path, const char* mode) {
  // Otherwise openErrorText could add the cause of an earlier failure to this one.
  lastOpenCause.clear();
  if (path == nullptr || mode == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  IOHandle* h;
  int remote = -1;
  if (startsWith(path, "s3://"))
    remote = static_cast<int>(RemoteScheme::S3);
  else if (startsWith(path, "oss://"))
    remote = static_cast<int>(RemoteScheme::OSS);
  else if (startsWith(path, "http://") || startsWith(path, "https://"))
    remote = static_cast<int>(RemoteScheme::HTTP);
  if (remote >= 0 && mode[0] != 'r') {
    // Remote files are read-only: no credential look-up, no request.
    errno = EROFS;
    return nullptr;
  }
  if (remote >= 0) {
    RemoteOpener opener = remoteOpeners[remote].load();
    if (opener == nullptr) {
      errno = EPROTONOSUPPORT;
      return nullptr;
    }
    h = opener(path, mode);
    if (h == nullptr) return nullptr;
  } else {
    h = new POSIXIOHandle(path, mode);
  }
  // A constructor cannot return null, so a failed local open shows up as a handle with error()
  // set; it is turned into null here.
  if (h->error() != 0) {
    // The failing call left its reason in errno; keep it across the delete.
    int saved = errno;
    // A remote handle's own text names the server's answer, or why none came.
    if (remote >= 0 && std::strcmp(h->errorString(), std::strerror(saved)) != 0) lastOpenCause = h->errorString();
    delete h;
    errno = saved;
    return nullptr;
  }
  return h;
}

namespace {

enum class Compression { kOther, kGzip, kBgzf };

Compression fileCompression(const char* path) {
  std::unique_ptr<IOHandle> probe(openIOHandle(path, "r"));
  uint8_t head[18];
  // 31, 139 and 8 are gzip's two magic bytes and its deflate method; 18 bytes is the length of a
  // BGZF block header, so a shorter file counts as kOther.
  if (probe == nullptr || probe->read(head, sizeof head) != 18 || head[0] != 31 || head[1] != 139 || head[2] != 8)
    return Compression::kOther;
  // Looks for gzip's extra-field flag, 6 bytes of extra data and in them the subfield BC of length
  // 2, which holds the block size: this sets a BGZF block apart from plain gzip.
  return (head[3] & 4) && head[10] == 6 && head[11] == 0 && head[12] == 'B' && head[13] == 'C' && head[14] == 2 &&
                 head[15] == 0
             ? Compression::kBgzf
             : Compression::kGzip;
}

}  // namespace

bool isBgzfFile(const char* path) { return fileCompression(path) == Compression::kBgzf; }

IOHandle* openIOHandleByName(const char* path, const char* mode) {
  IOHandle* h = openIOHandle(path, mode);
  if (h == nullptr) return nullptr;
  // For a writer the name alone decides. A local pipe read under another name reports size -1 and
  // is not probed, so no bytes are taken from it.
  const char* ext = lastExtension(path);
  bool isBgzf = ext != nullptr && strcmp(ext, "gz") == 0;
  // A reader goes by the content, as for BAM: BGZF named .bgz is still BGZF.
  // A handle of its own looks, so that h stays at the start of the file.
  if (!isBgzf && !h->isWriter() && h->size() >= 18) isBgzf = isBgzfFile(path);
  if (!isBgzf) return h;
  auto* bgzf = new BGZFHandle(h, -1);
  if (bgzf->error() != 0) {
    delete bgzf;
    errno = ENOMEM;
    return nullptr;
  }
  // As the peers do: a missing end-of-file block is only worth a warning.
  if (!bgzf->isWriter() && bgzf->size() > 0 && !bgzf->hasEOFMarker()) {
    // gzip's blocks are no BGZF blocks: reading the file fails after this.
    if (fileCompression(path) == Compression::kGzip)
      fprintf(stderr,
              "Warning: %s: the BGZF end-of-file marker is absent; the file may be truncated: it is compressed with "
              "plain gzip, not bgzip, and cannot be read or indexed; recompress it with gzip -dc %s | bgzip -c > "
              "new.gz, then index new.gz (tabix -p vcf new.gz for a VCF)\n",
              maskUrlCredentials(path).c_str(), maskUrlCredentials(path).c_str());
    else
      fprintf(stderr, "Warning: %s: the BGZF end-of-file marker is absent; the file may be truncated\n",
              maskUrlCredentials(path).c_str());
  }
  return bgzf;
}

int64_t getFileSize(const char* path) {
  // Mode q keeps the open of a FIFO from waiting for a writer; a pipe then gives -1 as its size.
  IOHandle* h = openIOHandle(path, "q");
  if (h == nullptr) return -1;
  int64_t size = h->size();
  delete h;
  return size;
}
