// Helpers of the VCF tests over the layer's scratch directory and file helpers.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "readdata/scratch_dir.h"

namespace vcftest {

using ::ScratchDir;

inline void writeFile(const std::string& path, const std::string& text) { spill(path, text); }
inline std::string readFile(const std::string& path) { return slurp(path); }
inline bool onPath(const char* tool) { return ::onPath(tool); }

// Standard output of a shell command; empty when it cannot be started.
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

// Writes text as <name>.vcf.gz (bgzip) with its .tbi (tabix -p vcf); returns
// the path, or "" when the tools are missing or fail.
inline std::string bgzipAndIndex(const ScratchDir& dir, const std::string& name, const std::string& text) {
  if (!onPath("bgzip") || !onPath("tabix")) return "";
  std::string plain = dir.file(name + ".vcf");
  writeFile(plain, text);
  std::string gz = plain + ".gz";
  if (std::system(("bgzip -f " + plain + " && tabix -f -p vcf " + gz).c_str()) != 0) return "";
  return gz;
}

}  // namespace vcftest
