// Single-thread CRAM encoding (cram_put_record to close) against samtools'
// encoding of the same records (samtools view -@0 -C -T ref), in one run:
// CPU seconds and file sizes of each, and the ratios ours / samtools, for
// versions 3.0 and 2.1 with default codecs on both sides.
//
// Data: bench/cram/make_data.sh makes bench_data/reads.cram (1M reads of a
// chr20 simulation) once; its records are decoded into memory and written as
// a BAM for samtools before any timing. QV_BENCH_CRAM and QV_BENCH_REF
// override the paths.
//   cmake --preset release -DQV_BENCH=ON && cmake --build --preset release --target bench_cram_encode
//   build/release/bench/bench_cram_encode
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/peer_timing.h"
#include "readdata/bam_record.h"
#include "readdata/cram/cram_decode.h"
#include "readdata/cram/cram_encode.h"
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

long long fileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

}  // namespace

int main() {
  const std::string cram = envOr("QV_BENCH_CRAM", std::string(QV_SOURCE_DIR) + "/bench_data/reads.cram");
  const std::string ref = envOr("QV_BENCH_REF", std::string(QV_SOURCE_DIR) + "/bench_data/chr20.fa");
  const std::string bam = std::string(QV_SOURCE_DIR) + "/bench_data/encode_input.bam";
  const std::string ours = std::string(QV_SOURCE_DIR) + "/bench_data/encode_ours.cram";
  const std::string theirs = std::string(QV_SOURCE_DIR) + "/bench_data/encode_theirs.cram";
  FAHandle fasta(ref.c_str());
  CramRef* cache = CramRef::acquire(&fasta);

  // The records, in memory, and the same records as a BAM for samtools.
  CramFd* in = cram_open_file(cram.c_str(), "rb");
  if (in == nullptr) {
    fprintf(stderr, "bench_cram_encode: cannot open %s (run bench/cram/make_data.sh)\n", cram.c_str());
    return 1;
  }
  in->refs->source = cache;
  std::vector<BamRecord*> records;
  BamRecord* b = nullptr;
  while (cram_record_to_bam(in, &b) >= 0) {
    records.push_back(bam1_dup(b));
  }
  freeBamRecord(b);
  CramSamHeader* header = in->header;
  in->header = nullptr;
  const bool readFailed = cram_if_errcode(in) != 0;
  (void)cram_close_file(in);
  if (readFailed || secondsOf("samtools view -b -o '" + bam + "' '" + cram + "'") < 0) {
    fprintf(stderr, "bench_cram_encode: cannot read %s\n", cram.c_str());
    return 1;
  }
  printf("records %zu\n", records.size());
  printf("%-8s %-10s %8s %12s\n", "version", "encoder", "cpu_s", "bytes");
  for (const char* version : {"3.0", "2.1"}) {
    const double cpu0 = selfCpuSeconds();
    CramFd* fd = cram_open_file(ours.c_str(), "wb");
    CramSamHeader* h = sam_hdr_from_text(sam_hdr_text(header), sam_hdr_text_length(header));
    bool ok = fd != nullptr && h != nullptr && cram_replace_header(fd, h) == 0 &&
              cram_set_option(fd, kCramOptVersion, version) == 0;
    if (ok) {
      fd->refs->source = cache;
      ok = cram_header_write(fd, h) == 0;
    }
    for (size_t i = 0; ok && i < records.size(); ++i) ok = cram_put_record(fd, records[i]) == 0;
    if (fd != nullptr && cram_close_file(fd) != 0) {
      ok = false;
      (void)cram_close_file(fd);
    }
    const double mine = selfCpuSeconds() - cpu0;
    if (!ok) {
      fprintf(stderr, "bench_cram_encode: encoding failed\n");
      return 1;
    }
    const double peer0 = childCpuSeconds();
    const double wall = secondsOf(std::string("samtools view -@0 -C --output-fmt-option version=") + version +
                                  " -T '" + ref + "' -o '" + theirs + "' '" + bam + "'");
    const double peer = childCpuSeconds() - peer0;
    if (wall < 0) {
      fprintf(stderr, "bench_cram_encode: samtools failed\n");
      return 1;
    }
    const long long mySize = fileSize(ours), peerSize = fileSize(theirs);
    printf("%-8s %-10s %8.2f %12lld\n", version, "ours", mine, mySize);
    printf("%-8s %-10s %8.2f %12lld\n", version, "samtools", peer, peerSize);
    printf("%-8s time ratio %.2f (floor 1.5, goal 1.0), size ratio %.3f (at most 1.05)\n", version, mine / peer,
           static_cast<double>(mySize) / static_cast<double>(peerSize));
  }
  for (BamRecord* r : records) freeBamRecord(r);
  sam_hdr_release(header);
  CramRef::release(&fasta);
  return 0;
}
