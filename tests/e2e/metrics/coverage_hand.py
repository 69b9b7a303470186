#!/usr/bin/env python3
"""Hand-made CoverageMetrics cases: writes a small reference and SAM, makes the
BAM with samtools, runs the driver and checks the outputs against values worked
out by hand. Standard library only.

Usage: coverage_hand.py DRIVER WORK CASE
"""
import os
import random
import subprocess
import sys

DRIVER, WORK, CASE = sys.argv[1:4]
KINDS = ["interval_summary", "summary", "statistics", "cumulative_coverage_counts",
         "cumulative_coverage_proportions", "interval_statistics"]


def fail(msg):
    sys.exit("FAILED %s: %s" % (CASE, msg))


def check(cond, msg):
    if not cond:
        fail(msg)


def reference(length, seed=7):
    rnd = random.Random(seed)
    return "".join(rnd.choice("ACGT") for _ in range(length))


def write_inputs(ref, reads, rgs=(("rg1", "S1", "L1"),)):
    with open("ref.fa", "w") as f:
        f.write(">c1\n")
        for i in range(0, len(ref), 60):
            f.write(ref[i:i + 60] + "\n")
    with open("ref.fa.fai", "w") as f:
        f.write("c1\t%d\t4\t60\t61\n" % len(ref))
    with open("reads.sam", "w") as f:
        f.write("@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:%d\n" % len(ref))
        for rg in rgs:
            line = "@RG\tID:%s\tSM:%s" % (rg[0], rg[1])
            if rg[2]:
                line += "\tLB:%s" % rg[2]
            f.write(line + "\tPL:ILLUMINA\n")
        for r in sorted(reads, key=lambda r: r[3]):
            f.write("\t".join(str(x) for x in r) + "\n")
    subprocess.run(["samtools", "sort", "-o", "reads.bam", "reads.sam"], check=True)
    subprocess.run(["samtools", "index", "reads.bam"], check=True)


def read(name, pos1, cigar, seq, flag=0, qual=None, rg="rg1", mpos=0, tlen=0, mapq=60):
    qual = qual or "I" * len(seq)
    rnext = "=" if flag & 1 else "*"
    return (name, flag, "c1", pos1, mapq, cigar, rnext, mpos, tlen, seq, qual, "RG:Z:" + rg)


def run(*args, status=0):
    p = subprocess.run([DRIVER, "-r", "ref.fa", "-i", "reads.bam", "-t", "2", "--algo", "CoverageMetrics"] +
                       list(args), stderr=subprocess.PIPE, text=True)
    if p.returncode != status:
        fail("driver %s: status %d\n%s" % (" ".join(args), p.returncode, p.stderr))
    return p.stderr


def rows(path):
    with open(path) as f:
        return [line.rstrip("\n").split("\t") for line in f]


def depth_at(path, pos1, column=1):
    for r in rows(path)[1:]:
        if r[0] == "c1:%d" % pos1:
            return r[column]
    fail("no row for c1:%d in %s" % (pos1, path))


def files(prefix):
    return sorted(f for f in os.listdir(".") if f.startswith(prefix + "."))


def expect_files(prefix, labels, kinds=KINDS):
    want = sorted("%s.%s_%s" % (prefix, label, kind) for label in labels for kind in kinds)
    check(files(prefix) == want, "files %s, expected %s" % (files(prefix), want))


def stacked(ref, n, length=None):
    length = length or len(ref)
    return [read("r%d" % i, 1, "%dM" % length, ref[:length]) for i in range(n)]


def case_defaults():
    ref = list(reference(1000))
    for i in range(100, 110):
        ref[i] = "N"
    for i in range(200, 210):
        ref[i] = ref[i].lower()
    ref[300] = "R"
    ref = "".join(ref)
    write_inputs(ref, [read("r%d" % i, 51, "100M", ref[50:150].upper().replace("N", "A").replace("R", "A"))
                       for i in range(5)])
    run("depth")
    t = rows("depth")
    check(t[0] == ["Locus", "Total_Depth", "sample_Average_Depth", "S1_Depth"], "header %s" % t[0])
    check(len(t) - 1 == sum(c in "ACGTacgt" for c in ref), "%d rows" % (len(t) - 1))
    check(t[51] == ["c1:51", "5", "5.00", "5"], "row %s" % t[51])
    check(all(r[0] not in ("c1:101", "c1:301") for r in t), "N and R loci have no row")
    expect_files("depth", ["sample"])
    check(rows("depth.sample_summary")[0][-1] == "%_bases_above_15", "threshold 15")
    run("--include_ref_N", "n")
    check(len(rows("n")) - 1 == 1000, "include_ref_N rows")
    check(depth_at("n", 101) == "5", "N locus counted with include_ref_N")


