/*
 * Inflates or deflates gzip data between the buffer kept by BufferIOHandle and an inner handle,
 * which does the real input and output. When reading, fill() pulls compressed bytes into
 * compressed_ and inflates them into buffer_; when writing, flush() deflates buffer_ and passes
 * the result on. One z_stream serves a single direction for the life of the object, and its unread
 * input carries over from one fill() to the next. close() writes the end of the gzip stream, so
 * written data is complete only once it has succeeded.
 */
#include "readdata/bgzfhandle/gzip_handle.h"

#include <cerrno>
#include <cstring>

#include "readdata/bgzfhandle/bgzf_handle.h"

GzipHandle::GzipHandle(IOHandle* inner, int level)
    : BufferIOHandle(kBufferSize, inner != nullptr && inner->isWriter()), inner_(inner),
      compressed_(new uint8_t[kCompressedSize]) {
  if (level < 0 || level > 9) level = Z_DEFAULT_COMPRESSION;
  // Window bits of 31 are zlib's 15-bit window plus 16, which selects the gzip wrapper instead of
  // the zlib one.
  int r = isWriter() ? deflateInit2(&stream_, level, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY)
                     : inflateInit2(&stream_, 31);
  // streamReady_ stays false here, so fill() and flush() refuse to run and close() does not end a
  // stream that was never set up.
  if (r != Z_OK) {
    setError(ENOMEM);
    return;
  }
  streamReady_ = true;
}

GzipHandle::~GzipHandle() {
  (void)close();
  delete inner_;
}

IOHandle* GzipHandle::dup() {
  setError(EINVAL);
  return nullptr;
}

IOHandle* GzipHandle::open(const char* path, const char* mode) {
  if (inner_ == nullptr) return nullptr;
  IOHandle* fresh = inner_->open(path, mode);
  if (fresh == nullptr) return nullptr;
  return new GzipHandle(fresh, parseCompressLevel(mode));
}

int64_t GzipHandle::read(void* dst, int64_t count) {
  if (inner_ == nullptr) {
    setError(EBADF);
    return -1;
  }
  return BufferIOHandle::read(dst, count);
}

int64_t GzipHandle::read_until(void* dst, int64_t count, int delim) {
  if (inner_ == nullptr) {
    setError(EBADF);
    return -1;
  }
  return BufferIOHandle::read_until(dst, count, delim);
}

int64_t GzipHandle::write(const void* src, int64_t count) {
  if (inner_ == nullptr) {
    setError(EBADF);
    return -1;
  }
  return BufferIOHandle::write(src, count);
}

int64_t GzipHandle::seek(int64_t, int) {
  setError(EINVAL);
  return -1;
}

int GzipHandle::fill() {
  if (isWriter() || inner_ == nullptr || !streamReady_) {
    setError(EBADF);
    return -1;
  }
  stream_.next_out = buffer_;
  stream_.avail_out = static_cast<uInt>(bufferSize_);
  while (stream_.avail_out > 0) {
    // Fresh input is read only once the last chunk is used up; a read of 0 bytes sets innerEnded_,
    // and inner_ is not asked again.
    if (stream_.avail_in == 0 && !innerEnded_) {
      int64_t got = inner_->read(compressed_.get(), kCompressedSize);
      if (got < 0) {
        setError(inner_->error() != 0 ? inner_->error() : EIO);
        innerFailed_ = true;
        return -1;
      }
      innerEnded_ = got == 0;
      stream_.next_in = compressed_.get();
      stream_.avail_in = static_cast<uInt>(got);
    }
    if (stream_.avail_in == 0) {
      if (inMember_) {
        // The input stopped inside a member: never a clean end of file.
        truncated_ = true;
        setError(EIO);
        return -1;
      }
      break;
    }
    inMember_ = true;
    int r = inflate(&stream_, Z_NO_FLUSH);
    if (r == Z_STREAM_END) {
      // Concatenated members read as one stream.
      inMember_ = false;
      // The reset leaves next_in and avail_in alone, so bytes after the finished member are taken
      // as the start of the next one.
      inflateReset(&stream_);
    } else if (r != Z_OK && !(r == Z_BUF_ERROR && stream_.avail_in == 0)) {
      setError(EIO);
      return -1;
    }
  }
  int64_t produced = bufferSize_ - stream_.avail_out;
  cursor_ = buffer_;
  available_ = produced;
  fileOffset_ += produced;
  return 0;
}

int GzipHandle::flush() {
  if (!isWriter() || inner_ == nullptr || !streamReady_) {
    setError(EBADF);
    return -1;
  }
  stream_.next_in = buffer_;
  stream_.avail_in = static_cast<uInt>(cursor_ - buffer_);
  while (stream_.avail_in > 0) {
    stream_.next_out = compressed_.get();
    stream_.avail_out = kCompressedSize;
    // With Z_NO_FLUSH zlib may hold data back, so a successful flush() does not mean that inner_
    // has received it all.
    if (deflate(&stream_, Z_NO_FLUSH) == Z_STREAM_ERROR) {
      setError(EIO);
      return -1;
    }
    int64_t out = kCompressedSize - stream_.avail_out;
    if (out > 0 && inner_->write(compressed_.get(), out) != out) {
      setError(inner_->error() != 0 ? inner_->error() : EIO);
      return -1;
    }
  }
  fileOffset_ += cursor_ - buffer_;
  cursor_ = buffer_;
  available_ = bufferSize_;
  return 0;
}

int GzipHandle::close() {
  if (closed_) return error_ != 0 ? -1 : 0;
  closed_ = true;
  if (streamReady_) {
    if (isWriter()) {
      if (inner_ != nullptr && error_ == 0) {
        stream_.next_in = buffer_;
        stream_.avail_in = static_cast<uInt>(cursor_ - buffer_);
        int r;
        // Z_FINISH is repeated until Z_STREAM_END, since the rest and the trailer may not fit one
        // 65536-byte chunk. A writer given no data still emits a complete, empty member.
        do {
          stream_.next_out = compressed_.get();
          stream_.avail_out = kCompressedSize;
          r = deflate(&stream_, Z_FINISH);
          if (r != Z_STREAM_END && r != Z_OK && r != Z_BUF_ERROR) {
            setError(EIO);
            break;
          }
          int64_t out = kCompressedSize - stream_.avail_out;
          if (out > 0 && inner_->write(compressed_.get(), out) != out) {
            setError(inner_->error() != 0 ? inner_->error() : EIO);
            break;
          }
        } while (r != Z_STREAM_END);
        cursor_ = buffer_;
        available_ = bufferSize_;
      }
      deflateEnd(&stream_);
    } else {
      inflateEnd(&stream_);
    }
    streamReady_ = false;
  }
  // inner_ is closed even after an earlier error, but its own error is recorded only when there
  // was none.
  if (inner_ != nullptr && inner_->close() < 0 && error_ == 0) setError(inner_->error() != 0 ? inner_->error() : EIO);
  return error_ != 0 ? -1 : 0;
}

int64_t GzipHandle::size() { return inner_ != nullptr ? inner_->size() : -1; }

int64_t GzipHandle::mtime() { return inner_ != nullptr ? inner_->mtime() : -1; }

const char* GzipHandle::errorString() {
  if (innerFailed_ && inner_ != nullptr) return inner_->errorString();
  return truncated_ ? "truncated file" : IOHandle::errorString();
}
