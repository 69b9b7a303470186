// C-callable entry points over IOHandle, shaped like the stdio stream calls,
// for the C code of the CRAM codec. Handles are opaque pointers.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
class IOHandle;
extern "C" {
#else
typedef struct IOHandle IOHandle;
#endif

IOHandle* ioh_open(const char* path, const char* mode);
IOHandle* ioh_fdopen(int fd, const char* mode);
// Opens and wraps in a gzip stream, the level taken from the mode.
IOHandle* ioh_gzopen(const char* path, const char* mode);
// Closes and deletes the handle; the close result.
int ioh_close(IOHandle* h);
IOHandle* ioh_dup(IOHandle* h);
// Byte counts (not item counts), or -1.
int64_t ioh_read(void* buf, size_t size, size_t count, IOHandle* h);
int64_t ioh_write(const void* buf, size_t size, size_t count, IOHandle* h);
int ioh_getc(IOHandle* h);
int ioh_putc(int c, IOHandle* h);
int64_t ioh_tell(IOHandle* h);
// 0 or -1.
int ioh_seek(IOHandle* h, int64_t offset, int whence);
int ioh_flush(IOHandle* h);
// At most n - 1 bytes up to and including a newline, zero-terminated; null
// when nothing was read.
char* ioh_gets(char* buf, int n, IOHandle* h);

#ifdef __cplusplus
}
#endif
