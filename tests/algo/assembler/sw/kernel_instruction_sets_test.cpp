// Which instructions the kernels library and the linked program use: code
// for an instruction set beyond x86-64's SSE2 lives only in the kernel files
// built for it, so one binary runs on any x86-64 processor; the AVX kernels
// use neither AVX2 nor FMA.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "test_paths.h"

namespace {

const std::set<std::string> kSsse3 = {"pshufb", "palignr", "phaddw",    "phaddd",  "phsubw",
                                      "phsubd", "pabsb",   "pabsw",     "pabsd",   "psignb",
                                      "psignw", "psignd",  "pmaddubsw", "pmulhrsw", "phaddsw"};
const std::set<std::string> kSse41 = {
    "pblendvb", "blendvps", "blendvpd",  "pblendw",    "blendps",  "blendpd",  "ptest",
    "pminsb",   "pmaxsb",   "pminuw",    "pmaxuw",     "pminud",   "pmaxud",   "pminsd",
    "pmaxsd",   "pmulld",   "pmuldq",    "pextrb",     "pextrd",   "pextrq",   "pinsrb",
    "pinsrd",   "pinsrq",   "pcmpeqq",   "packusdw",   "phminposuw", "roundps", "roundpd",
    "roundss",  "roundsd",  "insertps",  "extractps",  "dpps",     "dppd",     "mpsadbw",
    "movntdqa", "pmovsxbw", "pmovsxbd",  "pmovsxbq",   "pmovsxwd", "pmovsxwq", "pmovsxdq",
    "pmovzxbw", "pmovzxbd", "pmovzxbq",  "pmovzxwd",   "pmovzxwq", "pmovzxdq"};
const std::set<std::string> kAvx2Only = {
    "vpbroadcastb", "vpbroadcastw", "vpbroadcastd", "vpbroadcastq", "vbroadcasti128",
    "vperm2i128",   "vinserti128",  "vextracti128", "vpermq",       "vpermd",
    "vpermps",      "vpermpd",      "vpmaskmovd",   "vpmaskmovq",   "vpsllvd",
    "vpsllvq",      "vpsrlvd",      "vpsrlvq",      "vpsravd",      "vpblendd",
    "vpgatherdd",   "vpgatherdq",   "vpgatherqd",   "vpgatherqq",   "vgatherdps",
    "vgatherdpd",   "vgatherqps",   "vgatherqpd"};

const std::set<std::string> kAvxVp = {"vperm2f128", "vpermilps", "vpermilpd", "vptest"};

// The instruction sets one disassembled line uses beyond SSE2.
std::set<std::string> classify(const std::string& m, const std::string& operands) {
  std::set<std::string> out;
  if (kSsse3.count(m)) out.insert("ssse3");
  if (kSse41.count(m)) out.insert("sse4.1");
  if (m.size() > 1 && m[0] == 'v' && m != "verr" && m != "verw") {
    out.insert("avx");
    const std::string plain = m.substr(1);
    if (kSsse3.count(plain)) out.insert("ssse3");
    if (kSse41.count(plain)) out.insert("sse4.1");
    if (kAvx2Only.count(m)) out.insert("avx2");
    // 256-bit integer operations (AVX's own vp-named 256-bit permutes and
    // test aside), and broadcasts from a register.
    if (m.rfind("vp", 0) == 0 && operands.find("%ymm") != std::string::npos &&
        !kAvxVp.count(m)) {
      out.insert("avx2");
    }
    if ((m == "vbroadcastss" || m == "vbroadcastsd") && operands.rfind("%xmm", 0) == 0) {
      out.insert("avx2");
    }
    if (m.rfind("vfmadd", 0) == 0 || m.rfind("vfmsub", 0) == 0 || m.rfind("vfnmadd", 0) == 0 ||
        m.rfind("vfnmsub", 0) == 0) {
      out.insert("fma");
    }
  } else if (operands.find("%ymm") != std::string::npos) {
    out.insert("avx");
  }
  return out;
}

// Runs objdump on path and reports, per unit (object file or function, by
// the unit marker), the instruction sets used beyond SSE2.
std::map<std::string, std::set<std::string>> scan(const std::string& path, bool byFunction,
                                                  int* lines) {
  std::map<std::string, std::set<std::string>> seen;
  const std::string cmd = "objdump -d -C --no-show-raw-insn '" + path + "' 2>/dev/null";
  FILE* pipe = popen(cmd.c_str(), "r");
  if (!pipe) return seen;
  std::string unit;
  char buf[8192];
  while (fgets(buf, sizeof buf, pipe)) {
    const std::string s(buf);
    if (!byFunction) {
      const size_t ff = s.find(":     file format");
      if (ff != std::string::npos) {
        unit = s.substr(0, ff);
        continue;
      }
    } else if (!s.empty() && s[0] != ' ' && s.find(">:") != std::string::npos) {
      // "0000000000401000 <name>:"
      const size_t lt = s.find('<');
      unit = s.substr(lt + 1, s.rfind(">:") - lt - 1);
      continue;
    }
    const size_t tab = s.find(":\t");
    if (tab == std::string::npos || unit.empty()) continue;
    const size_t b = tab + 2;
    const size_t e = s.find_first_of(" \t\n", b);
    if (e == std::string::npos) continue;
    const std::string m = s.substr(b, e - b);
    const size_t ob = s.find_first_not_of(" \t", e);
    const std::string operands = ob == std::string::npos ? "" : s.substr(ob);
    ++*lines;
    for (const std::string& set : classify(m, operands)) seen[unit].insert(set);
  }
  pclose(pipe);
  return seen;
}

bool haveObjdump() { return std::system("command -v objdump >/dev/null 2>&1") == 0; }

TEST(KernelInstructionSets, OnlyKernelFilesUseTheirSets) {
  if (!haveObjdump()) GTEST_SKIP() << "no objdump";
  const std::string lib = std::string(QV_BUILD_DIR) + "/libkernels.a";
  int lines = 0;
  const auto seen = scan(lib, false, &lines);
  ASSERT_GT(lines, 1000) << "no disassembly of " << lib;
  const std::map<std::string, std::set<std::string>> allowed = {
      {"sw_fill_sse2.cpp.o", {"ssse3"}},
      {"sw_fill_sse4.cpp.o", {"ssse3", "sse4.1"}},
      {"pair_hmm_sse41.cpp.o", {"ssse3", "sse4.1"}},
      {"pair_hmm_avx.cpp.o", {"ssse3", "sse4.1", "avx"}},
  };
  for (const auto& [obj, sets] : seen) {
    const auto it = allowed.find(obj);
    for (const std::string& set : sets) {
      EXPECT_TRUE(it != allowed.end() && it->second.count(set)) << obj << " uses " << set;
    }
  }
  // The kernels do use what they are built for.
  for (const auto& [obj, sets] : allowed) {
    const auto it = seen.find(obj);
    ASSERT_NE(it, seen.end()) << obj << " is missing or plain";
    EXPECT_TRUE(it->second.count(*sets.rbegin())) << obj;
  }
}

// Inline code instantiated in a kernel file could be picked by the linker for
// every caller; in the linked program, only kernel functions may use more
// than SSE2.
TEST(KernelInstructionSets, LinkedProgramKeepsThemInKernelFunctions) {
  if (!haveObjdump()) GTEST_SKIP() << "no objdump";
  // Resolved here: in objdump, /proc/self would be objdump.
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  int lines = 0;
  const auto seen = scan(self, true, &lines);
  ASSERT_GT(lines, 1000);
  const std::vector<std::string> kernels = {
      "SMITHWATERMAN::detail::vectorFillSse", "SMITHWATERMAN::detail::vfill::",
      "SMITHWATERMAN::detail::(anonymous namespace)::Sse", "phmm_vector::",
      "EngineRHSSE<", "EngineHRSSE<", "EngineRHAVX<", "EngineHRAVX<",
      "(anonymous namespace)::Sse<", "(anonymous namespace)::Avx<",
      "(anonymous namespace)::matchBytes", "(anonymous namespace)::join"};
  int kernelFunctions = 0;
  for (const auto& [fn, sets] : seen) {
    bool isKernel = false;
    for (const std::string& k : kernels) isKernel = isKernel || fn.find(k) != std::string::npos;
    if (isKernel) {
      ++kernelFunctions;
      EXPECT_FALSE(sets.count("avx2") || sets.count("fma")) << fn;
    } else {
      ADD_FAILURE() << fn << " uses " << *sets.begin();
    }
  }
  EXPECT_GT(kernelFunctions, 0);
}

}  // namespace
