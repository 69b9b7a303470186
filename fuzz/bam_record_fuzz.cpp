// libFuzzer target for the BAM record decoder: the input is the uncompressed
// content of a BAM file (header, then records), stored as BGZF and read back
// through the reader; every record that decodes is then walked by the helpers
// that trust a decoded record (tags, bases, CIGAR, text form).
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "readdata/bamimpl/bam_impl.h"
#include "readdata/bgzfhandle/bgzf_handle.h"
#include "readdata/iohandle/posix_io_handle.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fd = memfd_create("bam", 0);
  if (fd < 0) return 0;
  {
    int wfd = dup(fd);
    BGZFHandle writer(new POSIXIOHandle(wfd, true), 0);
    if (size > 0) writer.write(data, static_cast<int64_t>(size));
    if (writer.close() != 0) {
      close(fd);
      return 0;
    }
  }
  lseek(fd, 0, SEEK_SET);
  BAMImpl bam(new POSIXIOHandle(fd, false), "fuzz.bam");
  bam.open("r");
  if (bam.readHeader() != 0) return 0;
  const BamHeader* h = bam.header();
  BamRecord* rec = nullptr;
  std::vector<char> text(1 << 16);
  std::vector<uint8_t*> tags;
  std::string seq;
  for (int n = 0; n < 1000 && bam.readRecord(&rec) > 0; ++n) {
    (void)flagExtraBits(rec);
    (void)bam1_query_length(rec, bam1_cigar(rec));
    bam1_to_text(rec, text.data(), text.size(), 2, h->target_name, h->n_targets);
    bam1_to_text(rec, text.data(), text.size(), 0, h->target_name, h->n_targets);
    tags.clear();
    bam1_aux_list(rec, tags);
    for (uint8_t* t : tags) (void)bam1_aux_compare(t + 2, t + 2);
    seq.assign(static_cast<size_t>(rec->l_qseq), '\0');
    bam1_get_seq(rec, seq.data(), true);
    BamRecord* copy = bam1_dup(rec);
    if (copy) {
      (void)bam1_remove_B(copy);
      int outSize = 0;
      uint8_t* trimmed = trimBIBDTags(bam1_aux(copy), copy->l_aux, &outSize, 1, 1);
      if (trimmed != bam1_aux(copy)) free(trimmed);
      freeBamRecord(copy);
    }
  }
  freeBamRecord(rec);
  return 0;
}
