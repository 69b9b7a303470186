# G+C per contig: engines count each step's bases, accumulate adds the shard
# counts in genome order, close writes one line per contig.
import sys

class Engine:
    def __init__(self, ctx):
        self.ctx = ctx

    def start(self):
        self.counts = {}

    def step(self, start, end):
        bases = self.ctx.fetch_ref(start, end)
        name = self.ctx.fragment[0]
        self.counts[name] = self.counts.get(name, 0) + bases.count("G") + bases.count("C")

    def stop(self):
        return self.counts


class Algo:
    def __init__(self, ctx, output):
        self.ctx = ctx
        self.output = output
        self.totals = {}

    def open(self):
        pass

    def engine(self, ctx):
        return Engine(ctx)

    def accumulate(self, counts):
        for name, n in counts.items():
            self.totals[name] = self.totals.get(name, 0) + n

    def close(self):
        with open(self.output, "w") as out:
            for name in sorted(self.totals):
                out.write("%s\t%d\n" % (name, self.totals[name]))
