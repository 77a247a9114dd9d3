#!/usr/bin/env python3
"""Joins single-field GRIB2 messages into one multi-field message.

Usage: splice_grib2.py out.grb2 first.grb2 more.grb2...
The first message gives sections 0 to 7; each further one adds only its sections 4 to 7. A later
field whose bitmap (section 6) equals the first field's gets bitmap indicator 254 instead.
"""
import sys


def sections(message):
    out, pos = {}, 16
    while message[pos:pos + 4] != b"7777":
        length = int.from_bytes(message[pos:pos + 4], "big")
        out[message[pos + 4]] = message[pos:pos + length]
        pos += length
    return message[:16], out


def main():
    target, first, *rest = sys.argv[1:]
    head, secs = sections(open(first, "rb").read())
    body = b"".join(secs[n] for n in sorted(secs))
    for name in rest:
        _, more = sections(open(name, "rb").read())
        six = more[6]
        if six == secs[6] and six[5] == 0:
            six = (6).to_bytes(4, "big") + bytes([6, 254])
        body += more[4] + more[5] + six + more[7]
    total = 16 + len(body) + 4
    head = head[:8] + total.to_bytes(8, "big")
    open(target, "wb").write(head + body + b"7777")


main()
