// TNsnv at run time: known-site readers, the outputs and their first lines,
// the merge of shard parts in genome order, finish, statistics, and the join
// of partial call-statistics tables.
#include "algo/onco/tnsnv/tnsnv_algo.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "algo/algo_builder.h"
#include "algo/onco/tnsnv/tnsnv_engine.h"
#include "base/error_format_registry.h"
#include "base/exception.h"
#include "base/line_buffer.h"
#include "base/run_files.h"
#include "base/string_util.h"
#include "readdata/iohandle/io_handle.h"
#include "readdata/part_ranges.h"
#include "readdata/vcf_cache.h"
#include "readdata/vcf_part_scan.h"

namespace {

constexpr size_t kCopyBlock = 16384;
const char kTrackLine[] = "track type=wiggle_0 name=SomaticCoverage\n";
const char kCallStatsFirstLine[] = "##quorvle ";

[[noreturn]] void fileError(const std::string& algo, const char* what, const std::string& path, int err) {
  throw RuntimeError(algo + what + path + ", " + strerror(err));
}

}  // namespace

const char* const TNsnv::kFailureNames[12] = {"fstar_tumor_lod",
                                              "nearby_gap_events",
                                              "possible_contamination",
                                              "germline_risk",
                                              "normal_lod",
                                              "alt_allele_in_normal",
                                              "clustered_read_position",
                                              "strand_artifact",
                                              "poor_mapping_region_mapq0",
                                              "poor_mapping_region_alternate_allele_mapq",
                                              "seen_in_panel_of_normals",
                                              "triallelic_site"};

const char* const TNsnv::kFailureDescriptions[12] = {
    "Rejected due to low fstar tumor lod",
    "Rejected due to nearby indels",
    "Rejected due to possible contamination",
    "Rejected due to germline risk",
    "Rejected due to low normal lod",
    "Rejected due to alt allele in normal",
    "Rejected due to clustered read position",
    "Rejected due to strand artifact",
    "Rejected due to too many mapq0 reads in poor_mapping_region",
    "Rejected due to low alternate_allele_mapq in poor_mapping_region",
    "Rejected due to panel_of_normals has the same variant",
    "Rejected due to triallelic site"};

const char TNsnv::kCallStatsHeader[] =
    "contig\tposition\tcontext\tref_allele\talt_allele\ttumor_name\tnormal_name\tscore\t"
    "dbsnp_site\tcovered\tpower\ttumor_power\tnormal_power\tnormal_power_nsp\tnormal_power_wsp\t"
    "total_reads\tmap_Q0_reads\tinit_t_lod\tt_lod_fstar\tt_lod_fstar_forward\tt_lod_fstar_reverse\t"
    "tumor_f\tcontaminant_fraction\tcontaminant_lod\tt_q20_count\tt_ref_count\tt_alt_count\tt_ref_sum\t"
    "t_alt_sum\tt_ref_max_mapq\tt_alt_max_mapq\tt_ins_count\tt_del_count\tnormal_best_gt\tinit_n_lod\t"
    "normal_f\tn_q20_count\tn_ref_count\tn_alt_count\tn_ref_sum\tn_alt_sum\tpower_to_detect_positive_strand_artifact\t"
    "power_to_detect_negative_strand_artifact\tstrand_bias_counts\ttumor_alt_fpir_median\ttumor_alt_fpir_mad\t"
    "tumor_alt_rpir_median\ttumor_alt_rpir_mad\tobserved_in_normals_count\tfailure_reasons\tjudgement\n";

void TNsnv::init() {
  if (context_->mode == kModeHelp) return;
  if (context_->mode == kModeNonTraversal) {
    // A merge run; a pass-through run has nothing to do.
    if (nonTraversalJob_) nonTraversalJob_();
    return;
  }
  Algo::init();
  // Every input is opened before any output exists.
  const Settings& s = settings_;
  if (!s.dbsnp.empty()) dbsnp_ = new VCFCache(s.dbsnp, GenomeIndex::Param());
  for (const std::string& p : s.cosmic) cosmic_.push_back(std::make_unique<VCFCache>(p, GenomeIndex::Param()));
  for (const std::string& p : s.pon) pon_.push_back(std::make_unique<VCFCache>(p, GenomeIndex::Param()));
  openOutputs();
}

