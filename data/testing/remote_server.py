#!/usr/bin/env python3
"""Loopback web server for the remote-source tests and the bench.

Serves files under --root. The path may start with behaviour segments:
  /b/<modes>/<file>   modes joined by '+':
      ignore-range   answer 200 with the whole file
      weak / noetag  weak entity tag / none
      gzip / emptyenc  Content-Encoding gzip / empty (body unchanged)
      cr=<text>      Content-Range sent as given (percent-decoded)
      cl=<n>         Content-Length sent as given, real body, then close
      short          one byte less than asked, no Content-Length, then close
      stall=<s>      wait before answering
      pad=<n>        head padded to exactly n bytes, sent in one write with the
                     body (a client reading n bytes at a time gets the head alone
                     and then only the body it was promised)
      status=<n>     answer with that status and no body
      head405 / headredirect / headnocl   HEAD behaviours
      ctype=<text> / cdisp=<text>        Content-Type / Content-Disposition
  /r/<n>/<rel|abs>/<rest>   redirect n more times, then serve /<rest>
  /down/<port>/<rest>       redirect to http://127.0.0.1:<port>/<rest>
  /up/<port>/<rest>         redirect to https://127.0.0.1:<port>/<rest>
  /_stats, /_reset          request and body-byte counts (JSON)
The port is printed on stdout once listening.
"""
import argparse
import hashlib
import http.server
import json
import os
import ssl
import sys
import threading
import time
import urllib.parse

STATS = {"requests": 0, "bytes": 0, "heads": 0, "full": 0}
LOCK = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    root = "."
    # The head and the body go out as two writes; with Nagle's algorithm the
    # body waits for the client's delayed acknowledgement, some 40 ms a
    # request on loopback, which no real server adds.
    disable_nagle_algorithm = True

    def log_message(self, *args):
        pass

    def count(self, body_bytes, head=False):
        with LOCK:
            STATS["requests"] += 1
            STATS["bytes"] += body_bytes
            if head:
                STATS["heads"] += 1

    def plain(self, status, headers=(), body=b""):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def do_HEAD(self):
        self.handle_any(head=True)

    def do_GET(self):
        self.handle_any(head=False)

    def handle_any(self, head):
        path = urllib.parse.urlsplit(self.path).path
        if path == "/_stats":
            return self.plain(200, [("Content-Type", "application/json")], json.dumps(STATS).encode())
        if path == "/_reset":
            with LOCK:
                for k in STATS:
                    STATS[k] = 0
            return self.plain(200, body=b"{}")
        parts = path.split("/")
        if len(parts) > 4 and parts[1] == "r":
            self.count(0, head)
            n = int(parts[2])
            kind = parts[3]
            rest = "/".join(parts[4:])
            target = "/r/%d/%s/%s" % (n - 1, kind, rest) if n > 1 else "/" + rest
            query = urllib.parse.urlsplit(self.path).query
            if query:
                target += "?" + query
            if kind == "rel":
                target = target.lstrip("/")
                target = "../" * (len(parts) - 2) + target
            else:
                host = self.headers.get("Host")
                target = ("https" if self.server.tls else "http") + "://" + host + target
            return self.plain(302, [("Location", target)])
        if len(parts) > 3 and parts[1] in ("down", "up"):
            self.count(0, head)
            scheme = "http" if parts[1] == "down" else "https"
            return self.plain(302, [("Location", "%s://127.0.0.1:%s/%s" % (scheme, parts[2], "/".join(parts[3:])))])
        modes = {}
        if len(parts) > 3 and parts[1] == "b":
            for m in parts[2].split("+"):
                k, _, v = m.partition("=")
                modes[k] = urllib.parse.unquote(v)
            parts = [""] + parts[3:]
        name = "/".join(parts[1:])
        file = os.path.join(self.root, urllib.parse.unquote(name))
        if "stall" in modes:
            time.sleep(float(modes["stall"]))
        if "status" in modes:
            self.count(0, head)
            return self.plain(int(modes["status"]))
        try:
            st = os.stat(file)
        except OSError:
            self.count(0, head)
            return self.plain(404)
        size = st.st_size
        # A new revision whenever the file is written again (large files are
        # never read whole for this).
        tag = '"%s"' % hashlib.sha256(("%d:%d:%d" % (st.st_ino, st.st_size, st.st_mtime_ns)).encode()).hexdigest()[:16]
        headers = [("Last-Modified", "Tue, 15 Dec 2026 10:00:00 GMT")]
        if "weak" in modes:
            headers.append(("ETag", "W/" + tag))
        elif "noetag" not in modes:
            headers.append(("ETag", tag))
        if "ctype" in modes:
            headers.append(("Content-Type", modes["ctype"]))
        if "cdisp" in modes:
            headers.append(("Content-Disposition", modes["cdisp"]))
        if head:
            self.count(0, True)
            if "head405" in modes:
                return self.plain(405)
            if "headredirect" in modes:
                return self.plain(302, [("Location", "/" + name)])
            match = self.headers.get("If-Match")
            if match is not None and match != tag:
                return self.plain(412)
            self.send_response(200)
            for k, v in headers:
                self.send_header(k, v)
            if "headnocl" not in modes:
                self.send_header("Content-Length", str(size))
            else:
                self.close_connection = True
            self.end_headers()
            return
        match = self.headers.get("If-Match")
        if match is not None and match != tag:
            self.count(0)
            return self.plain(412)
        rng = self.headers.get("Range")
        status = 200
        first, last = 0, size - 1
        if rng and rng.startswith("bytes=") and "ignore-range" not in modes:
            a, _, b = rng[6:].partition("-")
            first = int(a)
            last = min(int(b), size - 1) if b else size - 1
            if first >= size:
                self.count(0)
                return self.plain(416, [("Content-Range", "bytes */%d" % size)])
            status = 206
            headers.append(("Content-Range", modes.get("cr", "bytes %d-%d/%d" % (first, last, size))))
        elif status == 200:
            with LOCK:
                STATS["full"] += 1
        if "gzip" in modes:
            headers.append(("Content-Encoding", "gzip"))
        if "emptyenc" in modes:
            headers.append(("Content-Encoding", ""))
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        with open(file, "rb") as f:
            f.seek(first)
            body = f.read(max(0, last - first + 1))
        if "short" in modes:
            body = body[:-1]
            self.close_connection = True
        elif "cl" in modes:
            self.send_header("Content-Length", modes["cl"])
            self.close_connection = True
        else:
            self.send_header("Content-Length", str(len(body)))
        # Counted before the head leaves: a client may drop the reply on its
        # head and read the counts before this thread runs again.
        self.count(len(body))
        try:
            if "pad" in modes:
                self.wfile.write(self.padded_head(int(modes["pad"])) + body)
                return
            self.end_headers()
            self.wfile.write(body)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def padded_head(self, size):
        head = b"".join(self._headers_buffer)
        self._headers_buffer = []
        line = len(b"X-Pad: ") + len(b"\r\n")
        fill = size - len(head) - line - len(b"\r\n")
        if fill < 0:
            raise ValueError("head longer than the padding asked")
        return head + b"X-Pad: " + b"x" * fill + b"\r\n\r\n"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()
    Handler.root = args.root
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    # Clients that drop a connection on purpose (a refused reply) are no news.
    server.handle_error = lambda request, address: None
    server.tls = bool(args.cert)
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
