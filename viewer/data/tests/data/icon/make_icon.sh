#!/usr/bin/env bash
# Writes the ICON fixtures: icon.grb2 (GRIB2 fields on grid template 3.101, 8 cells) with ecCodes'
# grib_filter, three small remap-weights files with netCDF's ncgen (CDL made by python3) and one
# written by CDO.
# Run from this folder: bash make_icon.sh (needs libeccodes-tools, netcdf-bin, nco, cdo and python3).
set -euo pipefail
sample=/usr/share/eccodes/samples/GRIB2.tmpl
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

grid='
set dataDate = 20240305;
set dataTime = 0;
set gridDefinitionTemplateNumber = 101;
set numberOfGridUsed = 26;
set numberOfGridInReference = 1;
set forecastTime = 3;
'
field() {  # name rules
    printf '%s\n%s\nwrite "%s";\n' "$grid" "$2" "$work/$1.grb2" > "$work/$1.rules"
    grib_filter "$work/$1.rules" "$sample"
}
# 1: simple packing (5.0), temperature at 2 m, cells 280..287.
field simple "set parameterCategory = 0; set parameterNumber = 0; set typeOfFirstFixedSurface = 103;
set scaleFactorOfFirstFixedSurface = 0; set scaledValueOfFirstFixedSurface = 2; set bitsPerValue = 16;
set values = {280, 281, 282, 283, 284, 285, 286, 287};"
# JPEG 2000 fields are written on a regular 8 x 1 grid (ecCodes' JPEG packing wants Nx and Ny)
# and then given the ICON grid section of field 1 by the splice below.
regular='set gridType = "regular_ll"; set Ni = 8; set Nj = 1; set latitudeOfFirstGridPointInDegrees = 0;
set latitudeOfLastGridPointInDegrees = 0; set longitudeOfFirstGridPointInDegrees = 0;
set longitudeOfLastGridPointInDegrees = 7; set iDirectionIncrementInDegrees = 1; set jDirectionIncrementInDegrees = 1;'
grid_icon=$grid
grid='
set dataDate = 20240305;
set dataTime = 0;
set forecastTime = 3;
'
# 2: JPEG 2000 (5.40) with a bitmap, cell 3 missing: mean sea level pressure.
field jpeg "$regular set packingType = \"grid_jpeg\"; set parameterCategory = 3; set parameterNumber = 1;
set typeOfFirstFixedSurface = 101; set bitmapPresent = 1; set missingValue = 9999; set bitsPerValue = 16;
set values = {100000, 100100, 100200, 9999, 100400, 100500, 100600, 100700};"
# 3: JPEG 2000 without a bitmap: relative humidity at 2 m.
field rh "$regular set packingType = \"grid_jpeg\"; set parameterCategory = 1; set parameterNumber = 1;
set typeOfFirstFixedSurface = 103; set scaleFactorOfFirstFixedSurface = 0; set scaledValueOfFirstFixedSurface = 2;
set bitsPerValue = 8; set values = {10, 20, 30, 40, 50, 60, 70, 80};"
grid=$grid_icon
splice() {  # target message, message whose section 3 it takes
    python3 - "$1" "$2" <<'PY'
import struct, sys
def sections(b):
    out, at = [], 16
    while b[at:at + 4] != b"7777":
        n = struct.unpack(">I", b[at:at + 4])[0]
        out.append(b[at:at + n]); at += n
    return out
target, donor = open(sys.argv[1], "rb").read(), open(sys.argv[2], "rb").read()
parts = [s if s[4] != 3 else next(d for d in sections(donor) if d[4] == 3) for s in sections(target)]
body = b"".join(parts)
head = target[:8] + struct.pack(">Q", 16 + len(body) + 4)
open(sys.argv[1], "wb").write(head + body + b"7777")
PY
}
splice "$work/jpeg.grb2" "$work/simple.grb2"
splice "$work/rh.grb2" "$work/simple.grb2"
cat "$work/simple.grb2" "$work/jpeg.grb2" "$work/rh.grb2" > icon.grb2
# A simple-packed field of 6 cells, which no weights file here fits.
field six "set parameterCategory = 0; set parameterNumber = 6; set typeOfFirstFixedSurface = 103;
set scaleFactorOfFirstFixedSurface = 0; set scaledValueOfFirstFixedSurface = 2; set bitsPerValue = 8;
set values = {1, 2, 3, 4, 5, 6};"
cp "$work/six.grb2" icon-six-cells.grb2

# Weights: a 4 x 3 destination grid (rows from the south: 90S, 0, 90N; columns 0E, 90E, 180E,
# 270E) whose rows take cell 4, cells 0-3 and cell 5; the 8 cell centres in radians.
python3 - "$work" <<'PY'
import math, sys
work = sys.argv[1]
cells = [(0, 0.001), (0, 90), (0, 180), (0, 270), (-45, 0.001), (45, 0.001), (10, 20), (10, 200)]
lat = ", ".join(repr(math.radians(a)) for a, b in cells)
lon = ", ".join(repr(math.radians(b)) for a, b in cells)
def cdl(name, kind, count):
    address = [4, 4, 4, 4, 0, 1, 2, 3, 5, 5, 5, 5][:count]
    with open(f"{work}/{name}.cdl", "w") as f:
        f.write(f"""netcdf {name} {{
dimensions:
\tsrc_grid_size = 8 ;
\tdst_grid_size = {count} ;
\tdst_grid_rank = 2 ;
variables:
\tint dst_grid_dims(dst_grid_rank) ;
\tint src_address(dst_grid_size) ;
\t{kind} src_grid_center_lat(src_grid_size) ;
\t{kind} src_grid_center_lon(src_grid_size) ;
data:
 dst_grid_dims = 4, 3 ;
 src_address = {", ".join(map(str, address))} ;
 src_grid_center_lat = {lat} ;
 src_grid_center_lon = {lon} ;
}}
""")
cdl("weights", "float", 12)          # centres as floats
cdl("weights-double", "double", 12)  # centres as doubles
cdl("weights-short", "float", 11)    # one address too few
PY
for name in weights weights-double weights-short; do
    ncgen -k nc3 -o "$name.nc" "$work/$name.cdl"
done

# weights-cdo.nc: links written by CDO (gennn) from the same 8 cells onto a 4 x 3 grid whose rows
# run from 90N to 90S and whose columns from 180W by 90 degrees. Its addresses count from 1.
python3 - "$work" <<'PY'
import sys
cells = [(0, 0.001), (0, 90), (0, 180), (0, 270), (-45, 0.001), (45, 0.001), (10, 20), (10, 200)]
with open(f"{sys.argv[1]}/cells.txt", "w") as f:
    f.write("gridtype = unstructured\ngridsize = 8\n")
    f.write("xvals = " + " ".join(str(b) for a, b in cells) + "\n")
    f.write("yvals = " + " ".join(str(a) for a, b in cells) + "\n")
PY
printf 'gridtype = lonlat\nxsize = 4\nysize = 3\nxfirst = -180\nxinc = 90\nyfirst = 90\nyinc = -90\n' > "$work/world.txt"
cdo -s -f nc const,1,"$work/cells.txt" "$work/cells.nc"
cdo -s gennn,"$work/world.txt" "$work/cells.nc" weights-cdo.nc
ncatted -h -a history,global,d,, weights-cdo.nc
