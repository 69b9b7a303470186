// The SV core (RunSvCore through the test-only _SvCore algo, linked in here)
// against delly on the SV bench set, in one run:
// - wall and CPU of `driver -t 8 --algo _SvCore --syn_mode 1` (read pass and
//   core) against `delly call -g ref.fa -o d.bcf tumor.bam normal.bam` +
//   `delly filter -f somatic -s samples.tsv -o s.bcf d.bcf`, in alternating
//   rounds (medians); floor our wall at most 1.5 x delly's, stretch 0.5 x; and
//   of the core alone (RunSvCore called here on the run's evidence); the run
//   replayed on its evidence (--data_in/--mate_in) must give the same bytes;
// - recall and precision per type and size bin against the somatic truth
//   (tests/e2e/sv/sv_truth_match.py, +-10 b) for both, events below MinSVSize
//   (150 b) listed apart, and the insertion records of a breakend-mode run
//   (--syn_mode 0 --pairend_mode 0 --sv_type DEL);
// - the group merge: the same groups and packed reads as the plain double loop
//   on 2 x 10^4 random records with planted overlaps and on the bench set's
//   syn-mode evidence, and its time at 10^4 against 10^5 records (floor 20 x).
//
// Data: tests/e2e/data/onco/make_somatic_data.sh 1500000 DIR --sv 500000 --depth 60,30 --purity 0.7
// (never committed), DIR given by QV_SV_BENCH_DATA; without it only the group
// merge runs. QV_SV_BENCH_SHARD: --traverse_param (default 100000);
// QV_SV_BENCH_ROUNDS: rounds (default 3); QV_SV_MERGE_TWIN: records of the
// twin comparison (default 20000).
//   cmake --preset release -DQV_BENCH=ON -DQV_TESTS=OFF && cmake --build build/release --target bench_sv_core
//   QV_SV_BENCH_DATA=/path/to/DIR build/release/bench/bench_sv_core
// Last figures: bench/sv/README.md.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "algo/sv/sv_core.h"
#include "algo/sv/sv_core_load.h"
#include "bench/driver_timing.h"
#include "bench/peer_timing.h"
#include "readdata/fa_handle.h"
#include "readdata/vcf_cache.h"
#include "tests/algo/sv/sv_group_merge_twin.h"

namespace {

double cpuSeconds() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// Records and groups as text, for the comparison of the two forms.
std::string describe(const sv::SvRecordLists& lists, const std::vector<sv::PMUGroup>& groups) {
  std::string s;
  for (const auto& [name, records] : lists)
    for (const sv::PointMtStruct& r : records)
      s += name + std::to_string(r.pos) + r.side + std::to_string(r.group) + "/" + std::to_string(r.clipLen) + "/" +
           sv::decodeRead(r) + "\n";
  for (const sv::PMUGroup& g : groups) {
    s += "g";
    for (const sv::GroupMember& m : g.members) s += " " + m.contig + "#" + std::to_string(m.index);
    s += "\n";
  }
  return s;
}

// Both forms on copies of what make gives; prints the CPU of each.
template <class Make>
bool compareForms(const char* what, Make make) {
  sv::PackedWordArena arenaA, arenaB;
  sv::SvRecordLists plain = make(arenaA), fast = make(arenaB);
  size_t n = 0;
  for (const auto& [name, records] : plain) n += records.size();
  std::vector<sv::PMUGroup> groupsA, groupsB;
  double t0 = cpuSeconds();
  svtest::mergeClipGroupsPlain(plain, groupsA, arenaA, false);
  const double plainCpu = cpuSeconds() - t0;
  t0 = cpuSeconds();
  sv::mergeClipGroups(fast, groupsB, arenaB, false);
  const double fastCpu = cpuSeconds() - t0;
  const bool same = describe(plain, groupsA) == describe(fast, groupsB) && arenaA.fill() == arenaB.fill() &&
                    arenaA.chunkCount() == arenaB.chunkCount();
  printf("group merge, %s: %zu records, %zu groups; plain loop %.2f s, merge %.3f s CPU; %s\n", what, n,
         groupsA.size(), plainCpu, fastCpu, same ? "same groups and packed reads" : "DIFFERENT");
  return same;
}

// Median CPU seconds of the merge alone over fresh random records.
double mergeSeconds(size_t n, int rounds, svtest::ClipMix mix) {
  std::vector<double> v;
  for (int r = 0; r < rounds; ++r) {
    sv::PackedWordArena arena;
    sv::SvRecordLists lists = svtest::randomClipRecords(n, 100 + static_cast<uint64_t>(r), arena, mix);
    std::vector<sv::PMUGroup> groups;
    const double t0 = cpuSeconds();
    sv::mergeClipGroups(lists, groups, arena, false);
    v.push_back(cpuSeconds() - t0);
  }
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}


}  // namespace