void TNsnv::openOutputs() {
  // A job's text parts carry its ranges and a checksum, for the merge; an
  // output written in place (a pipe) cannot have its checksum filled in, so
  // it carries none.
  const PartRanges ranges = runShardRanges(context_);
  auto open = [&](int slot, const std::string& header) {
    if (outputPaths_[slot].empty()) return;
    auto out = std::make_unique<TextOutput>();
    if (const int err = out->tryOpen(outputPaths_[slot])) {
      fprintf(stderr, "%s: %s\n", outputPaths_[slot].c_str(), strerror(err));
      throw RuntimeError(name_ + ": failed to open output file");
    }
    outputs_[slot] = std::move(out);
    textWriters_[slot].reset(outputs_[slot]->stream(), ranges.known && !outputs_[slot]->direct());
    writeText(slot, header.data(), header.size());
    if (!textWriters_[slot].writeMarks(ranges))
      throw RuntimeError(formatErrorMessage("%s: Failed to write to file %s: %s\n", name_.c_str(),
                                            outputPaths_[slot].c_str(), strerror(errno)));
  };
  open(kCallStatsSlot, kCallStatsFirstLine + name_ + "\n" + kCallStatsHeader);
  writeHeader();
  openWriter(false, true);
  for (int slot = kFirstWiggleSlot; slot < kSlots; ++slot) open(slot, kTrackLine);
}

void TNsnv::writeText(int slot, const void* data, size_t n) {
  if (!textWriters_[slot].write(data, n))
    throw RuntimeError(formatErrorMessage("%s: Failed to write to file %s: %s\n", name_.c_str(),
                                          outputPaths_[slot].c_str(), strerror(errno)));
}

void TNsnv::writeHeader() {
  const bool more = settings_.more_info_in_vcf;
  // The contig and reference lines are the base's.
  header_.addDefinition("FILTER", "PASS", "Description", "\"Accept as a confident somatic mutation\"", nullptr);
  header_.addDefinition("FILTER", "REJECT", "Description", "\"Rejected as a confident somatic mutation\"", nullptr);
  if (more) {
    for (int bit = 0; bit < 12; ++bit) {
      const std::string description = std::string("\"") + kFailureDescriptions[bit] + "\"";
      header_.addDefinition("FILTER", kFailureNames[bit], "Description", description.c_str(), nullptr);
    }
    header_.addFormat("RLOWBQ", "1", "Float", "\"ratio of low base quality < 5 \"");
    header_.addFormat("RMAPQ0", "1", "Float", "\"ratio of mapq0 reads \"");
    header_.addFormat("RSC", "1", "Float", "\"ratio of softclip reads \"");
  }
  header_.addStandardFormat("AD");
  header_.addFormat("BQ", "A", "Float", "\"Average base quality for reads supporting alleles\"");
  header_.addFormat("DP", "1", "Integer", "\"Approximate read depth (reads with MQ=255 or with bad mates are filtered)\"");
  header_.addFormat("FA", "A", "Float", "\"Allele fraction of the alternate allele with regard to reference\"");
  for (const char* id : {"GQ", "GT", "PL"}) header_.addStandardFormat(id);
  header_.addFormat("SS", "1", "Integer",
                    "\"Variant status relative to non-adjacent Normal,0=wildtype,1=germline,2=somatic,3=LOH,4=post-"
                    "transcriptional modification,5=unknown\"");
  header_.addInfo("DB", "0", "Flag", "\"dbSNP Membership\"");
  header_.addInfo("MQ0", "1", "Integer", "\"Total Mapping Quality Zero Reads\"");
  header_.addInfo("SOMATIC", "0", "Flag", "\"Somatic event\"");
  header_.addInfo("VT", "1", "String", "\"Variant type, can be SNP, INS or DEL\"");
  if (more) {
    header_.addInfo("NLOD", "1", "Float", "\"Normal LOD score\"");
    header_.addInfo("TLOD", "1", "Float", "\"Tumor LOD score\"");
  }
  header_.addSample(samples_.tumorName);
  if (!samples_.normalName.empty()) header_.addSample(samples_.normalName);
}

