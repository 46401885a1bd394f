#!/usr/bin/env bash
# One entry point for newcomers and CI.
#   ./build.sh run     install what is needed, build, and start Trellink
#   ./build.sh test    install what is needed, build, and run the whole test suite
#   ./build.sh setup   only install the packages (Debian 12, apt-get)
#   ./build.sh build   only configure and build (into ./build)
#   ./build.sh bench   build and run the benchmarks
#   ./build.sh windows the Windows program: cross-built, tested under wine, packaged into dist/
set -euo pipefail
cd "$(dirname "$0")"

BUILD_DIR=${BUILD_DIR:-build}
PACKAGES=(
  build-essential cmake g++ pkg-config ccache
  qt6-base-dev libpugixml-dev libasio-dev gettext
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev locales
)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

setup() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    local tries=0
    # apt-get's lock can be held briefly by another process: retry.
    until as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq &&
      as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"; do
      tries=$((tries + 1))
      [ $tries -ge 5 ] && { echo "apt-get failed" >&2; exit 1; }
      sleep 10
    done
  fi
  # The number-format and translation tests run under German locales.
  if ! locale -a 2>/dev/null | grep -qi '^de_AT\.utf-\?8$'; then
    as_root sed -i -E 's/^# *((de_DE|de_AT|en_US)\.UTF-8 UTF-8)/\1/' /etc/locale.gen
    as_root locale-gen >/dev/null
  fi
}

configure() {
  local launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" "$@"
}

build() {
  configure "$@"
  cmake --build "$BUILD_DIR" -j"$(nproc)"
}

case "${1:-}" in
  setup) setup ;;
  build) shift; build "$@" ;;
  test)
    setup
    build
    ctest --test-dir "$BUILD_DIR" --output-on-failure -j"$(nproc)"
    ;;
  run)
    setup
    build
    if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
      echo "No display found: starting Trellink without a visible tray (QT_QPA_PLATFORM=offscreen)."
      export QT_QPA_PLATFORM=offscreen
    fi
    exec "$BUILD_DIR/app/trellink"
    ;;
  bench)
    setup
    BUILD_DIR=${BUILD_DIR}-bench
    build -DCMAKE_BUILD_TYPE=Release -DTRELLINK_BUILD_BENCH=ON -DTRELLINK_BUILD_APP=OFF
    for b in "$BUILD_DIR"/bench/bench_*; do
      [ -x "$b" ] && "$b"
    done
    ;;
  windows)
    # Installs its own packages (cross compiler, wine, nsis, Qt's build
    # dependencies), builds or reuses Qt for Windows, builds into
    # build-windows, runs every Windows test under wine, makes both packages.
    exec bash .ci/windows
    ;;
  *)
    sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//'
    exit 2
    ;;
esac
