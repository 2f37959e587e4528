#!/bin/sh
# Renders the main-window screenshots into docs/screenshots/ of the repo,
# building the tool first when needed. Extra arguments go to the tool
# (for example --measure-seconds 10).
#   BUILD_DIR  build folder to use (default: build/ of the repo)
set -eu
repo=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$repo/build}
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$repo" -B "$build"
fi
cmake --build "$build" --target haldra-screenshots -j"$(nproc)"
"$build/tools/screenshots/haldra-screenshots" "$repo/docs/screenshots" "$@"
