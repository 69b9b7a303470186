#!/usr/bin/env python3
"""Loopback HTTP(S) server for the client tests.

Binds 127.0.0.1 on a kernel-chosen port, writes the port to --port-file and
logs "conn=<id> <method> <path>" per request to --log. Serves files under
--root with Range, answers test routes, fakes path-style S3 (SigV4 checked by
botocore and by a hashlib recomputation) and OSS (header signature
recomputed), and instance-metadata answers from a JSON file. Stops by itself
after --idle seconds without a request.

With --proxy MODE it is a scripted HTTP proxy (CONNECT only) and with --socks
MODE a scripted SOCKS5 proxy; --proxy-auth user:password sets the credentials
they expect. Both relay tunnels to any target and log each step.

--bench (benchmarks only) sends file bodies straight from the file (sendfile
over plain http, 1 MiB writes over TLS) and checks SigV4 by the recomputation
alone, so a large file is not held whole in memory nor copied in small pieces.
"""
import argparse
import base64
import binascii
import email.utils
import hashlib
import hmac
import http.server
import json
import os
import select
import socket
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse

ARGS = None
LOG_LOCK = threading.Lock()
CONN_IDS = iter(range(1, 1 << 30))
LAST_ACTIVITY = [time.monotonic()]

AWS_KEYS = {"AKIDEXAMPLE": "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY"}
OSS_KEYS = {"ossid": "osssecret"}


def log(line):
    with LOG_LOCK:
        with open(ARGS.log, "a") as f:
            f.write(line + "\n")


def load_keys():
    if ARGS.keys and os.path.exists(ARGS.keys):
        with open(ARGS.keys) as f:
            extra = json.load(f)
        AWS_KEYS.update(extra.get("aws", {}))
        OSS_KEYS.update(extra.get("oss", {}))


def aws_check(method, raw_path, headers):
    """None when the SigV4 Authorization verifies, else the reason."""
    auth = headers.get("Authorization", "")
    try:
        fields = dict(p.strip().split("=", 1) for p in auth[len("AWS4-HMAC-SHA256 "):].split(","))
        key_id, date, region, service, _ = fields["Credential"].split("/")
        signed = fields["SignedHeaders"].split(";")
    except Exception:
        return "malformed Authorization"
    secret = AWS_KEYS.get(key_id)
    if secret is None:
        return "InvalidAccessKeyId"
    amz_date = headers.get("X-Amz-Date", "")
    lower = {k.lower(): v for k, v in headers.items()}
    path, _, query = raw_path.partition("?")
    # botocore over only the signed headers, where it is installed (a second
    # opinion; the recomputation below decides alone without it)
    try:
        from botocore.auth import S3SigV4Auth
        from botocore.awsrequest import AWSRequest
        from botocore.credentials import Credentials
    except ImportError:
        S3SigV4Auth = None
    boto_sig = None
    if S3SigV4Auth is not None and not ARGS.bench:
        host = lower.get("host", "")
        req = AWSRequest(method=method, url="http://" + host + raw_path,
                         headers={h: lower.get(h, "") for h in signed})
        req.context["timestamp"] = amz_date
        signer = S3SigV4Auth(Credentials(key_id, secret, lower.get("x-amz-security-token")), service, region)
        cr = signer.canonical_request(req)
        boto_sig = signer.signature(signer.string_to_sign(req, cr), req)
    # independent recomputation
    items = []
    if query:
        for item in query.split("&"):
            n, _, v = item.partition("=")
            items.append((urllib.parse.quote(urllib.parse.unquote(n), safe="-_.~"),
                          urllib.parse.quote(urllib.parse.unquote(v), safe="-_.~")))
    canon = "\n".join([method, path, "&".join(n + "=" + v for n, v in sorted(items))] +
                      [h + ":" + " ".join(lower.get(h, "").split()) for h in signed] +
                      ["", ";".join(signed), lower.get("x-amz-content-sha256", "")])
    scope = "/".join([date, region, service, "aws4_request"])
    sts = "\n".join(["AWS4-HMAC-SHA256", amz_date, scope, hashlib.sha256(canon.encode()).hexdigest()])
    k = ("AWS4" + secret).encode()
    for part in (date, region, service, "aws4_request"):
        k = hmac.new(k, part.encode(), hashlib.sha256).digest()
    own_sig = hmac.new(k, sts.encode(), hashlib.sha256).hexdigest()
    if boto_sig is not None and boto_sig != own_sig:
        return "checkers disagree"
    if fields.get("Signature") != own_sig:
        return "SignatureDoesNotMatch"
    if lower.get("x-amz-content-sha256") != hashlib.sha256(b"").hexdigest():
        return "payload hash"
    return None


