// Small helpers over what differs between operating systems: the millisecond
// tick counter, the per-user data folder, opening a URL or file, a file's
// version and the per-user single-instance lock. One source file per platform.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace trellink {

// Milliseconds of a monotonic counter, read as 32 bits (it wraps after about
// 49 days). Well above 1000 from the program's start on.
uint32_t GetTickCount32();

// Replaces the counter (tests); nullptr restores the system's counter.
using TTickCountFunc = uint32_t (*)();
void SetTickCountSource(TTickCountFunc Source);

// The per-user local application-data folder, with a trailing path delimiter.
// POSIX: $XDG_DATA_HOME, else ~/.local/share. Empty when it cannot be found.
std::string GetLocalAppDataFolder();

// Joins a folder and a relative path, inserting a delimiter only where none
// is present.
std::string IncludeTrailingPathDelimiter(const std::string& Path);

// Hands a URL or file to the desktop to open; failures are not reported.
void ShellOpen(const std::string& Target);

struct TFileVersion {
  uint16_t Major = 0;
  uint16_t Minor = 0;
  uint16_t Release = 0;
  uint16_t Build = 0;
  bool operator==(const TFileVersion&) const = default;
};

// The fixed file version recorded in a file; 0.0.0.0 when there is none.
TFileVersion GetFileVersion(const std::string& FileName);
// GetFileVersion of the running executable.
TFileVersion GetExeVersion();
// "%d.%d.%d.%d" of Major, Minor, Release, Build.
std::string FileVersionToString(const TFileVersion& Version);
// The full path of the running executable.
std::string GetExeFileName();

// A lock held by at most one process of the logged-on user at a time.
class TSingleInstanceLock {
public:
  // Tries to take the lock under a fixed name; Acquired() tells the outcome.
  explicit TSingleInstanceLock(const std::string& Name);
  ~TSingleInstanceLock();
  TSingleInstanceLock(const TSingleInstanceLock&) = delete;
  TSingleInstanceLock& operator=(const TSingleInstanceLock&) = delete;

  bool Acquired() const;

private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

} // namespace trellink
