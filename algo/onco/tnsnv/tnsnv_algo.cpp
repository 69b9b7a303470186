// TNsnv at run time: known-site readers, the outputs and their first lines,
// the merge of shard parts in genome order, finish, statistics, and the join
// of partial call-statistics tables.
#include "algo/onco/tnsnv/tnsnv_algo.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "algo/algo_builder.h"
#include "algo/onco/tnsnv/tnsnv_engine.h"
#include "base/error_format_registry.h"
#include "base/exception.h"
#include "base/line_buffer.h"
#include "base/run_files.h"
#include "readdata/iohandle/io_handle.h"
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
  auto open = [&](int slot) {
    if (outputPaths_[slot].empty()) return;
    auto out = std::make_unique<TextOutput>();
    if (const int err = out->tryOpen(outputPaths_[slot])) {
      fprintf(stderr, "%s: %s\n", outputPaths_[slot].c_str(), strerror(err));
      throw RuntimeError(name_ + ": failed to open output file");
    }
    outputs_[slot] = std::move(out);
  };
  open(kCallStatsSlot);
  if (outputs_[kCallStatsSlot] != nullptr)
    fprintf(outputs_[kCallStatsSlot]->stream(), "%s%s\n%s", kCallStatsFirstLine, name_.c_str(), kCallStatsHeader);
  writeHeader();
  openWriter(false, true);
  for (int slot = kFirstWiggleSlot; slot < kSlots; ++slot) {
    open(slot);
    if (outputs_[slot] != nullptr) fputs(kTrackLine, outputs_[slot]->stream());
  }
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
    if (slot >= kFirstWiggleSlot && fixedStep &&
        !printFixedStep(outputs_[slot]->stream(), span.startContig.c_str(), span.startPos)) {
      throw RuntimeError(formatErrorMessage("%s: Failed to write to file %s: %s\n", name_.c_str(),
                                            outputPaths_[slot].c_str(), strerror(errno)));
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
  FILE* out = outputs_[slot]->stream();
  size_t n;
  while ((n = fread(copyBuffer_.data(), 1, kCopyBlock, in)) > 0) {
    if (fwrite(copyBuffer_.data(), 1, n, out) != n) {
      const int err = errno;
      fclose(in);
      throw RuntimeError(formatErrorMessage("%s: Failed to write to file %s: %s\n", name_.c_str(),
                                            outputPaths_[slot].c_str(), strerror(err)));
    }
  }
  // A part cut short would pass for a whole one.
  const bool readError = ferror(in) != 0;
  const int err = errno;
  fclose(in);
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
  if (errno != 0 || after == space + 7 || start < 1 || strncmp(after, " step=1", 7) != 0) return false;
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
  if (errno != 0 || after == tab + 1 || position < 1 || (*after != '\t' && *after != '\n' && *after != '\0'))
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

// The order of the contigs, for the text parts carry no contig list: the
// order the parts show (a part whose rows run from one contig into the
// next), else the order in which the parts, as given, first show them.
// guessed receives the first two contigs whose order only the latter gives.
std::map<std::string, int32_t> textContigOrder(const std::vector<TextPartRows>& parts,
                                               std::pair<std::string, std::string>& guessed) {
  std::map<std::string, size_t> index;
  std::vector<std::string> names;
  std::vector<std::vector<size_t>> next;
  std::vector<int> before;  // how many contigs must come first
  for (const TextPartRows& p : parts) {
    for (size_t i = 0; i < p.contigs.size(); ++i) {
      const auto [at, fresh] = index.emplace(p.contigs[i].name, names.size());
      if (fresh) {
        names.push_back(p.contigs[i].name);
        next.emplace_back();
        before.push_back(0);
      }
      if (i > 0) {
        next[index[p.contigs[i - 1].name]].push_back(at->second);
        ++before[at->second];
      }
    }
  }
  std::map<std::string, int32_t> order;
  std::set<size_t> ready;
  for (size_t c = 0; c < names.size(); ++c)
    if (before[c] == 0) ready.insert(c);
  std::vector<bool> placed(names.size());
  for (size_t done = 0; done < names.size(); ++done) {
    // Parts that disagree leave no contig free: the earliest shown goes on,
    // and the check of the merged order names the parts.
    size_t c = 0;
    if (!ready.empty()) {
      c = *ready.begin();
      ready.erase(ready.begin());
      if (!ready.empty() && guessed.first.empty()) guessed = {names[c], names[*ready.begin()]};
    } else {
      while (placed[c]) ++c;
    }
    placed[c] = true;
    order[names[c]] = static_cast<int32_t>(done);
    for (size_t n : next[c])
      if (--before[n] == 0 && !placed[n]) ready.insert(n);
  }
  return order;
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
  for (size_t i = 0; i < mergePartials_.size(); ++i) {
    const std::string& path = mergePartials_[i];
    std::unique_ptr<FILE, decltype(&fclose)> in(fopen(path.c_str(), "r"), &fclose);
    if (in == nullptr) fileError(name_, ": Failed to open file ", path, errno);
    // Only a table's own two header lines may be dropped: a part of another
    // kind would lose two real lines. An empty part adds nothing.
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
    int lines = 0;
    for (ssize_t n; (n = line.read(in.get())) >= 0; ++lines) {
      // A cut last line would run into the next part's first row.
      if (line.data[n - 1] != '\n') throw badLine(lines + 1, "has no line end: the file is cut short");
      if (lines == 0 && kind == 0) kind = strcmp(line.data, kTrackLine) == 0 ? 2 : 1;
      long position = 0;
      if (kind == 1) {
        if (lines == 0 && strncmp(line.data, kCallStatsFirstLine, sizeof kCallStatsFirstLine - 1) != 0)
          throw notATable();
        if (lines == 1 && strcmp(line.data, kCallStatsHeader) != 0) throw notATable();
        if (lines < 2) continue;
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
  }

  // In genome order, as the VCF merges put their parts, whatever the order
  // given (a shell glob puts part10 before part2).
  std::pair<std::string, std::string> guessed;
  const std::map<std::string, int32_t> contigOrder = textContigOrder(rows, guessed);
  // Parts that each hold whole contigs cannot tell their order; a shell
  // glob's order (part10 before part2) would pass for the genome's.
  if (!guessed.first.empty())
    fprintf(stderr,
            "Warning: %s: no part holds rows of both contig %s and contig %s, so they are written in the order "
            "their parts are named (%s first); name the parts in shard order\n",
            name_.c_str(), guessed.first.c_str(), guessed.second.c_str(), guessed.first.c_str());
  std::vector<VcfPartPlace> places(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    VcfPartPlace& p = places[i];
    p.path = mergePartials_[i];
    if (rows[i].contigs.empty()) continue;
    const TextPartRows::Contig& first = rows[i].contigs.front();
    const TextPartRows::Contig& last = rows[i].contigs.back();
    p.hasLines = p.occupies = true;
    // No record text: two parts with a row at one place overlap.
    p.first = {contigOrder.at(first.name), first.name, static_cast<int32_t>(first.first), {}};
    p.last = {contigOrder.at(last.name), last.name, static_cast<int32_t>(last.last), {}};
    p.start = p.first;
  }
  const std::vector<size_t> order = orderVcfParts(name_, places, false);
  // Parts that disagree on the contig order would write a contig twice.
  std::map<std::string, size_t> wrote;  // contig -> the part that wrote it
  const std::string* current = nullptr;
  for (size_t i : order) {
    for (const TextPartRows::Contig& c : rows[i].contigs) {
      if (current != nullptr && *current == c.name) continue;
      const auto [at, fresh] = wrote.emplace(c.name, i);
      if (!fresh)
        throw RuntimeError(formatErrorMessage(
            "%s: Partial files %s and %s disagree on the order of contigs %s and %s: %s has rows of %s after %s\n",
            name_.c_str(), mergePartials_[at->second].c_str(), mergePartials_[i].c_str(), c.name.c_str(),
            current->c_str(), mergePartials_[i].c_str(), c.name.c_str(), current->c_str()));
      current = &at->first;
    }
  }

  TextOutput out;
  if (const int err = out.tryOpen(outputPath_)) fileError(name_, ": Failed to open file ", outputPath_, err);
  TrackEnd track;
  bool written = false;  // a part with lines has been merged
  for (size_t i : order) {
    const std::string& path = mergePartials_[i];
    std::unique_ptr<FILE, decltype(&fclose)> in(fopen(path.c_str(), "r"), &fclose);
    if (in == nullptr) fileError(name_, ": Failed to open file ", path, errno);
    int lines = 0;
    for (ssize_t n; (n = line.read(in.get())) >= 0; ++lines) {
      bool keep = !written || lines >= 2;
      long start = 0;
      if (kind == 2 && lines == 0) {
        keep = !written;
      } else if (kind == 2 && parseFixedStep(line.data, contig, start)) {
        // A part whose rows continue the previous part's needs no new block,
        // as one run writes it (every part opens one when verbose).
        keep = lines != 1 || !written || settings_.verbose_wiggle_file || contig != track.contig ||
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
