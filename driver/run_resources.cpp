#include "driver/run_resources.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <unistd.h>

#include "base/exception.h"
#include "base/string_util.h"
#include "base/url_mask.h"
#include "readdata/bam_handle/bam_handle.h"
#include "readdata/fa_handle.h"
#include "readdata/interval_list.h"
#include "readdata/iohandle/io_handle.h"
#include "readdata/read_cache.h"
#include "readdata/read_filter.h"
#include "readdata/read_group_modifier.h"
#include "readdata/sam_header.h"

namespace {

size_t intervalCount(const IntervalList& list) {
  size_t n = 0;
  for (const std::vector<IntervalRecord>& contig : list.intervals())
    for (const IntervalRecord& r : contig) n += r.end > r.start ? 1 : 0;
  return n;
}

// A name that reads as a path: a directory part or the extension of an
// interval file. Contig names hold dots too ("GL000192.1"), so a dot alone
// does not count.
bool looksLikePath(std::string_view name) {
  if (name.find('/') != std::string_view::npos) return true;
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const char* ext : {".bed", ".interval_list", ".intervals", ".list", ".vcf", ".txt", ".tsv", ".gz", ".bgz"})
    if (lower.ends_with(ext)) return true;
  return false;
}

// "; region text takes no thousands separators: <option> <value without
// them>" when a comma stands between digit groups ("chr1:1,000-2,000"): the
// comma separates regions, so the pieces became contigs "000-2" and "000".
// Empty otherwise.
std::string thousandsSeparatorHint(const char* option, const std::string& value) {
  const auto digit = [&](size_t i) { return i < value.size() && std::isdigit(static_cast<unsigned char>(value[i])); };
  std::string plain;
  bool grouped = false;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == ',' && i > 0 && digit(i - 1) && digit(i + 1) && digit(i + 2) && digit(i + 3) && !digit(i + 4)) {
      grouped = true;
      continue;
    }
    plain += value[i];
  }
  if (!grouped) return "";
  // Commas between regions ("chr1:1-100,200-300") are no separators: the
  // hint is for text that, without them, is one region.
  std::string cause;
  Contig region;
  std::string read = plain;
  if (!parseWholeRegion(region, read.data(), cause)) return "";
  return "; region text takes no thousands separators: " + std::string(option) + " " + visibleText(plain);
}

// "; a contig whose name holds ':' ..." after a contig of region text the run
// lacks, when the name may have been cut at a ':' of its own: the name read
// holds one, or a contig of the run does (the GRCh38 HLA contigs).
std::string colonNameHint(const std::string& name, const std::vector<std::string>& runContigs) {
  const auto holdsColon = [](const std::string& n) { return n.find(':') != std::string::npos; };
  if (!holdsColon(name) && std::none_of(runContigs.begin(), runContigs.end(), holdsColon)) return "";
  return "; a contig whose name holds ':' is given as NAME:START-END (HLA-A*01:01:01:01:1-3503) or in a BED file";
}

// Why the list holds a contig the reference lacks, from the --interval value
// that first named it: ": <cause>" for the first file that holds one or the
// first file name taken for a contig, else the first contig of region text
// that the reference lacks. Region text is what a value became because no
// readable file had its name, so a name that reads as a path was a file
// meant, not a contig.
std::string absentContigCause(const DriverOptions& opts, const std::map<std::string, uint32_t>& contigIndex) {
  const std::vector<Contig>& contigs = opts.intervals->contigs();
  std::string unknownContig;
  for (size_t k = 0; k < contigs.size(); ++k) {
    const std::string name = contigs[k].name;
    if (contigIndex.contains(name)) continue;
    const auto later = std::find_if(opts.intervalSources.begin(), opts.intervalSources.end(),
                                    [&](const IntervalSource& s) { return s.firstContig > k; });
    if (later == opts.intervalSources.begin()) continue;
    const IntervalSource& source = *std::prev(later);
    if (source.file)
      return ": interval file " + source.value + " has " +
             (k < opts.intervals->intervals().size() && !opts.intervals->intervals()[k].empty()
                  ? "a line on"
                  : "a header line naming") +
             " a contig the reference lacks (" + name + ")";
    if (!looksLikePath(name) && access(name.c_str(), F_OK) != 0) {
      if (unknownContig.empty()) {
        std::vector<std::string> names;
        for (const auto& [known, position] : contigIndex) names.push_back(known);
        unknownContig = ": contig " + visibleText(name) + " of --interval " + visibleText(source.value) +
                        " is not in the reference" + thousandsSeparatorHint("--interval", source.value) +
                        (source.value.find(':') != std::string::npos ? colonNameHint(name, names) : "");
      }
      continue;
    }
    const std::string value = "--interval " + source.value + (source.value == name ? "" : ": " + name);
    errno = 0;
    if (access(name.c_str(), R_OK) != 0 && errno != ENOENT)
      return ": " + value + ": cannot read the file: " + std::strerror(errno);
    return ": " + value + ": no such file";
  }
  return unknownContig;
}