def case_depth30():
    ref = reference(1000)
    write_inputs(ref, stacked(ref, 30))
    run("--partition", "sample", "--partition", "library", "depth")
    s = rows("depth.sample_summary")
    check(s[1] == ["S1", "30000", "30.00", "31", "31", "31", "100.0"], "summary row %s" % s[1])
    check(s[-1] == ["Total", "30000", "30.00", "N/A", "N/A", "N/A"], "Total row %s" % s[-1])
    st = rows("depth.sample_statistics")
    col = st[0].index("from_30_to_31)")
    check(st[1][col] == "1000" and sum(int(v) for v in st[1][1:]) == 1000, "statistics row")
    check(rows("depth.sample_cumulative_coverage_counts")[1][1] == "1000", "NSamples_1 gte_0")
    check(rows("depth")[0] == ["Locus", "Total_Depth", "sample_Average_Depth", "library_Average_Depth", "S1_Depth",
                               "S1_lb_L1_Depth"], "two partitions header")
    expect_files("depth", ["sample", "library"])
    check(rows("depth.library_summary")[1][0] == "S1_lb_L1", "library group name")


def case_stack600():
    ref = reference(100)
    write_inputs(ref, stacked(ref, 600))
    run("depth")
    check(rows("depth.sample_summary")[1][3:6] == [">500"] * 3, "labels %s" % rows("depth.sample_summary")[1])


def case_omit():
    ref = reference(200)
    write_inputs(ref, stacked(ref, 3))
    omitted = {"omit_sample_stat": ["summary", "statistics"],
               "omit_locus_stat": ["cumulative_coverage_counts", "cumulative_coverage_proportions"],
               "omit_interval_stat": ["interval_summary", "interval_statistics"]}
    for option, gone in omitted.items():
        run("--" + option, option)
        expect_files(option, ["sample"], [k for k in KINDS if k not in gone])
    run("--omit_base_output", "nobase")
    check(os.path.getsize("nobase") == 0, "omit_base_output leaves an empty table")
    expect_files("nobase", ["sample"])


def case_histogram():
    ref = reference(200)
    write_inputs(ref, stacked(ref, 3))
    run("default")
    run("--histogram_low", "0", "low0")
    run("--histogram_scale", "linear", "linear")
    header = rows("default.sample_statistics")[0]
    check(header[1] == "from_0_to_1)" and header[-1] == "from_500_to_inf" and len(header) == 502, "default bins")
    for other in ("low0", "linear"):
        check(rows(other + ".sample_statistics") == rows("default.sample_statistics"), other + " bins")
    run("--histogram_scale", "linear", "--histogram_low", "0", "--histogram_high", "100", "--histogram_bin_count",
        "10", "ten")
    check(rows("ten.sample_statistics")[0][1:] == ["from_%d_to_%d)" % (i, i + 10) for i in range(0, 100, 10)] +
          ["from_100_to_inf"], "linear ten bins")
    check(rows("ten.sample_summary")[1][3:6] == ["10"] * 3, "labels with ten-depth bins")


def case_base_counts():
    ref = reference(200)
    # A 2-base deletion at 51-52; read bases R and D at 11 and 12, lowercase-free.
    seq = ref[:10] + "RD" + ref[12:50] + ref[52:102]
    write_inputs(ref, [read("d1", 1, "50M2D50M", seq)])
    run("--print_base_counts", "--include_del", "del")
    t = rows("del")
    check(t[0][-1] == "S1_base_counts", "header %s" % t[0])
    check(t[51][1:] == ["1", "1.00", "1", "A:0 C:0 G:0 T:0 N:0 D:1"], "deletion row %s" % t[51])
    check(t[11][4] == "A:0 C:0 G:0 T:0 N:1 D:0" and t[12][4] == "A:0 C:0 G:0 T:0 N:0 D:1", "R as N, D as D")
    b = ref[0]
    check(t[1][4] == "".join("%s:%d " % (x, x == b) for x in "ACGTN") + "D:0", "row 1 %s" % t[1])
    run("--print_base_counts", "plain")
    t = rows("plain")
    check(t[51][1:] == ["0", "0.00", "0", "A:0 C:0 G:0 T:0 N:0 "], "deletion without include_del %s" % t[51])
    run("--print_base_counts", "--include_del", "--ignore_del_sites", "ignored")
    check(rows("ignored")[51][1:] == ["0", "0.00", "0", "A:0 C:0 G:0 T:0 N:0 D:0"], "ignore_del_sites")


