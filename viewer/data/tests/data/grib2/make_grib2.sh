#!/usr/bin/env bash
# Writes the small GRIB edition 2 files of the GRIB2 tests with ecCodes (grib_filter) from its
# GRIB2.tmpl sample; splice_grib2.py joins fields into multi-field messages.
# Run from this folder: bash make_grib2.sh (needs libeccodes-tools and python3).
set -euo pipefail
sample=/usr/share/eccodes/samples/GRIB2.tmpl
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Latitude/longitude grid of 4 x 3 points, 60N to 56N, 10E to 16E, 2 degrees.
grid='
set dataDate = 20240305;
set dataTime = 1200;
set Ni = 4;
set Nj = 3;
set latitudeOfFirstGridPointInDegrees = 60;
set longitudeOfFirstGridPointInDegrees = 10;
set latitudeOfLastGridPointInDegrees = 56;
set longitudeOfLastGridPointInDegrees = 16;
set iDirectionIncrementInDegrees = 2;
set jDirectionIncrementInDegrees = 2;
'
field() {  # name rules
    printf '%s\n%s\nwrite "%s";\n' "$grid" "$2" "$work/$1.grb2" > "$work/$1.rules"
    grib_filter "$work/$1.rules" "$sample"
}

# Three fields of one message: U and V at 10 m, then 0.19.217; one point missing (bitmap).
common_missing='set bitmapPresent = 1; set missingValue = 9999; set bitsPerValue = 12; set forecastTime = 6;
set typeOfFirstFixedSurface = 103; set scaleFactorOfFirstFixedSurface = 0; set scaledValueOfFirstFixedSurface = 10;'
field u "$common_missing set parameterCategory = 2; set parameterNumber = 2;
set values = {1.5, -2.25, 3, 9999, 5, 6.5, -7, 8, 9, 10, 11.75, -12};"
field v "$common_missing set parameterCategory = 2; set parameterNumber = 3;
set values = {-4, 4.5, 0, 9999, 2, 2.5, 3, 3.5, -4, 4.25, 5, 5.5};"
field hz "$common_missing set parameterCategory = 19; set parameterNumber = 217;
set values = {0, 1, 2, 9999, 4, 5, 6, 7, 8, 9, 10, 11};"
python3 splice_grib2.py multi.grb2 "$work/u.grb2" "$work/v.grb2" "$work/hz.grb2"

# Levels and time ranges, one field each.
field iso "set parameterCategory = 0; set parameterNumber = 0; set typeOfFirstFixedSurface = 100;
set scaleFactorOfFirstFixedSurface = 0; set scaledValueOfFirstFixedSurface = 50000; set forecastTime = 12;
set bitsPerValue = 16; set values = {250.5, 251, 252.25, 253, 254, 255, 256, 257, 258, 259, 260, 261.75};"
field msl "set parameterCategory = 3; set parameterNumber = 1; set typeOfFirstFixedSurface = 101;
set bitsPerValue = 16; set decimalScaleFactor = 1;
set values = {101325, 101300, 101280, 101200, 100900, 100850, 100700, 100500, 100400, 100300, 100200, 100100};"
field acc "set productDefinitionTemplateNumber = 8; set parameterCategory = 1; set parameterNumber = 8;
set typeOfStatisticalProcessing = 1; set stepRange = \"6-12\"; set bitsPerValue = 8; set decimalScaleFactor = 1;
set values = {0, 0.5, 1, 1.5, 2, 2.5, 3, 3.5, 4, 4.5, 5, 12};"
cat "$work/iso.grb2" "$work/msl.grb2" "$work/acc.grb2" > levels.grb2

# Complex packing (re-packed by complex_grib2.py): 5.2, 5.3 of order 1 and 2, order 2 with a
# bitmap, and 5.2 with missing values coded in the data (management 1); 8 x 5 points.
big='set Ni = 8; set Nj = 5; set longitudeOfLastGridPointInDegrees = 24; set latitudeOfLastGridPointInDegrees = 52;
set bitsPerValue = 12;'
vals='0 1 2 3 4 5 6 7 10 12 14 16 18 20 22 24 30 29 28 27 26 25 24 23 5 5 5 5 5 5 5 5 100 90 70 40 0 -40 -90 -150'
mvals='0 1 2 m 4 5 6 7 10 12 14 16 18 20 22 24 30 29 28 27 m m 24 23 5 5 5 5 5 5 5 5 m m m m m -40 -90 -150'
field base "$big set values = {$(echo $vals | tr ' ' ',')};"
field base6 "$big set parameterCategory = 0; set parameterNumber = 6; set values = {$(echo $vals | tr ' ' ',')};"
field base11 "$big set parameterCategory = 1; set parameterNumber = 1; set values = {$(echo $vals | tr ' ' ',')};"
field basem "$big set parameterCategory = 0; set parameterNumber = 2; set values = {$(echo $vals | tr ' ' ',')};"
field based "$big set parameterCategory = 3; set parameterNumber = 5; set bitmapPresent = 1; set missingValue = 9999;
set values = {$(echo $mvals | tr ' ' ',' | sed 's/m/9999/g')};"
python3 complex_grib2.py "$work/base.grb2" "$work/c2.grb2" 0 0 $vals
python3 complex_grib2.py "$work/base6.grb2" "$work/c3a.grb2" 1 0 $vals
python3 complex_grib2.py "$work/base11.grb2" "$work/c3b.grb2" 2 0 $vals
python3 complex_grib2.py "$work/based.grb2" "$work/c3m.grb2" 2 0 $mvals
python3 complex_grib2.py "$work/basem.grb2" "$work/c2m.grb2" 0 1 $mvals
cat "$work/c2.grb2" "$work/c3a.grb2" "$work/c3b.grb2" "$work/c3m.grb2" "$work/c2m.grb2" > complex.grb2