bool addIntervals(DriverOptions& opts, const char* text, const ContigNameTest& isContig) {
  if (!opts.intervals) opts.intervals = new IntervalList;
  const size_t before = intervalCount(*opts.intervals);
  const bool file = access(text, R_OK) == 0;
  opts.intervalSources.push_back({text, file, opts.intervals->contigs().size()});
  // Typed region text is read whole: "chr1:1-150k" must not run chr1:1-150.
  if (!(file ? opts.intervals->load(text) : opts.intervals->addRegions(text, true, isContig))) return false;
  if (intervalCount(*opts.intervals) > before) return true;
  // A file without an interval is a legal selection (a scatter part, the
  // sites of a record-less VCF) and the run's outputs are empty but sound;
  // region text that names no contig at all is a mistake.
  if (file) {
    warnSelectsNoBases(std::string("interval file ") + text, "unless another --interval does, ");
    return true;
  }
  fprintf(stderr, "Invalid --interval \"%s\": no region (CHR, CHR:START-END or an interval file expected)\n",
          visibleText(text).c_str());
  return false;
}

bool addShards(DriverOptions& opts, const char* text, const ContigNameTest& isContig) {
  std::string copy = text;  // the map keeps its own copies of the names
  // Read whole: "chr1:1-150k" must not run, and merge, as chr1:1-150.
  return parseRegionList(copy.data(), opts.shards, true, isContig);
}

// The names of the run's contigs: the reference's, else the inputs' headers'.
ContigNameTest runContigNames(const DriverOptions& opts) {
  if (const FAHandle* reference = opts.reference)
    return [reference](std::string_view name) { return reference->findContig(std::string(name).c_str()) != nullptr; };
  if (!opts.readCache || !opts.readCache->header()) return {};
  auto names = std::make_shared<std::set<std::string, std::less<>>>();
  for (const Contig& c : opts.readCache->header()->contigs) names->insert(c.name);
  return [names](std::string_view name) { return names->find(name) != names->end(); };
}

}  // namespace

bool readRegionOptions(DriverOptions& opts) {
  const ContigNameTest isContig = runContigNames(opts);
  for (const std::string& value : opts.intervalValues)
    if (!addIntervals(opts, value.c_str(), isContig)) return false;
  for (const std::string& value : opts.shardValues)
    if (!addShards(opts, value.c_str(), isContig)) return false;
  padAndMergeIntervals(opts);
  return true;
}

bool shardTextReads(const DriverOptions& opts) {
  RegionMap read;
  for (const std::string& value : opts.shardValues) {
    std::string copy = value;
    if (!parseRegionList(copy.data(), read, true)) return false;
  }
  return true;
}

bool shardsGiven(const DriverOptions& opts) {
  // An item that names a contig (not "", not ":...") selects: as the regions are read later.
  for (const std::string& value : opts.shardValues)
    for (const std::string& item : splitByChar(value, ',')) {
      const size_t at = item.find_first_not_of(" \t\r");
      if (at != std::string::npos && item[at] != ':') return true;
    }
  return false;
}

void warnSelectsNoBases(const std::string& what, const char* cause) {
  fprintf(stderr, "Warning: %s selects no bases; %sthe outputs will be empty\n", what.c_str(), cause);
}

