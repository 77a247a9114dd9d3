#!/usr/bin/env bash
# Writes the small GRIB files of the grid-type, wind-direction, bitmap, packing, time and parameter
# table tests with ecCodes (grib_filter) from its samples; ../grib2/splice_grib2.py joins fields.
# Run from this folder: bash make_grids.sh (needs libeccodes-tools and python3).
set -euo pipefail
samples=/usr/share/eccodes/samples
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
filter() {  # sample out rules
    printf '%s\nwrite "%s";\n' "$3" "$2" > "$work/rules"
    grib_filter "$work/rules" "$samples/$1"
}
values30='set values = {1,2,3,4,5,6,1,2,3,4,5,6,1,2,3,4,5,6,1,2,3,4,5,6,1,2,3,4,5,6};'

# Regular Gaussian grid, N = 2: rows at +-59.444 and +-19.876 degrees.
filter regular_gg_sfc_grib1.tmpl gaussian.grb 'set gridType = "regular_gg"; set N = 2; set Ni = 4; set Nj = 4;
set latitudeOfFirstGridPointInDegrees = 59.444; set latitudeOfLastGridPointInDegrees = -59.444;
set longitudeOfFirstGridPointInDegrees = 0; set longitudeOfLastGridPointInDegrees = 3;
set iDirectionIncrementInDegrees = 1; set values = {1,1,1,1,2,2,2,2,3,3,3,3,4,4,4,4};'
filter regular_gg_sfc_grib2.tmpl gaussian.grb2 'set N = 2; set Ni = 4; set Nj = 4;
set latitudeOfFirstGridPointInDegrees = 59.444295; set latitudeOfLastGridPointInDegrees = -59.444295;
set longitudeOfFirstGridPointInDegrees = 0; set longitudeOfLastGridPointInDegrees = 3;
set iDirectionIncrementInDegrees = 1; set values = {1,1,1,1,2,2,2,2,3,3,3,3,4,4,4,4};'

# Mercator and Lambert grids of edition 1.
filter GRIB1.tmpl mercator.grb 'set gridType = "mercator"; set Ni = 6; set Nj = 5;
set latitudeOfFirstGridPointInDegrees = 10; set longitudeOfFirstGridPointInDegrees = 20;
set latitudeOfLastGridPointInDegrees = 12; set longitudeOfLastGridPointInDegrees = 25;
set LaDInDegrees = 0; set DiInMetres = 111000; set DjInMetres = 55000; set jScansPositively = 1;'"$values30"
lambert1='set gridType = "lambert"; set Nx = 6; set Ny = 5;
set latitudeOfFirstGridPointInDegrees = 40; set longitudeOfFirstGridPointInDegrees = 250;
set LoVInDegrees = 265; set Latin1InDegrees = 25; set Latin2InDegrees = 25;
set DxInMetres = 50000; set DyInMetres = 50000;'
filter GRIB1.tmpl lambert.grb "$lambert1 $values30"

# Unsupported grids, one message each.
cat "$samples/rotated_ll_sfc_grib1.tmpl" "$samples/polar_stereographic_sfc_grib1.tmpl" \
    "$samples/reduced_gg_pl_32_grib1.tmpl" > unsupported.grb
cat "$samples/rotated_ll_sfc_grib2.tmpl" "$samples/polar_stereographic_sfc_grib2.tmpl" \
    "$samples/reduced_gg_pl_32_grib2.tmpl" > unsupported.grb2

# U = 5, V = 0 at 10 m on a Lambert grid, relative to the grid and to east and north.
lambert2='set gridType = "lambert"; set Nx = 6; set Ny = 5;
set latitudeOfFirstGridPointInDegrees = 40; set longitudeOfFirstGridPointInDegrees = 250;
set LoVInDegrees = 265; set Latin1InDegrees = 25; set Latin2InDegrees = 25; set LaDInDegrees = 25;
set DxInMetres = 50000; set DyInMetres = 50000;
set typeOfFirstFixedSurface = 103; set scaleFactorOfFirstFixedSurface = 0; set scaledValueOfFirstFixedSurface = 10;
set parameterCategory = 2;'
for relative in 0 1; do
    filter GRIB2.tmpl "$work/u$relative.grb2" "$lambert2 set uvRelativeToGrid = $relative; set parameterNumber = 2;
set values = {5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5};"
    filter GRIB2.tmpl "$work/v$relative.grb2" "$lambert2 set uvRelativeToGrid = $relative; set parameterNumber = 3;
set values = {0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0};"
done
cat "$work/u0.grb2" "$work/v0.grb2" > winds-earth.grb2
cat "$work/u1.grb2" "$work/v1.grb2" > winds-grid.grb2

# One message: a field with a bitmap, one without (255), one that reuses the bitmap (254).
latlon='set Ni = 4; set Nj = 3; set latitudeOfFirstGridPointInDegrees = 60; set longitudeOfFirstGridPointInDegrees = 10;
set latitudeOfLastGridPointInDegrees = 56; set longitudeOfLastGridPointInDegrees = 16;
set iDirectionIncrementInDegrees = 2; set jDirectionIncrementInDegrees = 2; set bitsPerValue = 12;'
filter GRIB2.tmpl "$work/b1.grb2" "$latlon set bitmapPresent = 1; set missingValue = 9999; set parameterNumber = 0;
set values = {1, 2, 9999, 4, 5, 6, 7, 8, 9, 10, 11, 12};"
filter GRIB2.tmpl "$work/b2.grb2" "$latlon set parameterNumber = 6;
set values = {21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};"
filter GRIB2.tmpl "$work/b3.grb2" "$latlon set bitmapPresent = 1; set missingValue = 9999; set parameterCategory = 1;
set parameterNumber = 1; set values = {41, 42, 9999, 44, 45, 46, 47, 48, 49, 50, 51, 52};"
python3 ../grib2/splice_grib2.py bitmap254.grb2 "$work/b1.grb2" "$work/b2.grb2" "$work/b3.grb2"

