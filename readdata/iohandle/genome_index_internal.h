// Little-endian field reading and writing on handles, shared by the .idx and
// .tbi loaders and savers.
#pragma once

#include <cstdint>
#include <string>

#include "readdata/iohandle/io_handle.h"

namespace gindex_detail {

[[nodiscard]] bool readInt32(IOHandle* h, int32_t& value);
[[nodiscard]] bool readUInt32(IOHandle* h, uint32_t& value);
[[nodiscard]] bool readInt64(IOHandle* h, int64_t& value);
// Reads the bytes up to a zero byte into text (without it); false at end of
// file before the zero. consumed (when given) grows by the bytes read.
[[nodiscard]] bool readCString(IOHandle* h, std::string& text, int64_t* consumed = nullptr);

[[nodiscard]] bool writeInt32(IOHandle* h, int32_t value);
[[nodiscard]] bool writeInt64(IOHandle* h, int64_t value);
// The text and one zero byte.
[[nodiscard]] bool writeCString(IOHandle* h, const std::string& text);

// The handle's error text, or "file truncated" when it recorded no error.
const char* failureText(IOHandle* h);
// The text after the last "." of the name after the last "/", or "".
std::string lastExtension(const char* path);
// The extension before the last one of the file name, or "".
std::string previousExtension(const char* path);
// Removes a half-written index file; quiet when there is none.
void removeIndexFile(const std::string& path);

}  // namespace gindex_detail
