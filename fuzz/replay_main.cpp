// Runs a libFuzzer target without libFuzzer, for CI: every file of the
// corpus directories given, then a fixed number of deterministic mutations
// of them (bytes replaced, cut, repeated, separators inserted). The target's
// own messages go to a log file, so that a report stays readable; a
// sanitizer report ends the process with a failure as under libFuzzer.
//   replay [-runs=N] [-log=PATH] CORPUS_DIR...
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

uint64_t next(uint64_t& s) {
  s ^= s << 13;
  s ^= s >> 7;
  s ^= s << 17;
  return s;
}

void mutate(std::string& b, uint64_t& s) {
  static const char kBytes[] = "\t\n,;:=.-+0129eE|#\x80";
  const int ops = 1 + static_cast<int>(next(s) % 4);
  for (int k = 0; k < ops; ++k) {
    const size_t at = b.empty() ? 0 : next(s) % b.size();
    switch (next(s) % 5) {
      case 0:
        if (!b.empty()) b[at] = static_cast<char>(next(s));
        break;
      case 1:
        if (!b.empty()) b.erase(at, 1 + next(s) % 16);
        break;
      case 2:
        b.insert(at, 1, kBytes[next(s) % (sizeof kBytes - 1)]);
        break;
      case 3:
        b.resize(at);
        break;
      default:
        if (!b.empty()) b.insert(at, b.substr(at, 1 + next(s) % 32));
        break;
    }
  }
}

void run(const std::string& b) { LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(b.data()), b.size()); }

}  // namespace

int main(int argc, char** argv) {
  long runs = 1000;
  std::string log = "fuzz_replay.log";
  std::vector<std::string> corpus;
  for (int i = 1; i < argc; ++i) {
    if (strncmp(argv[i], "-runs=", 6) == 0) {
      runs = strtol(argv[i] + 6, nullptr, 10);
    } else if (strncmp(argv[i], "-log=", 5) == 0) {
      log = argv[i] + 5;
    } else {
      for (const auto& f : std::filesystem::directory_iterator(argv[i])) {
        std::ifstream in(f.path(), std::ios::binary);
        corpus.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      }
    }
  }
  if (corpus.empty()) {
    fprintf(stderr, "replay: no corpus input\n");
    return 2;
  }
  fprintf(stderr, "replay: %zu inputs and %ld mutations; messages in %s\n", corpus.size(), runs, log.c_str());
  fflush(stderr);
  const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || dup2(fd, 2) < 0) {
    perror(log.c_str());
    return 2;
  }
  close(fd);
  for (const std::string& b : corpus) run(b);
  uint64_t s = 0x9e3779b97f4a7c15ull;
  for (long r = 0; r < runs; ++r) {
    std::string b = corpus[static_cast<size_t>(r) % corpus.size()];
    mutate(b, s);
    run(b);
  }
  return 0;
}
