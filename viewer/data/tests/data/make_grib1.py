#!/usr/bin/env python3
"""Writes the small GRIB edition 1 files of the GRIB tests, byte by byte from the WMO layout.

Run from this folder: python3 make_grib1.py. Codes of every field follow code(k) = (k * 37 + 5)
mod 2**bits, so the tests can compute the expected values.
"""
import struct


def u(value, n):
    return value.to_bytes(n, "big")


def sm(value, n):
    """Sign-and-magnitude integer of n bytes."""
    top = 1 << (8 * n - 1)
    return u((top | -value) if value < 0 else value, n)


def millideg(degrees):
    return sm(int(round(degrees * 1000)), 3)


def ibm(value):
    if value == 0:
        return b"\0\0\0\0"
    sign = 0x80 if value < 0 else 0
    m, e = abs(value), 64
    while m >= 1:
        m /= 16
        e += 1
    while m < 1 / 16:
        m *= 16
        e -= 1
    mant = int(round(m * (1 << 24)))
    if mant >= 1 << 24:
        mant >>= 4
        e += 1
    return bytes([sign | e]) + u(mant, 3)


def code(k, bits):
    return (k * 37 + 5) % (1 << bits)


def pack(codes, bits):
    acc, n = 0, 0
    for c in codes:
        acc = (acc << bits) | c
        n += bits
    nbytes = (n + 7) // 8
    acc <<= nbytes * 8 - n
    return acc.to_bytes(nbytes, "big") if nbytes else b"", nbytes * 8 - n


def message(param=11, ltype=105, level=2, rows=3, cols=4, la1=10.0, lo1=0.0, la2=8.0, lo2=3.0,
            di=1000, dj=1000, scan=0, bits=8, ref=100.0, e=-1, d=1, bitmap=None, date=(2024, 3, 5, 12, 0),
            unit=1, p1=6, p2=0, trange=0, gds=True, count=None):
    year, month, day, hour, minute = date
    century, yoc = (year - 1) // 100 + 1, (year - 1) % 100 + 1
    flags = (0x80 if gds else 0) | (0x40 if bitmap is not None else 0)
    if trange == 10:
        periods = u(p1, 2)
    else:
        periods = u(p1, 1) + u(p2, 1)
    pds = (u(28, 3) + u(2, 1) + u(7, 1) + u(81, 1) + u(255, 1) + u(flags, 1) + u(param, 1) + u(ltype, 1)
           + u(level, 2) + bytes([yoc, month, day, hour, minute, unit]) + periods + u(trange, 1)
           + u(0, 2) + u(0, 1) + u(century, 1) + u(0, 1) + sm(d, 2))
    body = pds
    if gds:
        body += (u(32, 3) + u(0, 1) + u(255, 1) + u(0, 1) + u(cols, 2) + u(rows, 2) + millideg(la1)
                 + millideg(lo1) + u(0x80, 1) + millideg(la2) + millideg(lo2) + u(di, 2) + u(dj, 2)
                 + u(scan, 1) + b"\0\0\0\0")
    points = rows * cols
    present = points
    if bitmap is not None:
        bm, unused = pack(bitmap, 1)
        if (6 + len(bm)) % 2:
            bm += b"\0"
        body += u(6 + len(bm), 3) + u(0, 1) + u(0, 2) + bm
        present = sum(bitmap)
    n = present if count is None else count
    data, unused = pack([code(k, bits) for k in range(n)], bits) if bits else (b"", 0)
    if (11 + len(data)) % 2:
        data += b"\0"
        unused += 8
    body += u(11 + len(data), 3) + u(unused, 1) + sm(e, 2) + ibm(ref) + u(bits, 1) + data
    total = 8 + len(body) + 4
    return b"GRIB" + u(total, 3) + u(1, 1) + body + b"7777"


def write(name, *messages, prefix=b""):
    with open(name, "wb") as f:
        f.write(prefix + b"".join(messages))


