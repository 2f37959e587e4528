#!/usr/bin/env bash
# Runs one fuzz target for a fixed time from a scratch copy of its seed
# corpus, so that the corpus in the repository stays as it is. Exits
# non-zero when the target finds a crash, a leak or a hang; the input that
# did it is kept in ARTIFACTS.
#   run_target.sh TARGET CORPUS ARTIFACTS SECONDS [libFuzzer option...]
set -euo pipefail

target=$1 corpus=$2 artifacts=$3 seconds=$4
shift 4

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp -R "$corpus"/. "$scratch"/
mkdir -p "$artifacts"

"$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
  -artifact_prefix="$artifacts/" "$@" "$scratch"
