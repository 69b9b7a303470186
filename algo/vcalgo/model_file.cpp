#include "algo/vcalgo/model_file.h"

#include <zlib.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "base/base64.h"
#include "base/exception.h"
#include "readdata/iohandle/io_handle.h"

namespace {

// Inflates a whole zlib stream; false unless it ends exactly at its end.
bool inflateAll(const uint8_t* data, size_t size, std::string& out) {
  z_stream zs;
  memset(&zs, 0, sizeof(zs));
  if (inflateInit(&zs) != Z_OK) return false;
  zs.next_in = const_cast<uint8_t*>(data);
  zs.avail_in = static_cast<uInt>(size);
  out.clear();
  char chunk[16384];
  int rc = Z_OK;
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(chunk);
    zs.avail_out = sizeof(chunk);
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(chunk, sizeof(chunk) - zs.avail_out);
    if (rc == Z_BUF_ERROR && zs.avail_in == 0) break;  // the stream stops early
  }
  const bool whole = rc == Z_STREAM_END && zs.avail_in == 0;
  inflateEnd(&zs);
  return whole;
}

}  // namespace

bool readModelFile(const std::string& path, std::string& header, std::string& json) {
  std::unique_ptr<IOHandle> in(openIOHandle(path.c_str(), "r"));
  if (!in) {
    fputs(formatErrorMessage("Failed to open model file %s: %s\n", path.c_str(), strerror(errno)), stderr);
    return false;
  }
  std::string payload;
  char line[4096];
  bool atLineStart = true;
  bool inHeader = true;
  for (;;) {
    const int64_t n = in->read_until(line, sizeof(line) - 1, '\n');
    if (n < 0) {
      fputs(formatErrorMessage("Failed to read model file %s: %s\n", path.c_str(), in->errorString()), stderr);
      (void)in->close();
      return false;
    }
    if (n == 0) break;
    // A piece that does not start a line belongs where its line began.
    if (atLineStart) inHeader = inHeader && payload.empty() && line[0] == '#';
    (inHeader ? header : payload).append(line, static_cast<size_t>(n));
    atLineStart = line[n - 1] == '\n';
  }
  (void)in->close();

  std::vector<uint8_t> bytes;
  const int decoded = base64Decode(payload, bytes);
  std::string text;
  const bool ok = decoded > 0 ? inflateAll(bytes.data(), static_cast<size_t>(decoded), text)
                              : inflateAll(reinterpret_cast<const uint8_t*>(payload.data()), payload.size(), text);
  if (!ok) {
    fputs(formatErrorMessage("Failed to decode model data\n"), stderr);
    return false;
  }
  json.swap(text);
  return true;
}
