/*
 * Measures how read starts spread over reference windows of differing GC percentage. For each step
 * the engine slides a window along the reference, keeps every window's bin in a table, and then
 * looks up the window belonging to each read and counts the read in the units of its read group.
 * Metrics hold plain counts that can be added together; rows, dropouts and normalized coverage are
 * derived from them only at the end. The list of units must be complete before any metric is
 * created, because counters are matched to units by index.
 */
#include "algo/metrics/gc_bias.h"

#include <getopt.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>

#include "algo/algo_builder.h"
#include "base/exception.h"
#include "base/option_table.h"
#include "base/string_util.h"
#include "readdata/contig.h"
#include "readdata/read/bam_read.h"
#include "readdata/read_cache.h"
#include "readdata/sam_header.h"

namespace {

const OptionSpec kOptions[] = {
    {"summary", 1, 0, "GCBias summary metrics file", kOutputFile},
    {"accum_level", 1, 0, "accumulation levels, possible values\n{ALL_READS, SAMPLE, LIBRARY, READ_GROUP}"},
    {"also_ignore_duplicates", 0, 0, "output metrics when only unique reads are used"},
    {nullptr, 0, 0, nullptr},
};

constexpr char kUsage[] =
    "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
    "         --algo %s --summary gc_summary.txt gc_metrics.txt\n\n";

const std::string kAllReads = "ALL_READS";
const std::string kSample = "SAMPLE";
const std::string kLibrary = "LIBRARY";
const std::string kReadGroup = "READ_GROUP";

// The read group's name at a level other than ALL_READS.
std::string nameAtLevel(const ReadGroupRecord& rg, const std::string& level) {
  // Read groups lacking the name all become "unknown" and so share one unit at that level. At
  // read-group level the platform unit is preferred and the id is the fallback.
  const char* name = nullptr;
  if (level == kSample) {
    name = rg.sample;
  } else if (level == kLibrary) {
    name = rg.library;
  } else {
    name = rg.platformUnit ? rg.platformUnit : rg.id;
  }
  return name ? name : "unknown";
}

// 1 for G or C, 2 for N, 0 for anything else; windowGc() keeps separate counts of classes 1 and 2.
int gcClass(char c) { return c == 'C' || c == 'G' ? 1 : c == 'N' ? 2 : 0; }

}  // namespace

// --- Helpers ------------------------------------------------------------------

std::set<std::string> parseAccumLevels(const std::string& text) {
  std::vector<std::string> pieces = splitByChar(text, ',');
  // Being a set, the result ignores repeats and the order in which levels were given.
  return {pieces.begin(), pieces.end()};
}

const char* levelDisplayName(const std::string& level) {
  if (level == kAllReads) return "All Reads";
  if (level == kLibrary) return "Library";
  if (level == kSample) return "Sample";
  return "Read Group";
}

void buildUnits(const GCBiasParams& params, const std::vector<const ReadGroupRecord*>& groups,
                std::vector<AccumulationUnit>& units) {
  // The ALL_READS units come first whatever levels were asked for, and the others follow in the
  // fixed order sample, library, read group. With duplicates also ignored, two read groups of one
  // sample S1 and level SAMPLE, the list is All Reads, its unique twin, S1 and its unique twin.
  units.clear();
  units.push_back({kAllReads, false, "All Reads"});
  if (params.ignoreDuplicatesToo) units.push_back({kAllReads, true, "All Reads"});
  for (const std::string* level : {&kSample, &kLibrary, &kReadGroup}) {
    if (!params.levels.count(*level)) continue;
    std::set<std::string> taken;
    for (const ReadGroupRecord* rg : groups) {
      std::string name = nameAtLevel(*rg, *level);
      // Several read groups can carry the same sample or library name; only the first creates the
      // unit, and the constructor later routes them all to it.
      if (!taken.insert(name).second) continue;
      units.push_back({*level, false, name});
      if (params.ignoreDuplicatesToo) units.push_back({*level, true, name});
    }
  }
}

