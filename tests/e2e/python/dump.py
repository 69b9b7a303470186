# Writes every attribute, aux() and cigar_blocks of the reads of one contig
# as JSON lines, and the read groups as the first line (non-traversal mode).
import json


def plain(value):
    if isinstance(value, tuple):
        return [plain(v) for v in value]
    if isinstance(value, bytearray):
        return list(value)
    return value


class Algo:
    def __init__(self, ctx, output, contig):
        self.ctx, self.output, self.contig = ctx, output, contig

    def open(self):
        pass

    def run(self):
        with open(self.output, "w") as out:
            out.write(json.dumps([dict(g) for g in self.ctx.read_groups]) + "\n")
            for r in self.ctx.fetch_reads(self.contig, 0, 4294967295, 0):
                rec = {k: plain(getattr(r, k)) for k in (
                    "name", "flags", "chr", "start", "end", "mate_chr", "mate_start", "insert_size",
                    "map_qual", "cigar", "bases", "quals", "cigar_blocks")}
                rec["group"] = None if r.group is None else dict(r.group)
                rec["aux"] = [[t, plain(v)] for t, v in r.aux()]
                rec["aux_by_tag"] = {t: plain(r.aux(t)) for t, _ in r.aux()}
                out.write(json.dumps(rec) + "\n")

    def close(self):
        pass
