#!/usr/bin/env python3
"""A stand-in for the request service's fetch server, on 127.0.0.1 only.

Usage: fetch_server.py GRIB_FILE. Prints the port, then serves until stdin closes.
/ping answers 200, /status? 403, and /fetch? by the request line's first word:
GFS (the GRIB file packed as .bz2, sent in pieces), HOSTILE (named ../../x.grb), BIG (300000
bytes announced), STREAM (300000 bytes without a length), TEXT (a text reply with CR CR LF),
BOMB (2 MB of zeros packed as .bz2), CHUNKED (64 MB in 64 KB chunks, sent as fast as taken),
SLOW (sent slowly, for cancelling), DAMAGED (a .bz2 reply cut short), CUT (a 200 reply whose
connection closes after 1000 of the 100000 bytes it announced), STREAMS (the GRIB file as a .bz2 of
three streams one after another, as parallel packers write it); anything else 404.
Every reply carries the raw path it answered in X-Raw-Path.
"""
import bz2
import http.server
import sys
import threading
import time
import urllib.parse


class Handler(http.server.BaseHTTPRequestHandler):
    grib = b""

    def log_message(self, *args):
        pass

    def reply(self, code, body, content_type, length=True):
        self.send_response(code)
        self.send_header("Content-Type", content_type)
        self.send_header("X-Raw-Path", self.path)
        if length:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        step = 4096
        for start in range(0, len(body), step):
            self.wfile.write(body[start:start + step])
            self.wfile.flush()

    def do_GET(self):
        path, _, query = self.path.partition("?")
        if path == "/ping":
            return self.reply(200, b"pong", "text/plain")
        if path == "/status":
            return self.reply(403, b"not proven", "text/plain")
        if path != "/fetch":
            return self.reply(404, b"no such page", "text/plain")
        line = urllib.parse.unquote_to_bytes(query.split("&")[0])
        word = line.split(b":")[0]
        if word == b"GFS":
            return self.reply(200, bz2.compress(self.grib),
                              'application/octet-stream; name="gfs.grb.bz2"')
        if word == b"HOSTILE":
            return self.reply(200, self.grib, 'application/octet-stream; name="../../x.grb"')
        if word == b"BIG":
            return self.reply(200, b"\0" * 300000, 'application/octet-stream; name="big.grb"')
        if word == b"STREAM":
            return self.reply(200, b"\0" * 300000, 'application/octet-stream; name="stream.grb"', False)
        if word == b"TEXT":
            return self.reply(200, b"No data for that area\r\r\nTry again\r\r\n", "text/plain")
        if word == b"BOMB":
            return self.reply(200, bz2.compress(b"\0" * 2000000), 'application/octet-stream; name="bomb.grb.bz2"')
        if word == b"CHUNKED":
            self.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream; name=\"chunked.grb\"\r\n"
                             b"Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n")
            chunk = b"%x\r\n" % 65536 + b"\0" * 65536 + b"\r\n"
            try:
                for _ in range(1024):
                    self.wfile.write(chunk)
                self.wfile.write(b"0\r\n\r\n")
                self.wfile.flush()
            except OSError:
                pass
            self.close_connection = True
            return
        if word == b"DAMAGED":
            return self.reply(200, bz2.compress(self.grib)[:-40], 'application/octet-stream; name="gfs.grb.bz2"')
        if word == b"STREAMS":
            third = len(self.grib) // 3
            parts = (self.grib[:third], self.grib[third:2 * third], self.grib[2 * third:])
            return self.reply(200, b"".join(bz2.compress(p) for p in parts),
                              'application/octet-stream; name="gfs.grb.bz2"')
        if word == b"CUT":
            self.send_response(200)
            self.send_header("Content-Type", 'application/octet-stream; name="cut.grb"')
            self.send_header("Content-Length", "100000")
            self.end_headers()
            self.wfile.write(self.grib[:1000].ljust(1000, b"\0"))
            self.wfile.flush()
            self.close_connection = True
            return
        if word == b"SLOW":
            self.send_response(200)
            self.send_header("Content-Type", 'application/octet-stream; name="slow.grb"')
            self.send_header("Content-Length", "1000000")
            self.end_headers()
            try:
                for _ in range(200):
                    self.wfile.write(b"\0" * 1000)
                    self.wfile.flush()
                    time.sleep(0.05)
            except OSError:
                pass
            return
        return self.reply(404, b"unknown request", "text/plain")


def main():
    with open(sys.argv[1], "rb") as f:
        Handler.grib = f.read()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print(server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()
