// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Platform helpers for Linux and other POSIX systems.
#include "Utils.Platform.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "FileVersionMarker.h"
#include "SecondStartCalls.h"

extern char** environ;

namespace trellink {

namespace {

// The counter starts here rather than at 0, so that stamps of 0 ("never")
// lie far in the past from the first millisecond on. It wraps 49 days later.
constexpr uint64_t TickCountAtStart = 0x01000000; // about 4.7 hours

uint32_t SystemTickCount() {
  using TClock = std::chrono::steady_clock;
  static const TClock::time_point start = TClock::now();
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - start).count();
  return static_cast<uint32_t>(TickCountAtStart + static_cast<uint64_t>(elapsed));
}

std::atomic<TTickCountFunc> TickCountSource{nullptr};

bool IsAbsolute(const char* path) {
  return path && path[0] == '/';
}

std::string PasswdHome() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
      !IsAbsolute(found->pw_dir))
    return {};
  return found->pw_dir;
}

std::string FindInPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    const std::string_view folder = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    // Only absolute folders: a relative PATH entry would make the result
    // depend on the current folder.
    if (folder.empty() || folder[0] != '/')
      continue;
    std::string candidate = JoinPath(std::string(folder), program);
    if (access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return {};
}

// In the forked child only async-signal-safe calls are allowed.
void CloseInheritedFiles(long maxFd) {
#ifdef SYS_close_range
  if (syscall(SYS_close_range, 3u, ~0u, 0u) == 0)
    return;
#endif
  for (long fd = 3; fd < maxFd; ++fd)
    close(static_cast<int>(fd));
}

constexpr std::string_view VersionPrefix = TRELLINK_FILE_VERSION_PREFIX;
// "65535.65535.65535.65535" and its terminating NUL.
constexpr size_t MaxVersionTail = 4 * 5 + 3 + 1;

// Parses "a.b.c.d" followed by NUL, or by the end of the file when AtEnd.
bool ParseVersionTail(std::string_view tail, bool atEnd, TFileVersion& version) {
  uint16_t parts[4] = {};
  size_t i = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (i >= tail.size() || tail[i] != '.')
        return false;
      ++i;
    }
    uint32_t value = 0;
    size_t digits = 0;
    while (i < tail.size() && tail[i] >= '0' && tail[i] <= '9') {
      if (++digits > 5)
        return false;
      value = value * 10 + static_cast<uint32_t>(tail[i] - '0');
      ++i;
    }
    if (digits == 0 || value > 0xFFFF)
      return false;
    parts[part] = static_cast<uint16_t>(value);
  }
  if (i < tail.size() ? tail[i] != '\0' : !atEnd)
    return false;
  version = {parts[0], parts[1], parts[2], parts[3]};
  return true;
}

} // namespace

uint32_t GetTickCount32() {
  const TTickCountFunc source = TickCountSource.load(std::memory_order_acquire);
  return source ? source() : SystemTickCount();
}

void SetTickCountSource(TTickCountFunc Source) {
  TickCountSource.store(Source, std::memory_order_release);
}

std::string ErrorText(const std::error_code& Error) {
  return Error.message();
}

std::string GetMachineName() {
  char name[256] = {};
  if (gethostname(name, sizeof(name) - 1) != 0)
    return {};
  std::string text(name);
  return text.substr(0, text.find('.'));
}

std::string GetLocalAppDataFolder() {
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  if (IsAbsolute(dataHome))
    return IncludeTrailingPathDelimiter(dataHome);
  const char* homeVar = std::getenv("HOME");
  const std::string home = IsAbsolute(homeVar) ? std::string(homeVar) : PasswdHome();
  if (home.empty())
    return {};
  return IncludeTrailingPathDelimiter(home) + ".local/share/";
}

std::string IncludeTrailingPathDelimiter(const std::string& Path) {
  if (Path.empty() || Path.back() == '/')
    return Path;
  return Path + '/';
}

std::string JoinPath(const std::string& Folder, const std::string& Name) {
  if (Folder.empty())
    return Name;
  if (!Name.empty() && Name.front() == '/')
    return Folder.back() == '/' ? Folder + Name.substr(1) : Folder + Name;
  return IncludeTrailingPathDelimiter(Folder) + Name;
}

