# Edge cases of the Python algo, one class each, selected by the class
# argument. Facts go to standard error as "CHECK ..." lines.
import sys


def say(*words):
    sys.stderr.write("CHECK " + " ".join(str(w) for w in words) + "\n")
    sys.stderr.flush()


class Plain:
    """An engine that does nothing."""
    def __init__(self, ctx):
        self.ctx = ctx

    def start(self):
        pass

    def step(self, start, end):
        pass

    def stop(self):
        return None


# The default class: engine() only, so no non-traversal mode.
class Algo:
    def __init__(self, ctx):
        say("default class mode", ctx.mode)

    def open(self):
        pass

    def engine(self, ctx):
        return Plain(ctx)

    def accumulate(self, value):
        pass

    def close(self):
        say("default class closed")


class Args(Algo):
    def __init__(self, ctx, *args):
        say("args", repr(args), " ".join(type(a).__name__ for a in args))


class Both(Algo):
    """engine() and run(): run only in non-traversal mode, close always."""
    def __init__(self, ctx):
        self.ctx = ctx

    def run(self):
        say("run called, mode", self.ctx.mode, "fragment", self.ctx.fragment, "contig", self.ctx.contig)

    def close(self):
        say("close called")


class ModeEngine(Plain):
    def start(self):
        say("engine mode", self.ctx.mode)


class Modes(Algo):
    def __init__(self, ctx):
        pass

    def engine(self, ctx):
        return ModeEngine(ctx)


class NoneStop(Algo):
    def __init__(self, ctx):
        self.values = []

    def accumulate(self, value):
        self.values.append(value)

    def close(self):
        say("accumulated", len(self.values), "all None", all(v is None for v in self.values))


class WindowEngine(Plain):
    """Extension (1000, 1000); advance() inside start() does not survive."""
    def start(self):
        self.ctx.extension = (1000, 1000)
        self.ctx.advance(7)
        self.first = True

    def step(self, start, end):
        if self.first:
            reads = self.ctx.fetch_reads(0, 4294967295, 0)
            lo = min([r.start for r in reads] + [end])
            hi = max([r.end for r in reads] + [0])
            frag = self.ctx.fragment
            say("fragment", frag, "contig", self.ctx.contig, "extension", self.ctx.extension)
            say("reads before fragment", lo < frag[1], "reads after fragment", hi > frag[2])
            self.first = False


class Window(Algo):
    def __init__(self, ctx):
        pass

    def engine(self, ctx):
        return WindowEngine(ctx)


class KeepEngine(Plain):
    """A read kept from one step is purged in the next."""
    def start(self):
        self.kept = None
        self.reported = False

    def step(self, start, end):
        if self.kept is not None and not self.reported:
            try:
                self.kept.name
                say("kept read usable")
            except RuntimeError as e:
                say("kept read:", e)
            try:
                self.ctx.coverage(start, end, [self.kept])
            except RuntimeError as e:
                say("kept read in coverage:", e)
            self.reported = True
        reads = self.ctx.fetch_reads(start, end)
        if reads and self.kept is None:
            self.kept = reads[0]


class Keep(Algo):
    def __init__(self, ctx):
        pass

    def engine(self, ctx):
        return KeepEngine(ctx)


class KeptContext(Algo):
    """An engine's context kept past the engine: every use raises, none reads freed memory."""
    def __init__(self, ctx):
        self.kept = []

    def engine(self, ctx):
        self.kept.append(ctx)
        return Plain(ctx)

    def close(self):
        ctx = self.kept[0]
        expect_error("kept fetch_ref", lambda: ctx.fetch_ref(0, 10))
        expect_error("kept fetch_reads", lambda: ctx.fetch_reads(0, 10))
        expect_error("kept contig", lambda: ctx.contig)


class WideCoverage(Algo):
    def engine(self, ctx):
        expect_error("coverage past the contig", lambda: ctx.coverage(0, 2**31, []))
        return Plain(ctx)


def expect_error(what, call):
    try:
        call()
        say(what, "no error")
    except Exception as e:
        say(what, type(e).__name__, e)


class ApiEngine(Plain):
    """Argument checks and small results of the context and read methods."""
    def start(self):
        self.done = False

    def step(self, start, end):
        if self.done:
            return
        self.done = True
        ctx = self.ctx
        reads = ctx.fetch_reads(start, end)
        say("fetch_ref empty", repr(ctx.fetch_ref(start, start)))
        say("coverage empty", repr(ctx.coverage(100, 100, reads)))
        expect_error("advance -1", lambda: ctx.advance(-1))
        expect_error("advance 2**32", lambda: ctx.advance(2 ** 32))
        expect_error("fetch_ref end<start", lambda: ctx.fetch_ref(10, 5))
        expect_error("coverage end<start", lambda: ctx.coverage(10, 5, reads))
        expect_error("coverage non-sequence", lambda: ctx.coverage(start, end, 5))
        expect_error("coverage element", lambda: ctx.coverage(start, end, reads[:3] + ["x"]))
        expect_error("extension short", lambda: setattr(ctx, "extension", (100,)))
        expect_error("extension float", lambda: setattr(ctx, "extension", (1.5, 2)))
        expect_error("extension negative", lambda: setattr(ctx, "extension", (-1, 2)))
        expect_error("extension delete", lambda: delattr(ctx, "extension"))
        expect_error("tempfile suffix too long", lambda: ctx.tempfile("ab.txt", 6))
        expect_error("tempfile negative suffix", lambda: ctx.tempfile("ab.txt", -1))
        expect_error("aux non-str", lambda: reads[0].aux(5))
        r = reads[0]
        say("bases same object", r.bases is r.bases, "quals same object", r.quals is r.quals,
            "quals type", type(r.quals).__name__)
        q = r.quals
        q[0] = 77
        say("quals change seen", r.quals[0] == 77)
        say("aux missing", repr(r.aux("XX")))
        every = ctx.fetch_reads(start, end, 0)
        dflt = ctx.fetch_reads(start, end)
        say("default mask drops", all(x.flags & 0x704 == 0 for x in dflt),
            "mask 0 keeps more", len(every) >= len(dflt))
        a = ctx.tempfile("dir/part.txt", 4)
        b = ctx.tempfile("dir/part.txt", 4)
        import os
        say("tempfiles distinct", a != b, "exist", os.path.isfile(a) and os.path.isfile(b),
            "suffix", a.endswith(".txt") and os.path.basename(a).startswith("part_"))
        say("tempfile dir", os.path.dirname(a))
        os.remove(a)
        os.remove(b)