Algo::Engine* TNsnv::createEngine(AlgoContext* context) { return new Engine(context, this); }

void TNsnv::merge(const Shard&, Algo::Result* result) {
  if (result == nullptr) return;
  std::unique_ptr<Algo::Result> owned(result);
  auto* r = dynamic_cast<TNsnv::Result*>(result);
  if (r == nullptr) return;
  const WiggleSpan& span = r->wiggleSpan;
  const bool fixedStep = wiggleSpan_.advance(span, settings_.verbose_wiggle_file);
  for (int slot = 0; slot < kSlots; ++slot) {
    const std::string& part = r->tempPaths[slot];
    if (outputPaths_[slot].empty() || part.empty()) continue;
    if (slot == kVcfSlot) {
      writer_->appendTempFile(r, part.c_str());
      unlink(part.c_str());
      continue;
    }
    if (slot >= kFirstWiggleSlot && span.empty) {
      unlink(part.c_str());
      continue;
    }
    if (slot >= kFirstWiggleSlot && fixedStep) {
      const std::string line = fixedStepLine(span.startContig.c_str(), span.startPos);
      writeText(slot, line.data(), line.size());
    }
    appendPart(slot, part);
  }
}

void TNsnv::appendPart(int slot, const std::string& part) {
  FILE* in = fopen(part.c_str(), "r");
  if (in == nullptr) {
    perror(part.c_str());
    throw RuntimeError(name_ + ": failed to open temp file");
  }
  copyBuffer_.resize(kCopyBlock);
  std::unique_ptr<FILE, decltype(&fclose)> closer(in, &fclose);
  size_t n;
  while ((n = fread(copyBuffer_.data(), 1, kCopyBlock, in)) > 0) writeText(slot, copyBuffer_.data(), n);
  // A part cut short would pass for a whole one.
  const bool readError = ferror(in) != 0;
  const int err = errno;
  closer.reset();
  if (readError)
    throw RuntimeError(formatErrorMessage("%s: Failed to read file %s: %s\n", name_.c_str(), part.c_str(),
                                          strerror(err)));
  unlink(part.c_str());
}

void TNsnv::finish() {
  if (context_->mode == kModeHelp || context_->mode == kModeNonTraversal) return;
  // The tables are flushed before the VCF gets its index, so a failed write
  // leaves no output that looks complete.
  for (int slot = 0; slot < kSlots; ++slot) {
    if (outputs_[slot] == nullptr) continue;
    if (!textWriters_[slot].finish())
      throw RuntimeError(formatErrorMessage("%s: Failed to write to file %s: %s\n", name_.c_str(),
                                            outputPaths_[slot].c_str(), strerror(errno)));
    if (const int err = outputs_[slot]->close())
      throw RuntimeError(formatErrorMessage("%s: Failed to close file %s: %s\n", name_.c_str(),
                                            outputPaths_[slot].c_str(), strerror(err)));
  }
  VariantCallAlgo::finish();
  for (auto& out : outputs_)
    if (out != nullptr) out->commit();
}

void TNsnv::reportStats(StatsMap& stats) {
  if (!outputPath_.empty()) stats["output file size"].push_back(std::to_string(getFileSize(outputPath_.c_str())));
}