int windowGc(const char* text, uint32_t refStart, uint32_t p, uint32_t q, GcWindowState& s) {
  // Only the first window is counted base by base. Each later one adds the base that enters at q -
  // 1 and subtracts the one that left, so calls must advance p by exactly one with the same width.
  if (s.fresh) {
    s.fresh = false;
    s.nCount = s.gcCount = 0;
    for (uint32_t x = p; x < q; ++x) {
      const int k = gcClass(text[x - refStart]);
      s.gcCount += k == 1;
      s.nCount += k == 2;
    }
  } else {
    const int in = gcClass(text[q - 1 - refStart]);
    // The base that left is remembered in the state, so text need not reach back to p - 1 after
    // the buffer has moved on. A window that loses a G and gains an A drops its GC count by one.
    const int out = gcClass(s.firstBase);
    s.gcCount += (in == 1) - (out == 1);
    s.nCount += (in == 2) - (out == 2);
  }
  // Must follow the update above, which still needs the previous window's first base.
  s.firstBase = text[p - refStart];
  // Tested after the counts are updated, so the state stays right for the next window even when
  // this one is rejected.
  if (s.nCount > 4) return -1;
  // N bases stay in the divisor: 48 G or C and 4 N in 100 bases give bin 48. The division
  // truncates.
  return static_cast<int>(std::min<uint32_t>(static_cast<uint32_t>(s.gcCount) * 100 / (q - p), 100));
}

int32_t countMismatchesWithInsDel(BAMRead& read, const std::string& text, uint32_t refStart) {
  const uint32_t textEnd = refStart + static_cast<uint32_t>(text.size());
  const char* bases = read.getSeq();
  int32_t errors = 0;
  CigarWalk walk;
  // The walk stops where the text ends, which keeps the index into text in range; alignment beyond
  // that point adds no errors.
  cigarWalkInit(read, walk, read.pos, std::min(read.end, textEnd), kCigarKindMatch | kCigarKindIns | kCigarKindDel);
  while (cigarWalkNext(read, walk)) {
    // Indels count by length, not as single events: one mismatch, a two-base insertion and a
    // three-base deletion make 6 errors.
    if (walk.kind == kCigarKindDel) {
      errors += static_cast<int32_t>(walk.refEnd - walk.refStart);
    } else if (walk.kind == kCigarKindIns) {
      errors += static_cast<int32_t>(walk.queryEnd - walk.queryStart);
    } else {
      for (uint32_t p = walk.refStart; p < walk.refEnd; ++p) {
        const uint32_t q = walk.queryStart + (p - walk.refStart);
        assert(q < static_cast<uint32_t>(read.seqLen) && "bases < br->getBases() + br->getLength()");
        errors += asciiUpper(bases[q]) != asciiUpper(text[p - refStart]);
      }
    }
  }
  return errors;
}