class Api(Algo):
    def __init__(self, ctx):
        pass

    def engine(self, ctx):
        return ApiEngine(ctx)


class RaiseEngine(Plain):
    def step(self, start, end):
        if start >= 100000:
            raise ValueError("boom in step")


class Raise(Algo):
    def __init__(self, ctx, output):
        self.output = output

    def engine(self, ctx):
        return RaiseEngine(ctx)

    def close(self):
        open(self.output, "w").write("done\n")
        say("closed")


class AdvanceEngine(Plain):
    """advance() inside start() does not survive start()."""
    def start(self):
        self.ctx.advance(7)
        self.first = True

    def step(self, start, end):
        if self.first:
            # Had the position 7 stood, the cache would hold the reads from 7 on.
            say("reads from 7 to the shard", len(self.ctx.fetch_reads(7, start, 0)),
                "in the shard", len(self.ctx.fetch_reads(start, end, 0)) > 0)
            self.first = False


class AdvanceInStart(Algo):
    def __init__(self, ctx):
        pass

    def engine(self, ctx):
        return AdvanceEngine(ctx)


class TempfileFails:
    """tempfile raises OSError when the file cannot be made."""
    def __init__(self, ctx):
        self.ctx = ctx

    def open(self):
        pass

    def run(self):
        import os
        first = self.ctx.tempfile("a.txt", 4)
        job = os.path.dirname(first)
        os.remove(first)
        os.rmdir(job)
        expect_error("tempfile", lambda: self.ctx.tempfile("b.txt", 4))
        os.mkdir(job)

    def close(self):
        pass


class ExitEngine(Plain):
    def step(self, start, end):
        sys.exit(0)


class Exit(Algo):
    def __init__(self, ctx):
        pass

    def engine(self, ctx):
        return ExitEngine(ctx)


class RaisingConstructor:
    def __init__(self, ctx):
        raise KeyError("no")


NotCallable = 5


class Passthru:
    """Non-traversal reads through the algo's own context."""
    def __init__(self, ctx):
        self.ctx = ctx

    def open(self):
        pass

    def run(self):
        ctx = self.ctx
        first = ctx.fetch_reads("chr1", 0, 50000)
        say("passthru mode", ctx.mode, "reads", len(first) > 0, "ref", ctx.fetch_ref("chr2", 0, 4))
        ctx.fetch_reads("chr2", 0, 1000)
        expect_error("read after move", lambda: first[0].name)
        expect_error("unknown contig ref", lambda: ctx.fetch_ref("chrX", 0, 4))
        say("unknown contig reads", ctx.fetch_reads("chrX", 0, 4))

    def close(self):
        pass


class Numpy(Algo):
    """The GC count through numpy."""
    def __init__(self, ctx, output):
        import numpy
        self.np = numpy
        self.output = output
        self.totals = {}

    def engine(self, ctx):
        np = self.np

        class E(Plain):
            def start(self):
                self.counts = {}

            def step(self, start, end):
                b = np.frombuffer(self.ctx.fetch_ref(start, end).encode("latin-1"), dtype=np.uint8)
                n = int(np.count_nonzero((b == ord("G")) | (b == ord("C"))))
                name = self.ctx.fragment[0]
                self.counts[name] = self.counts.get(name, 0) + n

            def stop(self):
                return self.counts
        return E(ctx)

    def accumulate(self, counts):
        for name, n in counts.items():
            self.totals[name] = self.totals.get(name, 0) + n

    def close(self):
        with open(self.output, "w") as out:
            for name in sorted(self.totals):
                out.write("%s\t%d\n" % (name, self.totals[name]))


class Globals(Algo):
    """Two groups of the same script keep separate globals."""
    def __init__(self, ctx, tag):
        global marker
        say("globals", tag, "sees", globals().get("marker"))
        marker = tag
        import quorvale
        say("import quorvale", quorvale.__doc__)


class AuxUnknown(Passthru):
    """An aux type no reader knows stops aux() with a TypeError."""
    def run(self):
        for r in self.ctx.fetch_reads("chr1", 0, 2000, 0):
            if r.name == "clip1":
                expect_error("aux list", r.aux)
                say("aux RG", r.aux("RG"))


class Stdlib(Passthru):
    """The embedded interpreter takes the system's stdlib, whatever python3 PATH finds first."""
    def run(self):
        import os
        say("stdlib", os.path.dirname(os.__file__), "prefix", sys.prefix)
