#!/usr/bin/env bash
# Writes jpeg.grb2, three JPEG-2000 packed GRIB2 messages (data template 5.40), with ecCodes'
# grib_filter from its GRIB2.tmpl sample. Run from this folder: bash make_jpeg2000.sh
set -euo pipefail
sample=/usr/share/eccodes/samples/GRIB2.tmpl
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# 6 x 4 points, 50N to 44N, 10W to 5E, 3 by 2 degrees.
grid='
set dataDate = 20240305;
set dataTime = 1200;
set Ni = 6;
set Nj = 4;
set latitudeOfFirstGridPointInDegrees = 50;
set longitudeOfFirstGridPointInDegrees = 350;
set latitudeOfLastGridPointInDegrees = 44;
set longitudeOfLastGridPointInDegrees = 5;
set iDirectionIncrementInDegrees = 3;
set jDirectionIncrementInDegrees = 2;
set forecastTime = 6;
set packingType = "grid_jpeg";
'
field() {  # name rules
    printf '%s\n%s\nwrite "%s";\n' "$grid" "$2" "$work/$1.grb2" > "$work/$1.rules"
    grib_filter "$work/$1.rules" "$sample"
}

# 12 bits: temperature at 2 m.
field t12 "set parameterCategory = 0; set parameterNumber = 0; set typeOfFirstFixedSurface = 103;
set scaleFactorOfFirstFixedSurface = 0; set scaledValueOfFirstFixedSurface = 2; set bitsPerValue = 12;
set values = {271.15, 272.5, 273, 274.25, 275, 276.5, 277, 278.75, 279, 280, 281.5, 282, 283.25, 284, 285, 286,
287.5, 288, 289, 290, 291.25, 292, 293, 294.5};"
# 24 bits: mean sea level pressure.
field p24 "set parameterCategory = 3; set parameterNumber = 1; set typeOfFirstFixedSurface = 101; set bitsPerValue = 24;
set values = {101325, 101300.5, 101280, 101200, 100900, 100850, 100700, 100500, 100400, 100300, 100200, 100100,
99000, 98000.25, 97000, 96000, 95000, 99999, 100001, 102000, 103000, 104000, 105000, 106000};"
# 10 bits with a bitmap (four points missing): U at 10 m.
field u10 "set parameterCategory = 2; set parameterNumber = 2; set typeOfFirstFixedSurface = 103;
set scaleFactorOfFirstFixedSurface = 0; set scaledValueOfFirstFixedSurface = 10;
set bitmapPresent = 1; set missingValue = 9999; set bitsPerValue = 10;
set values = {1.5, -2.25, 3, 9999, 5, 6.5, -7, 8, 9, 10, 11.75, -12, 9999, 9999, 1, 2, 3, 4, 5, 6, 7, 8, 9, 9999};"
cat "$work/t12.grb2" "$work/p24.grb2" "$work/u10.grb2" > jpeg.grb2
