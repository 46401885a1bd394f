# SPDX-FileCopyrightText: 2026 The Trellink developers
# SPDX-License-Identifier: GPL-3.0-or-later
# Cross-building for 64-bit ARM Linux (a Raspberry Pi on 64-bit Raspberry Pi
# OS, which is Debian 12) on a Debian 12 amd64 machine with multiarch:
#   dpkg --add-architecture arm64
#   apt-get install crossbuild-essential-arm64 qt6-base-dev-tools \
#     qt6-base-dev:arm64 libpugixml-dev:arm64 libssl-dev:arm64 libgtest-dev:arm64 libgmock-dev:arm64
#   apt-get install -t bookworm-backports qemu-user   (qemu 8 or later, see below)
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
# .ci/arm64 does all of it.
#
# Multiarch keeps the arm64 libraries and their CMake packages in
# /usr/lib/aarch64-linux-gnu beside the host's, so there is no sysroot: CMake
# finds them through the library architecture, and the architecture-free
# headers in /usr/include serve both sides.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(TRELLINK_CROSS_TRIPLET aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${TRELLINK_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${TRELLINK_CROSS_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${TRELLINK_CROSS_TRIPLET})

# Qt's moc, rcc and uic run on the build machine: the host's Qt 6 tools
# (qt6-base-dev-tools), found through the host's CMake packages (amd64's on
# this machine).
set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/${CMAKE_HOST_SYSTEM_PROCESSOR}-linux-gnu/cmake)

# ctest and the test discovery run the arm64 programs under user-mode qemu,
# called directly, so that no binfmt registration is needed. The library root
# is the host's own root: multiarch puts the arm64 loader at
# /lib/ld-linux-aarch64.so.1 and every arm64 library the programs need (libc6,
# Qt, pugixml) under /usr/lib/aarch64-linux-gnu, exactly where a Raspberry Pi
# has them. /usr/aarch64-linux-gnu, the cross compiler's own root, holds only
# the C and C++ runtimes, not Qt.
# qemu-aarch64 is the static binary in qemu-user from 9.1 on; before, it was
# qemu-aarch64-static in qemu-user-static.
find_program(TRELLINK_QEMU NAMES qemu-aarch64 qemu-aarch64-static)
if(TRELLINK_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TRELLINK_QEMU} -L /)
  # Qt starts child processes with clone(CLONE_PIDFD), which qemu has from 8.0
  # on: an older one fails every QProcess start of an emulated program.
  execute_process(COMMAND ${TRELLINK_QEMU} --version OUTPUT_VARIABLE _trellink_qemu_version
    ERROR_QUIET TIMEOUT 30)
  if(_trellink_qemu_version MATCHES "version ([0-9]+)\\." AND CMAKE_MATCH_1 LESS 8)
    message(WARNING "${TRELLINK_QEMU} is qemu ${CMAKE_MATCH_1}: the tests that start the program "
      "as a child process fail under it; qemu 8.0 or later runs them (.ci/arm64 installs one)")
  endif()
endif()