def aws_region(headers):
    try:
        return headers.get("Authorization").split("Credential=")[1].split("/")[2]
    except Exception:
        return ""


def oss_check(method, raw_path, headers):
    auth = headers.get("Authorization", "")
    key_id, _, sig = auth[4:].partition(":")
    secret = OSS_KEYS.get(key_id)
    if secret is None:
        return "InvalidAccessKeyId"
    lower = {k.lower(): v for k, v in headers.items()}
    path, _, query = raw_path.partition("?")
    resource = urllib.parse.unquote(path)
    if query:
        items = {}
        for item in query.split("&"):
            n, _, v = item.partition("=")
            items.setdefault(n, v)
        resource += "?" + "&".join(n + "=" + items[n] for n in sorted(items))
    oss_headers = "".join(k + ":" + lower[k] + "\n" for k in sorted(lower) if k.startswith("x-oss-"))
    sts = "\n".join([method, lower.get("content-md5", ""), lower.get("content-type", ""),
                     lower.get("date", "")]) + "\n" + oss_headers + resource
    want = base64.b64encode(hmac.new(secret.encode(), sts.encode(), hashlib.sha1).digest()).decode()
    return None if want == sig else "SignatureDoesNotMatch"


class FileBytes:
    """A file's length and slices, read on demand (large benchmark files are
    never read whole for one range)."""

    def __init__(self, path):
        if not os.path.isfile(path):
            raise FileNotFoundError(path)
        self.path = path
        self.size = os.path.getsize(path)

    def __len__(self):
        return self.size

    def __getitem__(self, s):
        start = 0 if s.start is None else s.start
        stop = self.size if s.stop is None else min(s.stop, self.size)
        with open(self.path, "rb") as f:
            f.seek(start)
            return f.read(max(0, stop - start))


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        super().setup()
        self.conn_id = next(CONN_IDS)
        self.connection.settimeout(ARGS.keepalive)

    def log_message(self, fmt, *args):
        pass

    def do_CONNECT(self):
        LAST_ACTIVITY[0] = time.monotonic()
        got = self.headers.get("Proxy-Authorization", "-")
        log("conn=%d CONNECT %s host=%s auth=%s" % (self.conn_id, self.path, self.headers.get("Host"), got))
        mode = ARGS.proxy
        want = "Basic " + base64.b64encode(ARGS.proxy_auth.encode()).decode()
        challenge = {"basic": 'Basic realm="fake proxy"', "ntlm": "NTLM",
                     "broken": 'Basic realm="unterminated', "negotiate": "Negotiate abc==, NTLM"}
        if mode == "stall":
            time.sleep(20)
            self.close_connection = True
            return
        if mode == "deny":
            return self.reply(403, b"denied\n")
        if mode in challenge and got != want:
            return self.reply(407, b"auth\n", [("Proxy-Authenticate", challenge[mode])])
        host, _, port = self.path.rpartition(":")
        try:
            target = socket.create_connection((host, int(port)), timeout=10)
        except OSError:
            return self.reply(502, b"bad gateway\n")
        self.send_response(200, "Connection established")
        self.end_headers()
        self.wfile.flush()
        relay(self.connection, target)
        self.close_connection = True

    def do_HEAD(self):
        self.handle_any(head=True)

    def do_GET(self):
        self.handle_any(head=False)

    def reply(self, code, body=b"", headers=(), head=False, length=True):
        self.send_response(code)
        for k, v in headers:
            self.send_header(k, v)
        if length:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if not head:
            self.wfile.write(body)

    def handle_any(self, head):
        LAST_ACTIVITY[0] = time.monotonic()
        rng = self.headers.get("Range")
        log("conn=%d %s %s" % (self.conn_id, self.command, self.path) + (" range=" + rng if rng else ""))
        url = urllib.parse.urlsplit(self.path)
        q = dict(urllib.parse.parse_qsl(url.query))
        auth = self.headers.get("Authorization", "")
        if self.headers.get("X-Amz-Date") is not None or auth.startswith("AWS4-HMAC-SHA256"):
            return self.s3(head)
        if auth.startswith("OSS "):
            return self.oss(head)
        p = url.path
        if p.startswith("/latest/"):
            return self.metadata(p)
        if p.startswith("/files/"):
            return self.serve_file(os.path.join(ARGS.root, urllib.parse.unquote(p[7:])), head)
        if p.startswith("/quirk/"):
            # /quirk/<name>/<file>: a server that misbehaves in one way.
            name, _, rest = p[7:].partition("/")
            return self.serve_file(os.path.join(ARGS.root, urllib.parse.unquote(rest)), head, quirk=name)
        if p == "/redirect":
            return self.reply(int(q.get("code", "302")), b"", [("Location", q["to"])], head)
        if p == "/loop":
            return self.reply(302, b"", [("Location", "/loop")], head)
        if p.startswith("/status/"):
            return self.reply(int(p[8:]), b"status\n", [], head)
        if p == "/echo-headers":
            body = "".join("%s: %s\n" % kv for kv in self.headers.items()).encode()
            return self.reply(200, body, [], head)
        if p == "/chunked":
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            self.wfile.write(b"5\r\nhello\r\n6;ext=1\r\n world\r\n0\r\n\r\n")
            return
        if p == "/noclen":
            self.send_response(200)
            self.end_headers()
            self.wfile.write(b"until close")
            self.close_connection = True
            return
        if p == "/short":
            self.send_response(200)
            self.send_header("Content-Length", "10")
            self.end_headers()
            self.wfile.write(b"12345")
            self.close_connection = True
            return
        if p == "/close":
            return self.reply(200, b"closing", [("Connection", "close")], head)
        if p == "/drop-after":
            # Keep-alive answer, then the server drops the idle connection.
            self.reply(200, b"dropped", [], head)
            self.wfile.flush()
            time.sleep(0.05)
            self.close_connection = True
            return
        if p == "/http10":
            self.protocol_version = "HTTP/1.0"
            return self.reply(200, b"old", [], head)
        if p == "/trickle":
            n, delay = int(q.get("n", "5")), float(q.get("delay", "0.2"))
            self.send_response(200)
            self.send_header("Content-Length", str(n))
            self.end_headers()
            for i in range(n):
                self.wfile.write(bytes([ord("a") + i % 26]))
                self.wfile.flush()
                time.sleep(delay)
            return
        if p == "/stall":
            time.sleep(float(q.get("s", "20")))
            self.close_connection = True
            return
        if p == "/longheader":
            return self.reply(200, b"ok", [("X-Long", "x" * int(q.get("n", "5000"))),
                                           ("Location", "/" + "y" * int(q.get("n", "5000")))], head)
        if p == "/folded":
            self.send_response(200)
            self._headers_buffer.append(b"X-Folded: first\r\n\tsecond\r\n")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        return self.reply(404, b"not found\n", [], head)

    def serve_file(self, path, head, extra=(), quirk=""):
        try:
            data = FileBytes(path)
            mtime = os.path.getmtime(path)
        except OSError:
            return self.reply(404, b"<Error><Code>NoSuchKey</Code></Error>", [], head)
        modified = {"asctime": time.asctime(time.gmtime(mtime)), "rfc850":
                    time.strftime("%A, %d-%b-%Y %H:%M:%S GMT", time.gmtime(mtime)),
                    "badtime": "yesterday"}.get(quirk, email.utils.formatdate(mtime, usegmt=True))
        headers = [("Last-Modified", modified)] + list(extra)
        rng = self.headers.get("Range")
        if quirk == "nolength" and head:
            self.send_response(200)
            self.send_header("Last-Modified", modified)
            self.end_headers()
            return
        if quirk in ("fail500", "fail416") and not head:
            return self.reply(int(quirk[4:]), b"", [], head)
        if quirk == "index500" and not head and path.endswith((".bai", ".crai")):
            # Only the index request fails: the server's error, not the file's.
            return self.reply(500, b"<Error><Code>InternalError</Code></Error>", [], head)
        if quirk == "binary500" and not head:
            # A failure whose body is binary (a proxy's or a broken server's).
            return self.reply(500, bytes(range(256)) * 8, [], head)
        if quirk == "stallfill" and not head:
            time.sleep(20)
            self.close_connection = True
            return
        if quirk == "norange" and not head:
            rng = None
        if quirk == "emptyok" and not head:
            return self.reply(206, b"", [("Content-Range", "bytes 0-0/%d" % len(data))], head)
        if rng and rng.startswith("bytes="):
            a, _, b = rng[6:].partition("-")
            start = int(a)
            end = min(int(b) if b else len(data) - 1, len(data) - 1)
            if start >= len(data):
                return self.reply(416, b"", headers + [("Content-Range", "bytes */%d" % len(data))], head)
            headers.append(("Content-Range", "bytes %d-%d/%d" % (start, end, len(data))))
            if ARGS.bench and not quirk:
                return self.send_file(206, path, start, end + 1 - start, headers, head)
            return self.reply(206, data[start:end + 1], headers, head)
        if ARGS.bench and not quirk:
            return self.send_file(200, path, 0, len(data), headers, head)
        return self.reply(200, data[:], headers, head)

    def send_file(self, code, path, start, count, headers, head):
        """Bytes [start, start + count) of a file, never held whole."""
        self.send_response(code)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(count))
        self.end_headers()
        if head:
            return
        try:
            with open(path, "rb") as f:
                if not isinstance(self.connection, ssl.SSLSocket):
                    self.connection.sendfile(f, start, count)
                    return
                f.seek(start)
                buf = bytearray(min(count, 1 << 20))
                view = memoryview(buf)
                while count > 0:
                    n = f.readinto(view[:min(count, len(buf))])
                    if n <= 0:
                        raise OSError("file shrank")
                    self.connection.sendall(view[:n])
                    count -= n
        except OSError:
            # A streaming reader (samtools) hangs up once it has what it needs.
            self.close_connection = True

    def s3(self, head):
        why = aws_check(self.command, self.path, self.headers)
        if why is not None:
            log("conn=%d s3 refused: %s" % (self.conn_id, why))
            body = ("<Error><Code>%s</Code></Error>" % why).encode()
            return self.reply(403, body, [], head)
        path = urllib.parse.urlsplit(self.path).path
        bucket = urllib.parse.unquote(path[1:]).split("/", 1)[0]
        region = aws_region(self.headers)
        if bucket in ("moved", "elsewhere") and region != "eu-west-1":
            target = "127.0.0.1" if bucket == "moved" else "127.0.0.2"
            body = ("<Error><Code>PermanentRedirect</Code><Endpoint>%s</Endpoint></Error>" % target).encode()
            extra = [("x-amz-bucket-region", "eu-west-1")]
            if bucket == "elsewhere":
                extra.append(("Location", "http://127.0.0.2:%d%s" % (self.server.server_address[1], path)))
            return self.reply(301, body, extra, head)
        key_id = self.headers.get("Authorization").split("Credential=")[1].split("/")[0]
        log("conn=%d s3 ok region=%s key=%s" % (self.conn_id, region, key_id))
        return self.serve_file(os.path.join(ARGS.root, urllib.parse.unquote(path[1:])), head)

    def oss(self, head):
        why = oss_check(self.command, self.path, self.headers)
        if why is not None:
            log("conn=%d oss refused: %s" % (self.conn_id, why))
            return self.reply(403, ("<Error><Code>%s</Code></Error>" % why).encode(), [], head)
        log("conn=%d oss ok" % self.conn_id)
        path = urllib.parse.urlsplit(self.path).path
        return self.serve_file(os.path.join(ARGS.root, urllib.parse.unquote(path[1:])), head)

    def metadata(self, path):
        answers = {}
        if ARGS.meta and os.path.exists(ARGS.meta):
            with open(ARGS.meta) as f:
                answers = json.load(f)
        if path in answers:
            value = answers[path]
            if isinstance(value, dict) and "stall" in value:
                time.sleep(value["stall"])
                self.close_connection = True
                return
            body = value if isinstance(value, str) else json.dumps(value)
            return self.reply(200, body.encode(), [])
        return self.reply(404, b"no such path\n", [])


