#!/usr/bin/env python3
"""Capture and comparison side of scripts/compare_e2e_outputs.sh.

  wrap BUILD TREE CAPTURE TESTS_JSON  put a capturing wrapper in place of each
                                      binary the cases run (BINARY.real beside)
  unwrap BUILD                        put the real binaries back
  compare BEFORE_TREE BEFORE_CAPTURE AFTER_TREE AFTER_CAPTURE
                                      compare two captures, print every difference

A capture holds, per ctest test, one directory per binary run, named after a
hash of its masked working directory and arguments plus an occurrence count:
meta.json (arguments, exit status), its standard output and error, and under
files/ every regular file the run created or changed (cwd/... below its working
directory, abs/... elsewhere, paths masked).
"""
import difflib
import fcntl
import gzip
import hashlib
import json
import os
import re
import resource
import select
import shlex
import shutil
import signal
import stat
import struct
import subprocess
import sys
import threading
import time

WRAPPED = ("driver", "driver_with_test_algos", "cram_probe")
MARK = b"# e2e capture wrapper\n"
# mktemp -d and Python's tempfile names; the ports of the cases' local servers.
TMP_RE = re.compile(r"/tmp/tmp[._]?[A-Za-z0-9_]{6,}")
PORT_RE = re.compile(r"\b(127\.0\.0\.1|localhost):\d+")


def masker(tree, build):
    """Replaces the tree's and build's paths and temporary dirs in text."""
    pairs = []
    for path, tag in ((build, "<BUILD>"), (tree, "<TREE>")):
        for p in {path, os.path.realpath(path)}:
            pairs.append((p, tag))
    pairs.sort(key=lambda p: -len(p[0]))

    def mask(text):
        for p, tag in pairs:
            text = text.replace(p, tag)
        return PORT_RE.sub(r"\1:<PORT>", TMP_RE.sub("<TMP>", text))
    return mask


# ---------------------------------------------------------------- wrapping

def wrap(build, tree, capture, tests_json):
    tests = json.load(open(tests_json))["tests"]
    # A test is found from the command line of its process (ctest's child):
    # the interpreter of a script run through its #! line comes first there.
    table = {"\0".join(t["command"][1:]): t["name"] for t in tests if t.get("command")}
    os.makedirs(capture, exist_ok=True)
    with open(os.path.join(capture, "tests.json"), "w") as f:
        json.dump(table, f)
    here = os.path.dirname(os.path.abspath(__file__))
    for name in WRAPPED:
        for path in find_binaries(build, name):
            real = path + ".real"
            if is_wrapper(path):
                continue
            os.replace(path, real)
            cfg = dict(real=real, tree=tree, build=build, capture=capture)
            code = "import sys; sys.path.insert(0, %r); import compare_e2e_outputs as c; c.run_wrapped(**%r)" % (
                here, cfg)
            # Python ignores SIGPIPE and SIGXFSZ from its start: what they were
            # is read here, for the real binary to get them so.
            with open(path, "w") as f:
                f.write("#!/bin/sh\n" + MARK.decode() +
                        "while read -r k v; do [ \"$k\" = SigIgn: ] && break; done </proc/$$/status\n"
                        "QV_E2E_SIGIGN=$v exec /usr/bin/python3 -ISB -c %s \"$0\" \"$@\"\n" % shlex.quote(code))
            shutil.copymode(real, path)


def is_wrapper(path):
    with open(path, "rb") as f:
        head = f.read(200)
    return MARK in head


def find_binaries(build, name):
    found = []
    for dirpath, dirs, files in os.walk(build):
        dirs[:] = [d for d in dirs if d not in ("CMakeFiles", "capture", "cases", "Testing")]
        if name in files:
            found.append(os.path.join(dirpath, name))
    return found


def unwrap(build):
    for name in WRAPPED:
        for path in find_binaries(build, name):
            if is_wrapper(path) and os.path.exists(path + ".real"):
                os.replace(path + ".real", path)


# ---------------------------------------------------------------- wrapper

def proc_stat(pid):
    with open("/proc/%d/stat" % pid) as f:
        text = f.read()
    comm = text[text.index("(") + 1:text.rindex(")")]
    return comm, int(text[text.rindex(")") + 2:].split()[1])


