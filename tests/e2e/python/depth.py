# Depth of each position of [start, end) of one contig, from the reads of
# each step: lines "contig<TAB>1-based position<TAB>depth" in genome order.
class Engine:
    def __init__(self, ctx, contig, begin, finish):
        self.ctx, self.contig, self.begin, self.finish = ctx, contig, begin, finish
        self.line = contig.replace("%", "%%") + "\t%d\t%d\n"

    def start(self):
        self.lines = []

    def step(self, start, end):
        if self.ctx.fragment[0] != self.contig:
            return
        s, e = max(start, self.begin), min(end, self.finish)
        if s >= e:
            return
        depth = self.ctx.coverage(s, e, self.ctx.fetch_reads(s, e))
        # Formatted and joined in C, without a Python-level loop per position.
        self.lines.append("".join(map(self.line.__mod__, zip(range(s + 1, e + 1), depth))))

    def stop(self):
        return "".join(self.lines)


class Algo:
    def __init__(self, ctx, output, contig, begin, finish):
        self.output, self.contig = output, contig
        self.begin, self.finish = int(begin), int(finish)

    def open(self):
        self.out = open(self.output, "w")

    def engine(self, ctx):
        return Engine(ctx, self.contig, self.begin, self.finish)

    def accumulate(self, text):
        self.out.write(text)

    def close(self):
        self.out.close()
