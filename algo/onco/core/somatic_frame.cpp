/*
 * Holds the plumbing around a somatic calling run: input checks, VCF header lines, priors, the
 * read window of a shard and the area-info table. The table is created once under a pending
 * output's path, while engines write their rows to temporary parts. Each part has to be closed
 * before it is appended, because its last rows may still be buffered, and appending deletes it.
 * The table is closed last, which is where write errors still held by the stream come out.
 * Failures of the table and part files are thrown as RuntimeError.
 */
#include "algo/onco/core/somatic_frame.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "algo/vcalgo/heterozygosity_prior.h"
#include "base/exception.h"
#include "base/failure_cleanup.h"
#include "base/output_file.h"
#include "readdata/contig.h"
#include "readdata/read_cache.h"
#include "readdata/sam_header.h"
#include "readdata/vcf_header.h"

// Tests for both inputs missing first, so that the message names the two together instead of only
// the reference.
void requireReferenceAndReads(const std::string& algo, const AlgoContext& context) {
  if (context.reference == nullptr) {
    if (context.readCache == nullptr)
      throw InvalidArgument(formatErrorMessage("%s: Missing reference and bam input", algo.c_str()));
    throw InvalidArgument(formatErrorMessage("%s: Missing reference", algo.c_str()));
  }
  if (context.readCache == nullptr) throw InvalidArgument(formatErrorMessage("%s: Missing bam input", algo.c_str()));
}

namespace {

// Pairs of filter name and description. The inner quotes belong to the description, because
// addSomaticFilterLines passes the string on as it stands.
const char* const kFilters[][2] = {
    {"PASS", "\"Accept as a confident somatic mutation\""},
    {"alt_allele_in_normal", "\"Evidence seen in the normal sample\""},
    {"clustered_events", "\"Clustered events observed in the tumor\""},
    {"germline_risk", "\"Evidence indicates this site is germline, not somatic\""},
    {"homologous_mapping_event", "\"More than three events were observed in the tumor\""},
    {"multi_event_alt_allele_in_normal", "\"Multiple events observed in tumor and normal\""},
    {"panel_of_normals", "\"Seen in at least 2 samples in the panel of normals\""},
    {"str_contraction", "\"Site filtered due to contraction of short tandem repeat region\""},
    {"t_lod_fstar", "\"Tumor does not meet likelihood threshold\""},
    {"triallelic_site", "\"Site filtered because more than two alt alleles pass tumor LOD\""},
    {"low_t_alt_frac", "\"Site filtered due to low alt allele fraction\""},
};

// The four strings are in the argument order of addInfo: name, number, type and quoted
// description.
const char* const kInfo[][4] = {
    {"DB", "0", "Flag", "\"dbSNP Membership\""},
    {"ECNT", "1", "Integer", "\"Number of events in this haplotype\""},
    {"HCNT", "1", "Integer", "\"Number of haplotypes that support this variant\""},
    {"MAX_ED", "1", "Integer", "\"Maximum distance between events in this active region\""},
    {"MIN_ED", "1", "Integer", "\"Minimum distance between events in this active region\""},
    {"NLOD", "1", "Float", "\"Normal LOD score\""},
    {"PON", "1", "Integer", "\"Count from Panel of Normals\""},
    {"TLOD", "1", "Float", "\"Tumor LOD score\""},
};

// Reach of a later shard's records before its start: the read-window margin
// (100), the activity kernel (50) and the region padding (100), rounded up.
constexpr uint32_t kLaterShardReach = 1000;

}  // namespace

// The nullptr ends the list, as in the two lists below; a new name has to go before it.
const char* const kSomaticFormatAnnotations[] = {"AD", "ALT_F1R2", "ALT_F2R1", "REF_F1R2", "REF_F2R1", "FOXOG", "QSS",
                                                 nullptr};
const char* const kSomaticInfoAnnotations[] = {"RPA", "RU", "STR", nullptr};
const char* const kSomaticInfoOff[] = {"AC",           "AF",           "AN",          "DP",        "MLEAC",
                                       "MLEAF",        "MQ",           "MQ0",         "QD",        "FS",
                                       "SOR",          "BaseQRankSum", "ClippingRankSum", "MQRankSum", "ReadPosRankSum",
                                       "InbreedingCoeff", "ExcessHet", nullptr};

// The vector sizes, 3 and 5, are all that tells the two computeAlleleCountPriors calls apart; h is
// the same for both.
std::vector<std::vector<double>> somaticPriors(double h) {
  std::vector<std::vector<double>> out = {std::vector<double>(3), std::vector<double>(5)};
  for (std::vector<double>& v : out) computeAlleleCountPriors(v, h);
  return out;
}

void addSomaticFilterLines(VCFHeader& header) {
  for (const auto& f : kFilters) header.addDefinition("FILTER", f[0], "Description", f[1], nullptr);
}

void addSomaticInfoLines(VCFHeader& header) {
  for (const auto& l : kInfo) header.addInfo(l[0], l[1], l[2], l[3]);
}

void somaticReadWindow(const AlgoContext& context, int finderExtent, uint32_t& windowStart, uint32_t& windowEnd) {
  const Shard& shard = context.shard;
  const uint32_t margin = static_cast<uint32_t>(std::max(100, finderExtent));
  // The positions are unsigned, so the comparison comes before the subtraction: start 50 with
  // margin 100 gives 0 instead of wrapping to a huge position.
  windowStart = shard.start >= margin ? shard.start - margin : 0;
  // Summed in 64 bits so that a shard end near the 32-bit limit can't wrap. With end 10000 and
  // finderExtent 150 the wanted end is 10750, cut to 10200 on a contig that ends there.
  const uint64_t wantedEnd = static_cast<uint64_t>(shard.end) + margin + 600;
  // Without a current contig there is nothing to clip against, and the wanted end stands.
  const uint64_t contigEnd = context.currentContig != nullptr ? context.currentContig->end : wantedEnd;
  windowEnd = static_cast<uint32_t>(std::min(wantedEnd, contigEnd));
}

