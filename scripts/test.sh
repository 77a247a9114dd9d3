#!/usr/bin/env bash
# Installs what is missing, builds every library and test with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test (once more under a German locale).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"

# A locale with "," as decimal separator: number texts must not follow it.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO sed -i 's/^# *de_DE.UTF-8 UTF-8/de_DE.UTF-8 UTF-8/' /etc/locale.gen
  grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
  $SUDO locale-gen >/dev/null
fi

build="$root/build/test"
cores=$(nproc)
echo "Building and testing on $cores cores"
start=$(date +%s)
# -O1 -g1 halves the compile time of -O2 -g and keeps line numbers in sanitizer reports. The unity
# build compiles each library's files in batches, which parses the Qt headers far less often.
"$root/scripts/build.sh" "$build" -DBREVANT_SANITIZE=ON -DBREVANT_TESTS=ON -DCMAKE_UNITY_BUILD=ON \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCMAKE_C_FLAGS_DEBUG="-O1 -g1"
built=$(date +%s)
echo "Build took $((built - start)) s on $cores cores"

export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
ctest --test-dir "$build" --output-on-failure -j "$cores" || status=1
LC_ALL=de_DE.UTF-8 LANG=de_DE.UTF-8 ctest --test-dir "$build" --output-on-failure -j "$cores" || status=1
done_at=$(date +%s)
echo "Tests took $((done_at - built)) s on $cores cores"
exit $status