void warnIfNothingSelected(const DriverOptions& opts, int64_t totalBases, bool noCoorSelected) {
  // Without a base of its own the interval list was warned of when it was read.
  if (!opts.intervals || totalBases > 0 || noCoorSelected || intervalCount(*opts.intervals) == 0) return;
  std::string intervals;
  for (const IntervalSource& source : opts.intervalSources) intervals += " --interval " + visibleText(source.value);
  if (opts.shardValues.empty()) {
    warnSelectsNoBases(intervals.substr(1), "no interval lies within the contigs, so ");
    return;
  }
  std::string shards;
  for (const std::string& value : opts.shardValues) shards += " --shard " + visibleText(value);
  warnSelectsNoBases(shards.substr(1) + " with" + intervals, "no interval lies in the shards, so ");
}

void padAndMergeIntervals(DriverOptions& opts) {
  if (!opts.intervals) return;
  opts.intervals->pad(opts.intervalPadding);
  opts.intervals->merge();
}

bool checkShards(const DriverOptions& opts, const std::vector<Contig>& contigs,
                 const std::map<std::string, uint32_t>& contigIndex) {
  for (const auto& [name, ranges] : opts.shards) {
    auto it = contigIndex.find(name);
    if (it == contigIndex.end()) {
      std::string hint;
      for (const std::string& value : opts.shardValues)
        if (hint.empty()) hint = thousandsSeparatorHint("--shard", value);
      bool colon = false;
      for (const std::string& value : opts.shardValues) colon = colon || value.find(name + ":") != std::string::npos;
      std::vector<std::string> names;
      for (const Contig& c : contigs) names.push_back(c.name);
      if (colon) hint += colonNameHint(name, names);
      fprintf(stderr, "Unknown contig %s in --shard: not in the %s%s\n", visibleText(name).c_str(),
              opts.reference ? "reference" : "input headers", hint.c_str());
      return false;
    }
    const Contig& contig = contigs[it->second];
    if (name == kNoCoorContig) continue;
    for (const Contig& r : ranges)
      if (r.start >= contig.end) {
        fprintf(stderr, "Invalid --shard %s:%u: past the end of %s (%u bases)\n", visibleText(name).c_str(),
                r.start + 1, visibleText(name).c_str(), contig.end);
        return false;
      }
  }
  return true;
}

std::string repeatedInputMessage(const DriverOptions& opts, size_t first, size_t second, const std::string& cause) {
  return printfString("driver: Input files %s and %s (-i number %zu and %zu) are the same file: an input given twice "
                      "has every read counted twice; give it once%s",
                      maskUrlCredentials(opts.inputPaths[first]).c_str(),
                      maskUrlCredentials(opts.inputPaths[second]).c_str(), first + 1, second + 1, cause.c_str());
}

namespace {

// What makes two copies of one file one sample: a read group ID or an SM both
// hold after --replace_rg, as " (after --replace_rg ...)"; empty when none.
std::string sharedReadGroupCause(const std::vector<TagMap>& a, const std::vector<TagMap>& b) {
  const auto tag = [](const TagMap& tags, const char* key) {
    const auto it = tags.find(key);
    return it == tags.end() ? std::string() : it->second;
  };
  const auto cause = [](const std::string& shared) {
    return " (after --replace_rg both copies hold " + shared +
           "; read as two samples, each copy needs read groups of its own ID and SM)";
  };
  std::string sample;
  for (const TagMap& x : a)
    for (const TagMap& y : b) {
      if (tag(x, "ID") == tag(y, "ID")) return cause("read group ID " + tag(x, "ID"));
      if (sample.empty() && !tag(x, "SM").empty() && tag(x, "SM") == tag(y, "SM")) sample = tag(x, "SM");
    }
  return sample.empty() ? "" : cause("sample " + sample);
}

}  // namespace

void openReference(DriverOptions& opts) { opts.reference = new FAHandle(opts.referencePath.c_str()); }

