#!/usr/bin/env python3
"""Writes the viewer's map data from the GSHHG coastlines and borders that Debian packages
(gmt-gshhg-low, read with GMT's "gmt coast"): land polygons and border lines as ESRI shapefiles
under the names the viewer reads, at three resolutions, and the fixed world map "world8.bmp".

Usage: make-coastlines.py <folder>. Files already there are kept.
"""
import os
import struct
import subprocess
import sys
import tempfile

# GSHHG resolution for each of the viewer's three sets.
RESOLUTIONS = (("110m", "c"), ("50m", "l"), ("10m", "i"))


def gmt_segments(*args):
    """Segments of a "gmt coast -M" dump, each a list of (lon, lat)."""
    # GMT keeps a "gmt.history" in the folder it runs in: it runs in a temporary folder, told not to.
    with tempfile.TemporaryDirectory() as scratch:
        text = subprocess.run(["gmt", "coast", "-Rd", "-M", "--GMT_HISTORY=false", *args], check=True,
                              capture_output=True, text=True, cwd=scratch).stdout
    segments, current = [], None
    for line in text.splitlines():
        if line.startswith(">"):
            current = []
            segments.append(current)
        elif line.strip() and current is not None:
            lon, lat = line.split()[:2]
            current.append((float(lon), float(lat)))
    return [s for s in segments if len(s) >= 2]


def land_polygons(resolution):
    """Shorelines of level 1 (land against sea), joined across GMT's bins into closed rings."""
    rings, open_parts = [], []
    for segment in gmt_segments("-D" + resolution, "-W", "-A0/1/1"):
        (rings if segment[0] == segment[-1] else open_parts).append(segment)
    key = lambda p: (round(p[0], 6), round(p[1], 6))
    while open_parts:
        line = open_parts.pop()
        joined = True
        while joined and key(line[0]) != key(line[-1]):
            joined = False
            for k, part in enumerate(open_parts):
                if key(part[0]) == key(line[-1]):
                    line += part[1:]
                elif key(part[-1]) == key(line[0]):
                    line = part + line[1:]
                else:
                    continue
                open_parts.pop(k)
                joined = True
                break
        if key(line[0]) != key(line[-1]):
            if abs(line[0][0]) == 180.0 and key(line[0])[0] == key(line[-1])[0]:
                # A piece that GMT cut at the date line: closed along it.
                line = line + [line[0]]
            else:
                # Antarctica runs from one side of the map to the other: close it round the pole.
                line = line + [(line[-1][0], -90.0), (line[0][0], -90.0), line[0]]
        rings.append(line)
    return rings


def write_shapefile(path, shape_type, parts_list):
    """ESRI shapefile (main file only) of polylines (3) or polygons (5), one record per part list."""
    records = b""
    for number, parts in enumerate(parts_list, 1):
        points = [p for part in parts for p in part]
        xs, ys = [p[0] for p in points], [p[1] for p in points]
        content = struct.pack("<i4d2i", shape_type, min(xs), min(ys), max(xs), max(ys), len(parts), len(points))
        start = 0
        for part in parts:
            content += struct.pack("<i", start)
            start += len(part)
        content += b"".join(struct.pack("<2d", x, y) for x, y in points)
        records += struct.pack(">2i", number, len(content) // 2) + content
    all_points = [p for parts in parts_list for part in parts for p in part] or [(0.0, 0.0)]
    box = (min(p[0] for p in all_points), min(p[1] for p in all_points),
           max(p[0] for p in all_points), max(p[1] for p in all_points))
    header = struct.pack(">7i", 9994, 0, 0, 0, 0, 0, (100 + len(records)) // 2)
    header += struct.pack("<2i4d4d", 1000, shape_type, *box, 0, 0, 0, 0)
    with open(path + ".tmp", "wb") as out:
        out.write(header + records)
    os.replace(path + ".tmp", path)


def mercator_row(lat):
    import math
    return 1117 - 8 * math.degrees(math.log(math.tan(math.radians(lat) / 2 + math.pi / 4)))


def write_world_map(path, rings):
    """2880 x 2235 8-bit Mercator map, 0 degrees at the left edge: land grey-green, sea white."""
    import math
    width, height = 2880, 2235
    # Edges in pixel units, longitudes from 0 to 360 (each ring also drawn shifted by 360).
    rows = [[] for _ in range(height)]
    for ring in rings:
        for shift in (0.0, 360.0):
            pts = [(lon + shift, lat) for lon, lat in ring]
            for (x0, y0), (x1, y1) in zip(pts, pts[1:]):
                y0p, y1p = mercator_row(max(min(y0, 85), -85)), mercator_row(max(min(y1, 85), -85))
                if y0p == y1p:
                    continue
                top, bottom = max(0, math.ceil(min(y0p, y1p) - 0.5)), min(height - 1, math.floor(max(y0p, y1p) - 0.5))
                for row in range(top, bottom + 1):
                    yc = row + 0.5
                    t = (yc - y0p) / (y1p - y0p)
                    rows[row].append((x0 + t * (x1 - x0)) * 8)
    pixels = bytearray(b"\x01" * (width * height))
    for row, crossings in enumerate(rows):
        crossings.sort()
        line = (height - 1 - row) * width  # bottom-up rows
        for a, b in zip(crossings[0::2], crossings[1::2]):
            for x in range(max(0, math.ceil(a - 0.5)), min(width, math.floor(b - 0.5) + 1)):
                pixels[line + x] = 0
    palette = struct.pack("<4B", 0x90, 0xC0, 0xA0, 0) + struct.pack("<4B", 0xFF, 0xFF, 0xFF, 0)
    palette += b"\0" * (4 * 254)
    offset = 14 + 40 + len(palette)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 8, 0, len(pixels), 2835, 2835, 256, 0)
    with open(path + ".tmp", "wb") as out:
        out.write(b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset) + info + palette + pixels)
    os.replace(path + ".tmp", path)


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    target = lambda name: os.path.join(folder, name)
    for name, resolution in RESOLUTIONS:
        land = target("ne_%s_land.shp" % name)
        if not os.path.exists(land):
            write_shapefile(land, 5, [[ring] for ring in land_polygons(resolution)])
        countries = target("ne_%s_admin_0_countries_lakes.shp" % name)
        if not os.path.exists(countries):
            write_shapefile(countries, 3, [[s] for s in gmt_segments("-D" + resolution, "-N1")])
        states = target("ne_%s_admin_1_states_provinces_lakes.shp" % name)
        if not os.path.exists(states):
            write_shapefile(states, 3, [[s] for s in gmt_segments("-D" + resolution, "-N2")])
    # The finest land set names minor islands and reefs too; GSHHG has them in its land and borders.
    for name in ("ne_10m_minor_islands.shp", "ne_10m_reefs.shp"):
        if not os.path.exists(target(name)):
            write_shapefile(target(name), 3, [])
    if not os.path.exists(target("world8.bmp")):
        write_world_map(target("world8.bmp"), land_polygons("l"))


if __name__ == "__main__":
    main()
