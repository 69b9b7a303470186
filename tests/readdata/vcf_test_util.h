// Small helpers shared by the VCF tests: a scratch directory and whole-file I/O.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace vcftest {

class ScratchDir {
 public:
  ScratchDir() {
    char tmpl[] = "/tmp/qv_vcf_XXXXXX";
    if (mkdtemp(tmpl)) path_ = tmpl;
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Output of a shell command; empty on failure.
inline std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

inline bool onPath(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Writes text as <name>.vcf.gz (bgzip) with its .tbi (tabix -p vcf); returns
// the path, or "" when the tools are missing.
inline std::string bgzipAndIndex(const ScratchDir& dir, const std::string& name, const std::string& text) {
  if (!onPath("bgzip") || !onPath("tabix")) return "";
  std::string plain = dir.file(name + ".vcf");
  writeFile(plain, text);
  std::string gz = plain + ".gz";
  if (std::system(("bgzip -f " + plain + " && tabix -f -p vcf " + gz).c_str()) != 0) return "";
  return gz;
}

}  // namespace vcftest