int computeUnit(GCBiasUnitData& u) {
  // Existing rows mean the unit was computed before; going on would append a second set.
  if (!u.rows.empty()) return -1;
  int64_t totalWindows = 0, totalReads = 0;
  for (int i = 0; i <= 100; ++i) {
    totalWindows += u.windows[i];
    totalReads += u.readStarts[i];
  }
  // Without read starts the mean would be 0, and it is a divisor for the normalized values below.
  if (totalReads == 0) return 0;
  const double mean = static_cast<double>(totalReads) / static_cast<double>(totalWindows);
  for (int i = 0; i <= 100; ++i) {
    // A bin without windows gets no row, which also avoids dividing by zero.
    if (u.windows[i] == 0) continue;
    GCBiasDetailRow r;
    r.gc = i;
    r.windows = u.windows[i];
    r.readStarts = u.readStarts[i];
    // The error rate is turned into a Phred-scaled quality: 5 errors in 5000 bases are a rate of
    // 0.001 and give 30. A bin without errors keeps the default 0.
    if (u.errors[i] >= 1) {
      const double rate = std::max(static_cast<double>(u.errors[i]) / static_cast<double>(u.bases[i]), 1e-20);
      r.meanBaseQuality = static_cast<int32_t>(std::lround(-10 * std::log10(rate)));
    }
    const double w = static_cast<double>(u.windows[i]);
    // Read starts per window, relative to the unit's mean. With a mean of 0.25, a bin of 200
    // windows and 100 starts has 0.5 / 0.25 = 2, and its error bar is sqrt(100) / 200 / 0.25 =
    // 0.2.
    r.normalizedCoverage = static_cast<double>(u.readStarts[i]) / w / mean;
    r.errorBarWidth = std::sqrt(static_cast<double>(u.readStarts[i])) / w / mean;
    u.rows.push_back(r);
  }
  u.atDropout = u.gcDropout = 0;
  for (const GCBiasDetailRow& r : u.rows) {
    // The percentage points by which a bin's share of reads falls short of its share of windows:
    // 10% of the windows but 4% of the reads add 6. Surpluses are ignored, and bin 50 counts
    // towards both dropouts.
    const double d = (static_cast<double>(r.windows) / static_cast<double>(totalWindows) -
                      static_cast<double>(r.readStarts) / static_cast<double>(totalReads)) *
                     100;
    if (d > 0) {
      if (r.gc <= 50) u.atDropout += d;
      if (r.gc >= 50) u.gcDropout += d;
    }
  }
  double* nc[5] = {&u.nc0to19, &u.nc20to39, &u.nc40to59, &u.nc60to79, &u.nc80to100};
  for (int range = 0; range < 5; ++range) {
    int64_t w = 0, r = 0;
    // Four ranges hold 20 bins; the last runs from 80 to 100 and holds 21. The counts are pooled
    // before dividing, so bins with many windows weigh more than they would in an average of the
    // rows.
    for (int k = range * 20; k <= (range == 4 ? 100 : range * 20 + 19); ++k) {
      if (u.windows[k] == 0) continue;
      w += u.windows[k];
      r += u.readStarts[k];
    }
    *nc[range] = w == 0 ? 0 : static_cast<double>(r) / (static_cast<double>(w) * mean);
  }
  return 1;
}

void addUnitCounts(GCBiasUnitData& t, const GCBiasUnitData& s) {
  // Adds only raw counts. Rows and derived values are not combined, so merging has to come before
  // computeUnit().
  for (int i = 0; i <= 100; ++i) {
    t.windows[i] += s.windows[i];
    t.readStarts[i] += s.readStarts[i];
    t.bases[i] += s.bases[i];
    t.errors[i] += s.errors[i];
  }
  t.totalClusters += s.totalClusters;
  t.alignedReads += s.alignedReads;
}

// --- Metric -------------------------------------------------------------------

GCBiasMetric::GCBiasMetric(const GCBiasParams* params)
    : params_(params), units_(params->units->size()), hasOutput_(params->units->size(), 0) {}

void GCBiasMetric::addRead(BAMRead*, const std::string&, uint32_t) {
  throw RuntimeError("Not supported handleRead in GCBiasMetric");
}

void GCBiasMetric::addWindow(int bin) {
  // Windows depend on the reference alone, so each one counts for every unit, including those that
  // leave out duplicates.
  for (GCBiasUnitData& u : units_) ++u.windows[bin];
}

void GCBiasMetric::addReadToUnit(BAMRead& read, const std::string& text, uint32_t refStart,
                                 const std::vector<int32_t>& table, uint32_t tableBase, int unit, int32_t errors) {
  GCBiasUnitData& u = units_[static_cast<size_t>(unit)];
  const uint32_t flag = read.flag;
  // Flag 0x400 marks a duplicate, which a unique-only unit ignores entirely, clusters included.
  if ((*params_->units)[static_cast<size_t>(unit)].uniqueOnly && (flag & 0x400)) return;
  if (read.seqLen == 0) return;
  // Unpaired reads and the first read of a pair count, so a pair is one cluster. This comes before
  // the unmapped check, so unmapped reads still count as clusters but not as aligned reads.
  if (!(flag & 0x1) || (flag & 0x40)) ++u.totalClusters;
  if (flag & 0x4) return;
  ++u.alignedReads;
  // A forward read at pos 500 uses the window starting at 501; a reverse read with end 700 uses
  // [600, 700), the window that finishes at its end. The arithmetic is signed and 64 bits wide
  // because end may be smaller than the window size.
  const int64_t windowStart = (flag & 0x10) ? int64_t{read.end} - params_->windowSize : int64_t{read.pos} + 1;
  if (windowStart <= 0) return;
  const int64_t at = windowStart - tableBase;
  if (at < 0 || at >= static_cast<int64_t>(table.size())) return;
  const int32_t bin = table[static_cast<size_t>(at)];
  // The window held too many N bases, so the read start has no bin.
  if (bin < 0) return;
  ++u.readStarts[bin];
  u.bases[bin] += read.seqLen;
  // A negative errors value means the caller has not counted them, and they are counted here.
  u.errors[bin] += errors >= 0 ? errors : countMismatchesWithInsDel(read, text, refStart);
}