namespace {

// Where the rows of a merged coverage track have got to: the contig and the
// 1-based position the next row stands for.
struct TrackEnd {
  std::string contig;
  long next = -1;  // -1 before the first fixedStep line
};

// Reads "fixedStep chrom=C start=S step=1" into contig and start; false when
// the line is not one.
bool parseFixedStep(const char* line, std::string& contig, long& start) {
  static const char kPrefix[] = "fixedStep chrom=";
  if (strncmp(line, kPrefix, sizeof kPrefix - 1) != 0) return false;
  const char* c = line + sizeof kPrefix - 1;
  const char* space = strchr(c, ' ');
  if (space == nullptr || strncmp(space, " start=", 7) != 0) return false;
  char* after = nullptr;
  errno = 0;
  start = strtol(space + 7, &after, 10);
  if (errno != 0 || after == space + 7 || start < 1 || start > INT32_MAX || strncmp(after, " step=1", 7) != 0) return false;
  contig.assign(c, static_cast<size_t>(space - c));
  return true;
}

// Reads the contig and the 1-based position that begin a call-statistics
// row; false when the row has none.
bool parseCallStatsRow(const char* line, std::string& contig, long& position) {
  const char* tab = strchr(line, '\t');
  if (tab == nullptr || tab == line) return false;
  char* after = nullptr;
  errno = 0;
  position = strtol(tab + 1, &after, 10);
  if (errno != 0 || after == tab + 1 || position < 1 || position > INT32_MAX || (*after != '\t' && *after != '\n' && *after != '\0'))
    return false;
  contig.assign(line, static_cast<size_t>(tab - line));
  return true;
}

// The rows of a text part: per contig, in file order, its first and last
// row's 1-based position.
struct TextPartRows {
  struct Contig {
    std::string name;
    long first;
    long last;
  };
  std::vector<Contig> contigs;
};

// Parts whose rows no order fits: how they come to be, and the mend.
const char kOrderHint[] =
    "; where no row links two parts, a merge keeps the order they are named in: name the parts of every merge in "
    "shard order";

// The order in which the text parts are written (indexes into rows). The
// parts carry no contig list, so only their rows order them: the parts with
// rows of one contig go by position (two whose rows interleave overlap), and
// a part whose rows run from one contig into the next links the two. Runs of
// parts so linked share no contig, and nothing orders them: they keep the
// order they are named in, each where its first named part stands. Throws
// RuntimeError naming the parts where no order fits their rows: a contig's
// rows would be split by another's, or the links run in a circle.
std::vector<size_t> orderTextParts(const std::string& name, const std::vector<std::string>& paths,
                                   const std::vector<TextPartRows>& rows) {
  constexpr size_t kNone = SIZE_MAX;
  std::vector<size_t> next(rows.size(), kNone);
  std::vector<size_t> previous(rows.size(), kNone);
  std::map<std::string, std::vector<std::pair<size_t, size_t>>> holders;  // contig -> (part, its contig)
  for (size_t i = 0; i < rows.size(); ++i)
    for (size_t k = 0; k < rows[i].contigs.size(); ++k) holders[rows[i].contigs[k].name].emplace_back(i, k);
  for (const auto& [contig, parts] : holders) {
    if (parts.size() < 2) continue;
    std::vector<VcfPartPlace> places(parts.size());
    for (size_t j = 0; j < parts.size(); ++j) {
      const TextPartRows::Contig& c = rows[parts[j].first].contigs[parts[j].second];
      VcfPartPlace& p = places[j];
      p.path = paths[parts[j].first];
      p.hasLines = p.occupies = true;
      // No record text: two parts with a row at one place overlap.
      p.first = {0, contig, static_cast<int32_t>(c.first), {}};
      p.last = {0, contig, static_cast<int32_t>(c.last), {}};
      p.start = p.first;
    }
    const std::vector<size_t> byPosition = orderVcfParts(name, places, false);
    for (size_t j = 0; j + 1 < byPosition.size(); ++j) {
      const auto [a, inA] = parts[byPosition[j]];
      const auto [b, inB] = parts[byPosition[j + 1]];
      const std::vector<TextPartRows::Contig>& ca = rows[a].contigs;
      const std::vector<TextPartRows::Contig>& cb = rows[b].contigs;
      // b's rows of the contig continue a's: a must end there, b begin there.
      if (inA + 1 < ca.size())
        throw RuntimeError(formatErrorMessage(
            "%s: Partial files %s and %s disagree on the order of contigs %s and %s: %s has rows of %s after %s:%ld, "
            "and %s the rows of %s from %s:%ld%s\n",
            name.c_str(), paths[a].c_str(), paths[b].c_str(), contig.c_str(), ca[inA + 1].name.c_str(),
            paths[a].c_str(), ca[inA + 1].name.c_str(), contig.c_str(), ca[inA].last, paths[b].c_str(), contig.c_str(),
            contig.c_str(), cb[inB].first, kOrderHint));
      if (inB > 0)
        throw RuntimeError(formatErrorMessage(
            "%s: Partial files %s and %s disagree on the order of contigs %s and %s: %s has rows of %s before %s:%ld, "
            "and %s the rows of %s up to %s:%ld%s\n",
            name.c_str(), paths[a].c_str(), paths[b].c_str(), cb[inB - 1].name.c_str(), contig.c_str(),
            paths[b].c_str(), cb[inB - 1].name.c_str(), contig.c_str(), cb[inB].first, paths[a].c_str(),
            contig.c_str(), contig.c_str(), ca[inA].last, kOrderHint));
      next[a] = b;
      previous[b] = a;
    }
  }
  // A run of linked parts begins with a part that nothing continues; parts
  // left over link in a circle.
  std::vector<bool> onRun(rows.size());
  for (size_t i = 0; i < rows.size(); ++i)
    if (previous[i] == kNone)
      for (size_t p = i; p != kNone; p = next[p]) onRun[p] = true;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (onRun[i]) continue;
    std::vector<std::string> named;
    std::vector<std::string> contigs = {rows[i].contigs.front().name};
    std::string says;
    size_t p = i;
    do {
      const std::vector<TextPartRows::Contig>& c = rows[p].contigs;
      named.push_back(paths[p]);
      if (c.size() > 1) {
        says += (says.empty() ? "" : ", ") + paths[p] + " has rows of " + c.back().name + " after " + c.front().name;
        if (next[p] != i) contigs.push_back(c.back().name);
      }
      p = next[p];
    } while (p != i);
    throw RuntimeError(formatErrorMessage("%s: Partial files %s disagree on the order of contigs %s: %s%s\n",
                                          name.c_str(), joinAsList(named).c_str(), joinAsList(contigs).c_str(), says.c_str(),
                                          kOrderHint));
  }
  std::vector<size_t> order;
  std::vector<bool> placed(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    if (placed[i]) continue;
    size_t head = i;
    while (previous[head] != kNone) head = previous[head];
    for (size_t p = head; p != kNone; p = next[p]) {
      order.push_back(p);
      placed[p] = true;
    }
  }
  return order;
}