def find_test(capture):
    """The ctest test this run belongs to, and ctest's environment."""
    pid = os.getpid()
    try:
        while pid > 1:
            _, ppid = proc_stat(pid)
            if proc_stat(ppid)[0] == "ctest":
                with open("/proc/%d/cmdline" % pid, "rb") as f:
                    cmd = f.read().decode(errors="surrogateescape").rstrip("\0").split("\0")
                with open("/proc/%d/environ" % ppid, "rb") as f:
                    env = dict(e.split("=", 1) for e in f.read().decode(errors="surrogateescape").split("\0")
                               if "=" in e)
                table = json.load(open(os.path.join(capture, "tests.json")))
                for k in (1, 2):
                    name = table.get("\0".join(cmd[k:]))
                    if name:
                        return name, env
                return "_unknown_test", env
            pid = ppid
    except (OSError, ValueError):
        pass
    return "_outside_ctest", {}


def under(path, root):
    return path == root or path.startswith(root.rstrip("/") + "/")


def watch_list(args, cwd, build):
    """Directories to scan whole, and (dir, prefix) pairs for outputs named
    elsewhere with the files beside them (.tbi, .bai, .stats...)."""
    shared = [os.path.join(build, "tests", "e2e", "cases"), "/tmp", "/dev", "/proc", "/sys"]

    # Never a directory other tests write in at the same time.
    def walkable(d):
        return not any(under(s, d) for s in shared)
    roots = [cwd] if walkable(cwd) else []
    prefixes = set()
    for a in args:
        for p in {a, a.split("=", 1)[-1]}:
            if not p or "\0" in p:
                continue
            p = os.path.normpath(os.path.join(cwd, p))
            if any(under(p, r) for r in roots):
                continue
            if os.path.isdir(p):
                if walkable(p):
                    roots.append(p)
            elif os.path.isdir(os.path.dirname(p)) and os.path.basename(p):
                prefixes.add((os.path.dirname(p), os.path.basename(p)))
    return roots, sorted(prefixes)


def snapshot(roots, prefixes):
    seen = {}

    def add(path, st):
        if stat.S_ISREG(st.st_mode):
            seen[path] = (st.st_mtime_ns, st.st_ctime_ns, st.st_size, st.st_dev, st.st_ino)
    for root in roots:
        for dirpath, dirs, files in os.walk(root):
            for f in files:
                p = os.path.join(dirpath, f)
                try:
                    add(p, os.lstat(p))
                except OSError:
                    pass
    for d, prefix in prefixes:
        try:
            names = [n for n in os.listdir(d) if n.startswith(prefix)]
        except OSError:
            continue
        for n in names:
            p = os.path.join(d, n)
            try:
                add(p, os.stat(p))
            except OSError:
                pass
    return seen


def held_elsewhere(paths):
    """Of the changed files, those another process still has open once the
    run is over, or names on its command line (a local server's --log), that
    process not one this run was started by: not the run's output."""
    held, want = {}, set(paths)
    if not want:
        return held
    ancestors, pid = set(), os.getpid()
    while pid > 1:
        ancestors.add(pid)
        try:
            pid = proc_stat(pid)[1]
        except (OSError, ValueError):
            break
    for pid in os.listdir("/proc"):
        if not pid.isdigit() or int(pid) == os.getpid():
            continue
        try:
            targets = [os.readlink("/proc/%s/fd/%s" % (pid, fd)) for fd in os.listdir("/proc/%s/fd" % pid)]
            if int(pid) not in ancestors:
                cwd = os.readlink("/proc/%s/cwd" % pid)
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    targets += [os.path.normpath(os.path.join(cwd, a))
                                for a in f.read().decode(errors="surrogateescape").split("\0") if a]
        except OSError:
            continue
        for target in targets:
            if target in want:
                held[target] = None
    return held


def write_all(fd, data):
    while data:
        try:
            n = os.write(fd, data)
        except BlockingIOError:
            select.select([], [fd], [])
            continue
        data = data[n:]


def pump(r, fd, chunks):
    """Copies the child's stream on to where ours went; a reader that is gone
    closes the child's pipe too, as it would have without us."""
    while True:
        data = os.read(r, 1 << 16)
        if not data:
            break
        chunks.append(data)
        try:
            write_all(fd, data)
        except OSError:
            break
    os.close(r)


