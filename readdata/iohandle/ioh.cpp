/*
 * Forwards stdio-style calls from C to the virtual methods of a handle, turning sizes, characters
 * and results into the forms C code expects; the handle keeps all the state.
 */
#include "readdata/iohandle/ioh.h"

#include "readdata/bgzfhandle/bgzf_handle.h"
#include "readdata/bgzfhandle/gzip_handle.h"
#include "readdata/iohandle/posix_io_handle.h"

extern "C" {

IOHandle* ioh_open(const char* path, const char* mode) { return openIOHandle(path, mode); }

// An invalid descriptor still gives a handle, with EBADF in its error; a null mode means reading.
IOHandle* ioh_fdopen(int fd, const char* mode) {
  return new POSIXIOHandle(fd, mode != nullptr && mode[0] == 'w');
}

IOHandle* ioh_gzopen(const char* path, const char* mode) {
  IOHandle* inner = openIOHandle(path, mode);
  if (inner == nullptr) return nullptr;
  return new GzipHandle(inner, parseCompressLevel(mode));
}

// The handle is gone afterwards even when closing failed.
int ioh_close(IOHandle* h) {
  int r = h->close();
  delete h;
  return r;
}

IOHandle* ioh_dup(IOHandle* h) { return h->dup(); }

int64_t ioh_read(void* buf, size_t size, size_t count, IOHandle* h) {
  return h->read(buf, static_cast<int64_t>(size * count));
}

int64_t ioh_write(const void* buf, size_t size, size_t count, IOHandle* h) {
  return h->write(buf, static_cast<int64_t>(size * count));
}

int ioh_getc(IOHandle* h) {
  unsigned char c;
  // The unsigned byte gives 0 to 255, so byte 0xFF stays distinct from -1, which stands for both
  // end of file and failure.
  return h->read(&c, 1) == 1 ? c : -1;
}

int ioh_putc(int c, IOHandle* h) {
  unsigned char byte = static_cast<unsigned char>(c);
  return h->write(&byte, 1) == 1 ? c : -1;
}

int64_t ioh_tell(IOHandle* h) { return h->seek(0, 1); }

int ioh_seek(IOHandle* h, int64_t offset, int whence) { return h->seek(offset, whence) < 0 ? -1 : 0; }

int ioh_flush(IOHandle* h) { return h->flush(); }

char* ioh_gets(char* buf, int n, IOHandle* h) {
  if (n <= 0) return nullptr;
  int64_t got = h->read_until(buf, n - 1, '\n');
  if (got <= 0) return nullptr;
  buf[got] = '\0';
  return buf;
}

}  // extern "C"
