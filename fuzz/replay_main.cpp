// Runs a libFuzzer target without libFuzzer, for CI: every file of the
// corpus directories given; then, for each, the damage a text file meets in
// practice, one kind at a time (a NUL byte inserted at spread-out places,
// CR LF line ends, a line repeated, lines reversed and two swapped, the final
// newline removed, a column dropped, numbers replaced by "inf", "1e308",
// "abc", "-5" or "99999999999999999999"); then a fixed number of
// deterministic random mutations of them (those kinds and bytes replaced,
// cut, repeated, separators inserted). The target's own messages go to a log
// file, so that a report stays readable; a sanitizer report ends the process
// with a failure as under libFuzzer.
//   replay [-runs=N] [-sweep=N] [-log=PATH] CORPUS_DIR...
// -sweep: places per input that get a NUL byte (default 16).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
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

// The lines of b, each with its newline (the last may lack one).
std::vector<std::string> splitLines(const std::string& b) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < b.size();) {
    size_t nl = b.find('\n', at);
    size_t end = nl == std::string::npos ? b.size() : nl + 1;
    lines.push_back(b.substr(at, end - at));
    at = end;
  }
  return lines;
}

std::string joinLines(const std::vector<std::string>& lines) {
  std::string b;
  for (const std::string& l : lines) b += l;
  return b;
}

// Moves lines about; the last one keeps the file's end as it was.
void withNewlines(std::vector<std::string>& lines) {
  for (std::string& l : lines)
    if (l.empty() || l.back() != '\n') l += '\n';
}

const char* const kNumbers[] = {"inf", "1e308", "abc", "-5", "99999999999999999999"};

// The systematic kinds of damage, k = 0, 1, ...; false when k is past them.
// pick chooses among the places a kind may act on.
bool damage(std::string& b, int k, uint64_t pick) {
  std::vector<std::string> lines = splitLines(b);
  const size_t n = lines.size();
  switch (k) {
    case 0: {  // CR LF line ends
      std::string out;
      for (char c : b) {
        if (c == '\n') out += '\r';
        out += c;
      }
      b = out;
      return true;
    }
    case 1:  // a line repeated
      if (n > 0) {
        const size_t i = pick % n;
        withNewlines(lines);
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(i), lines[i]);
        b = joinLines(lines);
      }
      return true;
    case 2:  // lines reversed
      withNewlines(lines);
      std::reverse(lines.begin(), lines.end());
      b = joinLines(lines);
      return true;
    case 3:  // two lines swapped: out of order
      if (n > 1) {
        const size_t i = pick % n, j = (pick / n) % n;
        withNewlines(lines);
        std::swap(lines[i], lines[j]);
        b = joinLines(lines);
      }
      return true;
    case 4:  // the final newline removed
      if (!b.empty() && b.back() == '\n') b.pop_back();
      return true;
    case 5:  // a column dropped
      if (n > 0) {
        std::string& l = lines[pick % n];
        std::vector<size_t> tabs;
        for (size_t t = 0; t < l.size(); ++t)
          if (l[t] == '\t') tabs.push_back(t);
        if (!tabs.empty()) {
          const size_t t = tabs[(pick / n) % tabs.size()];
          const size_t to = l.find_first_of("\t\n", t + 1);
          l.erase(t, (to == std::string::npos ? l.size() : to) - t);
        }
        b = joinLines(lines);
      }
      return true;
    default:
      break;
  }
  k -= 6;
  if (k < static_cast<int>(std::size(kNumbers))) {  // a number replaced
    std::vector<std::pair<size_t, size_t>> numbers;
    for (size_t i = 0; i < b.size();) {
      if (b[i] >= '0' && b[i] <= '9') {
        size_t j = i;
        while (j < b.size() && ((b[j] >= '0' && b[j] <= '9') || b[j] == '.')) ++j;
        numbers.emplace_back(i, j - i);
        i = j;
      } else {
        ++i;
      }
    }
    if (!numbers.empty()) {
      const auto [at, length] = numbers[pick % numbers.size()];
      b.replace(at, length, kNumbers[k]);
    }
    return true;
  }
  return false;
}

void mutate(std::string& b, uint64_t& s) {
  static const char kBytes[] = "\t\n,;:=.-+0129eE|#\x80\r";
  const int ops = 1 + static_cast<int>(next(s) % 4);
  for (int k = 0; k < ops; ++k) {
    const size_t at = b.empty() ? 0 : next(s) % b.size();
    switch (next(s) % 7) {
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
      case 4:
        if (!b.empty()) b.insert(at, b.substr(at, 1 + next(s) % 32));
        break;
      case 5:
        b.insert(at, 1, '\0');
        break;
      default:
        (void)damage(b, static_cast<int>(next(s) % 11), next(s));
        break;
    }
  }
}

void run(const std::string& b) { LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(b.data()), b.size()); }

}  // namespace

int main(int argc, char** argv) {
  long runs = 1000;
  long sweep = 16;
  std::string log = "fuzz_replay.log";
  std::vector<std::string> corpus;
  for (int i = 1; i < argc; ++i) {
    if (strncmp(argv[i], "-runs=", 6) == 0) {
      runs = strtol(argv[i] + 6, nullptr, 10);
    } else if (strncmp(argv[i], "-sweep=", 7) == 0) {
      sweep = strtol(argv[i] + 7, nullptr, 10);
    } else if (strncmp(argv[i], "-log=", 5) == 0) {
      log = argv[i] + 5;
    } else {
      // In name order, so that every run replays the same sequence.
      std::vector<std::filesystem::path> files;
      for (const auto& f : std::filesystem::directory_iterator(argv[i])) files.push_back(f.path());
      std::sort(files.begin(), files.end());
      for (const auto& f : files) {
        std::ifstream in(f, std::ios::binary);
        corpus.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      }
    }
  }
  if (corpus.empty()) {
    fprintf(stderr, "replay: no corpus input\n");
    return 2;
  }
  fprintf(stderr, "replay: %zu inputs, each with %ld NUL places and its damage kinds, and %ld mutations; messages in %s\n",
          corpus.size(), sweep, runs, log.c_str());
  fflush(stderr);
  const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || dup2(fd, 2) < 0) {
    perror(log.c_str());
    return 2;
  }
  close(fd);
  uint64_t s = 0x9e3779b97f4a7c15ull;
  for (const std::string& b : corpus) {
    run(b);
    // The NUL sweep: spread over the input, its first and last byte included.
    for (long k = 0; k < sweep; ++k) {
      std::string d = b;
      d.insert(sweep > 1 ? static_cast<size_t>(k) * b.size() / static_cast<size_t>(sweep - 1) : 0, 1, '\0');
      run(d);
    }
    for (int k = 0;; ++k) {
      std::string d = b;
      if (!damage(d, k, next(s))) break;
      run(d);
    }
  }
  for (long r = 0; r < runs; ++r) {
    std::string b = corpus[static_cast<size_t>(r) % corpus.size()];
    mutate(b, s);
    run(b);
  }
  return 0;
}