def run_wrapped(real, tree, build, capture):
    argv0, args = sys.argv[1], sys.argv[2:]
    ignored = int(os.environ.pop("QV_E2E_SIGIGN", "0") or "0", 16)
    cwd = os.getcwd()
    mask = masker(tree, build)
    test, ctest_env = find_test(capture)
    # What the case set for this run: compared, and dbgloc tells a debug dump.
    env = {k: mask(v) for k, v in os.environ.items() if ctest_env.get(k) != v}
    roots, prefixes = watch_list(args, cwd, build)
    before = snapshot(roots, prefixes)

    # Standard output and error: a regular file is read back afterwards from
    # where the run started writing; anything else (pipe, socket, terminal,
    # /dev/null) goes through a pipe of ours, copied on.
    streams, redirect, pumps, stream_files = {}, {}, [], set()
    st = {}
    for fd in (1, 2):
        try:
            st[fd] = os.fstat(fd)
        except OSError:
            st[fd] = None
    same = st[1] and st[2] and (st[1].st_dev, st[1].st_ino) == (st[2].st_dev, st[2].st_ino)
    for fd, name in ((1, "stdout+stderr" if same else "stdout"), (2, "stderr")):
        if st[fd] is None or (same and fd == 2):
            continue
        if stat.S_ISREG(st[fd].st_mode):
            stream_files.add((st[fd].st_dev, st[fd].st_ino))
            start = os.lseek(fd, 0, os.SEEK_CUR)
            if fcntl.fcntl(fd, fcntl.F_GETFL) & os.O_APPEND:
                start = st[fd].st_size
            streams[name] = ("file", fd, start)
        else:
            r, w = os.pipe()
            chunks = []
            t = threading.Thread(target=pump, args=(r, fd, chunks), daemon=True)
            pumps.append(t)
            streams[name] = ("pipe", chunks)
            redirect[fd] = w
            if same:
                redirect[2] = w

    child, pending = None, []

    def forward(sig, frame):
        if child is None:
            pending.append(sig)
        else:
            try:
                os.kill(child.pid, sig)
            except OSError:
                pass
    sigs = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGUSR1, signal.SIGUSR2,
            signal.SIGALRM]
    for s in sigs:
        if signal.getsignal(s) != signal.SIG_IGN:
            signal.signal(s, forward)
    def as_before():
        for s in (signal.SIGPIPE, signal.SIGXFSZ):
            signal.signal(s, signal.SIG_IGN if ignored >> (s - 1) & 1 else signal.SIG_DFL)
    child = subprocess.Popen([argv0] + args, executable=real, close_fds=False, restore_signals=False,
                             preexec_fn=as_before, stdout=redirect.get(1), stderr=redirect.get(2))
    for w in set(redirect.values()):
        os.close(w)
    for t in pumps:
        t.start()
    for s in pending:
        os.kill(child.pid, s)
    rc = child.wait()
    # A helper the run started may hold its streams open: not for long.
    deadline = time.time() + 5
    for t in pumps:
        t.join(max(0.0, deadline - time.time()))

    key = hashlib.sha1("\0".join([mask(cwd)] + [mask(a) for a in args]).encode(errors="surrogateescape"))
    base = os.path.join(capture, "runs", test.replace("/", "_"), key.hexdigest()[:12])
    n = 1
    while True:
        out = "%s.%d" % (base, n)
        try:
            os.makedirs(out)
            break
        except FileExistsError:
            n += 1
    for name, how in streams.items():
        # A run under a file-size limit leaves us under it too.
        try:
            with open(os.path.join(out, name), "wb") as f:
                if how[0] == "pipe":
                    f.write(b"".join(how[1]))
                else:
                    end = os.lseek(how[1], 0, os.SEEK_CUR)
                    if fcntl.fcntl(how[1], fcntl.F_GETFL) & os.O_APPEND:
                        end = os.fstat(how[1]).st_size
                    with open("/proc/self/fd/%d" % how[1], "rb") as src:
                        src.seek(how[2])
                        f.write(src.read(max(0, end - how[2])))
        except OSError:
            pass
    after = snapshot(roots, prefixes)
    # Unchanged, or the file standard output or error went to.
    changed = [p for p, sig in sorted(after.items()) if before.get(p) != sig and sig[3:] not in stream_files]
    held = held_elsewhere(changed)
    # A file that was there before, changed in place and named by no argument
    # was written by another process (a local server's log, a FIFO reader's
    # copy): outputs are named, and replaced rather than appended to.
    named = [os.path.normpath(os.path.join(cwd, p)) for a in args for p in {a, a.split("=", 1)[-1]} if p]
    for p in changed:
        if p in before and before[p][4] == after[p][4] and not any(p.startswith(n) for n in named):
            held[p] = None
    files = []
    for path in changed:
        label = "cwd/" + os.path.relpath(path, cwd) if under(path, cwd) else "abs" + mask(path)
        if path in held:
            held[path] = label
            continue
        dst = os.path.join(out, "files", label)
        try:
            os.makedirs(os.path.dirname(dst), exist_ok=True)
            shutil.copyfile(path, dst)
            files.append(label)
        except OSError:
            pass
    meta = dict(test=test, argv0=mask(argv0), args=[mask(a) for a in args], cwd=mask(cwd),
                raw_args=args, raw_cwd=cwd, env=env, status=rc, files=files, held=sorted(held.values()),
                streams=sorted(streams))
    with open(os.path.join(out, "meta.json"), "w") as f:
        json.dump(meta, f, indent=1)
    if rc < 0:
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
        signal.signal(-rc, signal.SIG_DFL)
        signal.pthread_sigmask(signal.SIG_UNBLOCK, [-rc])
        os.kill(os.getpid(), -rc)
        sys.exit(128 - rc)
    sys.exit(rc)


