// Single-thread CRAM decoding to BamRecord against samtools' decoding of the
// same file (samtools view -@0 -u -T ref -o /dev/null), in one run: records,
// CPU seconds of each, and the ratio ours / samtools.
//
// Data: bench/cram/make_data.sh makes bench_data/reads.cram (1M reads of a
// chr20 simulation) once; QV_BENCH_CRAM and QV_BENCH_REF override the paths.
//   cmake --preset release -DQV_BENCH=ON && cmake --build --preset release --target bench_cram_decode
//   build/release/bench/bench_cram_decode
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench/peer_timing.h"
#include "readdata/bam_record.h"
#include "readdata/cram/cram_decode.h"
#include "readdata/cram/cram_if.h"
#include "readdata/cram/cram_io.h"
#include "readdata/fa_handle.h"
#include "readdata/fun4cram/cram_ref.h"

namespace {

double selfCpuSeconds() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

std::string envOr(const char* name, const std::string& fallback) {
  const char* v = getenv(name);
  return v != nullptr ? v : fallback;
}

}  // namespace

int main() {
  const std::string cram = envOr("QV_BENCH_CRAM", std::string(QV_SOURCE_DIR) + "/bench_data/reads.cram");
  const std::string ref = envOr("QV_BENCH_REF", std::string(QV_SOURCE_DIR) + "/bench_data/chr20.fa");
  FAHandle fasta(ref.c_str());
  CramRef* cache = CramRef::acquire(&fasta);
  const double cpu0 = selfCpuSeconds();
  CramFd* fd = cram_open_file(cram.c_str(), "rb");
  if (fd == nullptr) {
    fprintf(stderr, "bench_cram_decode: cannot open %s (run bench/cram/make_data.sh)\n", cram.c_str());
    return 1;
  }
  fd->refs->source = cache;
  BamRecord* b = nullptr;
  long long records = 0, bases = 0;
  while (cram_record_to_bam(fd, &b) >= 0) {
    ++records;
    bases += b->l_qseq;
  }
  const bool failed = cram_if_errcode(fd) != 0;
  freeBamRecord(b);
  (void)cram_close_file(fd);
  const double ours = selfCpuSeconds() - cpu0;
  CramRef::release(&fasta);
  if (failed) {
    fprintf(stderr, "bench_cram_decode: decoding %s failed\n", cram.c_str());
    return 1;
  }
  const double peer0 = childCpuSeconds();
  const double wall = secondsOf("samtools view -@0 -u -T '" + ref + "' -o /dev/null '" + cram + "'");
  const double peer = childCpuSeconds() - peer0;
  if (wall < 0) {
    fprintf(stderr, "bench_cram_decode: samtools failed\n");
    return 1;
  }
  printf("records %lld bases %lld\n", records, bases);
  printf("%-10s %8s\n", "decoder", "cpu_s");
  printf("%-10s %8.2f\n", "ours", ours);
  printf("%-10s %8.2f\n", "samtools", peer);
  printf("ratio ours/samtools %.2f (floor 1.5, goal 1.0)\n", ours / peer);
  return 0;
}
