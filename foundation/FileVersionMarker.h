// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Records the four-part file version in an executable, where GetFileVersion
// finds it. Use once, in a source file of the executable itself (an object in
// a static library that nothing references is not linked in):
//
//   TRELLINK_DEFINE_FILE_VERSION(1, 0, 1, 0)
//
// The arguments may be macros that expand to decimal numbers (0 to 65535).
#pragma once

#define TRELLINK_FILE_VERSION_PREFIX "TRELLINK-FILE-VERSION:"

#define TRELLINK_FILE_VERSION_TEXT_(x) #x
#define TRELLINK_FILE_VERSION_TEXT(x) TRELLINK_FILE_VERSION_TEXT_(x)

#if defined(__ELF__)
// A section of its own, and "used", so that neither the compiler nor a
// reader of the binary mistakes the marker for unused data.
#define TRELLINK_FILE_VERSION_KEEP __attribute__((used, section(".trellink_version")))
#elif defined(__GNUC__)
#define TRELLINK_FILE_VERSION_KEEP __attribute__((used))
#else
#define TRELLINK_FILE_VERSION_KEEP
#endif

// One definition with external linkage: a second use in the same program
// fails to link instead of leaving two versions to choose from.
#define TRELLINK_DEFINE_FILE_VERSION(major, minor, release, build)                                 \
  namespace trellink {                                                                             \
  extern const char FileVersionMarker[];                                                           \
  TRELLINK_FILE_VERSION_KEEP const char FileVersionMarker[] = TRELLINK_FILE_VERSION_PREFIX         \
      TRELLINK_FILE_VERSION_TEXT(major) "." TRELLINK_FILE_VERSION_TEXT(                            \
          minor) "." TRELLINK_FILE_VERSION_TEXT(release) "." TRELLINK_FILE_VERSION_TEXT(build);    \
  }