# ---------------------------------------------------------------- comparing

class Side:
    def __init__(self, tree, capture):
        self.tree = os.path.abspath(tree)
        self.capture = os.path.abspath(capture)
        self.build = os.path.dirname(self.capture)
        self.mask = masker(self.tree, self.build)
        self.runs = {}
        top = os.path.join(self.capture, "runs")
        for test in sorted(os.listdir(top)) if os.path.isdir(top) else []:
            for key in os.listdir(os.path.join(top, test)):
                d = os.path.join(top, test, key)
                if os.path.exists(os.path.join(d, "meta.json")):
                    self.runs[test + "/" + key] = d
        self.outcomes = read_junit(os.path.join(self.capture, "junit.xml"))


def read_junit(path):
    import xml.etree.ElementTree as ET
    out = {}
    if not os.path.exists(path):
        return out
    for case in ET.parse(path).getroot().iter("testcase"):
        status = case.get("status") or "run"
        if case.find("failure") is not None or case.find("error") is not None:
            status = "failed"
        elif case.find("skipped") is not None:
            status = "skipped"
        out[case.get("name")] = status
    return out


# Lines of the driver's reports that measure the run (time, memory, queue
# depth) rather than what it computed; a progress line can end a line that
# another thread left open.
NOISE = re.compile(r"elapsed|peak mem|cur mem|Current mem|[\d.]+ user\b|finished in|Elapsed time|^(idle|overall): ")
PROGRESS = re.compile(r"progress \d+% @[^\n]*")
# Each works on a line or on a whole text.
MASKS = [
    (re.compile(r"\d{4}-\d{2}-\d{2}[ T/]\d{2}:\d{2}:\d{2}[0-9.]*"), "<TIME>"),
    (re.compile(r"\b[A-Z][a-z]{2} [A-Z][a-z]{2} [ \d]\d \d{2}:\d{2}:\d{2} \d{4}\b"), "<TIME>"),
    (re.compile(r"(?m)^(##fileDate=)[^\n]*"), r"\1<DATE>"),
    (re.compile(r'\bDate="[^"\n]*"'), 'Date="<DATE>"'),
    (re.compile(r'\bCommandLine="(?:[^"\\\n]|\\.)*"'), 'CommandLine="<CMD>"'),
    (re.compile(r"(?m)^(@PG\t[^\n]*?\tCL:)[^\t\n]*"), r"\1<CMD>"),
]
STREAM_MASKS = [
    # Sizes and offsets in files whose headers carry paths and command lines.
    (re.compile(r"(?m)^((input|output) file size:)[ 0-9]*"), r"\1 <SIZES>"),
    (re.compile(r"\b(at byte|offset|header) \d+"), r"\1 <N>"),
    # mkstemp's random suffixes and the per-process job directories.
    (re.compile(r"(?m)(?<=_)[A-Za-z0-9]{6}(?=[._:,'\"\s/]|$)"), "<RND>"),
    (re.compile(r"\bjob\d+\b"), "job<PID>"),
]
RND_NAME = re.compile(r"(?<=[._])[A-Za-z0-9]{6}(?=[._/]|$)")


