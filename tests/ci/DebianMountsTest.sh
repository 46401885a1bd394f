#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The Trellink developers
# SPDX-License-Identifier: GPL-3.0-or-later
# .ci/debian's clean system holds bind mounts of the host's /dev; here a
# folder of the test's own (a tmpfs) stands in for /dev:
#   1. the mounts of a check killed with SIGKILL do not outlive it, and the
#      next run removes its folder without touching the host's files;
#   2. a folder with something still mounted in it (an unmount that failed)
#      is not removed, and what is mounted there survives the clean-up;
#   3. a symbolic link to a folder is removed as the link.
# Needs root and mount namespaces; exits 77 (skipped) without them. Runs in
# a mount namespace of its own, so that even a failure leaves no mount on
# the host.
#   bash tests/ci/DebianMountsTest.sh <path of .ci/debian>
set -uo pipefail
SCRIPT_UNDER_TEST=$(realpath "$1")
# Sourcing a script that would not return runs a whole check.
grep -q 'TRELLINK_CI_DEBIAN_FUNCTIONS:-}" != 1 ] || return 0' "$SCRIPT_UNDER_TEST" ||
  { echo "FAIL: $SCRIPT_UNDER_TEST offers no functions to test"; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "skipped: needs root"; exit 77; }
unshare --mount --propagation private true 2>/dev/null || { echo "skipped: no mount namespaces"; exit 77; }
if [ -z "${TRELLINK_TEST_OWN_MOUNTS:-}" ]; then
  exec unshare --mount --propagation private -- env TRELLINK_TEST_OWN_MOUNTS=1 bash "$0" "$@"
fi

WORK=$(mktemp -d)
FAILED=0
fail() { echo "FAIL: $*"; FAILED=1; }
finish() {
  # Whatever a failed case left mounted goes first, then the folder.
  awk -v w="$WORK" 'index($5, w) == 1 { print $5 }' /proc/self/mountinfo | sort -r |
    while read -r m; do umount -l "$m"; done
  rm -rf --one-file-system "$WORK"
}
trap finish EXIT

# The stand-in for the host's /dev, on a file system of its own like the real one.
export HOST_DEV=$WORK/host-dev
mkdir -p "$HOST_DEV"
mount -t tmpfs tmpfs "$HOST_DEV"
mkdir "$HOST_DEV/pts"
echo precious >"$HOST_DEV/canary"
echo precious >"$HOST_DEV/pts/canary"
intact() { [ "$(cat "$HOST_DEV/canary" 2>/dev/null)" = precious ] && [ -f "$HOST_DEV/pts/canary" ]; }
live_mounts() { awk -v d="$1" '$5 == d || index($5, d "/") == 1' /proc/self/mountinfo; }

# The script's functions, as the script itself runs them.
cat >"$WORK/load.sh" <<LOAD
set --
TRELLINK_CI_DEBIAN_FUNCTIONS=1 WORK_DIR=$WORK source $SCRIPT_UNDER_TEST
set +e
LOAD

# 1. The check's own mounts, made as the script makes them (in the mount
# namespace it enters, re-running itself; here it re-runs a driver), then
# the process killed.
cat >"$WORK/driver.sh" <<DRIVER
source $WORK/load.sh
CHROOT=$WORK/check
mount_chroot || exit 1
touch $WORK/mounted
exec sleep 60
DRIVER
mkdir -p "$WORK/check/proc" "$WORK/check/dev/pts"
(
  source "$WORK/load.sh"
  SCRIPT=$WORK/driver.sh
  private_mounts
  echo "private_mounts returned"
  exit 1
) &
check=$!
for _ in $(seq 100); do [ -e "$WORK/mounted" ] || ! kill -0 $check 2>/dev/null || sleep 0.1; done
if [ -e "$WORK/mounted" ]; then
  [ -z "$(live_mounts "$WORK/check")" ] || fail "the check's mounts are seen outside it: $(live_mounts "$WORK/check")"
  kill -KILL $check
  wait $check 2>/dev/null
  [ -z "$(live_mounts "$WORK/check")" ] || fail "the killed check's mounts outlive it"
  (
    source "$WORK/load.sh"
    remove_tree "$WORK/check"
  ) || fail "the next run could not remove the killed check's folder"
  [ ! -e "$WORK/check" ] || fail "the killed check's folder is still there"
  intact || fail "the host's files went with the killed check's folder"
else
  wait $check 2>/dev/null
  fail "the check did not mount (see above)"
fi

# 2. An unmount that failed: the clean-up keeps the folder, and the host's
# files in it.
mkdir -p "$WORK/left/dev" "$WORK/left/etc"
mount --bind "$HOST_DEV" "$WORK/left/dev"
(
  source "$WORK/load.sh"
  CHROOT=$WORK/left
  MOUNTS=()
  cleanup_chroot
  remove_tree "$WORK/left" 2>/dev/null && echo "FAIL: remove_tree removed a folder with a live mount" && exit 1
  exit 0
) || FAILED=1
intact || fail "the clean-up removed the host's files through a live mount"
umount "$WORK/left/dev"
( source "$WORK/load.sh"; remove_tree "$WORK/left" ) || fail "remove_tree refused a folder without mounts"
[ ! -e "$WORK/left" ] || fail "remove_tree left a folder without mounts"

# 3. A symbolic link to another folder goes as the link; the folder it
# points to and what it holds stay.
mkdir -p "$WORK/target"
echo precious >"$WORK/target/canary"
ln -s "$WORK/target" "$WORK/linked"
( source "$WORK/load.sh"; remove_tree "$WORK/linked" ) || fail "remove_tree refused a symbolic link"
[ ! -L "$WORK/linked" ] || fail "remove_tree left the symbolic link"
[ "$(cat "$WORK/target/canary" 2>/dev/null)" = precious ] || fail "remove_tree removed what a symbolic link points to"

[ $FAILED -eq 0 ] && echo "passed"
exit $FAILED
