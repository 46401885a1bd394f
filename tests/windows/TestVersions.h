// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The versions recorded in the two test programs' resources. Read by windres
// as well as the compiler: preprocessor definitions only.
#pragma once

#define TEST_VERSION_MAJOR 1
#define TEST_VERSION_MINOR 0
#define TEST_VERSION_RELEASE 1
#define TEST_VERSION_BUILD 0

// Four different numbers, so that a swapped word or double word shows.
#define HELPER_VERSION_MAJOR 2
#define HELPER_VERSION_MINOR 3
#define HELPER_VERSION_RELEASE 5
#define HELPER_VERSION_BUILD 7

#define HELPER_EXIT_OK 0 // lock taken, or version and path right
#define HELPER_EXIT_REFUSED 1
#define HELPER_EXIT_USAGE 2
#define HELPER_EXIT_WRONG_VERSION 3
