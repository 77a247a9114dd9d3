#!/usr/bin/env bash
# Installs what is missing, builds and starts the station.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
build="$root/build/release"
"$root/scripts/build.sh" "$build" -DBREVANT_TESTS=OFF
# The viewer is built beside the station; its coastlines, borders and world map (read by the
# station's request map too) from Debian's GSHHG data (once; kept afterwards).
python3 "$root/scripts/make-coastlines.py" "$build/mainwindow"
if [ ! -x "$build/mainwindow/Brevant3" ]; then
  echo "The station's main program (Brevant3) is not built yet." >&2
  exit 1
fi
exec "$build/mainwindow/Brevant3" "$@"