def mask_text(text, side, stream=False):
    text = side.mask(text)
    for regex, repl in MASKS + (STREAM_MASKS if stream else []):
        text = regex.sub(repl, text)
    return text


def stream_view(text, side, unordered, failed):
    """A run's messages, masked, without the measurements. Standard error as
    the set of its lines: threads print in any order and each failing thread
    says so. A run that failed with an error: only its first error, numbers
    masked; how far the other threads got, what they printed meanwhile and
    which one failed at which position is a race."""
    text = mask_text(PROGRESS.sub("", text), side, stream=True)
    lines = [l for l in text.split("\n") if l.strip() and not NOISE.search(l)]
    if not unordered:
        return lines
    if failed:
        error = next((l for l in lines if l.startswith("Error:")), None)
        if error:
            return [re.sub(r"\d+", "N", error)]
    return sorted(set(lines))


def run_tool(cmd):
    env = dict(os.environ, REF_PATH="/nonexistent/%2s/%2s/%s", REF_CACHE="/nonexistent")
    p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    if p.returncode:
        raise RuntimeError("%s: %s" % (" ".join(cmd), p.stderr.decode(errors="replace").strip()[:300]))
    return p.stdout


def reference(meta):
    args = meta["raw_args"]
    for i, a in enumerate(args[:-1]):
        if a in ("-r", "--reference", "-R", "--ref"):
            ref = os.path.normpath(os.path.join(meta["raw_cwd"], args[i + 1]))
            return ref if os.path.exists(ref) else None
    return None


INDEX_EXT = (".bai", ".csi", ".tbi", ".crai", ".idx")


class View:
    """A file as text lines (masked when compared) and a binary part compared
    as bytes (BAM and CRAM records, whose header alone names paths);
    detail() decodes the binary part for a readable difference."""
    def __init__(self, lines=None, blob=None, detail=None, masked=False):
        self.lines, self.blob, self.detail, self.masked = lines or [], blob, detail, masked


def itf8(d, at):
    b = d[at]
    if b < 0x80:
        return b, at + 1
    if b < 0xC0:
        return (b & 0x3F) << 8 | d[at + 1], at + 2
    if b < 0xE0:
        return (b & 0x1F) << 16 | d[at + 1] << 8 | d[at + 2], at + 3
    if b < 0xF0:
        return (b & 0x0F) << 24 | d[at + 1] << 16 | d[at + 2] << 8 | d[at + 3], at + 4
    return (b & 0x0F) << 28 | d[at + 1] << 20 | d[at + 2] << 12 | d[at + 3] << 4 | d[at + 4] & 0x0F, at + 5


def ltf8_end(d, at):
    n = 0
    while n < 8 and d[at] & (0x80 >> n):
        n += 1
    return at + n + 1


def cram_view(data):
    """Header text, and the containers after the header's (the file id is
    left out: it names the file)."""
    major = data[4]
    length, at = struct.unpack_from("<i", data, 26)[0], 30
    if major == 1:
        # No header container: its length, then the text.
        text = data[at:at + length].decode(errors="surrogateescape")
        return ["CRAM 1.%d" % data[5]] + text.rstrip("\0\n").split("\n"), data[at + length:]
    for _ in range(4):
        _, at = itf8(data, at)
    at = ltf8_end(data, ltf8_end(data, at))
    _, at = itf8(data, at)
    n, at = itf8(data, at)
    for _ in range(n):
        _, at = itf8(data, at)
    at += 4 if major >= 3 else 0
    end = at + length
    method, at = data[at], at + 2
    _, at = itf8(data, at)
    size, at = itf8(data, at)
    _, at = itf8(data, at)
    block = data[at:at + size]
    if method == 1:
        block = gzip.decompress(block)
    text = block[4:4 + struct.unpack_from("<i", block)[0]].decode(errors="surrogateescape")
    return ["CRAM %d.%d" % (major, data[5])] + text.rstrip("\0\n").split("\n"), data[end:]