int32_t somaticHapBamLaterStart(uint32_t end) {
  // An end of 5000 gives 4000; an end of 1000 or less gives 0, since the unsigned subtraction
  // would wrap.
  return static_cast<int32_t>(end > kLaterShardReach ? end - kLaterShardReach : 0);
}

// Counts the characters from the last dot to the end, dot included: 4 for "out/area.tsv", 3 for
// "a.tar.gz". A dot in a directory name, as in "out.d/area", lies before the file name and gives
// 0.
int sidePartSuffixLength(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t name = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = path.rfind('.');
  // No dot in the file name, or only a leading one (".tsv" is a name).
  if (dot == std::string::npos || dot <= name) return 0;
  return static_cast<int>(path.size() - dot);
}

const char kAreaInfoHeader[] =
    "#chr\tstart\tend\ttot_read_cnt\tdiploid_read_cnt\tpoor_read_cnt\tdiploid_read_ratio\tpoor_read_ratio\tentropy\t"
    "hap_cnt\tphase_span\n";

// The rows go to the pending output's own path, not to the final one, so pending has to outlive
// the returned stream. Error messages name the final path, which is the one the user knows.
FILE* createAreaInfoTable(const std::string& algo, const std::string& path, std::unique_ptr<PendingOutput>& pending) {
  try {
    pending = std::make_unique<PendingOutput>(path);
  } catch (const RuntimeError& e) {
    throw RuntimeError(algo + ": failed to create area info file. " + e.what());
  }
  FILE* table = fopen(pending->path().c_str(), "w");
  if (table == nullptr)
    throw RuntimeError(algo + ": failed to create area info file. " + path + ": " + strerror(errno));
  // The result isn't checked here; a failed write sets the stream's error flag, which
  // closeAreaInfoTable tests.
  fputs(kAreaInfoHeader, table);
  return table;
}

// Copies the bytes unchanged, so the table's row order is the order in which the parts are
// appended.
void appendAreaInfoPart(const std::string& algo, FILE* table, const std::string& tablePath, const std::string& part) {
  FILE* in = fopen(part.c_str(), "r");
  if (in == nullptr) {
    perror(part.c_str());
    throw RuntimeError(algo + ": failed to open temp file");
  }
  char buffer[16384];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, in)) > 0) {
    if (fwrite(buffer, 1, n, table) != n) {
      // Saved before fclose, which may overwrite errno.
      const int err = errno;
      fclose(in);
      throw RuntimeError(
          formatErrorMessage("%s: Failed to write to file %s: %s\n", algo.c_str(), tablePath.c_str(), strerror(err)));
    }
  }
  // fread returns 0 both at the end of the file and on an error, and only ferror tells them apart.
  const bool readError = ferror(in) != 0;
  const int err = errno;
  fclose(in);
  if (readError)
    throw RuntimeError(formatErrorMessage("%s: Failed to read file %s: %s\n", algo.c_str(), part.c_str(), strerror(err)));
  // Reached only after the whole part was handed to the table's stream; if a read or write fails,
  // the part stays on disk.
  unlink(part.c_str());
}

void closeAreaInfoTable(const std::string& algo, FILE*& table, const std::string& path) {
  if (table == nullptr) return;
  FILE* f = table;
  // Cleared before anything can throw, so a second call, for instance from cleanup after an error,
  // returns at once and doesn't close the stream twice.
  table = nullptr;
  // Flushing separately captures the errno of a failed final write. The error flag also has to be
  // read before fclose, after which the stream is gone.
  const bool flushed = fflush(f) == 0;
  const int err = errno;
  const bool writeError = ferror(f) != 0;
  const int closed = fclose(f);
  if (!flushed || writeError || closed != 0) {
    // Takes the flush error first, then the close error. If only the flag is set, an earlier write
    // failed and its errno is long lost, so EIO stands in.
    const int cause = !flushed ? err : closed != 0 ? errno : EIO;
    throw RuntimeError(
        formatErrorMessage("%s: Failed to close file %s: %s\n", algo.c_str(), path.c_str(), strerror(cause)));
  }
}

FILE* openAreaInfoPart(const Algo::Engine& engine, const std::string& tablePath, std::string& part) {
  // part is set before the open, so the caller has the name even when this throws. For a table
  // "area.tsv" the suffix length passed is 4.
  part = engine.tempfile(tablePath, sidePartSuffixLength(tablePath));
  FILE* f = fopenBeforeSweep(part, "w");
  if (f == nullptr) throw RuntimeError("Failed to open areainfo file " + part + ": " + strerror(errno));
  return f;
}

// Works like closeAreaInfoTable, null handle included, but leaves the flush to fclose, whose
// failure covers the last buffered rows.
void closeAreaInfoPart(const std::string& algo, FILE*& file, const std::string& part) {
  if (file == nullptr) return;
  FILE* f = file;
  file = nullptr;
  const bool writeError = ferror(f) != 0;
  const int closed = fclose(f);
  // errno counts only if fclose failed; a flag left by an earlier write is reported as EIO.
  const int cause = closed != 0 ? errno : EIO;
  if (writeError || closed != 0)
    throw RuntimeError(
        formatErrorMessage("%s: Failed to close file %s: %s\n", algo.c_str(), part.c_str(), strerror(cause)));
}
