// @SQ M5 checksums of every contig of a multi-contig reference of at least
// 200 Mb against samtools dict on the same FASTA, in one run; the checksums
// must agree.
//
// The reference is GRCh37 chromosome 20 (Debian's vt-examples) followed by
// synthetic 10 Mb contigs, written to TMPDIR; QV_BENCH_CHR20 names another
// gzip FASTA to start from.
//   cmake --preset release -DQV_BENCH=ON && cmake --build --preset release --target bench_cram_ref
//   build/release/bench/bench_cram_ref
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "readdata/cram/cram_io.h"
#include "readdata/fa_handle.h"
#include "readdata/fun4cram/cram_ref.h"
#include "readdata/fun4cram/cram_ref_callbacks.h"

namespace {

namespace fs = std::filesystem;

// With 10 Mb each, 14 contigs add 140 Mb, which together with the roughly 63 Mb of chromosome 20
// passes the 200 Mb the bench asks for.
constexpr int kSynthetic = 14;
constexpr uint64_t kSyntheticLength = 10000000;

// Wall time, so work spread over several threads counts once.
double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// chr20 unpacked, then the synthetic contigs, 60 bases per line.
bool writeReference(const std::string& gz, const std::string& out) {
  gzFile in = gzopen(gz.c_str(), "rb");
  FILE* fa = fopen(out.c_str(), "wb");
  if (in == nullptr || fa == nullptr) return false;
  char buffer[1 << 16];
  // The unpacked text must end in a newline, because the first synthetic header is written
  // straight after it.
  for (int n; (n = gzread(in, buffer, sizeof buffer)) > 0;) fwrite(buffer, 1, static_cast<size_t>(n), fa);
  gzclose(in);
  // The xorshift seed is fixed, so every run writes the same bases. It must not be zero, since
  // xorshift never leaves zero. The state carries on from contig to contig, so they don't repeat
  // one another.
  uint64_t x = 88172645463325252ull;
  std::string line(61, '\n');
  for (int c = 0; c < kSynthetic; ++c) {
    fprintf(fa, ">synthetic%d\n", c);
    for (uint64_t i = 0; i < kSyntheticLength; i += 60) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(60, kSyntheticLength - i));
      for (size_t k = 0; k < n; ++k) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        line[k] = "ACGT"[x & 3];
      }
      // Only a short last row needs this: 10,000,000 = 166,666 * 60 + 40, so the newline moves to
      // index 40 and 41 bytes are written.
      line[n] = '\n';
      fwrite(line.data(), 1, n + 1, fa);
    }
  }
  return fclose(fa) == 0;
}

// Maps contig name to M5 for both our header and the samtools dict output. Being a sorted map, it
// compares equal whatever the line order. A contig without M5 gets no entry, so a digest missing
// on one side shows up as a difference.
std::map<std::string, std::string> checksumsOf(const std::string& header) {
  std::map<std::string, std::string> m5;
  size_t at = 0;
  while ((at = header.find("@SQ\tSN:", at)) != std::string::npos) {
    const size_t end = header.find('\n', at);
    const std::string line = header.substr(at, end - at);
    const size_t sn = line.find("SN:") + 3, m = line.find("M5:");
    if (m != std::string::npos) m5[line.substr(sn, line.find('\t', sn) - sn)] = line.substr(m + 3, 32);
    // On a last line without a newline, end is npos, substr takes the rest and the next find ends
    // the loop.
    at = end;
  }
  return m5;
}

}  // namespace

int main() {
  const char* chr20Env = getenv("QV_BENCH_CHR20");
  const std::string chr20 = chr20Env ? chr20Env : "/usr/share/doc/vt/examples/ref/20.fa.gz";
  std::string tmpl = (fs::temp_directory_path() / "qvbench.XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so from here tmpl is the name of the created directory.
  if (mkdtemp(tmpl.data()) == nullptr) return 1;
  const std::string fasta = tmpl + "/ref.fa";
  // Stays 1 unless the comparison below succeeds.
  int status = 1;
  if (!writeReference(chr20, fasta) || std::system(("samtools faidx " + fasta).c_str()) != 0) {
    fprintf(stderr, "bench_cram_ref: cannot make the reference from %s\n", chr20.c_str());
  } else {
    FAHandle fa(fasta.c_str());
    std::vector<Contig> contigs;
    std::map<std::string, uint32_t> positions;
    fa.getContigs(contigs, positions);
    // The header is built without M5 tags, so those read back later come from cram_fill_sq_md5.
    std::string text;
    uint64_t bases = 0;
    for (const Contig& c : contigs) {
      text += "@SQ\tSN:" + std::string(c.name) + "\tLN:" + std::to_string(c.end) + "\n";
      bases += c.end;
    }
    CramFd* fd = cram_open_file((tmpl + "/out.cram").c_str(), "wb");
    CramSamHeader* h = sam_hdr_from_text(text.data(), static_cast<int64_t>(text.size()));
    (void)cram_replace_header(fd, h);
    fd->refs->source = CramRef::acquire(&fa);

    // Only the fill is timed; regenerating the header text comes after the clock is read.
    auto t0 = std::chrono::steady_clock::now();
    const int filled = cram_fill_sq_md5(fd, h);
    const double ours = seconds(t0);
    (void)sam_hdr_regenerate_text(h);
    const auto oursM5 = checksumsOf(sam_hdr_text(h));

    t0 = std::chrono::steady_clock::now();
    const int peerStatus = std::system(("samtools dict " + fasta + " > " + tmpl + "/dict.txt").c_str());
    const double peer = seconds(t0);
    std::string dict;
    if (FILE* f = fopen((tmpl + "/dict.txt").c_str(), "r")) {
      char buffer[4096];
      for (size_t n; (n = fread(buffer, 1, sizeof buffer, f)) > 0;) dict.append(buffer, n);
      fclose(f);
    }
    // The emptiness check keeps two empty maps from passing as agreement.
    const bool same = filled == 0 && peerStatus == 0 && oursM5 == checksumsOf(dict) && !oursM5.empty();

    printf("reference: %zu contigs, %.1f Mb; %u hardware threads\n", contigs.size(), bases / 1e6,
           std::thread::hardware_concurrency());
    printf("%-22s %10s\n", "", "seconds");
    printf("%-22s %10.2f\n", "ours (16 threads)", ours);
    printf("%-22s %10.2f\n", "samtools dict", peer);
    printf("%-22s %10.2f\n", "ratio ours/samtools", ours / peer);
    printf("checksums %s\n", same ? "agree" : "DIFFER");
    (void)cram_set_option(fd, kCramOptNoRef, 1);
    (void)cram_close_file(fd);
    // Released after the close, because fd->refs->source points to it until then.
    CramRef::release(&fa);
    status = same ? 0 : 1;
  }
  // Runs on both branches, after fa has gone out of scope.
  fs::remove_all(tmpl);
  return status;
}