def bam_view(data):
    l_text = struct.unpack_from("<i", data, 4)[0]
    text = data[8:8 + l_text].decode(errors="surrogateescape").rstrip("\0\n")
    return text.split("\n"), data[8 + l_text:]


def view(path, label, meta, side, note):
    with open(path, "rb") as f:
        data = f.read()
    if label.endswith(INDEX_EXT):
        try:
            return View(index_view(data, side))
        except (ValueError, IndexError, struct.error, OSError, EOFError) as e:
            note.add("index not parsed, compared as bytes: %s" % e)
            return View(blob=data)
    if label.startswith(("stdout", "stderr")):
        text = data.decode("utf-8", "surrogateescape")
        return View(stream_view(text, side, label != "stdout", meta["status"] != 0), masked=True)

    def decoded():
        ref = reference(meta)
        try:
            out = run_tool(["samtools", "view", "--no-PG"] + (["-T", ref] if ref else []) + [path])
            return out.decode(errors="surrogateescape").split("\n")
        except RuntimeError as e:
            return ["(not decoded: %s)" % e]
    if data[:4] == b"CRAM":
        try:
            lines, blob = cram_view(data)
            return View(lines, blob, decoded)
        except (ValueError, IndexError, struct.error, OSError, EOFError) as e:
            note.add("CRAM not parsed, compared as bytes: %s" % e)
            return View(blob=data)
    if data[:2] == b"\x1f\x8b":
        try:
            data = gzip.decompress(data)
        except (OSError, EOFError):
            return View(blob=data)
    if data[:4] == b"BAM\x01":
        lines, blob = bam_view(data)
        return View(lines, blob, decoded)
    if data[:8] == b"\x89HDF\r\n\x1a\n":
        data = run_tool(["h5dump", path]).replace(path.encode(), b"<FILE>")
    if b"\0" in data[:65536]:
        return View(blob=data)
    return View(data.decode("utf-8", "surrogateescape").split("\n"))


def index_view(data, side):
    """An index less its byte offsets into the data file, which move with any
    change of length before them (a header naming another path): the bins
    and linear-index lengths, record counts, names; a plain-text index's
    offsets relative to its first one."""
    if data[:2] == b"\x1f\x8b":
        data = gzip.decompress(data)
    if data[:4] == b"TIDX":
        return tidx_view(data, side)
    if data[:4] in (b"BAI\1", b"TBI\1", b"CSI\1"):
        return binned_view(data)
    # .crai: text, each slice's container file offset left out.
    return ["\t".join(f.split("\t")[:3] + f.split("\t")[4:]) for f in data.decode().split("\n")]


def binned_view(data):
    u32 = lambda at: struct.unpack_from("<I", data, at)[0]
    i32 = lambda at: struct.unpack_from("<i", data, at)[0]
    u64 = lambda at: struct.unpack_from("<Q", data, at)[0]
    magic, at, out = data[:4], 4, []
    csi = magic == b"CSI\1"
    pseudo = 37450
    if csi:
        min_shift, depth, l_aux = i32(4), i32(8), i32(12)
        pseudo = ((1 << ((depth + 1) * 3)) - 1) // 7 + 1
        out.append("min_shift %d depth %d aux %s" % (min_shift, depth, data[16:16 + l_aux].hex()))
        at = 16 + l_aux
    n_ref = i32(at)
    at += 4
    if magic == b"TBI\1":
        fmt, cs, cb, ce, meta, skip, l_nm = struct.unpack_from("<7i", data, at)
        at += 28
        out.append("format %d columns %d %d %d meta %d skip %d names %r" % (fmt, cs, cb, ce, meta, skip,
                                                                          data[at:at + l_nm]))
        at += l_nm
    for ref in range(n_ref):
        n_bin, at = i32(at), at + 4
        bins, counts = [], ""
        for _ in range(n_bin):
            b, at = u32(at), at + 4
            if csi:
                at += 8
            n_chunk, at = i32(at), at + 4
            if b == pseudo and n_chunk == 2:
                counts = " mapped %d unmapped %d" % (u64(at + 16), u64(at + 24))
            else:
                bins.append(b)
            at += 16 * n_chunk
        intv = ""
        if not csi:
            n_intv, at = i32(at), at + 4
            intv = " linear %d" % n_intv
            at += 8 * n_intv
        out.append("ref %d bins %s%s%s" % (ref, sorted(bins), intv, counts))
    if len(data) >= at + 8:
        out.append("no_coor %d" % u64(at))
    return out


