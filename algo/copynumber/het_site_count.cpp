#include "algo/copynumber/het_site_count.h"

#include <boost/math/distributions/binomial.hpp>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <sys/stat.h>

#include "algo/text_output.h"
#include "base/exception.h"
#include "base/line_buffer.h"
#include "base/text_parse.h"

const std::array<uint8_t, 256>& baseIndexTable() {
  static const std::array<uint8_t, 256> table = [] {
    std::array<uint8_t, 256> t;
    t.fill(4);
    const char* bases = "ACGT";
    for (uint8_t i = 0; i < 4; ++i) {
      t[static_cast<uint8_t>(bases[i])] = i;
      t[static_cast<uint8_t>(bases[i] + ('a' - 'A'))] = i;
    }
    return t;
  }();
  return table;
}

std::pair<int, int> testNormalHet(const BaseCounts& counts, char refBase, int minRawReads, double pThresh) {
  const int total = counts.acgt();
  if (total + counts.n[4] < minRawReads) return {0, 0};
  const int ref = counts.n[baseIndexTable()[static_cast<uint8_t>(refBase)]];
  int top = counts.n[0];
  for (int c : counts.n) top = c > top ? c : top;
  const int k = total - top;
  // Mostly N: k is negative and the site carries no allele information.
  if (top == 0 || k <= 0) return {0, 0};
  const boost::math::binomial_distribution<double> dist(total, 0.5);
  const double p = boost::math::cdf(dist, k);
  if (2 * p > pThresh) return {ref, total - ref};
  return {0, 0};
}

char hetReferenceBase(const BaseCounts& normal, char refBase) {
  const uint8_t refClass = baseIndexTable()[static_cast<uint8_t>(refBase)];
  if (refClass > 3) return refBase;
  const int ref = normal.n[refClass];
  int above = 0, top = -1;
  for (int c = 0; c < 4; ++c) {
    if (c == refClass || normal.n[static_cast<size_t>(c)] <= ref) continue;
    ++above;
    if (top < 0 || normal.n[static_cast<size_t>(c)] > normal.n[static_cast<size_t>(top)]) top = c;
  }
  return above >= 2 ? "ACGT"[top] : refBase;
}

std::pair<int, int> tumorSiteCounts(const BaseCounts& counts, char refBase, int minRawReads) {
  const int total = counts.acgt();
  if (total + counts.n[4] < minRawReads) return {0, 0};
  const int ref = counts.n[baseIndexTable()[static_cast<uint8_t>(refBase)]];
  return {ref, total - ref};
}

void writeHetFile(const std::string& path, const std::vector<HetSiteCount>& sites, bool header,
                  const std::string& owner, const char* what) {
  TextOutput out;
  writeHetFile(path, sites, header, owner, what, out);
  out.commit();
}

void writeHetFile(const std::string& path, const std::vector<HetSiteCount>& sites, bool header,
                  const std::string& owner, const char* what, TextOutput& out) {
  if (out.tryOpen(path) != 0) throw InvalidArgument(std::string(what) + path);
  FILE* f = out.stream();
  if (header) fputs("CONTIG\tPOSITION\tREF_COUNT\tALT_COUNT\n", f);
  for (const HetSiteCount& s : sites)
    fprintf(f, "%s\t%u\t%d\t%d\n", s.contig.c_str(), s.position + 1, s.refCount, s.otherCount);
  out.complete(owner);
}

namespace {

[[noreturn]] void lineError(const std::string& path, long line, const std::string& cause) {
  throw RuntimeError("Ill-formed tumor pileup file " + path + ", line " + std::to_string(line) + ": " + cause);
}

// A read count: decimal digits only (no sign, exponent or blank), at most
// INT32_MAX; -1 otherwise.
int64_t parseCount(const char* text) {
  uint64_t v = 0;
  return parseDigits(text, INT32_MAX, v) == 0 ? static_cast<int64_t>(v) : -1;
}

}  // namespace

std::vector<HetSiteCount> readHetPileup(const std::string& path, const ContigRanks* contigs) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) throw InvalidArgument("Failed to open tumor pileup file. " + path + ": " + std::strerror(errno));
  std::unique_ptr<FILE, int (*)(FILE*)> file(f, std::fclose);
  struct stat st;
  // A directory opens for reading but reads as nothing.
  if (fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode))
    throw InvalidArgument("Failed to open tumor pileup file. " + path + ": " + std::strerror(EISDIR));
  std::vector<HetSiteCount> sites;
  // Without reference contigs, the order of their first lines.
  ContigRanks seen;
  uint32_t lastRank = 0;
  LineBuffer buffer;
  std::vector<char*> fields;
  long number = 0;
  for (ssize_t length; (length = buffer.read(f)) >= 0;) {
    char* line = buffer.data;
    ++number;
    // The line ends at its newline (a CRLF's too).
    if (length > 0 && line[length - 1] == '\n') line[--length] = '\0';
    if (length > 0 && line[length - 1] == '\r') line[--length] = '\0';
    if (std::strlen(line) != static_cast<size_t>(length)) lineError(path, number, "NUL byte in the line");
    if (std::strncmp(line, "CONTIG", 6) == 0 || line[0] == '#') continue;
    fields.clear();
    for (char* at = line;;) {
      fields.push_back(at);
      char* tab = std::strchr(at, '\t');
      if (!tab) break;
      *tab = '\0';
      at = tab + 1;
    }
    if (fields.size() < 4)
      throw RuntimeError("Ill-formed tumor pileup file. " + path + ", line " + std::to_string(number) +
                         ": fewer than four tab-separated fields (CONTIG, POSITION, REF_COUNT, ALT_COUNT)");
    uint32_t rank = 0;
    if (contigs) {
      auto known = contigs->find(std::string_view(fields[0]));
      if (known == contigs->end())
        lineError(path, number, std::string("contig '") + fields[0] + "' is not in the reference");
      rank = known->second;
    } else {
      rank = seen.try_emplace(fields[0], static_cast<uint32_t>(seen.size())).first->second;
    }
    char* end = nullptr;
    errno = 0;
    const unsigned long long position = std::strtoull(fields[1], &end, 0);
    // A field without digits, a position of 0 (it would wrap) or past 32 bits.
    if (end == fields[1]) lineError(path, number, "position without digits");
    if (position == 0 || position > UINT32_MAX || errno == ERANGE || fields[1][0] == '-')
      lineError(path, number, "position out of range (1-based, 32-bit)");
    const int64_t counts[2] = {parseCount(fields[2]), parseCount(fields[3])};
    for (int i = 0; i < 2; ++i)
      if (counts[i] < 0)
        lineError(path, number,
                  std::string(i ? "ALT_COUNT" : "REF_COUNT") + " '" + fields[2 + i] +
                      "' is not a whole number from 0 to 2147483647");
    if (!sites.empty() && (rank < lastRank || (rank == lastRank && position - 1 <= sites.back().position))) {
      const HetSiteCount& last = sites.back();
      lineError(path, number,
                std::string("site ") + fields[0] + ":" + std::to_string(position) +
                    (rank == lastRank && position - 1 == last.position
                         ? " is repeated"
                         : " comes after " + last.contig + ":" + std::to_string(last.position + 1) +
                               " (sites must be in reference order)"));
    }
    lastRank = rank;
    sites.push_back({fields[0], static_cast<uint32_t>(position - 1), static_cast<int>(counts[0]),
                     static_cast<int>(counts[1])});
  }
  if (std::ferror(f)) throw RuntimeError("Failed to read tumor pileup file " + path + ": " + std::strerror(errno));
  return sites;
}
