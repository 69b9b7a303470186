#include "algo/vcalgo/model_file.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "base/base64.h"
#include "base/exception.h"
#include "base/option_table.h"
#include "readdata/iohandle/io_handle.h"

namespace {

// A model's JSON text is at most this many times the bytes of its file, and
// may always reach kInflateFloor. Trained models inflate about 3 times
// their file (their split values hardly compress); trees without a split
// compress about 80 times, but two boosters of such trees at the trainer's
// 10,000 rounds at most come to about 36 MB. A stream that would inflate
// further is refused before it takes the memory.
constexpr uint64_t kInflateRatio = 64;
constexpr uint64_t kInflateFloor = uint64_t{64} << 20;

enum class Inflated { kWhole, kBad, kTooLarge };

// Inflates a whole zlib stream into at most limit bytes; kBad unless it ends
// exactly at its end.
Inflated inflateAll(const uint8_t* data, size_t size, uint64_t limit, std::string& out) {
  z_stream zs;
  memset(&zs, 0, sizeof(zs));
  if (size > UINT32_MAX || inflateInit(&zs) != Z_OK) return Inflated::kBad;
  zs.next_in = const_cast<uint8_t*>(data);
  zs.avail_in = static_cast<uInt>(size);
  out.clear();
  // Trained models inflate about 4 times their stream.
  out.reserve(static_cast<size_t>(std::min<uint64_t>(limit, uint64_t{4} * size)));
  char chunk[16384];
  int rc = Z_OK;
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(chunk);
    zs.avail_out = sizeof(chunk);
    rc = inflate(&zs, Z_NO_FLUSH);
    const size_t produced = sizeof(chunk) - zs.avail_out;
    if (out.size() + produced > limit) {
      inflateEnd(&zs);
      out.clear();
      out.shrink_to_fit();
      return Inflated::kTooLarge;
    }
    out.append(chunk, produced);
    if (rc == Z_BUF_ERROR && zs.avail_in == 0) break;  // the stream stops early
  }
  const bool whole = rc == Z_STREAM_END && zs.avail_in == 0;
  inflateEnd(&zs);
  return whole ? Inflated::kWhole : Inflated::kBad;
}

}  // namespace

bool readModelFile(const std::string& path, std::string& header, std::string& json) {
  std::unique_ptr<IOHandle> in(openIOHandle(path.c_str(), "r"));
  if (!in) {
    fputs(formatErrorMessage("Failed to open model file %s: %s\n", path.c_str(), strerror(errno)), stderr);
    return false;
  }
  std::string payload;
  uint64_t fileBytes = 0;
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
    fileBytes += static_cast<uint64_t>(n);
    atLineStart = line[n - 1] == '\n';
  }
  (void)in->close();

  // The lines are one base64 text, whatever their lengths and line ends (one
  // long line included).
  std::string base64;
  base64.reserve(payload.size());
  for (const char c : payload)
    if (c != '\n' && c != '\r') base64.push_back(c);
  std::vector<uint8_t> bytes;
  const int decoded = base64Decode(base64, bytes);
  const uint64_t limit = std::max(kInflateFloor, kInflateRatio * fileBytes);
  std::string text;
  const Inflated result =
      decoded > 0 ? inflateAll(bytes.data(), static_cast<size_t>(decoded), limit, text)
                  : inflateAll(reinterpret_cast<const uint8_t*>(payload.data()), payload.size(), limit, text);
  if (result == Inflated::kTooLarge) {
    fputs(formatErrorMessage("Failed to decode model data: the payload of %s inflates past %llu bytes (the larger "
                             "of 64 MiB and %llu times the file's %llu bytes)\n",
                             path.c_str(), static_cast<unsigned long long>(limit),
                             static_cast<unsigned long long>(kInflateRatio),
                             static_cast<unsigned long long>(fileBytes)),
          stderr);
    return false;
  }
  if (result != Inflated::kWhole) {
    fputs(formatErrorMessage("Failed to decode model data\n"), stderr);
    return false;
  }
  json.swap(text);
  return true;
}

std::vector<std::string> modelParamWords(const std::string& text) {
  std::vector<std::string> words;
  size_t from = 0;
  while (from <= text.size()) {
    size_t blank = text.find(' ', from);
    if (blank == std::string::npos) blank = text.size();
    if (blank > from) words.push_back(text.substr(from, blank - from));
    from = blank + 1;
  }
  return words;
}

std::string modelParamProblem(const std::vector<std::string>& words, const OptionTable* options) {
  const auto isOption = [](const std::string& w) { return w.compare(0, 2, "--") == 0; };
  const auto takesValue = [options](const std::string& opt) {
    if (opt.find('=') != std::string::npos) return false;
    if (options == nullptr) return true;
    for (const OptionSpec& row : options->rows())
      if (row.name != nullptr && opt == std::string("--") + row.name) return row.hasArg == 1;
    return false;
  };
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (!isOption(w)) return "sets the argument " + w + ", not an option";
    if (w == "--merge" || w == "--model" || w.compare(0, 8, "--model=") == 0) return "may not set " + w;
    // Without the caller's table a following option is never taken as a
    // value, so that no forbidden option hides behind one.
    if (takesValue(w) && i + 1 < words.size() && (options != nullptr || !isOption(words[i + 1]))) ++i;
  }
  return std::string();
}
