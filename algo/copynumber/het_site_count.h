// Heterozygous sites of a tumour/normal pair: the per-site allele counts of
// one sample, the five-class base counters of a pileup position, the het test
// of the normal's counts, and the het files ("_normal.het", "_tumor.het")
// written and read back.
//
// Positions are 0-based inside the program and 1-based in the files.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

class TextOutput;

// One heterozygous site of one sample.
struct HetSiteCount {
  std::string contig;
  uint32_t position = 0;  // 0-based
  int refCount = 0;
  int otherCount = 0;
  bool operator==(const HetSiteCount&) const = default;
};

// Reads of one target position in the classes A, C, G, T, N (0 to 4).
struct BaseCounts {
  std::array<int, 5> n{};
  int acgt() const { return n[0] + n[1] + n[2] + n[3]; }
};

// Base letter -> class: A/a 0, C/c 1, G/g 2, T/t 3; N and every other byte
// (IUPAC codes, "=") 4.
const std::array<uint8_t, 256>& baseIndexTable();

// The normal's het test at a position whose reference base is refBase:
// (reference count, other count), or (0, 0) when the site is not taken: fewer
// than minRawReads reads (N included), no other-base reads beside the largest
// class, N outnumbering A + C + G + T, or a two-sided binomial p-value (twice
// P(X <= k), X ~ B(A + C + G + T, 0.5)) at or below pThresh.
std::pair<int, int> testNormalHet(const BaseCounts& counts, char refBase, int minRawReads, double pThresh);

// The base whose count a het site records as the reference count: refBase
// itself, or, when refBase is A, C, G or T and two other bases of the normal
// both outnumber it (a het site of two non-reference alleles, which would
// read as the complete loss of one allele), the larger of the normal's two
// alleles (the first in ACGT order on a tie).
char hetReferenceBase(const BaseCounts& normal, char refBase);

// The tumour's counts at a normal het site: (reference count, other count),
// or (0, 0) below minRawReads reads (N included).
std::pair<int, int> tumorSiteCounts(const BaseCounts& counts, char refBase, int minRawReads);

// Writes the records as "contig\tposition+1\tref\tother" lines, after the
// "CONTIG\tPOSITION\tREF_COUNT\tALT_COUNT" line when header is set, under a
// temporary name renamed into place. Throws InvalidArgument "<what>" followed
// by the path when the file cannot be created, RuntimeError "<owner>: Failed
// to close file <path>: <error>" when it cannot be closed (nothing left).
void writeHetFile(const std::string& path, const std::vector<HetSiteCount>& sites, bool header,
                  const std::string& owner, const char* what);
// The same, left complete and closed under its temporary name in out: the
// caller commits it together with the outputs it belongs to.
void writeHetFile(const std::string& path, const std::vector<HetSiteCount>& sites, bool header,
                  const std::string& owner, const char* what, TextOutput& out);

// The records of a het file, in file order, positions back to 0-based. Lines
// beginning "CONTIG" or "#" are skipped; fields past the fourth are ignored;
// a line may end in CRLF; the position is read with its base from its prefix
// (0x hexadecimal, a leading 0 octal). Throws InvalidArgument "Failed to open
// tumor pileup file." followed by the path and the cause (a directory
// included), RuntimeError "Ill-formed tumor pileup file." naming file and
// line for a line of fewer than four fields (a blank one too), and an error
// naming the file and line for a position of 0, without digits or beyond 32
// bits, a count that is not plain decimal digits up to INT32_MAX, (when
// contigs is given) a contig it does not hold, or a site that does not come
// after the one before it in reference order (contigs in the order of
// contigs, or else of their first line; positions ascending): a file out of
// order or with a repeated site would count sites into the wrong segments.
// contigs maps each reference contig to its rank.
using ContigRanks = std::map<std::string, uint32_t, std::less<>>;
std::vector<HetSiteCount> readHetPileup(const std::string& path, const ContigRanks* contigs = nullptr);
