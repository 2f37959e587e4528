#!/bin/sh
# Renders the screenshots into docs/screenshots/ of the repo at scale 1 and
# at scale 2 (names ending in "@2x"), building the tool first when needed.
# Extra arguments go to the scale-1 run (for example --measure-seconds 10).
#   BUILD_DIR  build folder to use (default: build/ of the repo)
set -eu
repo=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$repo/build}
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$repo" -B "$build"
fi
cmake --build "$build" --target haldra-screenshots -j"$(nproc)"
QT_SCALE_FACTOR=1 "$build/tools/screenshots/haldra-screenshots" "$repo/docs/screenshots" "$@"
QT_SCALE_FACTOR=2 "$build/tools/screenshots/haldra-screenshots" "$repo/docs/screenshots"