def tidx_view(data, side):
    at = 0

    def take(fmt):
        nonlocal at
        v = struct.unpack_from(fmt, data, at)
        at += struct.calcsize(fmt)
        return v[0] if len(v) == 1 else v

    def cstr():
        nonlocal at
        end = data.index(b"\0", at)
        v, at = data[at:end].decode(errors="replace"), end + 1
        return v
    magic, kind, version = take("<4sii")
    path, size, _time, md5, flags = cstr(), take("<q"), take("<q"), cstr(), take("<i")
    props = [(cstr(), cstr()) for _ in range(take("<i"))]
    # The path it names is the output's temporary name (mkstemp's suffix).
    path = re.sub(r"(?<=[._])[A-Za-z0-9]{6}(?=[.]|$)", "<RND>", side.mask(path))
    out = ["type %d version %d path %s md5 %r flags %d" % (kind, version, path, md5, flags),
           "properties %r" % props]
    base = None
    for _ in range(take("<i")):
        name = cstr()
        if kind == 1:
            width, n, longest, _zero, count = take("<iiiii")
            offsets = [take("<q") for _ in range(n + 1)]
            base = offsets[0] if base is None else base
            out.append("%s width %d longest %d count %d bins %s" % (name, width, longest, count,
                                                                   [o - base for o in offsets]))
        else:
            intervals = []
            for _ in range(take("<i")):
                start, end, offset, length = take("<iiqi")
                base = offset if base is None else base
                intervals.append((start, end, offset - base, length))
            out.append("%s intervals %s" % (name, intervals))
    out.append("size %s" % (size - base if base is not None else "<masked>"))
    return out


def first_difference(a, b):
    return next((i for i in range(min(len(a), len(b))) if a[i] != b[i]), min(len(a), len(b)))


def diff_lines(a, b, context=8):
    """A short diff from the first differing line (difflib over whole files
    is quadratic)."""
    at = first_difference(a, b)
    lo = max(0, at - 1)
    head = "%d vs %d lines, first difference at line %d" % (len(a), len(b), at + 1)
    return [head] + list(difflib.unified_diff(a[lo:at + context], b[lo:at + context], "before", "after", n=1,
                                              lineterm=""))[2:]


def compare_views(a, b, sides):
    """None when equal, else the lines that show the difference. Lines are
    masked only where they differ: masks never span lines."""
    la, lb = a.lines, b.lines
    if la != lb:
        pairwise = not a.masked and len(la) == len(lb)
        if not pairwise or any(x != y and mask_text(x, sides[0]) != mask_text(y, sides[1]) for x, y in zip(la, lb)):
            if not a.masked:
                la, lb = (mask_text("\n".join(x), side).split("\n") for x, side in ((la, sides[0]), (lb, sides[1])))
            if la != lb:
                return diff_lines(la, lb)
    if a.blob != b.blob:
        if a.detail and b.detail:
            da, db = a.detail(), b.detail()
            if da != db:
                return ["records differ"] + diff_lines(da, db)
        x, y = a.blob or b"", b.blob or b""
        return ["binary: %d vs %d bytes, first difference at byte %d" % (len(x), len(y), first_difference(x, y))]
    return None


def raw(path):
    with open(path, "rb") as f:
        return f.read()


def masked_label(label):
    return re.sub(r"/job\d+/", "/job<PID>/", RND_NAME.sub("<RND>", label))


def outputs(d, meta):
    """The run's streams and files by masked name (a temporary name's random
    part, a job directory's process id); files that share one are paired in
    the order of their contents."""
    out = {s: [os.path.join(d, s)] for s in meta["streams"]}
    for label in meta["files"]:
        out.setdefault(masked_label(label), []).append(os.path.join(d, "files", label))
    for paths in out.values():
        paths.sort(key=lambda p: (os.path.getsize(p), raw(p)))
    return out


def clock_seeded(args):
    """Runs told to seed their randomness from the clock."""
    return any(a == "--srand" and b == "0" for a, b in zip(args, args[1:]))