def case_quality():
    ref = reference(200)
    qual = "I" * 20 + "#" * 10 + "I" * 70  # phred 40, then 2
    write_inputs(ref, [read("q1", 1, "100M", ref[:100], qual=qual)])
    run("--min_base_qual", "20", "--print_base_counts", "q")
    t = rows("q")
    check(t[21][1] == "0" and t[21][4] == "A:0 C:0 G:0 T:0 N:0 ", "low-quality base adds nothing %s" % t[21])
    check(t[20][1] == "1" and t[31][1] == "1", "bases inside the bounds count")
    run("--max_base_qual", "30", "hi")
    check(depth_at("hi", 21) == "1" and depth_at("hi", 1) == "0", "max_base_qual")
    run("--min_map_qual", "61", "mq")
    check(depth_at("mq", 1) == "0", "min_map_qual")


def case_count_type():
    ref = reference(300)
    mate2 = ref[50:75] + "".join({"A": "C", "C": "G", "G": "T", "T": "A"}[c] for c in ref[75:100]) + ref[100:150]
    pair = [read("p", 1, "100M", ref[:100], flag=0x63, mpos=51, tlen=150),
            read("p", 51, "100M", mate2, flag=0x93, mpos=1, tlen=-150)]
    write_inputs(ref, pair)
    want = {0: (1, 2, 2, 1), 1: (1, 1, 1, 1), 2: (1, 1, 0, 1)}  # depth at 50, 51-75, 76-100, 101
    for ct, (d50, agree, differ, d101) in want.items():
        run("--count_type", str(ct), "ct%d" % ct)
        got = (depth_at("ct%d" % ct, 50), depth_at("ct%d" % ct, 60), depth_at("ct%d" % ct, 90),
               depth_at("ct%d" % ct, 101))
        check(got == tuple(str(v) for v in (d50, agree, differ, d101)), "count_type %d: %s" % (ct, got))
    # Mates starting together: the first mate alone counts, agreeing or not.
    other = "".join({"A": "C", "C": "G", "G": "T", "T": "A"}[c] for c in ref[:100])
    write_inputs(ref, [read("s", 1, "100M", ref[:100], flag=0x63, mpos=1, tlen=100),
                       read("s", 1, "100M", other, flag=0x93, mpos=1, tlen=-100)])
    for ct in (0, 2):
        run("--count_type", str(ct), "same%d" % ct)
    check(depth_at("same0", 10) == "2" and depth_at("same2", 10) == "1", "mates starting together")


def case_fragment_clip():
    ref = reference(300)
    # A 50-base fragment read through by both 100-base mates.
    write_inputs(ref, [read("f", 1, "100M", ref[:100], flag=0x63, mpos=1, tlen=50),
                       read("f", 1, "100M", ref[:100], flag=0x93, mpos=1, tlen=-50)])
    run("clip")
    check((depth_at("clip", 50), depth_at("clip", 51)) == ("2", "1"), "fragment clip")


def case_null_library():
    ref = reference(200)
    write_inputs(ref, stacked(ref, 2), rgs=(("rg1", "S1", ""),))
    run("--partition", "library", "--partition", "sample,library", "nolb")
    check(rows("nolb")[0][-2:] == ["S1_lb_null_Depth", "S1_lb_null_Depth"], "header %s" % rows("nolb")[0])
    check(rows("nolb.library_summary")[1][0] == "S1_lb_null", "null library name")


def case_user_files():
    # The shards' parts never take (or remove) a file beside the output.
    ref = reference(200)
    write_inputs(ref, stacked(ref, 3))
    for i in range(4):
        with open("depth_%d" % i, "w") as f:
            f.write("mine %d\n" % i)
    run("depth")
    for i in range(4):
        with open("depth_%d" % i) as f:
            check(f.read() == "mine %d\n" % i, "depth_%d changed" % i)
    check(sorted(f for f in os.listdir(".") if f.startswith("depth_")) == ["depth_%d" % i for i in range(4)],
          "parts left behind")


def case_no_read_group():
    ref = reference(200)
    write_inputs(ref, [], rgs=())
    err = run("depth", status=1)
    # The header merge refuses such an input before the algo's own check.
    check("There is no readgroup (@RG) in BAM file reads.bam" in err, "message: %s" % err)
    check(not files("depth") and not os.path.exists("depth"), "no output left")


CASES = {name[5:]: f for name, f in globals().items() if name.startswith("case_")}

if __name__ == "__main__":
    os.makedirs(WORK, exist_ok=True)
    os.chdir(WORK)
    if CASE not in CASES:
        fail("unknown case")
    CASES[CASE]()