def relay(a, b):
    """Copies bytes both ways until either side closes."""
    a.settimeout(None)
    b.settimeout(None)
    try:
        while True:
            ready, _, _ = select.select([a, b], [], [], ARGS.idle)
            if not ready:
                return
            for s in ready:
                data = s.recv(65536)
                if not data:
                    return
                (b if s is a else a).sendall(data)
                LAST_ACTIVITY[0] = time.monotonic()
    except OSError:
        pass
    finally:
        b.close()


class Socks5Handler(socketserver.BaseRequestHandler):
    """RFC 1928/1929 server; --socks MODE: ok, nomethod, refuse, stall."""

    def recv_exact(self, n):
        data = b""
        while len(data) < n:
            more = self.request.recv(n - len(data))
            if not more:
                raise OSError("closed")
            data += more
        return data

    def handle(self):
        LAST_ACTIVITY[0] = time.monotonic()
        cid = next(CONN_IDS)
        sock = self.request
        try:
            head = self.recv_exact(2)
            greet = head + self.recv_exact(head[1])
            log("conn=%d socks greet=%s" % (cid, greet.hex()))
            if ARGS.socks == "stall":
                time.sleep(20)
                return
            if ARGS.socks == "nomethod":
                sock.sendall(b"\x05\xff")
                return
            if ARGS.proxy_auth and 2 in greet[2:]:
                sock.sendall(b"\x05\x02")
                ver, ulen = self.recv_exact(2)
                user = self.recv_exact(ulen)
                plen = self.recv_exact(1)[0]
                pw = self.recv_exact(plen)
                ok = (user + b":" + pw).decode() == ARGS.proxy_auth
                log("conn=%d socks auth version=%d %s" % (cid, ver, "ok" if ok else "bad"))
                sock.sendall(b"\x01\x00" if ok else b"\x01\x01")
                if not ok:
                    return
            else:
                sock.sendall(b"\x05\x00")
            req = self.recv_exact(4)
            atyp = req[3]
            if atyp == 1:
                addr = self.recv_exact(4)
                host = socket.inet_ntoa(addr)
            elif atyp == 3:
                n = self.recv_exact(1)
                addr = n + self.recv_exact(n[0])
                host = addr[1:].decode()
            else:
                addr = self.recv_exact(16)
                host = socket.inet_ntop(socket.AF_INET6, addr)
            port = self.recv_exact(2)
            log("conn=%d socks request=%s" % (cid, (req + addr + port).hex()))
            if ARGS.socks == "refuse":
                sock.sendall(b"\x05\x05\x00\x01" + bytes(6))
                return
            target = socket.create_connection((host, int.from_bytes(port, "big")), timeout=10)
            # A name-type bound address, to exercise its variable length.
            sock.sendall(b"\x05\x00\x00\x03\x09localhost\x00\x00")
            relay(sock, target)
        except OSError:
            pass