def debug_dump(meta):
    """Runs that dump debug output (dbgloc) from more than one thread: which
    thread computes a shared value first, and so what is dumped, is a race."""
    args = meta["args"]
    return "dbgloc" in meta.get("env", {}) and not any(a == "-t" and b == "1" for a, b in zip(args, args[1:]))


def compare_run(key, bd, ad, sides, report, counts):
    bm = json.load(open(os.path.join(bd, "meta.json")))
    am = json.load(open(os.path.join(ad, "meta.json")))
    where = "%s [%s]" % (key, " ".join(bm["args"]))
    if bm["status"] != am["status"]:
        report.append((where, "exit status %s vs %s" % (bm["status"], am["status"]), []))
    if bm.get("env") != am.get("env"):
        report.append((where, "environment %s vs %s" % (bm.get("env"), am.get("env")), []))
    if clock_seeded(bm["args"]):
        counts["unseeded"] += 1
        return
    bo, ao = outputs(bd, bm), outputs(ad, am)
    if debug_dump(bm):
        counts["dumps"] += 1
        bo.pop("stderr", None)
        ao.pop("stderr", None)
    held = {masked_label(l) for l in bm.get("held", []) + am.get("held", [])}
    for name in sorted(set(bo) | set(ao)):
        if name in held:
            continue
        bp, ap = bo.get(name, []), ao.get(name, [])
        if len(bp) != len(ap):
            report.append((where, "%s: %d file(s) before, %d after" % (name, len(bp), len(ap)), []))
            continue
        for b, a in zip(bp, ap):
            counts["files"] += 1
            if raw(b) == raw(a):
                continue
            note = set()
            try:
                diff = compare_views(view(b, name, bm, sides[0], note), view(a, name, am, sides[1], note), sides)
            except RuntimeError as e:
                diff = [str(e)]
            for n in note:
                counts["notes"].add("%s: %s" % (name, n))
            if diff:
                report.append((where, name, diff))


def compare(btree, bcap, atree, acap):
    sides = (Side(btree, bcap), Side(atree, acap))
    b, a = sides
    report, counts = [], {"files": 0, "notes": set(), "unseeded": 0, "dumps": 0}
    keys = sorted(set(b.runs) | set(a.runs))
    for key in keys:
        if key not in a.runs or key not in b.runs:
            d = (b.runs.get(key) or a.runs.get(key))
            m = json.load(open(os.path.join(d, "meta.json")))
            report.append(("%s [%s]" % (key, " ".join(m["args"])),
                           "run only %s" % ("before" if key in b.runs else "after"), []))
            continue
        compare_run(key, b.runs[key], a.runs[key], sides, report, counts)
    tests = sorted(set(b.outcomes) | set(a.outcomes))
    changed = [(t, b.outcomes.get(t, "absent"), a.outcomes.get(t, "absent")) for t in tests
               if b.outcomes.get(t) != a.outcomes.get(t)]
    both_failed = [t for t in tests if b.outcomes.get(t) == a.outcomes.get(t) == "failed"]
    print("tests: %d before, %d after; driver runs: %d before, %d after; files and streams compared: %d"
          % (len(b.outcomes), len(a.outcomes), len(b.runs), len(a.runs), counts["files"]))
    if counts["unseeded"]:
        print("runs seeded from the clock (--srand 0), only their exit status compared: %d" % counts["unseeded"])
    if counts["dumps"]:
        print("runs dumping debug output (dbgloc) from several threads, standard error not compared: %d"
              % counts["dumps"])
    for t, x, y in changed:
        print("OUTCOME %s: %s before, %s after" % (t, x, y))
    if both_failed:
        print("failed in both trees (not a difference): " + " ".join(both_failed))
    for n in sorted(counts["notes"]):
        print("note: " + n)
    for where, what, lines in report:
        print("DIFF %s: %s" % (where, what))
        for l in lines:
            print("    " + l)
    ndiff = len(report) + len(changed)
    print("%d difference(s)" % ndiff)
    return 1 if ndiff else 0


def main():
    cmd, args = sys.argv[1], sys.argv[2:]
    if cmd == "wrap":
        wrap(*args)
    elif cmd == "unwrap":
        unwrap(*args)
    elif cmd == "compare":
        sys.exit(compare(*args))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