# Bit widths: TMP at five pressure levels, 3 x 5 points each.
write("widths.grb", *[message(ltype=100, level=lvl, rows=3, cols=5, lo2=4.0, bits=bits, ref=-2.5, e=-2, d=0)
                      for lvl, bits in ((850, 8), (700, 12), (500, 16), (300, 5), (200, 24))])
# Bitmap: 4 x 4 with a chequered row pattern; 0-bit constant field with a bitmap.
pattern = [1, 0, 1, 1, 0, 1, 1, 1, 1, 1, 0, 0, 1, 1, 1, 0]
write("bitmap.grb",
      message(param=2, ltype=102, level=0, rows=4, cols=4, la2=7.0, bitmap=pattern, ref=100000.0, e=0, d=0),
      message(param=61, ltype=1, level=0, rows=4, cols=4, la2=7.0, bitmap=pattern, bits=0, ref=0.5, e=0, d=0))
# Scanning modes: south-to-north with Dj = all ones, east-to-west with Di = 667, column-major 3 x 4,
# a 1/3-degree grid (Dj = 333).
write("scans.grb",
      message(param=11, ltype=1, level=0, rows=3, cols=4, la1=-10.0, la2=-8.0, dj=0xFFFF, scan=0x40),
      message(param=11, ltype=105, level=2, rows=3, cols=4, lo1=2.0, lo2=0.0, di=667, scan=0x80),
      message(param=11, ltype=100, level=850, rows=3, cols=4, scan=0x20),
      message(param=11, ltype=100, level=500, rows=3, cols=4, la1=1.0, la2=1.666, dj=333, scan=0x40))
# Increments cut to whole millidegrees: 0.28125 degrees given as 281, 33 rows from 9 N to 0 and 129
# columns from 0 to 36 E.
write("increments.grb",
      message(param=11, ltype=1, level=0, rows=33, cols=129, la1=9.0, la2=0.0, lo1=0.0, lo2=36.0,
              di=281, dj=281))
# Across the date line: 170E to 170W in 5-degree steps; west of Greenwich: 10W to 10E.
write("dateline.grb",
      message(param=33, ltype=105, level=10, rows=3, cols=5, la1=10.0, la2=0.0, lo1=170.0, lo2=-170.0,
              di=5000, dj=5000, ref=-10.0, e=-2, d=0),
      message(param=34, ltype=105, level=10, rows=3, cols=5, la1=10.0, la2=0.0, lo1=170.0, lo2=-170.0,
              di=5000, dj=5000, ref=-10.0, e=-2, d=0),
      message(param=80, ltype=1, level=0, rows=2, cols=3, la1=1.0, la2=0.0, lo1=-10.0, lo2=10.0,
              di=10000, dj=1000))
# Times: a 6-hour accumulation, time range 10 with 300 hours, and a record of the next run.
write("times.grb",
      message(param=61, ltype=1, level=0, trange=4, p1=0, p2=6, ref=0.0, e=0, d=0),
      message(param=2, ltype=102, level=0, trange=10, p1=300, ref=100000.0, e=0, d=0),
      message(param=11, ltype=105, level=2, date=(2024, 3, 5, 12, 0), p1=6),
      message(param=11, ltype=105, level=2, date=(2024, 3, 5, 18, 0), p1=0, ref=90.0))
# Two tiles of one field, west and east, overlapping in one column.
write("west.grb", message(param=2, ltype=102, level=0, rows=2, cols=3, la1=1.0, la2=0.0, lo1=0.0, lo2=2.0,
                          ref=1000.0, e=0, d=0))
write("east.grb", message(param=2, ltype=102, level=0, rows=2, cols=3, la1=1.0, la2=0.0, lo1=2.0, lo2=4.0,
                          ref=2000.0, e=0, d=0))
# Header text before "GRIB", a message without a GDS, and one with more points than data.
write("prefix150.grb", message(), prefix=b"x" * 150)
write("prefix190.grb", message(), prefix=b"x" * 190)
write("nogds.grb", message(gds=False), message(param=2, ltype=102, level=0))
write("short-data.grb", message(rows=30, cols=40, lo2=39.0, la2=-19.0, count=12), message(param=2, ltype=102, level=0))