// The lines before a text part's marks: a table's title and column header,
// a track's track line.
int headerLinesOf(int kind) { return kind == 2 ? 1 : 2; }

// The ranges an existing file carries as a job's text part, read from its
// first lines; unknown for anything else (a new name, a merged output, a file
// of another kind, a pipe).
PartRanges textPartRangesOf(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  std::unique_ptr<FILE, decltype(&fclose)> in(fopen(path.c_str(), "r"), &fclose);
  if (in == nullptr) return {};
  // Only a table or a track is read on past its first bytes.
  char first[sizeof kTrackLine] = {};
  const size_t got = fread(first, 1, sizeof first - 1, in.get());
  int kind = 0;
  if (strcmp(first, kTrackLine) == 0)
    kind = 2;
  else if (got >= sizeof kCallStatsFirstLine - 1 && strncmp(first, kCallStatsFirstLine, sizeof kCallStatsFirstLine - 1) == 0)
    kind = 1;
  if (kind == 0 || fseek(in.get(), 0, SEEK_SET) != 0) return {};
  TextPartMarkReader marks(headerLinesOf(kind));
  LineBuffer line;
  for (int lines = 0; lines < headerLinesOf(kind) + 3; ++lines) {
    const ssize_t n = line.read(in.get());
    if (n < 0) break;
    (void)marks.take(line.data, static_cast<size_t>(n));
  }
  return marks.ranges();
}

}  // namespace

