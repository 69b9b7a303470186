/*
 * Turns the driver's command line into a DriverOptions record, and ends the run early when an
 * option is wrong or only asks for a printout. parseDriverOptions works in two stages: the loop
 * over table.parse checks and stores one option at a time, then the steps after it settle what
 * depends on the whole line, such as the mode, repeated inputs, the thread count and the job
 * directory. Values of --interval and --shard are kept as text in between, because contigs are not
 * known yet. The option argument and position come through the global optarg and optind, so
 * parsing belongs on one thread.
 */
#include "driver/driver_options.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sched.h>
#include <strings.h>
#include <unistd.h>

#include "algo/option_value.h"
#include "base/error_format_registry.h"
#include "base/exception.h"
#include "base/run_files.h"
#include "base/string_util.h"
#include "base/text_parse.h"
#include "base/url_mask.h"
#include "base/version.h"
#include "driver/help_topic.h"
#include "driver/run_resources.h"
#include "readdata/read_filter.h"
#include "readdata/read_group_modifier.h"

// Set by --progress while the options are parsed. It is a plain int without a lock, so writing it
// after threads that read it have started would be a data race.
int progressLevel = 1;

// table.parse reports a row without a letter as 0 plus its index here, and parseDriverOptions then
// picks the branch by the row's name. A new row of that kind therefore needs a branch of the same
// name, and a row with a letter needs a case in the switch. Rows with a null help text have their
// text in kUnlistedOptionNotes.
const OptionSpec kDriverOptionRows[] = {
    {"reference", 1, 'r', "Reference file (FASTA)", kInputFile},
    {"input", 1, 'i', "Read sequence input file (BAM/CRAM)", kInputFile},
    {"qual_cal", 1, 'q', "Base quality calibration table", kInputFile},
    {"thread_count", 1, 't', "Number of threads"},
    {"interval", 1, 0, "Interval string or file (BED/Picard)", kInputFile},
    {"interval_padding", 1, 0, "Amount to pad all intervals"},
    {"skip_no_coor", 0, 0, "Skip unmapped reads"},
    {"passthru", 0, 0, nullptr},
    {"scheduler_capacity", 1, 0, nullptr},
    {"traverse_group_ref_len", 1, 0, nullptr},
    {"traverse_group_ref_gap", 1, 0, nullptr},
    {"inter_traverse_group_steal_policy", 1, 0, nullptr},
    {"intra_traverse_group_steal_policy", 1, 0, nullptr},
    {"scheduler_memory_capacity", 1, 0, nullptr},
    {"shard", 1, 0, nullptr},
    {"traverse_param", 1, 0, nullptr},
    {"temp_dir", 1, 0, "Directory for temporary files"},
    {"progress", 1, 0, nullptr},
    {"cram_read_options", 1, 0, "CRAM read options"},
    {"version", 0, 0, "Display version string"},
    {"help", 0, 'h', "Display help information"},
    {"query_error_format", 0, 0, nullptr},
    {"read_filter", 1, 0, "Read filter name and params"},
    {"replace_rg", 1, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

// Help of the rows that the option tables accept without listing them: every
// accepted option is named by --help (those without a note as "(advanced)").
// Names shared by several algos mean the same in each.
const OptionSpec kUnlistedOptionNotes[] = {
    {"passthru", 0, 0, "Run the algos without traversing the reads\n(non-traversal mode, e.g. a script's run())"},
    {"scheduler_capacity", 1, 0, "Most finished shard results held for output\n(default: 1000000)"},
    {"traverse_group_ref_len", 1, 0, "Span in bases a traverse group collects (default: 1)"},
    {"traverse_group_ref_gap", 1, 0, "Largest gap in bases inside a traverse group\n(default: 1)"},
    {"inter_traverse_group_steal_policy", 1, 0, "least, most or random (default: random)"},
    {"intra_traverse_group_steal_policy", 1, 0, "first, last or random (default: last)"},
    {"scheduler_memory_capacity", 1, 0,
     "Most bytes of finished results held for output,\nwith an optional suffix G, M or K (default: 6G)"},
    {"shard", 1, 0,
     "Run only these regions (CHR:START-END,...), in the\nshard size steps; the algo's --merge joins the\n"
     "partial outputs of several such runs (the parts\nare for --merge only: not VCF, whatever their name)"},
    {"traverse_param", 1, 0, "Shard size[/step] in bases (default: 1000000/1000)"},
    {"progress", 1, 0, "Progress lines: 0 none, 1 some, 2 one per shard\n(default: 1)"},
    {"query_error_format", 0, 0, "Print the formats of the error messages"},
    {"replace_rg", 1, 0,
     "Replace a read group of the next input:\nOLDID=ID:NEWID\\tSM:sample..."},
    {"bam_output", 1, 0, "Output BAM of the reads realigned to their\nhaplotypes"},
    {"merge", 0, 0,
     "Merge the partial outputs of --shard runs:\n--merge OUTPUT PART1 PART2 ... (no -i, no -r);\n"
     "the parts are for --merge only, not files of\ntheir format whatever their names"},
    {"tumor_sample", 1, 0, "Tumor sample name (read-group SM)"},
    {"normal_sample", 1, 0, "Normal sample name (read-group SM)"},
    // Algo-specific texts: "ALGO/name" serves that algo only.
    {"CNV/create_coverage", 0, 0,
     "Write the read counts per target and sample to\nthe output: a table that --coverage reads back"},
    {"Zovidudiru/model", 1, 0,
     "Variant model file: its algo_param options apply and\nits ID goes to the header; DNAModelApply scores\n"
     "the calls with the same model"},
    {"OrientationBias/f1r2_stats", 1, 0,
     "Prefix P: also keep the evidence as P.ref_histogram,\nP.alt_histogram and P.alt_table"},
    {"ReadWriter/output_format", 1, 0, "BAM or CRAM (default: by the output's name)"},
    {"Somavix/sv_mask_ext", 1, 0, "Drop small variants within N bases of a passing\nstructural variant"},
    {"Somavix/keep_tmp_output", 0, 0, "Keep the side files (small variants, SV evidence)"},
    {"Somavix/sv_solver", 0, 0,
     "Last run of a sharded job: call the SVs from the\nmerged --pre_output, --sv_data_tmp_output and\n"
     "--sv_mate_tmp_output files"},
    {"Somavix/pre_output", 1, 0, "Merged small-variant parts that --sv_solver reads"},
    {"Somavix/merge_sv_data", 0, 0,
     "Merge the --sv_data_tmp_output parts of --shard runs:\n--merge_sv_data OUTPUT PART1 PART2 ..."},
    {"Somavix/merge_sv_mate", 0, 0,
     "Merge the --sv_mate_tmp_output parts of --shard runs:\n--merge_sv_mate OUTPUT PART1 PART2 ..."},
    {"Somavix/sv_data_tmp_output", 1, 0,
     "SV soft-clip evidence: written by a --shard run,\nread by the --sv_solver run"},
    {"Somavix/sv_mate_tmp_output", 1, 0,
     "SV abnormal-pair evidence: written by a --shard run,\nread by the --sv_solver run"},
    {"TNsv/data_tmp_output", 1, 0, "Output: consensus soft clips of the tumor reads\n(position-sorted, indexed)"},
    {"TNsv/mate_tmp_output", 1, 0, "Output: reads of abnormal pairs (position-sorted,\nindexed)"},
    {nullptr, 0, 0, nullptr},
};

void printUsage(const char* program, const OptionTable& table) {
  fprintf(stderr, "Usage: %s [options] --algo <algo_name> [algo_options]\n", program);
  table.printUsage(stderr, "\nOptions:\n");
  printHelpTopicList(stderr);
}

// The affinity mask comes first because it reflects limits such as taskset: a process bound to 4
// CPUs of a 64-CPU machine gets 4 threads, not 64. The count of online CPUs is only the fallback
// when the mask can't be read, and 1 is the last resort if sysconf fails too.
int usableCpuCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}

namespace {

// A byte count with an optional G/M/K suffix (times 2^30, 2^20, 2^10).
bool parseMemorySize(const char* text, int64_t& out) {
  // strtoll sets errno on overflow but does not clear it on success, so a value left by an earlier
  // call would look like ERANGE.
  errno = 0;
  char* end = nullptr;
  long long value = strtoll(text, &end, 10);
  // end == text means that no digits were found, which would otherwise pass as 0. A plain 0 is
  // accepted.
  if (errno == ERANGE || end == text || value < 0) return false;
  int shift = 0;
  switch (*end) {
    case 'G': case 'g': shift = 30; break;
    case 'M': case 'm': shift = 20; break;
    case 'K': case 'k': shift = 10; break;
    case '\0': break;
    default: return false;
  }
  // Tested before the shift, since shifting first could overflow. With G the largest value
  // accepted is LLONG_MAX >> 30 = 8589934591; "6G" passes and gives 6 << 30 = 6442450944. On
  // failure out keeps its former value.
  if (value > (LLONG_MAX >> shift)) return false;
  out = static_cast<int64_t>(value) << shift;
  return true;
}

// A number given to a driver option, read whole and in range (as the algos'
// option values); prints why not, naming the option and the value.
bool readNumberOption(const char* name, const char* text, int64_t min, int64_t max, int64_t& out) {
  const int rc = parseWholeInt64(text, min, max, out);
  if (rc == 0) return true;
  // EINVAL marks text that is not a whole integer; other failures are reported as a range error
  // that shows min and max.
  const std::string cause = rc == EINVAL ? "not an integer" : intRangeText(min, max);
  fprintf(stderr, "Invalid --%s %s: %s\n", name, maskUrlCredentials(text).c_str(), cause.c_str());
  return false;
}

// Serves the fields narrower than int64_t. The call inside does not recurse: v is an int64_t, and
// for that type the plain function above is preferred to the template. The cast keeps the value
// only if min and max both fit T, so each caller passes limits that match its field. On failure
// out is left unchanged.
template <typename T>
bool readNumberOption(const char* name, const char* text, int64_t min, int64_t max, T& out) {
  int64_t v = 0;
  if (!readNumberOption(name, text, min, max, v)) return false;
  out = static_cast<T>(v);
  return true;
}

// Shard size and step as "size/step" or "size", each a positive integer.
bool parseTraverseParam(const char* text, uint32_t& size, uint32_t& step) {
  std::string sizeText = text, stepText;
  const size_t slash = sizeText.find('/');
  if (slash != std::string::npos) {
    stepText = sizeText.substr(slash + 1);
    sizeText.resize(slash);
  }
  int64_t a = 0, b = 0;
  // Both numbers are parsed before either output is written, so a bad step leaves the size alone
  // too. "500000/2000" sets size 500000 and step 2000; "500000" sets the size and leaves step as
  // it was, which is 1000 unless an earlier --traverse_param changed it. "500000/" fails because
  // the slash promises a step.
  if (parseWholeInt64(sizeText.c_str(), 1, UINT32_MAX, a) != 0) return false;
  if (slash != std::string::npos && parseWholeInt64(stepText.c_str(), 1, UINT32_MAX, b) != 0) return false;
  size = static_cast<uint32_t>(a);
  if (slash != std::string::npos) step = static_cast<uint32_t>(b);
  return true;
}

// Stores the position of the matching word, ignoring case, and that number is used directly as the
// enum value. The word lists must therefore hold exactly three entries in the order of
// IntraGroupPolicy or InterGroupPolicy: "Most" gives 1, which is kStealMost. Without a match out
// stays unchanged.
bool matchPolicy(const char* text, const char* const* words, int32_t& out) {
  for (int32_t i = 0; i < 3; ++i)
    if (strcasecmp(text, words[i]) == 0) {
      out = i;
      return true;
    }
  return false;
}

// A null from createReadFilter means the text was refused; nothing is added then and the caller
// prints the message. --read_filter and --qual_cal both come through here, which keeps the filters
// in command-line order.
bool addReadFilter(DriverOptions& opts, const char* text) {
  ReadFilter* filter = createReadFilter(text);
  if (!filter) return false;
  opts.readFilters.push_back(filter);
  return true;
}

}  // namespace

int parseDriverOptions(DriverOptions& opts, OptionTable& table, int argc, char** argv) {
  // Read before the options so that a --temp_dir on the command line replaces it.
  if (const char* tmp = getenv("QUORVALE_TMPDIR")) opts.tempDir = tmp;
  opts.commandLine = argv[0];
  for (int i = 1; i < argc; ++i) {
    opts.commandLine += ' ';
    opts.commandLine += argv[i];
  }

  // Word order must follow the enum values in the header, see matchPolicy.
  static const char* const kInterWords[] = {"least", "most", "random"};
  static const char* const kIntraWords[] = {"first", "last", "random"};
  int index = 0;
  for (int c; (c = table.parse(argc, argv, &index)) != -1;) {
    // The index is only used when c is 0; for an option with a letter, c is the letter and the
    // name stays null, which leads to the switch below.
    const char* name = c == 0 ? table.rows()[index].name : nullptr;
    if (c == 0 && name) {
      // Long options without a letter: one branch per row name.
      if (!strcmp(name, "interval")) {
        opts.intervalValues.emplace_back(optarg);  // read once the run's contigs are known
      } else if (!strcmp(name, "interval_padding")) {
        if (!readNumberOption(name, optarg, 0, INT32_MAX, opts.intervalPadding)) return 1;
      } else if (!strcmp(name, "skip_no_coor")) {
        opts.skipNoCoor = true;
      } else if (!strcmp(name, "passthru")) {
        // The same field is set by --help, so if both are given the later one decides.
        opts.mode = kModeNonTraversal;
      } else if (!strcmp(name, "scheduler_capacity")) {
        if (!readNumberOption(name, optarg, 0, UINT32_MAX, opts.schedulerCapacity)) return 1;
      } else if (!strcmp(name, "traverse_group_ref_len")) {
        if (!readNumberOption(name, optarg, INT32_MIN, INT32_MAX, opts.groupRefLen)) return 1;
      } else if (!strcmp(name, "traverse_group_ref_gap")) {
        if (!readNumberOption(name, optarg, INT32_MIN, INT32_MAX, opts.groupRefGap)) return 1;
      } else if (!strcmp(name, "inter_traverse_group_steal_policy")) {
        if (!matchPolicy(optarg, kInterWords, opts.interPolicy)) {
          fprintf(stderr, "Invalid --inter_traverse_group_steal_policy %s, least/most/random expected\n", optarg);
          return 1;
        }
      } else if (!strcmp(name, "intra_traverse_group_steal_policy")) {
        if (!matchPolicy(optarg, kIntraWords, opts.intraPolicy)) {
          fprintf(stderr, "Invalid --intra_traverse_group_steal_policy %s, first/last/random expected\n", optarg);
          return 1;
        }
      } else if (!strcmp(name, "scheduler_memory_capacity")) {
        if (!parseMemorySize(optarg, opts.memoryCapacity)) {
          fprintf(stderr, "Invalid %s %s\n", "--scheduler_memory_capacity", optarg);
          return 1;
        }
      } else if (!strcmp(name, "shard")) {
        opts.shardValues.emplace_back(optarg);  // read once the run's contigs are known
      } else if (!strcmp(name, "traverse_param")) {
        if (!parseTraverseParam(optarg, opts.shardSize, opts.traverseStep)) {
          fprintf(stderr, "Invalid --traverse_param %s: a positive shard size, optionally /step, expected\n",
                  optarg);
          return 1;
        }
      } else if (!strcmp(name, "temp_dir")) {
        opts.tempDir = optarg;
      } else if (!strcmp(name, "progress")) {
        if (!readNumberOption(name, optarg, INT32_MIN, INT32_MAX, progressLevel)) return 1;
      } else if (!strcmp(name, "cram_read_options")) {
        parseKeyValueMap(optarg, ",", "=", opts.cramReadOptions);
      } else if (!strcmp(name, "version")) {
        // Returns from inside the loop: options after this one are not looked at, while a bad
        // option before it has already ended the run with 1.
        printf("%s\n", kVersionString);
        return 0;
      } else if (!strcmp(name, "query_error_format")) {
        printErrorFormats(stderr);
        return 0;
      } else if (!strcmp(name, "read_filter")) {
        if (!addReadFilter(opts, optarg)) {
          fprintf(stderr, errorFormat("Invalid read filter string \"%s\"\n"), optarg);
          return 1;
        }
      } else if (!strcmp(name, "replace_rg")) {
        // The number of inputs so far is the index of the next -i, which ties the modifier to that
        // file. After two -i options the index is 2, the third input, so --replace_rg must stand
        // before the input it changes.
        const int inputIndex = static_cast<int>(opts.inputPaths.size());
        opts.readGroupModifiers.push_back(new ReadGroupModifier(optarg, inputIndex));
        opts.lastReplaceRg = {optarg, inputIndex};
      }
      continue;
    }
    switch (c) {
      case 'r':
        opts.referencePath = optarg;
        break;
      case 'i':
        opts.inputPaths.emplace_back(optarg);
        break;
      case 'q': {
        // -q is a short form of a read filter: "-q cal.table" becomes the filter text
        // "QualCalFilter,table=cal.table".
        std::string text = std::string("QualCalFilter,table=") + optarg;
        if (!addReadFilter(opts, text.c_str())) {
          fprintf(stderr, errorFormat("Invalid QualCal table \"%s\"\n"), optarg);
          return 1;
        }
        break;
      }
      case 't': {
        int64_t number = 0;
        if (parseWholeInt64(optarg, 1, INT32_MAX, number) != 0) {
          fprintf(stderr, "Invalid thread count %s\n", optarg);
          return 1;
        }
        opts.threadCount = static_cast<int32_t>(number);
        break;
      }
      case 'h':
        // Only notes the request. A topic after it is a plain word, not an option, and is found
        // once the loop has ended.
        opts.mode = kModeHelp;
        break;
      default:
        fprintf(stderr, "Unknown option\n");
        printUsage(argv[0], table);
        return 1;
    }
  }

  // Words left after the options are the help topic and its arguments when help was asked for;
  // otherwise they are an error. Help without a topic passes this step and goes on with the checks
  // below.
  if (optind < argc) {
    if (opts.mode == kModeHelp) return printHelpTopic(argc - optind, argv + optind);
    fprintf(stderr, "driver: extra argument \"%s\"\n", argv[optind]);
    return 1;
  }
  // A mode set by --passthru or --help is kept. Otherwise a run with neither input nor reference
  // has nothing to traverse, and one of them is enough to choose a traversal, sharded if --shard
  // was given.
  if (opts.mode == kModeUndecided) {
    if (opts.inputPaths.empty() && opts.referencePath.empty())
      opts.mode = kModeNonTraversal;
    else
      opts.mode = shardsGiven(opts) ? kModeShardedTraversal : kModeTraversal;
  }
  for (const std::string& path : opts.inputPaths)
    if (path == "-") {
      fprintf(stderr, "driver: Don't support \"-\" as input file name\n");
      return 1;
    }
  // Read twice into one sample, every read would count twice (depth,
  // duplicates, coverage). A copy given read groups of its own by --replace_rg
  // may be another sample: that is known once the headers are read.
  const std::vector<size_t> first = firstOfSameFile(opts.inputPaths);
  // True if at least one --replace_rg is bound to the input at this position.
  const auto renamed = [&](size_t input) {
    return std::any_of(opts.readGroupModifiers.begin(), opts.readGroupModifiers.end(),
                       [&](const ReadGroupModifier* m) { return m->inputIndex() == static_cast<int32_t>(input); });
  };
  // first[j] is taken as the position of the earliest input that is the same file as j. For inputs
  // a, b, a it is 0, 1, 0: j = 2 starts at i = 0 and finds the pair (0, 2), then skips i = 1. An
  // input that is its own first gives an empty inner loop. With three copies each pair is judged
  // on its own, so one renamed copy does not excuse the other two.
  for (size_t j = 0; j < first.size(); ++j)
    for (size_t i = first[j]; i < j; ++i) {
      if (first[i] != first[j]) continue;
      if (renamed(i) || renamed(j)) {
        opts.repeatedInputs.emplace_back(i, j);
        continue;
      }
      fprintf(stderr, "%s\n", repeatedInputMessage(opts, i, j, "").c_str());
      return 1;
    }
  // Reached when --passthru or --help fixed the mode, or when there is neither input nor
  // reference.
  if (shardsGiven(opts) && opts.mode != kModeShardedTraversal) {
    // A value that is no region text is named first: no run could take it.
    if (!shardTextReads(opts)) return 1;
    fprintf(stderr, "Non-sharded mode with --shard options\n");
    return 1;
  }
  // The stored number equals the final input count only if no -i followed the last --replace_rg.
  // With one input before it and none after, 1 == 1 warns; a second input makes it 1 against 2.
  // The initial -1 matches no count, so a run without the option stays quiet. This is a warning
  // and the run goes on.
  if (opts.lastReplaceRg.second == static_cast<int>(opts.inputPaths.size()))
    fprintf(stderr, errorFormat("Warning: No input BAM is after option --replace_rg %s\n"),
            opts.lastReplaceRg.first.c_str());
  // -t accepts no value below 1, so a negative count means that it was not given. This must come
  // after the mode is settled.
  if (opts.threadCount < 0) opts.threadCount = opts.mode == kModeNonTraversal ? 1 : usableCpuCount();
  // The option takes negative numbers and 0 as well; they all count as 1 from here on.
  if (opts.groupRefLen < 1) opts.groupRefLen = 1;
  // The process id keeps jobs that share a temporary directory apart: "/tmp" becomes
  // "/tmp/job4242" for process 4242. Only the name is made here, and an empty tempDir stays empty.
  if (!opts.tempDir.empty()) opts.tempDir += "/job" + std::to_string(getpid());
  return -1;
}
