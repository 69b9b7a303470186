"""What the pysam-based checkers of base-quality recalibration share, written
from the file format and the covariate rules (not from the C++ code): the
table loader, platform classes and the covariates of one read."""

PLATFORMS = sorted({"454": 5, "CAPILLARY": 8, "COMPLETE": 3, "DNBSEQ": 3, "HELICOS": 9, "ILLUMINA": 0,
                    "IONTORRENT": 6, "LS454": 5, "PACBIO": 2, "SLX": 0, "SOLEXA": 0, "SOLID": 1}.items())
COMPLEMENT = str.maketrans("ACGTacgt", "TGCATGCA")


def platform_class(pl):
    """The class of the first platform key (in key order) inside the upper-cased name, or -1."""
    pl = pl.upper()
    for key, cls in PLATFORMS:
        if key in pl:
            return cls
    return -1


def load_table(path):
    """A calibration table file as {table name: [rows as lists of fields]}."""
    lines = open(path).read().split("\n")
    count = int(lines[0].split(":")[2])
    tables, i = {}, 1
    for _ in range(count):
        rows = int(lines[i].split(":")[3].rstrip(";"))
        name = lines[i + 1].split(":")[2]
        tables[name] = [l.split("\t") for l in lines[i + 3:i + 3 + rows]]
        i += 3 + rows + 1
    return tables


def high_quality_span(quals):
    """[start, end) from the first to the last quality above 2; (0, 0) when none."""
    hq = [p for p in range(len(quals)) if quals[p] > 2]
    return (hq[0], hq[-1] + 1) if hq else (0, 0)


def contexts(seq, span, k, reverse):
    """Per position the k-base context string in sequencing orientation, ending
    with the base itself, inside the span; None where there is none or it
    holds a letter other than A, C, G, T."""
    ctx = [None] * len(seq)
    for p in range(span[0], span[1]):
        if reverse:
            if p + k > span[1]:
                continue
            s = seq[p:p + k][::-1].translate(COMPLEMENT)
        else:
            if p - k + 1 < span[0]:
                continue
            s = seq[p - k + 1:p + 1]
        s = s.upper()
        if all(ch in "ACGT" for ch in s):
            ctx[p] = s
    return ctx


def discrete_cycles(length, reverse, second):
    """Mismatch cycles, and indel cycles (None for the first and last four
    positions, and for reads shorter than 9), of a discrete-platform read."""
    cyc = []
    for p in range(length):
        c = (length - p) if reverse else (p + 1)
        cyc.append(-c if second else c)
    icyc = [cyc[p] if length >= 9 and 4 <= p < length - 4 else None for p in range(length)]
    return cyc, icyc
