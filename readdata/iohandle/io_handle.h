// Byte-stream handles behind every file the system reads or writes.
//
// Operations return -1 (or null) with an errno-style code in error() and never
// throw; callers name the file in their own messages. A handle is used by one
// thread at a time.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "base/url_mask.h"  // isRemoteName

class thread_coop;

// Source virtual offset -> destination virtual offset of data appended by copyFrom.
using OffsetMap = std::map<int64_t, int64_t>;
// Called per written block: (user data, block index * 65536 + length,
// block file offset * 65536 + length).
using BlockCallback = void (*)(void* user, int64_t blockIndexOffset, int64_t fileVirtualOffset);
// Byte budget for blocks in flight: (user data, 0).
using MemoryQuery = int64_t (*)(void* user, int unused);

class IOHandle {
 public:
  static constexpr uint8_t kWriteFlag = 1;   // the handle writes
  static constexpr uint8_t kSharedFlag = 2;  // reads a descriptor it does not own

  virtual ~IOHandle() = default;
  IOHandle(const IOHandle&) = delete;
  IOHandle& operator=(const IOHandle&) = delete;

  // A new reader of the same data at offset 0, or null; owned by the caller.
  virtual IOHandle* dup() = 0;
  // Opens another file of the same kind; null on failure.
  virtual IOHandle* open(const char* path, const char* mode) = 0;
  // 0, or -1 when this or any earlier operation failed.
  [[nodiscard]] virtual int close() = 0;
  [[nodiscard]] virtual int setBufferSize(int64_t size);
  // Bytes read (0 at end of file) or -1.
  [[nodiscard]] virtual int64_t read(void* dst, int64_t count) = 0;
  // Bytes written or -1.
  [[nodiscard]] virtual int64_t write(const void* src, int64_t count) = 0;
  // whence 0 start, 1 current, 2 end; the new position or -1.
  [[nodiscard]] virtual int64_t seek(int64_t offset, int whence) = 0;
  // As read, but stops just after the first delim byte.
  [[nodiscard]] virtual int64_t read_until(void* dst, int64_t count, int delim) = 0;
  [[nodiscard]] virtual int flush() = 0;
  // Appends src's bytes [start, end): 0, -2 (source side failed or ended
  // early) or -3 (this side failed).
  [[nodiscard]] virtual int copyFrom(IOHandle* src, int64_t start, int64_t end, OffsetMap* offsets);
  virtual int64_t size();
  virtual int64_t mtime();
  [[nodiscard]] virtual int setAsync(thread_coop* pool, BlockCallback callback, void* user, MemoryQuery memory);
  virtual int64_t virtualOffset();
  virtual int error();
  virtual const char* errorString();

  // Formatted output through write(); its result.
  int64_t vprintf(const char* format, va_list args) __attribute__((format(printf, 2, 0)));
  int64_t printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Reads one line into a malloc'ed buffer (allocated when *line is null,
  // grown with realloc); the length (0 at end of file) or -1.
  int64_t getline(char** line, size_t* capacity, int delim);

  bool isWriter() const { return flags_ & kWriteFlag; }

  // Starts a CRC-32 of the data written from here on, as a reader reads it
  // back (decompressed); false for a kind of handle that keeps none.
  [[nodiscard]] virtual bool startWriteChecksum();
  // That CRC-32 and the bytes it covers; false when none is kept.
  [[nodiscard]] bool writeChecksum(uint32_t& crc, uint64_t& length) const;

 protected:
  explicit IOHandle(bool writer) : flags_(writer ? kWriteFlag : 0) {}
  // The last failure's code; never cleared.
  void setError(int code) { error_ = code; }
  // Adds data written to the CRC-32, when one is kept.
  void checksumWritten(const void* data, int64_t n);
  // Adds n bytes of data whose CRC-32 is crc (a compressed block copied whole).
  void checksumWrittenBlock(uint32_t crc, int64_t n);

  uint8_t flags_;
  int32_t error_ = 0;
  bool checksumOn_ = false;
  uint32_t writeCrc_ = 0;
  uint64_t writeLength_ = 0;
};

// A handle with one buffer; subclasses supply fill() and the flush/seek side.
class BufferIOHandle : public IOHandle {
 public:
  ~BufferIOHandle() override;

  int setBufferSize(int64_t size) override;
  int64_t read(void* dst, int64_t count) override;
  int64_t write(const void* src, int64_t count) override;
  int64_t read_until(void* dst, int64_t count, int delim) override;
  bool startWriteChecksum() override;

  // Logical position of the next byte read or written.
  int64_t position() const;
  // Moves within the buffered bytes (0), or empties the buffer and sets the
  // file offset to target (1 when that changed it, 0 when not).
  int seekInBuffer(int64_t target);

 protected:
  BufferIOHandle(int64_t bufferSize, bool writer);
  // Refills the buffer: 0 (available 0 at end of file) or -1.
  virtual int fill() = 0;

  uint8_t* buffer_ = nullptr;
  uint8_t* cursor_ = nullptr;
  int64_t bufferSize_ = 0;
  // Reading: unread bytes from the cursor on; writing: free space after it.
  int64_t available_ = 0;
  // Reading: offset just past the buffered bytes; writing: offset of buffer_[0].
  int64_t fileOffset_ = 0;

 private:
  int64_t readImpl(void* dst, int64_t count, int delim);
};

// Opens by scheme: "s3://", "oss://", "http://", "https://" go to the remote
// handles, anything else is a local file. Null on failure, the reason in errno.
IOHandle* openIOHandle(const char* path, const char* mode);
// The text of errno code after an openIOHandle of this thread failed, with
// what a remote file's server answered, or why none answered, after it:
// "Input/output error; connection refused by 127.0.0.1:9".
std::string openErrorText(int code);
// openIOHandle, and a name whose last extension is "gz" is wrapped in BGZF.
IOHandle* openIOHandleByName(const char* path, const char* mode);
// True when the file opens and begins with a BGZF block header (by its bytes,
// whatever its name).
bool isBgzfFile(const char* path);
// The name of a data file's index: the extension appended, before the query string of a URL
// (https://h/x.bam?sig=1 gives https://h/x.bam.bai?sig=1, not x.bam?sig=1.bai).
std::string indexPathFor(const std::string& data, const char* extension);
// True when the name can be opened for reading: local files are checked
// without opening, remote ones are opened (a HEAD request) and closed.
bool inputExists(const char* path);
// Size of the file, or -1 when it cannot be opened.
int64_t getFileSize(const char* path);

// Remote handles live in a higher layer and register their opener here.
// Without one, opening such a URL fails with EPROTONOSUPPORT.
enum class RemoteScheme { S3, OSS, HTTP };
using RemoteOpener = IOHandle* (*)(const char* url, const char* mode);
void registerRemoteOpener(RemoteScheme scheme, RemoteOpener opener);