void GCBiasMetric::merge(const ReadMetrics& other) {
  // Units are paired by index, so both metrics must have been built from the same unit list. A
  // metric of another type makes the cast throw std::bad_cast.
  const auto& o = dynamic_cast<const GCBiasMetric&>(other);
  for (size_t i = 0; i < units_.size(); ++i) addUnitCounts(units_[i], o.units_[i]);
}

void GCBiasMetric::reset() {
  // Also drops the derived rows; if they stayed, computeUnit() would refuse to compute the unit
  // again.
  for (GCBiasUnitData& u : units_) u = GCBiasUnitData();
  std::fill(hasOutput_.begin(), hasOutput_.end(), 0);
}

void GCBiasMetric::finish() {
  // The flag is set only on a result of 1, so units without read starts appear in neither table. A
  // repeated call returns -1 for computed units and leaves their flag as it is.
  for (size_t i = 0; i < units_.size(); ++i)
    if (computeUnit(units_[i]) == 1) hasOutput_[i] = 1;
}

std::string GCBiasMetric::unitColumns(const AccumulationUnit& unit) const {
  // Each form holds exactly two tabs, which puts the name in its own column among SAMPLE, LIBRARY
  // and READ_GROUP and leaves the others empty.
  if (unit.level == kSample) return unit.name + "\t\t";
  if (unit.level == kLibrary) return "\t" + unit.name + "\t";
  if (unit.level == kReadGroup) return "\t\t" + unit.name;
  return "\t\t";
}

void GCBiasMetric::getTitles(std::vector<std::string>& titles) {
  titles = {"ACCUMULATION_LEVEL\tREADS_USED\tGC\tWINDOWS\tREAD_STARTS\tMEAN_BASE_QUALITY\tNORMALIZED_COVERAGE\t"
            "ERROR_BAR_WIDTH\tSAMPLE\tLIBRARY\tREAD_GROUP"};
}

// Rows are written whole, however long the names.
void GCBiasMetric::getTextOutputs(std::vector<std::vector<std::string>>& lines) {
  lines.assign(1, {});
  for (size_t i = 0; i < units_.size(); ++i) {
    if (!hasOutput_[i]) continue;
    const AccumulationUnit& unit = (*params_->units)[i];
    for (const GCBiasDetailRow& r : units_[i].rows)
      lines[0].push_back(printfString("%s\t%s\t%d\t%ld\t%ld\t%d\t%lf\t%lf\t", levelDisplayName(unit.level),
                                      unit.uniqueOnly ? "UNIQUE" : "ALL", r.gc, static_cast<long>(r.windows),
                                      static_cast<long>(r.readStarts), r.meanBaseQuality, r.normalizedCoverage,
                                      r.errorBarWidth) +
                         unitColumns(unit));
  }
}

void GCBiasMetric::getTitles2(std::string& title) {
  title = "ACCUMULATION_LEVEL\tREADS_USED\tWINDOW_SIZE\tTOTAL_CLUSTERS\tALIGNED_READS\tAT_DROPOUT\tGC_DROPOUT\t"
          "GC_NC_0_19\tGC_NC_20_39\tGC_NC_40_59\tGC_NC_60_79\tGC_NC_80_100\tSAMPLE\tLIBRARY\tREAD_GROUP";
}