bool openInputs(DriverOptions& opts, StatsMap& stats) {
  for (const std::string& path : opts.inputPaths)
    stats["input file size"].push_back(std::to_string(getFileSize(path.c_str())));
  std::vector<std::string> cramOptions;
  for (const auto& [key, value] : opts.cramReadOptions) cramOptions.push_back(key + "=" + value);
  for (const std::string& path : opts.inputPaths) {
    BAMHandle* input = openReadInput(path, opts.reference, true);
    opts.inputs.push_back(input);
    if (!input->setOptions(cramOptions)) return false;
    if (!input->hasReadCounts()) opts.readCountsKnown = false;
  }
  std::vector<ReadHeaderModifier*> modifiers(opts.readGroupModifiers.begin(), opts.readGroupModifiers.end());
  // One file twice, renamed by --replace_rg: refused when both copies would
  // be read into one sample (a header that cannot be read is reported below).
  for (const auto& [first, second] : opts.repeatedInputs) {
    const std::string cause =
        sharedReadGroupCause(inputReadGroups(opts.inputs[first]->header(), static_cast<int>(first), modifiers),
                             inputReadGroups(opts.inputs[second]->header(), static_cast<int>(second), modifiers));
    if (cause.empty()) continue;
    fprintf(stderr, "%s\n", repeatedInputMessage(opts, first, second, cause).c_str());
    return false;
  }
  opts.readGroupModifiers.clear();  // the cache owns them from here
  opts.readCache = new ReadCache(opts.inputs, std::move(modifiers));
  return true;
}

bool buildContigList(DriverOptions& opts, std::vector<Contig>& contigs, std::map<std::string, uint32_t>& contigIndex,
                     StatsMap& stats) {
  if (opts.reference) {
    opts.reference->getContigs(contigs, contigIndex);
    if (opts.readCache && checkContigOrder(*opts.readCache->header(), contigs, false) < 0) return false;
    contigIndex[kNoCoorContig] = static_cast<uint32_t>(contigs.size());
    contigs.push_back({kNoCoorContig, 0, 0});
    if (opts.intervals && opts.intervals->checkContigs(contigs) <= 0) {
      fprintf(stderr, "The contigs in the interval list don't match the reference%s\n",
              absentContigCause(opts, contigIndex).c_str());
      return false;
    }
  } else {
    contigs = opts.readCache->header()->contigs;
    contigs.push_back({kNoCoorContig, 0, 0});
    for (uint32_t i = 0; i < contigs.size(); ++i) contigIndex[contigs[i].name] = i;
    if (opts.intervals && opts.intervals->checkContigs(contigs) < 0) {
      fprintf(stderr, "The contigs in the interval list don't match the bam headers\n");
      return false;
    }
  }
  if (opts.readCountsKnown)
    stats["reads"].push_back(std::to_string(opts.readCache ? opts.readCache->totalIndexedReads() : 0));
  return true;
}

bool installReadFilters(DriverOptions& opts, thread_coop* pool) {
  bool ok = true;
  for (ReadFilter* filter : opts.readFilters) ok = filter->init(opts.readCache->header(), opts.reference, pool) && ok;
  if (!ok) {
    fprintf(stderr, "Failed to initialize some read filters\n");
    return false;
  }
  opts.readCache->setFilters(std::move(opts.readFilters));
  opts.readFilters.clear();
  return true;
}

std::string threadStartFailure(const std::string& what, int threadCount, const std::system_error& error) {
  // Shared cluster nodes often allow fewer processes (threads count) than -t asks for.
  std::string limit;
  struct rlimit nproc;
  if (getrlimit(RLIMIT_NPROC, &nproc) == 0 && nproc.rlim_cur != RLIM_INFINITY)
    limit = ", now " + std::to_string(nproc.rlim_cur);
  const std::string given = threadCount > 0 ? " (-t " + std::to_string(threadCount) + ")" : "";
  return formatErrorMessage("driver: Cannot start %s%s: run with %sa higher limit on processes (ulimit -u%s): %s",
                            what.c_str(), given.c_str(), threadCount > 0 ? "a smaller -t or " : "", limit.c_str(),
                            error.code().message().c_str());
}

void releaseRunResources(DriverOptions& opts) {
  delete opts.readCache;  // before the inputs it reads
  opts.readCache = nullptr;
  for (BAMHandle* input : opts.inputs) delete input;
  opts.inputs.clear();
  for (ReadFilter* filter : opts.readFilters) delete filter;
  opts.readFilters.clear();
  for (ReadGroupModifier* modifier : opts.readGroupModifiers) delete modifier;
  opts.readGroupModifiers.clear();
  if (opts.reference) {
    releaseCramRef(opts.reference);
    delete opts.reference;
    opts.reference = nullptr;
  }
  delete opts.intervals;
  opts.intervals = nullptr;
}
