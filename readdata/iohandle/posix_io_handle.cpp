/*
 * Connects the buffered handle to a file descriptor: fill() and flush() move whole buffers, and
 * seek() keeps buffer, fileOffset_ and descriptor position in step. An owning handle uses the
 * descriptor's own position; a duplicate made by dup() shares the descriptor but reads with pread
 * at its own offset, so neither disturbs the other. The owner closes the descriptor and must
 * therefore outlive its duplicates. The size is measured once at opening, and -1 there marks a
 * stream that cannot seek.
 */
#include "readdata/iohandle/posix_io_handle.h"

#include <cassert>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/failure_cleanup.h"

POSIXIOHandle::POSIXIOHandle(const char* path, const char* mode)
    : BufferIOHandle(kBufferSize, mode != nullptr && mode[0] == 'w') {
  int flags;
  if (isWriter())
    flags = O_WRONLY | O_CREAT | O_TRUNC;
  else if (mode != nullptr && mode[0] == 'q')
    flags = O_RDONLY | O_NONBLOCK;
  else
    flags = O_RDONLY;
  auto openFile = [&] { return ::open(path, flags | O_CLOEXEC, 0666); };
  // A writer creates the file again should it be gone: never after a failed
  // run's sweep removed it. A FIFO or device is opened outside the lock, as
  // its open may wait for a reader.
  struct stat st;
  // True for a regular file and also for a name that stat cannot find, which the open will create.
  const bool locked = isWriter() && !(stat(path, &st) == 0 && !S_ISREG(st.st_mode));
  fd_ = locked ? openBeforeSweep(openFile) : openFile();
  if (fd_ < 0) {
    setError(errno);
    return;
  }
  takeSize();
}

POSIXIOHandle::POSIXIOHandle(int fd, bool writer) : BufferIOHandle(kBufferSize, writer), fd_(fd) {
  if (fd_ < 0) {
    setError(EBADF);
    return;
  }
  takeSize();
}

POSIXIOHandle::POSIXIOHandle(const POSIXIOHandle& other)
    : BufferIOHandle(kBufferSize, false), fd_(other.fd_), fileSize_(other.fileSize_) {
  flags_ |= kSharedFlag;
}

POSIXIOHandle::~POSIXIOHandle() {
  if (fd_ >= 0) {
    // The result is lost here; a writer that must know whether its last bytes arrived calls
    // close() first.
    if (isWriter()) (void)flush();
    if (!(flags_ & kSharedFlag)) ::close(fd_);
  }
}

void POSIXIOHandle::takeSize() {
  int saved = errno;
  // Measuring moves the descriptor, so it is put back to 0, where fileOffset_ also starts.
  off_t end = lseek(fd_, 0, SEEK_END);
  if (end >= 0 && lseek(fd_, 0, SEEK_SET) == 0)
    fileSize_ = end;
  else
    fileSize_ = -1;  // a pipe or terminal
  errno = saved;
}

IOHandle* POSIXIOHandle::dup() {
  if (fd_ < 0 || isWriter()) {
    setError(EBADF);
    return nullptr;
  }
  return new POSIXIOHandle(*this);
}

IOHandle* POSIXIOHandle::open(const char* path, const char* mode) { return openIOHandle(path, mode); }

int POSIXIOHandle::close() {
  if (fd_ >= 0) {
    if (isWriter()) (void)flush();
    if (!(flags_ & kSharedFlag) && ::close(fd_) != 0) setError(errno);
    fd_ = -1;
  }
  // error_ is never cleared, so a write that failed long before still makes close fail.
  return error_ != 0 ? -1 : 0;
}

int64_t POSIXIOHandle::read(void* dst, int64_t count) {
  // Without this check a closed handle would go on serving bytes left in the buffer.
  if (fd_ < 0) {
    setError(EBADF);
    return -1;
  }
  return BufferIOHandle::read(dst, count);
}

int64_t POSIXIOHandle::read_until(void* dst, int64_t count, int delim) {
  if (fd_ < 0) {
    setError(EBADF);
    return -1;
  }
  return BufferIOHandle::read_until(dst, count, delim);
}

int64_t POSIXIOHandle::write(const void* src, int64_t count) {
  if (fd_ < 0) {
    setError(EBADF);
    return -1;
  }
  return BufferIOHandle::write(src, count);
}

int POSIXIOHandle::fill() {
  assert(!isWriter() && "!rw_mode");
  ssize_t got;
  do {
    if (flags_ & kSharedFlag)
      got = pread(fd_, buffer_, bufferSize_, fileOffset_);
    else
      got = ::read(fd_, buffer_, bufferSize_);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    setError(errno);
    return -1;
  }
  cursor_ = buffer_;
  available_ = got;
  fileOffset_ += got;
  return 0;
}

int POSIXIOHandle::flush() {
  if (!isWriter() || fd_ < 0) {
    setError(EBADF);
    return -1;
  }
  const uint8_t* p = buffer_;
  int64_t left = cursor_ - buffer_;
  // One write may take only part: of 16384 bytes it might accept 10000, and the loop then sends
  // the other 6384.
  while (left > 0) {
    ssize_t put;
    if (flags_ & kSharedFlag)
      put = pwrite(fd_, p, left, fileOffset_);
    else
      put = ::write(fd_, p, left);
    if (put < 0) {
      if (errno == EINTR) continue;
      setError(errno);
      return -1;
    }
    p += put;
    left -= put;
    fileOffset_ += put;
  }
  cursor_ = buffer_;
  available_ = bufferSize_;
  return 0;
}

int64_t POSIXIOHandle::seek(int64_t offset, int whence) {
  if (fd_ < 0) {
    setError(EBADF);
    return -1;
  }
  // Telling the position needs no descriptor call, so it works for writers and pipes too.
  if (offset == 0 && whence == 1) return position();
  if (isWriter() || fileSize_ < 0) {
    setError(EBADF);
    return -1;
  }
  int64_t target;
  switch (whence) {
    case 0: target = offset; break;
    case 1: target = position() + offset; break;
    case 2: target = fileSize_ + offset; break;
    default: setError(EINVAL); return -1;
  }
  if (target < 0 || target > fileSize_) {
    setError(EINVAL);
    return -1;
  }
  // The buffer was dropped and the offset changed, so the next read must start elsewhere; a
  // duplicate passes its offset to pread and needs no lseek.
  if (seekInBuffer(target) == 1 && !(flags_ & kSharedFlag)) {
    if (lseek(fd_, target, SEEK_SET) < 0) {
      setError(errno);
      return -1;
    }
  }
  return target;
}

int64_t POSIXIOHandle::size() { return fileSize_; }

int64_t POSIXIOHandle::mtime() {
  struct stat st;
  if (fd_ < 0 || fstat(fd_, &st) != 0) return -1;
  return st.st_mtime;
}