void GCBiasMetric::getTextOutputs2(std::vector<std::string>& lines) {
  lines.clear();
  for (size_t i = 0; i < units_.size(); ++i) {
    if (!hasOutput_[i]) continue;
    const AccumulationUnit& unit = (*params_->units)[i];
    const GCBiasUnitData& u = units_[i];
    lines.push_back(printfString("%s\t%s\t%d\t%ld\t%ld\t%lf\t%lf\t%lf\t%lf\t%lf\t%lf\t%lf\t",
                                 levelDisplayName(unit.level), unit.uniqueOnly ? "UNIQUE" : "ALL", params_->windowSize,
                                 static_cast<long>(u.totalClusters), static_cast<long>(u.alignedReads), u.atDropout,
                                 u.gcDropout, u.nc0to19, u.nc20to39, u.nc40to59, u.nc60to79, u.nc80to100) +
                    unitColumns(unit));
  }
}

// --- Engine -------------------------------------------------------------------

void GCBias::Engine::start() {
  ReadMetricsAlgo::Engine::start();
  // Bins and rolling counts from the previous shard belong to other positions, so both the table
  // and the window start over.
  table_.clear();
  tableBase_ = 0;
  tableFresh_ = true;
  window_.fresh = true;
}

void GCBias::Engine::processRegion(std::list<Read*>& reads, uint32_t countFrom, uint32_t stepEnd, uint32_t maxEnd) {
  auto* metric = static_cast<GCBiasMetric*>(metrics_.at(0));
  const uint32_t w = 100;
  // Reaches one window back, because a reverse read ending just after countFrom uses a window that
  // starts up to 100 bases earlier. A countFrom of 5000 gives 4900; below 100 it is clamped to 0.
  const uint32_t refStart = countFrom >= w ? countFrom - w : 0;
  const uint32_t e = std::max(stepEnd, maxEnd);
  const char* contig = context_->shard.contig;
  // The extra w bases let the window that starts at e fit completely.
  text_.assign(e + w - refStart, '\0');
  // The text is cut to the number of bases the fetch reports, and the window loop below takes its
  // limit from that length.
  if (context_->reference && strcmp(contig, kNoCoorContig) != 0)
    text_.resize(static_cast<size_t>(fetchReferenceBases(context_->reference, contig, refStart, e + w, text_.data())));

  // The table keeps the windows of the earlier steps of the shard: each window
  // start is computed once, the rolling window moving one base per start.
  uint32_t next = refStart;
  if (tableFresh_ || refStart < tableBase_) {
    tableFresh_ = false;
    table_.clear();
  } else {
    // The first start not yet computed, taken before the erase changes the size. With base 900 and
    // 1101 entries, next is 2001; a new refStart of 1900 then drops 1000 entries and keeps the 101
    // for 1900 to 2000.
    next = tableBase_ + static_cast<uint32_t>(table_.size());
    table_.erase(table_.begin(), table_.begin() + std::min<size_t>(refStart - tableBase_, table_.size()));
  }
  tableBase_ = refStart;
  // Through e itself: a forward read with one aligned base at the step's last
  // position uses the window starting at e.
  const size_t need = e + 1 - refStart;
  if (table_.size() < need) table_.resize(need, 0);
  const Shard& shard = context_->shard;
  const uint32_t textEnd = refStart + static_cast<uint32_t>(text_.size());
  // Starts must be visited in ascending order without gaps for the rolling count to hold, and only
  // windows lying completely inside the text are computed.
  for (uint32_t p = next; p <= e && p + w <= textEnd; ++p) {
    const int bin = windowGc(text_.data(), refStart, p, p + w, window_);
    table_[p - tableBase_] = bin;
    // The table also covers starts outside the shard, since reads may need them, but only starts
    // inside it are counted. Position 0 is left out to match addReadToUnit(), which drops reads
    // whose window starts there.
    if (bin != -1 && shard.start <= p && p < shard.end && p != 0) metric->addWindow(bin);
  }

  for (Read* read : reads) {
    BAMRead* r = bamRead(read);
    const std::vector<int>& units = static_cast<GCBias*>(algo_)->unitsOf(*r);
    // -1 stands for not counted yet. It stays so for unmapped and empty reads, which
    // addReadToUnit() leaves before it would use the value.
    int32_t errors = -1;
    for (int unit : units) {
      // The errors of a read are the same for every unit: counted once.
      if (errors < 0 && !(r->flag & 0x4) && r->seqLen > 0) errors = countMismatchesWithInsDel(*r, text_, refStart);
      metric->addReadToUnit(*r, text_, refStart, table_, tableBase_, unit, errors);
    }
  }
}