class Socks5Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    global ARGS
    ap = argparse.ArgumentParser()
    ap.add_argument("--port-file", required=True)
    ap.add_argument("--log", required=True)
    ap.add_argument("--root", default=".")
    ap.add_argument("--cert")
    ap.add_argument("--key")
    ap.add_argument("--meta")
    ap.add_argument("--keys")
    ap.add_argument("--idle", type=float, default=60)
    ap.add_argument("--keepalive", type=float, default=10)
    ap.add_argument("--proxy")
    ap.add_argument("--socks")
    ap.add_argument("--proxy-auth", default="")
    ap.add_argument("--bench", action="store_true")
    ARGS = ap.parse_args()
    load_keys()
    if ARGS.socks:
        server = Socks5Server(("127.0.0.1", 0), Socks5Handler)
    else:
        server = Server(("127.0.0.1", 0), Handler)
    if ARGS.cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(ARGS.cert, ARGS.key)
        ctx.sni_callback = lambda sock, name, c: log("sni=%s" % name)
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    tmp = ARGS.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(tmp, ARGS.port_file)

    def watchdog():
        while time.monotonic() - LAST_ACTIVITY[0] < ARGS.idle:
            time.sleep(0.5)
        server.shutdown()

    threading.Thread(target=watchdog, daemon=True).start()
    server.serve_forever(poll_interval=0.2)


if __name__ == "__main__":
    main()
