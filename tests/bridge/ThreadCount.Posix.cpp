// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Linux lists a process's threads under /proc/self/task.
#include "tests/bridge/ThreadCount.h"

#include <filesystem>
#include <system_error>

namespace trellink {

std::size_t ProcessThreadCount() {
  std::error_code error;
  std::size_t count = 0;
  for (std::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end;
       it.increment(error))
    ++count;
  return error ? 0 : count;
}

} // namespace trellink