// --- Algo ---------------------------------------------------------------------

GCBias::GCBias(AlgoContext* context, int argc, char** argv) : ReadMetricsAlgo(context, argc, argv) {
  GCBiasParams params;
  OptionTable table;
  table.add(kOptions);
  if (!beginConstruction(argc, argv, table, kUsage, false)) return;
  int index = 0;
  for (int c; (c = table.parse(argc, argv, &index)) != -1;) {
    if (c != 0) throw InvalidArgument(std::string("GCBias: invalid option ") + static_cast<char>(c));
    // index refers directly to kOptions, so the names are compared with the entries of that array.
    const std::string option = kOptions[index].name;
    if (option == "summary") {
      summaryPath_ = optarg;
    } else if (option == "accum_level") {
      params.levels = parseAccumLevels(optarg);
    } else {
      // Taken for every option not named above, so a new entry in kOptions needs its own branch
      // before this one.
      params.ignoreDuplicatesToo = true;
    }
  }
  if (optind >= argc) throw InvalidArgument("GCBias: missing output file");
  checkArguments(argc, argv);
  // Checked before either file is opened, so a bad command line leaves no output behind.
  if (summaryPath_.empty()) throw InvalidArgument(name_ + ": missing option --summary");
  openOutput();
  summary_.open(summaryPath_);
  // The command line heads the summary; finish() adds the title and the rows below it.
  fprintf(summary_.stream(), "%s\n", commandLine_.c_str());

  std::vector<const ReadGroupRecord*> groups;
  const SamHeader* header = context_->readCache->header();
  if (header)
    for (const ReadGroupRecord& rg : header->readGroups) groups.push_back(&rg);
  buildUnits(params, groups, units_);
  // Per read group, the units its reads go to.
  unitsOfGroup_.assign(groups.size(), {});
  for (size_t g = 0; g < groups.size(); ++g)
    for (size_t i = 0; i < units_.size(); ++i)
      if (units_[i].level == kAllReads || nameAtLevel(*groups[g], units_[i].level) == units_[i].name)
        unitsOfGroup_[g].push_back(static_cast<int>(i));
  // The factory copies params but not the list, so its metrics keep pointing at units_. The member
  // must be filled by now and must not change afterwards, as each metric sizes its counters from
  // it.
  params.units = &units_;
  addFactory(new GCBiasMetricMetricBuilder(params));
}

GCBias::~GCBias() = default;

const std::vector<int>& GCBias::unitsOf(const Read& read) const {
  // Static, so that a reference to it can be returned. Reads without a known read group get this
  // empty list and are counted nowhere, not even under ALL_READS.
  static const std::vector<int> none;
  const ReadGroupRecord* rg = read.readGroup;
  if (!rg || rg->index < 0 || static_cast<size_t>(rg->index) >= unitsOfGroup_.size()) return none;
  return unitsOfGroup_[static_cast<size_t>(rg->index)];
}

Algo::Engine* GCBias::createEngine(AlgoContext* context) { return new Engine(context, this); }

void GCBias::finish() {
  auto* metric = static_cast<GCBiasMetric*>(metrics_.at(0));
  // Derives the values and sets the output flags that getTextOutputs2() relies on; without it
  // there would be no rows.
  metric->finish();
  std::string title;
  std::vector<std::string> rows;
  metric->getTitles2(title);
  metric->getTextOutputs2(rows);
  FILE* out = summary_.stream();
  fprintf(out, "%s\n", title.c_str());
  for (const std::string& row : rows) fprintf(out, "%s\n", row.c_str());
  fputc('\n', out);
  if (int err = summary_.close())
    throw RuntimeError(formatErrorMessage("%s: Failed to close file %s: %s\n", name_.c_str(), summaryPath_.c_str(),
                                          strerror(err)));
  // Named once the detail table is complete too, in one sequence with it.
  ReadMetricsAlgo::finishWith({summary_.pending()});
}

QV_REGISTER_ALGO("GCBias", GCBias)