bool ShellOpen(const std::string& Target) {
  const std::string program = FindInPath("xdg-open");
  if (program.empty())
    return false;
  // Everything the child needs is prepared before fork: after it, in a
  // threaded process, only async-signal-safe calls are allowed.
  std::string argument0 = "xdg-open";
  std::string argument1 = Target;
  char* argv[] = {argument0.data(), argument1.data(), nullptr};
  const long maxFd = std::min(sysconf(_SC_OPEN_MAX) > 0 ? sysconf(_SC_OPEN_MAX) : 1024L, 65536L);

  // Fork twice: the middle child ends at once and is reaped here, the opener
  // is adopted by init, so nothing waits for the browser and no zombie stays.
  const pid_t child = fork();
  if (child < 0)
    return false;
  if (child == 0) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const pid_t opener = fork();
    if (opener != 0)
      _exit(opener < 0 ? 1 : 0);
    setsid();
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &defaults, nullptr);
    sigaction(SIGCHLD, &defaults, nullptr);
    // The sockets and the instance lock stay with this process.
    CloseInheritedFiles(maxFd);
    execve(program.c_str(), argv, environ);
    _exit(127);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // The middle child fails only when it could not fork the opener.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

namespace {

std::string ReadExeLink() {
  std::vector<char> buffer(512);
  for (;;) {
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0)
      return {};
    if (static_cast<size_t>(length) < buffer.size())
      return std::string(buffer.data(), static_cast<size_t>(length));
    if (buffer.size() >= 65536)
      return {};
    buffer.resize(buffer.size() * 2);
  }
}

// The executable's name from the text of /proc/self/exe.
std::string ExeFileNameFromLink(const std::string& Link, bool LinkNamesTheRunningFile) {
  // The kernel appends this once the running file has been removed or
  // replaced, as a package upgrade does under a program that runs for days:
  // the name is still the program's, and holds its newer version.
  constexpr std::string_view Deleted = " (deleted)";
  if (LinkNamesTheRunningFile || Link.size() <= Deleted.size() ||
      Link.compare(Link.size() - Deleted.size(), Deleted.size(), Deleted) != 0)
    return Link;
  return Link.substr(0, Link.size() - Deleted.size());
}

} // namespace

std::string GetExeFileName() {
  const std::string link = ReadExeLink();
  if (link.empty())
    return link;
  // A program whose name really ends in " (deleted)" keeps it: the name then
  // leads to the running file itself.
  struct stat named {};
  struct stat running {};
  const bool same = ::stat(link.c_str(), &named) == 0 && ::stat("/proc/self/exe", &running) == 0 &&
                    named.st_dev == running.st_dev && named.st_ino == running.st_ino;
  return ExeFileNameFromLink(link, same);
}

TFileVersion GetFileVersion(const std::string& FileName) {
  std::ifstream file(FileName, std::ios::binary);
  if (!file)
    return {};
  constexpr size_t ChunkSize = 64 * 1024;
  std::string buffer;
  buffer.reserve(ChunkSize + VersionPrefix.size() + MaxVersionTail);
  for (;;) {
    const size_t kept = buffer.size();
    buffer.resize(kept + ChunkSize);
    file.read(buffer.data() + kept, ChunkSize);
    const size_t got = static_cast<size_t>(file.gcount());
    buffer.resize(kept + got);
    const bool atEnd = got < ChunkSize;
    if (file.bad())
      return {};

    const std::string_view data(buffer);
    size_t keepFrom =
        data.size() >= VersionPrefix.size() ? data.size() - VersionPrefix.size() + 1 : 0;
    for (size_t pos = data.find(VersionPrefix); pos != std::string_view::npos;
         pos = data.find(VersionPrefix, pos + 1)) {
      const size_t tailStart = pos + VersionPrefix.size();
      const size_t tailLength = std::min(data.size() - tailStart, MaxVersionTail);
      if (!atEnd && tailLength < MaxVersionTail) {
        // The rest of this marker comes with the next chunk.
        keepFrom = pos;
        break;
      }
      // A malformed marker (such as the bare prefix this very code holds as a
      // constant) is skipped; the search goes on.
      TFileVersion version;
      if (ParseVersionTail(data.substr(tailStart, tailLength),
                           atEnd && tailStart + tailLength == data.size(), version))
        return version;
    }
    if (atEnd)
      return {};
    buffer.erase(0, keepFrom);
  }
}

