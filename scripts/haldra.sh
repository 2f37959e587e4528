#!/usr/bin/env bash
# Installs what is missing, builds, and runs the control panel or the tests.
#   scripts/haldra.sh run    build and start the panel with a simulated unit
#   scripts/haldra.sh test   build twice (plain, and with address and undefined
#                            behaviour sanitizers) and run every test in both
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)

packages=(
  build-essential cmake pkg-config git
  qt6-base-dev libgl-dev fonts-dejavu-core libqcustomplot-dev
  libgtest-dev libgmock-dev libbenchmark-dev
)

install_missing() {
  local missing=()
  for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" \
      || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${missing[@]}"
}

build() {  # build DIR [cmake options...]
  local dir=$1
  shift
  cmake -S "$top" -B "$dir" "$@"
  cmake --build "$dir" -j "$jobs"
}

case "${1:-}" in
  run)
    install_missing
    build "$top/build" -DHALDRA_BUILD_BENCH=OFF
    exec "$top/build/app/haldra-control-panel" --simulator
    ;;
  test)
    install_missing
    build "$top/build" -DHALDRA_BUILD_BENCH=ON
    (cd "$top/build" && ctest --output-on-failure -j "$jobs")
    build "$top/build-sanitize" -DHALDRA_SANITIZE=ON -DHALDRA_BUILD_BENCH=OFF
    (cd "$top/build-sanitize" && ctest --output-on-failure -j "$jobs")
    ;;
  *)
    echo "usage: $0 run|test" >&2
    exit 2
    ;;
esac
