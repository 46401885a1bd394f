# SPDX-FileCopyrightText: 2026 The Trellink developers
# SPDX-License-Identifier: GPL-3.0-or-later
# Cross-building the core for 64-bit Windows with mingw-w64 on Debian.
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#     -DTRELLINK_BUILD_APP=OFF -DTRELLINK_PUGIXML_SOURCE_DIR=<pugixml>/src
# The -posix compiler variant is the one whose standard library has std::thread.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TRELLINK_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TRELLINK_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TRELLINK_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TRELLINK_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TRELLINK_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Link the compiler's runtime (libstdc++, libgcc, winpthread) into each
# executable, so that the programs run without DLLs beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# ctest starts the test programs through wine. Their test cases are listed
# when ctest runs, not after each link, so that building needs no wine.
find_program(TRELLINK_WINE NAMES wine wine64)
if(TRELLINK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TRELLINK_WINE})
endif()
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