TFileVersion GetExeVersion() {
  // The running file, also after an upgrade has replaced it under its name.
  if (const TFileVersion version = GetFileVersion("/proc/self/exe"); version != TFileVersion{})
    return version;
  return GetFileVersion(GetExeFileName());
}

std::string FileVersionToString(const TFileVersion& Version) {
  char text[32];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", unsigned{Version.Major}, unsigned{Version.Minor},
                unsigned{Version.Release}, unsigned{Version.Build});
  return text;
}

struct TSingleInstanceLock::TImpl {
  int Fd = -1;
  bool Acquired = true;
  // The FIFOs through which refused starts call the holder, by its kind.
  std::string CallFiles[2];
};

namespace {

std::string LockFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (IsAbsolute(runtime))
    return runtime;
  const char* temp = std::getenv("TMPDIR");
  if (IsAbsolute(temp))
    return temp;
  return "/tmp";
}

// Name and the user id, with Suffix, in the lock folder.
std::string InstanceFileName(const std::string& name, const char* suffix) {
  std::string safe;
  for (const char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || c == '.';
    safe += plain ? c : '_';
  }
  return JoinPath(LockFolder(), safe + "-" + std::to_string(getuid()) + suffix);
}

// A FIFO of this user that nobody else may open: in a shared temp folder
// another user could have put anything under its name.
bool IsPrivateFifo(int fd) {
  struct stat info {};
  return fstat(fd, &info) == 0 && S_ISFIFO(info.st_mode) && info.st_uid == getuid() &&
         (info.st_mode & 077) == 0;
}

} // namespace

TSingleInstanceLock::TSingleInstanceLock(const std::string& Name)
    : FImpl(std::make_unique<TImpl>()) {
  FImpl->CallFiles[0] = InstanceFileName(Name, ".show");
  FImpl->CallFiles[1] = InstanceFileName(Name, ".show-headless");
  const std::string fileName = InstanceFileName(Name, ".lock");
  // No symbolic links: in a shared temp folder another user could plant one.
  const int fd = open(fileName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0)
    return;
  // A file of another user proves nothing about our own instances, and
  // honouring its lock would let that user keep us from starting.
  struct stat info {};
  if (fstat(fd, &info) != 0 || info.st_uid != getuid()) {
    close(fd);
    return;
  }
  int result;
  do {
    result = flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result == 0) {
    FImpl->Fd = fd;
    return;
  }
  if (errno == EWOULDBLOCK)
    FImpl->Acquired = false;
  close(fd);
}

TSingleInstanceLock::~TSingleInstanceLock() {
  if (FImpl->Fd >= 0)
    close(FImpl->Fd);
}

bool TSingleInstanceLock::Acquired() const {
  return FImpl->Acquired;
}