# A field of data template 5.4 (IEEE) followed by a simple-packed field in the same message.
field ieee "set parameterCategory = 0; set parameterNumber = 0; set packingType = \"grid_ieee\";
set values = {1,2,3,4,5,6,7,8,9,10,11,12};"
field after "set parameterCategory = 0; set parameterNumber = 6; set bitsPerValue = 8;
set values = {1,2,3,4,5,6,7,8,9,10,11,12};"
python3 splice_grib2.py unsupported.grb2 "$work/ieee.grb2" "$work/after.grb2"

# Mercator, 6 x 5 points, 10N to about 30N, 5 degrees of longitude apart at 20N.
cat > "$work/merc.rules" <<'RULES'
set dataDate = 20240305;
set dataTime = 1200;
set gridDefinitionTemplateNumber = 10;
set shapeOfTheEarth = 6;
set Ni = 6;
set Nj = 5;
set latitudeOfFirstGridPointInDegrees = 10.06;
set longitudeOfFirstGridPointInDegrees = 300;
set LaDInDegrees = 20;
set latitudeOfLastGridPointInDegrees = 29.94;
set longitudeOfLastGridPointInDegrees = 325;
set Di = 523065000;
set Dj = 523065000;
set scanningMode = 64;
set parameterCategory = 0;
set parameterNumber = 0;
set bitsPerValue = 16;
set values = {280,281,282,283,284,285, 286,287,288,289,290,291, 292,293,294,295,296,297, 298,299,300,301,302,303, 304,305,306,307,308,309};
write "mercator.grb2";
RULES
grib_filter "$work/merc.rules" "$sample"

# Lambert conformal, 5 x 4 points, 12.19 km apart: U, V (grid-relative) and TMP at 10 m / 2 m.
lambert='
set dataDate = 20240305;
set dataTime = 1200;
set gridDefinitionTemplateNumber = 30;
set shapeOfTheEarth = 6;
set Nx = 5;
set Ny = 4;
set latitudeOfFirstGridPointInDegrees = 30;
set longitudeOfFirstGridPointInDegrees = 260;
set LaDInDegrees = 35;
set LoVInDegrees = 265;
set Latin1InDegrees = 35;
set Latin2InDegrees = 35;
set DxInMetres = 12190;
set DyInMetres = 12190;
set scanningMode = 64;
set resolutionAndComponentFlags = 8;
set bitsPerValue = 16;
set decimalScaleFactor = 2;
set typeOfFirstFixedSurface = 103;
set scaleFactorOfFirstFixedSurface = 0;
set scaledValueOfFirstFixedSurface = 10;
'
printf '%s\n%s\n' "$lambert" 'set parameterCategory = 2; set parameterNumber = 2;
set values = {10,10,10,10,10, 10,10,10,10,10, 10,10,10,10,10, 10,10,10,10,10}; write "'"$work"'/lu.grb2";' > "$work/lu.rules"
printf '%s\n%s\n' "$lambert" 'set parameterCategory = 2; set parameterNumber = 3;
set values = {0,0,0,0,0, 0,0,0,0,0, 0,0,0,0,0, 0,0,0,0,0}; write "'"$work"'/lv.grb2";' > "$work/lv.rules"
printf '%s\n%s\n' "$lambert" 'set parameterCategory = 0; set parameterNumber = 0; set scaledValueOfFirstFixedSurface = 2;
set values = {1,2,3,4,5, 6,7,8,9,10, 11,12,13,14,15, 16,17,18,19,20}; write "'"$work"'/lt.grb2";' > "$work/lt.rules"
for f in lu lv lt; do grib_filter "$work/$f.rules" "$sample"; done
cat "$work/lu.grb2" "$work/lv.grb2" "$work/lt.grb2" > lambert.grb2
ls -l ./*.grb2
