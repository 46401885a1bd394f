#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The Trellink developers
# SPDX-License-Identifier: GPL-3.0-or-later
# One entry point for newcomers and CI.
#   ./build.sh run     install what is needed, build, and start Trellink
#   ./build.sh test    install what is needed, build, and run the whole test suite
#   ./build.sh setup   only install the packages (Debian 12, apt-get)
#   ./build.sh build   only configure and build (into ./build)
#   ./build.sh bench   build and run the benchmarks
#   ./build.sh demo    build, and start Trellink against demo peers (a first look);
#                      --mismatch gives the simulator side its own ids for switch w3 and signal sg2
#   ./build.sh deb     the Debian package of this machine (amd64) into dist/, checked by lintian
#   ./build.sh windows the Windows program: cross-built, tested under wine, packaged into dist/
#   ./build.sh arm64   the arm64 program (Raspberry Pi): cross-built, tested under qemu,
#                      packaged into dist/
set -euo pipefail
cd "$(dirname "$0")"

BUILD_DIR=${BUILD_DIR:-build}
PACKAGES=(
  build-essential cmake g++ pkg-config ccache
  qt6-base-dev libpugixml-dev libasio-dev libssl-dev gettext
  # Qt's own texts (the standard buttons) in German.
  qt6-translations-l10n
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev locales
  # The vanished-peer test drops packets in a network namespace of its own.
  iproute2 nftables
  # The autostart entry is checked with desktop-file-validate.
  desktop-file-utils
  # reuse lint: every file says its licence.
  reuse
  # The web page in a real browser: headless Chromium driven by Selenium.
  chromium chromium-driver python3-selenium
  # The tray program on a real X server of its own, with a tray that comes
  # and windows that are looked for.
  xvfb xauth trayer xdotool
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

# Starts the demo peers and Trellink on a data folder of their own, so that the
# user's settings stay as they are; ends the peers when Trellink exits.
demo() {
  local program=$BUILD_DIR/app/trellink peers=$BUILD_DIR/tools/trellink-demo-peers
  # One Trellink per user: a copy already running holds the instance lock (a
  # file in XDG_RUNTIME_DIR, see foundation/Utils.Platform.Posix.cpp), and a
  # second one would end at once without a word.
  local name folder lock
  name=$(sed -n 's/.*SingleInstanceLockName = "\(.*\)";.*/\1/p' app/Trellink.h)
  folder=${TMPDIR:-/tmp}
  [[ ${folder} == /* ]] || folder=/tmp
  [[ ${XDG_RUNTIME_DIR:-} == /* ]] && folder=$XDG_RUNTIME_DIR
  lock=$folder/$name-$(id -u).lock
  if [ -n "$name" ] && [ -f "$lock" ] && ! flock -n "$lock" true 2>/dev/null; then
    echo "Trellink is already running for this user: exit it (tray menu, Exit) and run" >&2
    echo "./build.sh demo again. The demo leaves your own settings as they are." >&2
    exit 1
  fi

  local work peers_pid="" program_pid="" quiet=()
  work=$(mktemp -d "${TMPDIR:-/tmp}/trellink-demo.XXXXXX")
  # shellcheck disable=SC2317 # called by the traps
  demo_cleanup() {
    local pid
    for pid in $program_pid $peers_pid; do
      kill "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
  }
  trap demo_cleanup EXIT
  trap 'exit 130' INT TERM

  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display found: starting Trellink without a visible tray (QT_QPA_PLATFORM=offscreen)."
    echo "The traffic below is what passes between Trellink and the demo peers."
    export QT_QPA_PLATFORM=offscreen
  else
    # The debug window shows the traffic.
    quiet=(--quiet)
  fi
  # Options for the peers (--mismatch) pass through.
  "$peers" "${quiet[@]}" "$@" "$work" &
  peers_pid=$!
  for _ in $(seq 100); do
    [ -f "$work/Trellink/Settings.xml" ] && break
    kill -0 "$peers_pid" 2>/dev/null || { echo "The demo peers did not start." >&2; exit 1; }
    sleep 0.1
  done
  [ -f "$work/Trellink/Settings.xml" ] || { echo "The demo peers wrote no settings." >&2; exit 1; }
  echo "Trellink runs on the demo settings in $work (removed afterwards); end it with"
  echo "Exit in its tray menu, or with Ctrl+C here."
  local started=$SECONDS status=0
  XDG_DATA_HOME=$work "$program" &
  program_pid=$!
  wait "$program_pid" || status=$?
  program_pid=""
  if [ "$status" -eq 0 ] && [ $((SECONDS - started)) -lt 3 ]; then
    echo "Trellink ended at once: another copy is probably running for this user." >&2
    exit 1
  fi
  exit "$status"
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
  demo)
    shift
    setup
    build
    demo "$@"
    ;;
  bench)
    setup
    BUILD_DIR=${BUILD_DIR}-bench
    build -DCMAKE_BUILD_TYPE=Release -DTRELLINK_BUILD_BENCH=ON
    for b in "$BUILD_DIR"/bench/bench_*; do
      [ -x "$b" ] && "$b"
    done
    ;;
  deb)
    # From the build in ./build; the clean-system check that CI adds
    # (bash .ci/debian) needs root.
    setup
    build
    exec bash .ci/debian --package-only
    ;;
  windows)
    # Installs its own packages (cross compiler, wine, nsis, Qt's build
    # dependencies), builds or reuses Qt for Windows, builds into
    # build-windows, runs every Windows test under wine, makes both packages.
    # TRELLINK_QT_SEED=folder: take Qt from a seed packed by .ci/pack-qt-seed.
    exec bash .ci/windows
    ;;
  arm64)
    # Installs its own packages (the cross compiler, qemu, the arm64 libraries
    # through Debian's multiarch), builds into build-arm64, runs the whole
    # suite under qemu, makes the .deb and tries the packaged program.
    exec bash .ci/arm64
    ;;
  *)
    # The comment block at the top of this file.
    awk 'NR > 1 && !/^#/ { exit } NR > 1 && !/SPDX-/ { sub(/^# ?/, ""); print }' "$0"
    exit 2
    ;;
esac
