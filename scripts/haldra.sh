#!/usr/bin/env bash
# Installs what is missing, builds, and runs the control panel or the tests.
#   scripts/haldra.sh run    build and start the panel with a simulated unit
#   scripts/haldra.sh test   build twice (plain, and with address and undefined
#                            behaviour sanitizers) and run every test in both,
#                            then build the fuzz targets with clang and run
#                            each for a short fixed time
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)

packages=(
  build-essential cmake pkg-config git
  qt6-base-dev libgl-dev fonts-dejavu-core libqcustomplot-dev help2man
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev locales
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
    build "$top/build" -DHALDRA_BUILD_BENCH=ON -DHALDRA_WERROR=ON
    (cd "$top/build" && ctest --output-on-failure -j "$jobs")
    build "$top/build-sanitize" -DHALDRA_SANITIZE=ON -DHALDRA_BUILD_BENCH=OFF -DHALDRA_WERROR=ON
    (cd "$top/build-sanitize" && ctest --output-on-failure -j "$jobs")
    # clang warns about other things than GCC; the two builds above hold the
    # code to its warnings, and the fuzz targets keep to clang's themselves.
    cmake -S "$top" -B "$top/build-fuzz" -DCMAKE_CXX_COMPILER=clang++ -DHALDRA_FUZZ=ON \
      -DHALDRA_BUILD_GUI=OFF -DHALDRA_BUILD_BENCH=OFF -DHALDRA_WERROR=OFF
    cmake --build "$top/build-fuzz" -j "$jobs" --target fuzz_targets
    (cd "$top/build-fuzz" && ctest -L fuzz --output-on-failure -j "$jobs")
    ;;
  *)
    echo "usage: $0 run|test" >&2
    exit 2
    ;;
esac