int main() {
  const std::string src = QV_SOURCE_DIR;
  bool ok = true;

  // The group merge.
  const size_t twin = static_cast<size_t>(std::atol(benchEnv("QV_SV_MERGE_TWIN", "20000").c_str()));
  if (twin > 0)
    ok &= compareForms("random records with planted overlaps (parts below 10 b in 1 of 50, 10-19 b in 1 of 10, reads "
                     "below 11 b in 1 of 500)",
                     [twin](sv::PackedWordArena& a) { return svtest::randomClipRecords(twin, 7, a, {50, 10, 500}); });
  // Parts of 20 b or more but in 1 of 100 (10-19 b), as the read pass writes
  // them; then the mix above without its tiny reads, whose pairs with each
  // other may overlap by less than a seed and are offered as they are.
  for (const auto& [what, mix] : {std::pair{"evidence-like", svtest::ClipMix{0, 100, 0}},
                                  std::pair{"parts of 10-19 b in 1 of 10", svtest::ClipMix{0, 10, 0}},
                                  std::pair{"parts below 10 b in 1 of 50, 10-19 b in 1 of 10", svtest::ClipMix{50, 10, 0}}}) {
    const double t4 = mergeSeconds(10000, 5, mix), t5 = mergeSeconds(100000, 3, mix);
    printf("group merge CPU, %s: 10^4 records %.3f s, 10^5 records %.3f s: %.1f x (floor 20 x: %s)\n", what, t4, t5,
           t5 / t4, t5 / t4 <= 20 ? "met" : "MISSED");
  }

  const char* dataEnv = getenv("QV_SV_BENCH_DATA");
  if (dataEnv == nullptr || *dataEnv == '\0') return ok ? 0 : 1;
  const std::string data = dataEnv;
  const std::string out = "/tmp/sv_core_bench";
  if (bashCommand("rm -rf " + out + " && mkdir -p " + out + " && printf \"TUMOR\\ttumor\\nNORMAL\\tcontrol\\n\" >" + out +
            "/samples.tsv") != 0)
    return 1;
  const std::string ref = data + "/ref.fa", tumor = data + "/tumor.bam", normal = data + "/normal.bam";
  const std::string shard = benchEnv("QV_SV_BENCH_SHARD", "100000");
  const auto core = [&](const std::string& output, std::vector<std::string> options) {
    std::vector<std::string> a{"driver",      "-t",  "8",     "--traverse_param", shard,          "-r",
                               ref,           "-i",  tumor,   "-i",               normal,         "--algo",
                               "_SvCore",     "--tumor_sample", "TUMOR", "--normal_sample", "NORMAL"};
    a.insert(a.end(), options.begin(), options.end());
    a.push_back(out + "/" + output);
    return a;
  };
  const std::vector<std::string> syn{"--syn_mode", "1"};
  const std::vector<std::string> keep{"--syn_mode",        "1", "--data_tmp_output", out + "/syn.data.vcf.gz",
                                      "--mate_tmp_output", out + "/syn.mat.vcf.gz"};
  const std::vector<std::string> replay{"--syn_mode", "1", "--data_in", out + "/syn.data.vcf.gz", "--mate_in",
                                        out + "/syn.mat.vcf.gz"};
  const std::string delly = "delly call -g " + ref + " -o " + out + "/d.bcf " + tumor + " " + normal +
                            " >/dev/null 2>&1 && delly filter -f somatic -s " + out + "/samples.tsv -o " + out +
                            "/s.bcf " + out + "/d.bcf >/dev/null 2>&1";
  if (driverCost(core("kept.vcf.gz", keep)).wall < 0) {
    fprintf(stderr, "the first run failed\n");
    return 1;
  }
  const int rounds = benchRounds("QV_SV_BENCH_ROUNDS", 3);
  std::vector<RunCost> whole, alone, peer;
  FAHandle reference(ref.c_str());
  std::vector<Contig> contigs;
  std::map<std::string, uint32_t> positions;
  reference.getContigs(contigs, positions);
  TNsv::OncoSVAlgoParam param;
  param.block.syn_mode = 1;
  for (int r = 0; r < rounds; ++r) {
    whole.push_back(driverCost(core("ours.vcf.gz", syn)));
    peer.push_back(costOf(delly));
    const std::string realign = out + "/realign";
    if (bashCommand(": > " + realign) != 0) return 1;
    const double cpu0 = cpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    sv::RunSvCore("_SvCore", nullptr, out + "/syn.data.vcf.gz", out + "/syn.mat.vcf.gz", out + "/alone.vcf.gz", param,
                  {"NORMAL", "TUMOR"}, std::nullopt, ref, realign, {}, contigs, false, &reference, nullptr, 0, param,
                  out);
    alone.push_back({std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(),
                     cpuSeconds() - cpu0});
  }
  const RunCost w = medianCost(whole), c = medianCost(alone), d = medianCost(peer);
  if (w.wall < 0 || d.wall < 0) {
    fprintf(stderr, "a run failed\n");
    return 1;
  }
  printf("\ndata %s, --traverse_param %s, median of %d alternating rounds\n", data.c_str(), shard.c_str(), rounds);
  printf("%-52s %8s %8s\n", "", "wall s", "CPU s");
  printf("%-52s %8.2f %8.2f\n", "_SvCore -t 8 --syn_mode 1 (read pass and core)", w.wall, w.cpu);
  printf("%-52s %8.2f %8.2f\n", "  of which the core alone (RunSvCore, one thread)", c.wall, c.cpu);
  printf("%-52s %8.2f %8.2f\n", "delly call + delly filter -f somatic", d.wall, d.cpu);
  printf("wall ours / delly: %.2f (floor 1.5: %s, stretch 0.5: %s); CPU ratio %.2f\n", w.wall / d.wall,
         w.wall / d.wall <= 1.5 ? "met" : "MISSED", w.wall / d.wall <= 0.5 ? "met" : "missed", w.cpu / d.cpu);
  if (driverCost(core("replay.vcf.gz", replay)).wall < 0 ||
      bashCommand("cmp -s " + out + "/ours.vcf.gz " + out + "/replay.vcf.gz && cmp -s " + out + "/ours.vcf.gz " +
                  out + "/kept.vcf.gz && cmp -s " + out + "/ours.vcf.gz " + out + "/alone.vcf.gz") != 0) {
    printf("replayed output DIFFERS\n");
    ok = false;
  }

  const std::string match = "python3 " + src + "/tests/e2e/sv/sv_truth_match.py " + data + "/sv_truth.vcf.gz ";
  printf("\nours (--syn_mode 1), somatic truth, +-10 b; events below 150 b apart:\n");
  fflush(stdout);
  ok &= bashCommand(match + out + "/ours.vcf.gz --somatic --apart 150") == 0;
  printf("\ndelly (call + filter -f somatic):\n");
  fflush(stdout);
  ok &= bashCommand(match + out + "/s.bcf --somatic --apart 150") == 0;
  if (driverCost(core("ins.vcf.gz", {"--syn_mode", "0", "--pairend_mode", "0", "--sv_type", "DEL"})).wall < 0)
    return 1;
  printf("\nours, breakend mode (--syn_mode 0 --pairend_mode 0 --sv_type DEL): insertion records\n");
  fflush(stdout);
  ok &= bashCommand(match + out + "/ins.vcf.gz --somatic --apart 150 | grep -E \"^(type|INS|all)\"") == 0;

  ok &= compareForms("the bench set's syn-mode evidence", [&](sv::PackedWordArena& a) {
    const std::string path = out + "/syn.data.vcf.gz";
    VCFCache cache(path, GenomeIndex::Param());
    sv::SvRecordLists lists;
    std::vector<Contig> contigs;
    for (const Contig& k : cache.contigs()) contigs.push_back(k);
    sv::loadBreakpoints(cache, path, contigs, true, -1.0f, a, lists);
    return lists;
  });
  return ok ? 0 : 1;
}