void TNsnv::mergeTextParts() {
  refuseRepeatedParts(name_, mergePartials_);
  // Every part is read and checked before the output exists. The first line
  // of the first part that has one tells a coverage track from a
  // call-statistics table; every part must then be of that kind.
  int kind = 0;  // 0 unknown, 1 call statistics, 2 coverage track
  LineBuffer line;
  std::string contig;
  std::vector<TextPartRows> rows(mergePartials_.size());
  // The column header that the output takes from the first table part, and
  // the part; every other part has the same, and every row its columns.
  std::string header;
  const std::string* headerPart = nullptr;
  long columns = 0;
  // The ranges each part carries, and how many lines its marks take.
  std::vector<RangedPart> ranged(mergePartials_.size());
  std::vector<int> markLines(mergePartials_.size());
  for (size_t i = 0; i < mergePartials_.size(); ++i) {
    const std::string& path = mergePartials_[i];
    std::unique_ptr<FILE, decltype(&fclose)> in(fopen(path.c_str(), "r"), &fclose);
    if (in == nullptr) fileError(name_, ": Failed to open file ", path, errno);
    // Only a table's own two header lines may be dropped: a part of another
    // kind would lose two real lines.
    auto notATable = [&] {
      return RuntimeError(name_ + ": " + path + " does not begin with the two call statistics header lines");
    };
    auto badLine = [&](int lineNumber, const std::string& what) {
      return RuntimeError(name_ + ": " + path + ": line " + std::to_string(lineNumber) + ": " + what);
    };
    TextPartRows& part = rows[i];
    // The rows of a part are in genome order: a contig's rows together, in
    // position order (a locus may have several).
    auto row = [&](int lineNumber, long position) {
      if (part.contigs.empty() || part.contigs.back().name != contig) {
        for (const TextPartRows::Contig& c : part.contigs)
          if (c.name == contig)
            throw badLine(lineNumber, "a row of contig " + contig + " after rows of contig " +
                                          part.contigs.back().name + ", out of order");
        part.contigs.push_back({contig, position, position});
      } else if (position < part.contigs.back().last) {
        throw badLine(lineNumber, "a row at " + contig + ":" + std::to_string(position) + " after " + contig + ":" +
                                      std::to_string(part.contigs.back().last) + ", out of order");
      }
      part.contigs.back().last = position;
    };
    TrackEnd track;
    TextPartMarkReader marks;
    int lines = 0;
    for (ssize_t n; (n = line.read(in.get())) >= 0; ++lines) {
      // A cut last line would run into the next part's first row.
      if (line.data[n - 1] != '\n') throw badLine(lines + 1, "has no line end: the file is cut short");
      if (lines == 0 && kind == 0) kind = strcmp(line.data, kTrackLine) == 0 ? 2 : 1;
      if (lines == 0) marks = TextPartMarkReader(headerLinesOf(kind));
      if (marks.take(line.data, static_cast<size_t>(n))) continue;
      long position = 0;
      if (kind == 1) {
        if (lines == 0 && strncmp(line.data, kCallStatsFirstLine, sizeof kCallStatsFirstLine - 1) != 0)
          throw notATable();
        if (lines == 1 && headerPart == nullptr) {
          if (strcmp(line.data, kCallStatsHeader) != 0) throw notATable();
          header = line.data;
          headerPart = &path;
          columns = std::count(header.begin(), header.end(), '\t') + 1;
        } else if (lines == 1 && header != line.data) {
          throw RuntimeError(name_ + ": line 2 of " + path + ", the column header, differs from line 2 of " +
                             *headerPart + ": the parts of a merge come from runs of one table");
        }
        if (lines < 2) continue;
        // A lost line end joins two rows into one.
        const long fields = std::count(line.data, line.data + n, '\t') + 1;
        if (fields != columns)
          throw badLine(lines + 1, "a row of " + std::to_string(fields) + " columns, where the header has " +
                                       std::to_string(columns));
        if (!parseCallStatsRow(line.data, contig, position))
          throw badLine(lines + 1, "a call statistics row that does not begin with a contig and a position");
        row(lines + 1, position);
      } else if (lines == 0) {
        // Each part of a track opens with the track line; only the first stays.
        if (strcmp(line.data, kTrackLine) != 0)
          throw badLine(1, "a coverage track part does not begin with its track line");
      } else if (parseFixedStep(line.data, contig, position)) {
        track.contig = contig;
        track.next = position;
      } else {
        if (track.next < 0) throw badLine(lines + 1, "a coverage row before any fixedStep line");
        contig = track.contig;
        row(lines + 1, track.next++);
      }
    }
    if (ferror(in.get())) fileError(name_, ": Failed to read file ", path, errno);
    if (kind == 1 && lines == 1) throw notATable();
    // An empty part contributes nothing; but a job writes the header lines
    // into its part before any row, so this one's rows may be lost.
    if (lines == 0)
      fprintf(stderr,
              "Warning: %s: partial file %s is empty and contributes nothing; a job's part holds at least its "
              "header lines, so if the job that wrote it failed, run that job again and merge anew\n",
              name_.c_str(), path.c_str());
    // A job's part is whole when its bytes match its checksum.
    const std::string damage = marks.damage();
    if (!damage.empty()) throw RuntimeError(name_ + ": " + path + ": " + damage + "; run that job again");
    markLines[i] = marks.markLines();
    ranged[i] = {path, marks.ranges(), {}, false};
  }

  // A part no other part holds, named first by mistake, is not written over.
  refuseOutputThatIsAPart(name_, outputPath_, textPartRangesOf(outputPath_), ranged);
  (void)checkPartRanges(name_, ranged);
  const std::vector<size_t> order = orderTextParts(name_, mergePartials_, rows);
  TextOutput out;
  if (const int err = out.tryOpen(outputPath_)) fileError(name_, ": Failed to open file ", outputPath_, err);
  TrackEnd track;
  bool written = false;  // a part with lines has been merged
  for (size_t i : order) {
    const std::string& path = mergePartials_[i];
    std::unique_ptr<FILE, decltype(&fclose)> in(fopen(path.c_str(), "r"), &fclose);
    if (in == nullptr) fileError(name_, ": Failed to open file ", path, errno);
    // The marks stand after the header lines; the first line after them
    // opens a track's rows.
    const int marksFrom = headerLinesOf(kind);
    const int body = marksFrom + markLines[i];
    int lines = 0;
    for (ssize_t n; (n = line.read(in.get())) >= 0; ++lines) {
      if (lines >= marksFrom && lines < body) continue;
      bool keep = !written || lines >= 2;
      long start = 0;
      if (kind == 2 && lines == 0) {
        keep = !written;
      } else if (kind == 2 && parseFixedStep(line.data, contig, start)) {
        // A part whose rows continue the previous part's needs no new block,
        // as one run writes it (every part opens one when verbose).
        keep = lines != body || !written || settings_.verbose_wiggle_file || contig != track.contig ||
               start != track.next;
        track.contig = contig;
        track.next = start;
      } else if (kind == 2) {
        ++track.next;
        keep = true;
      }
      if (keep && fwrite(line.data, 1, static_cast<size_t>(n), out.stream()) != static_cast<size_t>(n))
        fileError(name_, ": Failed to write to file ", outputPath_, errno);
    }
    if (ferror(in.get())) fileError(name_, ": Failed to read file ", path, errno);
    if (lines > 0) written = true;
  }
  if (const int err = out.close()) fileError(name_, ": Failed to close file ", outputPath_, err);
  out.commit();
}

TNsnv::Result::~Result() = default;

QV_REGISTER_ALGO("TNsnv", TNsnv)
