/*
 * Builds the header and record lines of a structural-variant VCF as strings and writes them to the
 * stream in SvOutput. writeSvHeader has to run first, because it sets singleSample, from which the
 * record writers decide whether to add a second sample column. Each record writer completes its
 * text, passes it to put, which counts the lines, and then advances the caller's counter.
 * writeSvRecord also remembers what it wrote in out.symbolic and drops near repeats. Symbolic and
 * single-breakend records look up REF themselves, while the scored ones print the base they are
 * given, which breakpointRefBase can supply.
 */
#include "algo/sv/sv_record_lines.h"

#include <algorithm>
#include <charconv>

#include "readdata/fa_handle.h"

namespace sv {

namespace {

// The literals join into one string, so each must end with its own line break; svHeaderText adds
// none between the blocks.
constexpr const char kHeadLines[] =
    "##fileformat=VCFv4.1\n"
    "##INFO=<ID=CIPOS,Number=2,Type=Integer,Description=\"Confidence interval around POS for imprecise variants\">\n"
    "##INFO=<ID=CIEND,Number=2,Type=Integer,Description=\"Confidence interval around END for imprecise variants\">\n"
    "##INFO=<ID=END,Number=1,Type=Integer,Description=\"End position of the variant described in this record\">\n"
    "##INFO=<ID=IMPRECISE,Number=0,Type=Flag,Description=\"Imprecise structural variation\">\n"
    "##INFO=<ID=SVTYPE,Number=1,Type=String,Description=\"Type of structural variant\">\n"
    "##INFO=<ID=SVLEN,Number=.,Type=Integer,Description=\"Difference in length between REF and ALT alleles\">\n"
    "##INFO=<ID=SOMATIC,Number=0,Type=Flag,Description=\"Somatic mutation in primary\">\n"
    "##INFO=<ID=VAF,Number=1,Type=Float,Description=\"Variant Allele Frequency\">\n"
    "##INFO=<ID=DPR,Number=1,Type=Float,Description=\"Avg Depth in Region (+/- 1bp)\">\n"
    "##INFO=<ID=MATEID,Number=1,Type=String,Description=\"Breakend mate\">\n"
    "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
    // Breakend and insertion records carry AD.
    "##FORMAT=<ID=AD,Number=R,Type=Integer,Description=\"Allelic depths for the ref and alt alleles\">\n";

constexpr const char kSymbolicAltLines[] =
    "##ALT=<ID=INV,Description=\"Inversion\">\n"
    "##ALT=<ID=DUP,Description=\"Duplication\">\n"
    "##ALT=<ID=DEL,Description=\"Deletion\">\n"
    "##ALT=<ID=INS,Description=\"Insertion\">\n";

// INS is declared here as well because writeInsertionLine puts <INS> into ALT.
constexpr const char kBreakendAltLines[] =
    "##ALT=<ID=BND,Description=\"Breakend\">\n"
    "##ALT=<ID=INS,Description=\"Insertion\">\n";

// Every scored call's threshold is 30.
constexpr const char kFilterLines[] = "##FILTER=<ID=q30,Description=\"Score below 30\">\n";

constexpr const char kColumnLine[] = "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT";

template <class Int>
void appendInt(std::string& s, Int v) {
  // A 64-bit integer takes at most 20 characters with its sign, so the conversion cannot run out
  // of room and its error code needs no test.
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  s.append(buf, r.ptr);
}

void put(SvOutput& out, const std::string& lines) {
  fwrite(lines.data(), 1, lines.size(), out.stream);
  // Records are counted by line breaks, so a pair written in one call adds 2; a line without its
  // final break would go uncounted.
  out.records += static_cast<uint64_t>(std::count(lines.begin(), lines.end(), '\n'));
}

// The reference base at the 1-based pos, else the caller's.
char refBaseAt(const SvOutput& out, std::string_view chrom, uint32_t pos, char fallback) {
  char base = 0;
  // The 1-based pos becomes the range from pos - 1 to pos. The test for 0 keeps the unsigned
  // subtraction from wrapping, and the string copy supplies the terminating zero that a
  // string_view may lack.
  if (out.reference != nullptr && pos > 0 &&
      out.reference->getSequence(std::string(chrom).c_str(), pos - 1, pos, &base) > 0)
    return base;
  return fallback;
}

// "chr:pos" between two brackets.
void appendMate(std::string& s, char bracket, std::string_view chrom, uint32_t pos) {
  s += bracket;
  s += chrom;
  s += ':';
  appendInt(s, pos);
  s += bracket;
}

// The ALT of one breakend: the mate before the base (and its inserted bases)
// when this breakend is left-clipped, after them otherwise.
void appendBreakendAlt(std::string& s, bool mateBeforeBase, char bracket, char ref, std::string_view insert,
                       std::string_view mateChrom, uint32_t matePos) {
  // With base G, insert TT, bracket ']' and mate chr2:500, this gives ]chr2:500]TTG, and the other
  // branch GTT]chr2:500].
  if (mateBeforeBase) {
    appendMate(s, bracket, mateChrom, matePos);
    s += insert;
    s += ref;
  } else {
    s += ref;
    s += insert;
    appendMate(s, bracket, mateChrom, matePos);
  }
}

// CHROM, POS, ID and REF of a record, each followed by a tab.
void appendLead(std::string& s, std::string_view chrom, uint32_t pos, std::string_view id, char ref) {
  s += chrom;
  s += '\t';
  appendInt(s, pos);
  s += '\t';
  s += id;
  s += '\t';
  s += ref;
  s += '\t';
}

// A scored record: the breakend and the insertion lines differ only in ID,
// ALT and INFO. The tumor column holds GT and AD, the normal one nothing.
void appendScoredLine(std::string& s, std::string_view chrom, uint32_t pos, std::string_view id, char ref,
                      std::string_view alt, const SvQualFilter& qf, std::string_view info, int64_t refCount,
                      int64_t altCount, bool singleSample) {
  appendLead(s, chrom, pos, id, ref);
  s += alt;
  s += '\t';
  appendInt(s, qf.qual);
  s += '\t';
  s += qf.filter;
  s += '\t';
  s += info;
  // No genotype is called, hence ./. in both columns. Counts 18 and 7 print as ./.:18,7, and the
  // normal column keeps the same two keys with a missing AD.
  s += "\tGT:AD\t./.:";
  appendInt(s, refCount);
  s += ',';
  appendInt(s, altCount);
  if (!singleSample) s += "\t./.:.";
  s += '\n';
}

// Both the ID column and MATEID are built here, so the two lines of a pair name each other with
// identical text.
std::string bndId(int32_t n) {
  std::string id = "bnd_";
  appendInt(id, static_cast<uint32_t>(n));
  return id;
}

void appendBndLine(std::string& s, std::string_view chrom, uint32_t pos, int32_t id, char ref, std::string_view alt,
                   const SvQualFilter& qf, int32_t mateId, int support, int total, bool singleSample) {
  const std::string info = "SVTYPE=BND;MATEID=" + bndId(mateId) + ";SOMATIC";
  // Total 25 with support 7 gives a reference count of 18; total 5 with support 9 gives 0 instead
  // of a negative depth.
  appendScoredLine(s, chrom, pos, bndId(id), ref, alt, qf, info, std::max(total - support, 0), support, singleSample);
}

}  // namespace

const char* svContigName(const SvContigList& contigs, int32_t number) {
  // A null entry is answered like a number outside the list, so callers have one failure to test
  // for.
  if (number < 0 || static_cast<size_t>(number) >= contigs.size() || contigs[static_cast<size_t>(number)] == nullptr)
    return nullptr;
  return contigs[static_cast<size_t>(number)]->name;
}

std::string svHeaderText(bool symbolic, const std::vector<Contig>& contigs) {
  std::string s = kHeadLines;
  s += symbolic ? kSymbolicAltLines : kBreakendAltLines;
  s += kFilterLines;
  for (const Contig& c : contigs) {
    s += "##contig=<ID=";
    s += c.name ? c.name : "";
    s += ",length=";
    appendInt(s, c.end - c.start);
    s += ">\n";
  }
  s += kColumnLine;
  return s;
}

void writeSvHeader(SvOutput& out, bool symbolic, const std::vector<Contig>& contigs, std::string_view tumor,
                   std::string_view normal) {
  out.singleSample = normal.empty();
  std::string s = svHeaderText(symbolic, contigs);
  s += '\t';
  s += tumor;
  if (!out.singleSample) {
    s += '\t';
    s += normal;
  }
  s += '\n';
  // Written directly and not through put, so out.records leaves the header lines out.
  fwrite(s.data(), 1, s.size(), out.stream);
}

void writeSvRecord(SvOutput& out, const char* typeName, std::string_view chrom, uint32_t posA, uint32_t posB,
                   int32_t* counter, char refBase) {
  const uint32_t pos = std::min(posA, posB);
  const uint32_t end = std::max(posA, posB) + 1;
  const std::string contig(chrom), type(typeName);
  // Clamped at 0 because pos is unsigned and may be smaller than the reach.
  const uint32_t from = pos > kSameSvEventReach ? pos - kSameSvEventReach : 0;
  // The set is ordered by contig, type, POS and END, so the records within reach of pos form one
  // run. The scan starts at the lowest POS that can match and stops when contig or type changes or
  // POS lies beyond the reach.
  for (auto it = out.symbolic.lower_bound({contig, type, from, 0});
       it != out.symbolic.end() && std::get<0>(*it) == contig && std::get<1>(*it) == type &&
       std::get<2>(*it) <= pos + kSameSvEventReach;
       ++it) {
    const uint32_t e = std::get<3>(*it);
    // After a record for 5000 and 8000 (END 8001), one for 5008 and 8005 differs by 8 and 5 and is
    // dropped. One for 5008 and 8020 has END 8021, 20 away, and is written.
    if ((e > end ? e - end : end - e) <= kSameSvEventReach) return;
  }
  // Dropped records are not stored, so repeats do not chain: with equal ends, 5009 is dropped
  // after 5000, but 5015 is written because it is compared with 5000.
  out.symbolic.emplace(contig, type, pos, end);
  std::string s;
  appendLead(s, chrom, pos, ".", refBaseAt(out, contig, pos, refBase));
  s += '<';
  s += typeName;
  // These calls carry no score, so QUAL and FILTER are constants.
  s += ">\t100\tPASS\tCIPOS=-100,100;IMPRECISE;SVTYPE=";
  s += typeName;
  s += ";SVLEN=";
  // Positions 5000 and 8000 give 8001 - 5000 = 3001.
  appendInt(s, end - pos);
  s += ";SOMATIC;CIEND=-100,100;END=";
  appendInt(s, end);
  s += "\tGT\t./.";
  if (!out.singleSample) s += "\t./.";
  s += '\n';
  put(out, s);
  ++*counter;
}

void writeSvBreakendRecord(SvOutput& out, std::string_view chrom, uint32_t pos, char side, std::string_view mateChrom,
                           uint32_t matePos, bool mateExtendsRight, int32_t* counter, char refBase) {
  // Read once and used in both REF and ALT, which must show the same base.
  const char ref = refBaseAt(out, chrom, pos, refBase);
  std::string s, alt;
  // Side 'R' with base A and mate chr3:700 extending right gives A[chr3:700[, and side 'L' with a
  // mate extending left gives ]chr3:700]A. No repeats are filtered here: each call writes a line.
  appendBreakendAlt(alt, side == 'L', mateExtendsRight ? '[' : ']', ref, "", mateChrom, matePos);
  appendLead(s, chrom, pos, ".", ref);
  s += alt;
  s += "\t100\tPASS\tCIPOS=-100,100;IMPRECISE;SVTYPE=BND;SOMATIC\tGT\t./.";
  if (!out.singleSample) s += "\t./.";
  s += '\n';
  put(out, s);
  ++*counter;
}

// Adds a half and cuts off the fraction, so 29.5 gives 30 and 29.4 gives 29. This rounds half up
// for scores from 0 upwards, the range the scorers return.
int32_t roundedQual(double score) { return static_cast<int32_t>(score + 0.5); }

SvQualFilter svQualFilter(double score, double threshold) {
  SvQualFilter qf;
  qf.qual = roundedQual(score);
  // Both sides are compared after rounding, so 29.6 passes a threshold of 30.
  const int32_t t = roundedQual(threshold);
  if (qf.qual >= t) {
    qf.filter = "PASS";
  } else {
    // The label is made from the threshold, while the header declares q30 alone; another threshold
    // needs its own FILTER line there.
    qf.filter = "q";
    appendInt(qf.filter, t);
  }
  return qf;
}

void writeBndPair(SvOutput& out, bool firstIsLeftClip, bool secondIsRightClip, std::string_view insertFirst,
                  std::string_view insertSecond, std::string_view chromFirst, double qual, double minQual,
                  std::string_view chromSecond, uint32_t posFirst, uint32_t posSecond, char refFirst, char refSecond,
                  int supportFirst, int totalFirst, int supportSecond, int totalSecond, int32_t* counter) {
  // Kept before the counter moves, since both lines need both numbers: with 4 on entry, bnd_4
  // names bnd_5 as its mate and the reverse.
  const int32_t n = *counter;
  const SvQualFilter qf = svQualFilter(qual, minQual);
  std::string alt, s;
  // Placement follows a breakend's own clip and the bracket its mate's. A right-clipped A at
  // chr1:100 joined to a left-clipped G at chr1:500 gives A[chr1:500[ here and ]chr1:100]G for the
  // second line.
  appendBreakendAlt(alt, firstIsLeftClip, secondIsRightClip ? ']' : '[', refFirst, insertFirst, chromSecond, posSecond);
  appendBndLine(s, chromFirst, posFirst, n, refFirst, alt, qf, n + 1, supportFirst, totalFirst, out.singleSample);
  // appendBreakendAlt only appends, so the first ALT has to be cleared out.
  alt.clear();
  appendBreakendAlt(alt, !secondIsRightClip, firstIsLeftClip ? '[' : ']', refSecond, insertSecond, chromFirst,
                    posFirst);
  appendBndLine(s, chromSecond, posSecond, n + 1, refSecond, alt, qf, n, supportSecond, totalSecond, out.singleSample);
  // Both lines go out in one write, so mates stand next to each other in the unsorted output.
  put(out, s);
  *counter += 2;
}

void writeInsertionLine(SvOutput& out, std::string_view chrom, uint32_t pos, char refBase, double score,
                        double filterQual, int32_t refCount, int32_t altCount, int32_t* counter) {
  std::string id = "ins_", s;
  appendInt(id, *counter);
  // The counts are printed as given, without the floor at 0 that breakend lines get.
  appendScoredLine(s, chrom, pos, id, refBase, "<INS>", svQualFilter(score, filterQual), "SVTYPE=INS;SOMATIC", refCount,
                   altCount, out.singleSample);
  put(out, s);
  ++*counter;
}

char anchorBaseAtBreakpoint(const PointMtStruct& record) {
  // The clip takes up positions 0 to clipLen - 1, so index clipLen is the first base after it and
  // must lie inside the record.
  if (record.packed == nullptr || record.clipLen >= totalLength(record)) return 'N';
  const char base = kSvBaseLetters[packedCode(record.packed, record.clipLen)];
  return record.side == 'L' ? base : complementBase(base);
}

char breakpointRefBase(FAHandle* reference, const char* contig, uint32_t pos, const PointMtStruct& record) {
  char base = 0;
  // The null and zero tests come before the read, so a contig that svContigName could not resolve
  // ends at the record's own base.
  if (reference != nullptr && contig != nullptr && pos > 0 && reference->getSequence(contig, pos - 1, pos, &base) > 0)
    return base;
  return anchorBaseAtBreakpoint(record);
}

void warnUnknownPairContig(int32_t number) {
  fprintf(stderr, "SV pair skipped, contig number outside the contig list: %d\n", number);
}

}  // namespace sv