# Complex packing with spatial differencing of order 0.
filter GRIB2.tmpl "$work/c.grb2" "$latlon set packingType = \"grid_complex_spatial_differencing\";
set values = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};"
grib_set -s orderOfSpatialDifferencing=0 "$work/c.grb2" order0.grb2

# Template 4.11: 6-hour accumulation of an ensemble member ending 18 hours after the reference time.
filter GRIB2.tmpl template411.grb2 "$latlon set productDefinitionTemplateNumber = 11; set parameterCategory = 1;
set parameterNumber = 8; set typeOfStatisticalProcessing = 1; set forecastTime = 12; set lengthOfTimeRange = 6;
set perturbationNumber = 3; set yearOfEndOfOverallTimeInterval = 2007; set monthOfEndOfOverallTimeInterval = 3;
set dayOfEndOfOverallTimeInterval = 24; set hourOfEndOfOverallTimeInterval = 6; set values = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};"

# ECMWF table 128: 10 m wind, mean sea level pressure and total precipitation (metres).
for p in 165 166 151 228; do
    filter GRIB1.tmpl "$work/e$p.grb" "set Ni = 4; set Nj = 3; set latitudeOfFirstGridPointInDegrees = 60;
set longitudeOfFirstGridPointInDegrees = 10; set latitudeOfLastGridPointInDegrees = 56;
set longitudeOfLastGridPointInDegrees = 16; set iDirectionIncrementInDegrees = 2; set jDirectionIncrementInDegrees = 2;
set indicatorOfParameter = $p; set indicatorOfTypeOfLevel = 1; set level = 0; set decimalScaleFactor = 4;
set values = {0.001, 0.002, 0.003, 0.004, 0.005, 0.006, 0.007, 0.008, 0.009, 0.010, 0.011, 0.012};"
done
cat "$work/e165.grb" "$work/e166.grb" "$work/e151.grb" "$work/e228.grb" > ecmwf128.grb

# Edition-1 data that does not start at octet 12 (BDS flag 0x10, additional flags): ecCodes' IEEE and
# matrix packings, each followed by a simple field of the same values.
grid1='set Ni = 4; set Nj = 3; set latitudeOfFirstGridPointInDegrees = 60; set longitudeOfFirstGridPointInDegrees = 10;
set latitudeOfLastGridPointInDegrees = 56; set longitudeOfLastGridPointInDegrees = 16;
set iDirectionIncrementInDegrees = 2; set jDirectionIncrementInDegrees = 2;
set values = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};'
filter GRIB1.tmpl "$work/p1.grb" "$grid1 set packingType = \"grid_ieee\";"
filter GRIB1.tmpl "$work/p2.grb" "$grid1 set packingType = \"grid_simple_matrix\";"
filter GRIB1.tmpl "$work/p3.grb" "$grid1"
cat "$work/p1.grb" "$work/p3.grb" "$work/p2.grb" "$work/p3.grb" > flags10.grb

# A Lambert grid of the southern hemisphere and one around the North Pole; each value is the
# latitude of its point (from the spherical projection formulas).
filter GRIB2.tmpl lambert-south.grb2 'set gridDefinitionTemplateNumber = 30; set shapeOfTheEarth = 6; set Nx = 6; set Ny = 5;
set latitudeOfFirstGridPointInDegrees = -50; set longitudeOfFirstGridPointInDegrees = 100; set LaDInDegrees = -45;
set LoVInDegrees = 140; set Latin1InDegrees = -30; set Latin2InDegrees = -60; set projectionCentreFlag = 128;
set DxInMetres = 300000; set DyInMetres = 300000; set jScansPositively = 1; set bitsPerValue = 16;
set values = {-50.00,-51.27,-52.42,-53.43,-54.30,-55.01,-47.53,-48.75,-49.85,-50.81,-51.63,-52.31,-45.04,-46.20,
-47.24,-48.16,-48.95,-49.60,-42.51,-43.62,-44.62,-45.50,-46.25,-46.86,-39.97,-41.03,-41.98,-42.82,-43.53,-44.12};'
filter GRIB2.tmpl lambert-pole.grb2 'set gridDefinitionTemplateNumber = 30; set shapeOfTheEarth = 6; set Nx = 5; set Ny = 5;
set latitudeOfFirstGridPointInDegrees = 79.844650; set longitudeOfFirstGridPointInDegrees = 308.038476;
set LaDInDegrees = 60; set LoVInDegrees = 0; set Latin1InDegrees = 60; set Latin2InDegrees = 60;
set DxInMetres = 500000; set DyInMetres = 500000; set jScansPositively = 1; set bitsPerValue = 16;
set values = {79.84,82.25,83.18,82.25,79.84,82.25,85.43,86.94,85.43,82.25,83.18,86.94,90.00,86.94,83.18,
82.25,85.43,86.94,85.43,82.25,79.84,82.25,83.18,82.25,79.84};'
