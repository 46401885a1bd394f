// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Small helpers over what differs between operating systems: the millisecond
// tick counter, the per-user data folder, opening a URL or file, a file's
// version, the per-user single-instance lock and the call a refused start
// sends to the copy that holds it. One source file per platform.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <system_error>

namespace trellink {

// Our text is UTF-8; a path built from a narrow string would be read in the
// ANSI code page on Windows, so that a folder such as C:\Users\Jürgen would
// not be found. Every path made from text, and every text made from a path,
// goes through these two.
inline std::filesystem::path PathFromUTF8(const std::string& Text) {
  return std::filesystem::path(std::u8string(Text.begin(), Text.end()));
}
inline std::string PathToUTF8(const std::filesystem::path& Path) {
  const std::u8string text = Path.u8string();
  return std::string(text.begin(), text.end());
}

// Path with the system's own separators (backslashes on Windows), as the
// user sees paths elsewhere on the system.
inline std::string NativePath(const std::string& Path) {
  return PathToUTF8(PathFromUTF8(Path).make_preferred());
}

// Milliseconds of a monotonic counter, read as 32 bits (it wraps after about
// 49 days). Well above 1000 from the program's start on.
uint32_t GetTickCount32();

// Replaces the counter (tests); nullptr restores the system's counter.
using TTickCountFunc = uint32_t (*)();
void SetTickCountSource(TTickCountFunc Source);

// The per-user local application-data folder, with a trailing path delimiter.
// POSIX: $XDG_DATA_HOME, else ~/.local/share. Windows: CSIDL_LOCAL_APPDATA.
// Empty when it cannot be found.
std::string GetLocalAppDataFolder();

// An error's text in the system's own words and language. On Windows the C++
// library knows only a few system codes ("Unknown error code" for every
// socket error); there the system's own text is taken.
std::string ErrorText(const std::error_code& Error);

// The name of this computer on the network as the system gives it
// ("raspberrypi"), without a domain; empty when it cannot be read.
std::string GetMachineName();

// Path with a trailing path delimiter, added only where none is present. An
// empty path stays empty (it means "not found", not the root).
std::string IncludeTrailingPathDelimiter(const std::string& Path);

// Joins a folder and a relative path, inserting a delimiter only where none
// is present.
std::string JoinPath(const std::string& Folder, const std::string& Name);

// Hands a URL or file to the desktop to open; does not wait for it. False
// when nothing could take it: POSIX: no xdg-open on the path (or no process
// for it), else xdg-open runs with Target as its one argument, without a
// shell, and what it does then is not seen. Windows: ShellExecuteW with the
// verb "open" failed (no program for that kind of address).
bool ShellOpen(const std::string& Target);

struct TFileVersion {
  uint16_t Major = 0;
  uint16_t Minor = 0;
  uint16_t Release = 0;
  uint16_t Build = 0;
  bool operator==(const TFileVersion&) const = default;
};

// The fixed file version recorded in a file; 0.0.0.0 when there is none.
// POSIX: the first well-formed marker of TRELLINK_DEFINE_FILE_VERSION
// (foundation/FileVersionMarker.h) found in the file. Windows: the fixed file
// version of the file's version resource.
TFileVersion GetFileVersion(const std::string& FileName);
// GetFileVersion of the running executable.
TFileVersion GetExeVersion();
// "%d.%d.%d.%d" of Major, Minor, Release, Build.
std::string FileVersionToString(const TFileVersion& Version);
// The full path of the running executable. On Linux the name it was started
// under, also once an upgrade has replaced the file (the kernel then marks
// the link " (deleted)").
std::string GetExeFileName();

// Creates a file that did not exist before, under a name of its own beside
// Base (Base + ".tmp." + process id + a counter), readable and writable by the
// owner alone (POSIX: mode 0600), open for writing in binary. Returns null
// with errno set when no such file can be created; Created names the file.
std::FILE* CreatePrivateTemporaryFile(const std::filesystem::path& Base,
                                      std::filesystem::path& Created);

// Creates Folder and its missing parents; a folder created here is the
// owner's alone (POSIX: mode 0700). Folders that exist stay as they are.
void CreatePrivateFolders(const std::filesystem::path& Folder, std::error_code& Error);

// What the copy holding the lock is, for the calls of refused starts: one
// with a window shows itself, one without says so in its output.
enum class TInstanceKind { ikWindow, ikHeadless };

// A lock held by at most one process of the logged-on user at a time; the
// system releases it when the holding process ends, however it ends.
// POSIX: an flock()ed file named after Name and the user id, in
// $XDG_RUNTIME_DIR, else in $TMPDIR or /tmp. Windows: a mutex named Name in
// the session's own namespace (no "Global\" prefix).
class TSingleInstanceLock {
 public:
  // Tries to take the lock under a fixed name; Acquired() tells the outcome.
  // Only a lock that is verifiably held elsewhere reads false: when the lock
  // cannot be set up at all, the program is let run.
  explicit TSingleInstanceLock(const std::string& Name);
  ~TSingleInstanceLock();
  TSingleInstanceLock(const TSingleInstanceLock&) = delete;
  TSingleInstanceLock& operator=(const TSingleInstanceLock&) = delete;

  bool Acquired() const;

  // For a start the lock refused: tells the copy that holds it that the
  // program was started again, when that copy has a TSecondStartWatcher.
  // Never waits for the holder: a copy that hangs, or that has gone, leaves
  // this start to end at once. True when the call was handed over; false on
  // the holder itself.
  // POSIX: one byte into an owner-only FIFO beside the lock file, opened
  // without following a symbolic link and without blocking. Windows: sets
  // a named event in the session's own namespace, and lets the holder bring
  // its window to the front (the user's start may do so, the tray's copy
  // may not).
  // Kind: the holder's kind to call; a holder listens as one kind only.
  bool SignalHolder(TInstanceKind Kind = TInstanceKind::ikWindow) const;

 private:
  friend class TSecondStartWatcher;
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

// While it lives, the calls of the starts that a held lock refuses
// (SignalHolder) run OnCall on the main thread, through MainThread::Queue:
// calls that come while one is still queued run it once. Nothing of what a
// call carries is read beyond that it came. A thread of its own waits for
// the calls; the destructor wakes and joins it, and OnCall does not run once
// the destructor has begun. Create and destroy it on the main thread; Lock
// must be held (else it does nothing) and must outlive it.
// POSIX: the holder makes the FIFO anew (mode 0600, its owner's alone,
// never through a symbolic link) and removes it at the end. Windows: an
// auto-reset event, waited for together with a stop event.
class TSecondStartWatcher {
 public:
  TSecondStartWatcher(const TSingleInstanceLock& Lock, std::function<void()> OnCall,
                      TInstanceKind Kind = TInstanceKind::ikWindow);
  ~TSecondStartWatcher();
  TSecondStartWatcher(const TSecondStartWatcher&) = delete;
  TSecondStartWatcher& operator=(const TSecondStartWatcher&) = delete;

  // False when the calls cannot be received (the lock is not held, or the
  // FIFO or event cannot be made safely): the program runs without them.
  bool Listening() const;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

} // namespace trellink
