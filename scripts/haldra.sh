#!/usr/bin/env bash
# Installs what is missing, builds, and runs the control panel or the tests,
# or makes the Debian package.
#   scripts/haldra.sh run      build and start the panel with a simulated unit
#   scripts/haldra.sh test     build twice (plain, and with address and undefined
#                              behaviour sanitizers) and run every test in both,
#                              then build the fuzz targets with clang and run
#                              each for a short fixed time
#   scripts/haldra.sh package  make a Release build and the .deb from it, into
#                              dist/
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)

packages=(
  build-essential cmake pkg-config git
  qt6-base-dev libqt6sql6-sqlite libqt6sql6-psql postgresql libgl-dev fonts-dejavu-core libqcustomplot-dev man-db groff-base libpam0g-dev libpam-wrapper
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev locales
  dpkg-dev file lintian appstream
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
    (cd "$top/build-sanitize" &&
      LSAN_OPTIONS="suppressions=$top/tests/support/lsan_suppressions.txt" \
        ctest --output-on-failure -j "$jobs")
    # clang warns about other things than GCC; the two builds above hold the
    # code to its warnings, and the fuzz targets keep to clang's themselves.
    cmake -S "$top" -B "$top/build-fuzz" -DCMAKE_CXX_COMPILER=clang++ -DHALDRA_FUZZ=ON \
      -DHALDRA_BUILD_GUI=OFF -DHALDRA_BUILD_BENCH=OFF -DHALDRA_WERROR=OFF
    cmake --build "$top/build-fuzz" -j "$jobs" --target fuzz_targets
    (cd "$top/build-fuzz" && ctest -L fuzz --output-on-failure -j "$jobs")
    ;;
  package)
    install_missing
    # Built as Debian builds its own packages: with all its hardening flags
    # (CMake has no CPPFLAGS, so they go with CXXFLAGS), and with the last
    # commit's time for every date, so that the same commit packs the same.
    cd "$top"
    export DEB_BUILD_MAINT_OPTIONS=hardening=+all
    export SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || date +%s)
    build "$top/build-release" -DCMAKE_BUILD_TYPE=Release \
      -DHALDRA_BUILD_BENCH=OFF -DHALDRA_BUILD_TESTS=OFF \
      -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
      -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)"
    rm -rf "$top/build-release/dist"
    cpack --config "$top/build-release/CPackConfig.cmake" -G DEB -B "$top/build-release/dist"
    deb=$(echo "$top"/build-release/dist/*.deb)
    mkdir -p "$top/dist"
    cp "$deb" "$top/dist/"
    echo "$top/dist/$(basename "$deb")"
    ;;
  *)
    echo "usage: $0 run|test|package" >&2
    exit 2
    ;;
esac