bool TSingleInstanceLock::SignalHolder(TInstanceKind Kind) const {
  if (FImpl->Fd >= 0)
    return false;
  // Without O_NONBLOCK the open would wait for a reader; with it, a FIFO
  // nobody reads (its copy ended without removing it) fails at once.
  const int fd = open(FImpl->CallFiles[CallSlot(Kind)].c_str(),
                      O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
  if (fd < 0)
    return false;
  bool sent = false;
  if (IsPrivateFifo(fd)) {
    // The reader may go between the open and the write: EPIPE, and a
    // SIGPIPE that must not end this start. It is held back on this thread
    // and taken out again, unless one was pending before.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    sigset_t pending;
    sigpending(&pending);
    const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
    const char call = 1;
    ssize_t written;
    do {
      written = write(fd, &call, 1);
    } while (written < 0 && errno == EINTR);
    // A full FIFO: the holder has calls waiting already.
    sent = written == 1 || (written < 0 && errno == EAGAIN);
    if (written < 0 && errno == EPIPE && !wasPending) {
      const timespec none{};
      while (sigtimedwait(&pipeSignal, nullptr, &none) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }
  close(fd);
  return sent;
}

struct TSecondStartWatcher::TImpl {
  std::shared_ptr<TCallDelivery> Delivery = std::make_shared<TCallDelivery>();
  int Fifo = -1;
  // The write end wakes the thread for its end.
  int Wake[2] = {-1, -1};
  std::string Path;
  dev_t Device = 0;
  ino_t Inode = 0;
  std::thread Thread;

  void Run() {
    for (;;) {
      pollfd waits[2] = {{Wake[0], POLLIN, 0}, {Fifo, POLLIN, 0}};
      const int ready = poll(waits, 2, -1);
      if (ready < 0 && errno == EINTR)
        continue;
      if (ready < 0 || waits[0].revents != 0)
        return;
      // Holding a write end itself, the FIFO never reports a hang-up; any
      // other report but data would repeat without end.
      if ((waits[1].revents & POLLIN) == 0)
        return;
      // What a call says is not looked at; a burst is read a bounded piece
      // at a time, and the calls read together count as one.
      char bytes[256];
      if (read(Fifo, bytes, sizeof bytes) > 0)
        TCallDelivery::Post(Delivery);
    }
  }

  void Close() {
    for (int* fd : {&Fifo, &Wake[0], &Wake[1]})
      if (*fd >= 0) {
        close(*fd);
        *fd = -1;
      }
  }
};

TSecondStartWatcher::TSecondStartWatcher(const TSingleInstanceLock& Lock,
                                         std::function<void()> OnCall, TInstanceKind Kind)
    : FImpl(std::make_unique<TImpl>()) {
  FImpl->Delivery->OnCall = std::move(OnCall);
  if (Lock.FImpl->Fd < 0)
    return;
  const std::string& path = Lock.FImpl->CallFiles[CallSlot(Kind)];
  // Holding the lock, this copy alone makes the FIFO: what a copy that
  // ended left behind is replaced, so that its mode is ours. A file of
  // another user stays, and the open below refuses it.
  struct stat left {};
  if (lstat(path.c_str(), &left) == 0 && left.st_uid == getuid())
    unlink(path.c_str());
  if (mkfifo(path.c_str(), 0600) != 0 && errno != EEXIST)
    return;
  // Read and write: with a writer of its own, the FIFO stays quiet between
  // calls instead of reporting each caller's close. Never blocks.
  const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
  if (fd < 0)
    return;
  struct stat info {};
  if (!IsPrivateFifo(fd) || fstat(fd, &info) != 0 ||
      pipe2(FImpl->Wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    close(fd);
    return;
  }
  FImpl->Fifo = fd;
  FImpl->Path = path;
  FImpl->Device = info.st_dev;
  FImpl->Inode = info.st_ino;
  try {
    FImpl->Thread = std::thread([impl = FImpl.get()] { impl->Run(); });
  } catch (const std::system_error&) {
    FImpl->Close();
    unlink(path.c_str());
  }
}

TSecondStartWatcher::~TSecondStartWatcher() {
  FImpl->Delivery->Stopped = true;
  if (FImpl->Thread.joinable()) {
    const char wake = 1;
    while (write(FImpl->Wake[1], &wake, 1) < 0 && errno == EINTR) {
    }
    FImpl->Thread.join();
  }
  // Removed only while it is still the one made here.
  struct stat named {};
  if (!FImpl->Path.empty() && lstat(FImpl->Path.c_str(), &named) == 0 &&
      named.st_dev == FImpl->Device && named.st_ino == FImpl->Inode)
    unlink(FImpl->Path.c_str());
  FImpl->Close();
}

bool TSecondStartWatcher::Listening() const {
  return FImpl->Thread.joinable();
}

std::FILE* CreatePrivateTemporaryFile(const std::filesystem::path& Base,
                                      std::filesystem::path& Created) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path name = Base;
    name += ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST)
        continue;
      return nullptr;
    }
    std::FILE* file = ::fdopen(fd, "wb");
    if (!file) {
      const int error = errno;
      ::close(fd);
      ::unlink(name.c_str());
      errno = error;
      return nullptr;
    }
    Created = name;
    return file;
  }
  errno = EEXIST;
  return nullptr;
}

void CreatePrivateFolders(const std::filesystem::path& Folder, std::error_code& Error) {
  Error.clear();
  if (Folder.empty() || std::filesystem::is_directory(Folder, Error))
    return;
  Error.clear();
  if (Folder.has_parent_path() && Folder.parent_path() != Folder) {
    CreatePrivateFolders(Folder.parent_path(), Error);
    if (Error)
      return;
  }
  if (::mkdir(Folder.c_str(), 0700) != 0 && errno != EEXIST)
    Error = std::error_code(errno, std::generic_category());
}

} // namespace trellink
