// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Platform helpers for Windows, on the Win32 API alone. Every text crossing
// the API is converted between our UTF-8 and the system's UTF-16, so that
// folders and files with names beyond ASCII work whatever the ANSI code page.
#include "Utils.Platform.Windows.h"
#include "Utils.Platform.h"

#include "SecondStartCalls.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <shellapi.h>
#include <shlobj.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <iterator>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

namespace trellink {

namespace {

std::atomic<TTickCountFunc> TickCountSource{nullptr};

bool IsDelimiter(char c) {
  return c == '\\' || c == '/';
}

} // namespace

// Invalid UTF-8 becomes U+FFFD rather than an empty result: a half-readable
// path still fails visibly where it is used.
std::wstring Utf8ToWide(const std::string& text) {
  if (text.empty() || text.size() > static_cast<size_t>(INT_MAX))
    return {};
  const int size = static_cast<int>(text.size());
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  if (length <= 0)
    return {};
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
  return wide;
}

std::string WideToUtf8(const wchar_t* text, size_t count) {
  if (count == 0 || count > static_cast<size_t>(INT_MAX))
    return {};
  const int size = static_cast<int>(count);
  const int length = WideCharToMultiByte(CP_UTF8, 0, text, size, nullptr, 0, nullptr, nullptr);
  if (length <= 0)
    return {};
  std::string narrow(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, size, narrow.data(), length, nullptr, nullptr);
  return narrow;
}

std::string SystemErrorMessage(unsigned long Error) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, Error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string message = length ? WideToUtf8(buffer, length) : std::string();
  if (buffer)
    LocalFree(buffer);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.'))
    message.pop_back();
  return message.empty() ? "error " + std::to_string(Error) : message;
}

std::string ErrorText(const std::error_code& Error) {
  if (Error.category() == std::system_category())
    return SystemErrorMessage(static_cast<unsigned long>(Error.value()));
  return Error.message();
}

uint32_t GetTickCount32() {
  const TTickCountFunc source = TickCountSource.load(std::memory_order_acquire);
  return source ? source() : static_cast<uint32_t>(::GetTickCount());
}

void SetTickCountSource(TTickCountFunc Source) {
  TickCountSource.store(Source, std::memory_order_release);
}

std::string GetMachineName() {
  wchar_t name[256] = {};
  DWORD size = static_cast<DWORD>(std::size(name));
  if (!GetComputerNameExW(ComputerNameDnsHostname, name, &size))
    return {};
  return WideToUtf8(name, size);
}

std::string GetLocalAppDataFolder() {
  wchar_t path[MAX_PATH + 1] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path)))
    return {};
  return IncludeTrailingPathDelimiter(WideToUtf8(path, wcslen(path)));
}

std::string IncludeTrailingPathDelimiter(const std::string& Path) {
  if (Path.empty() || IsDelimiter(Path.back()))
    return Path;
  return Path + '\\';
}

std::string JoinPath(const std::string& Folder, const std::string& Name) {
  if (Folder.empty())
    return Name;
  if (!Name.empty() && IsDelimiter(Name.front()))
    return IsDelimiter(Folder.back()) ? Folder + Name.substr(1) : Folder + Name;
  return IncludeTrailingPathDelimiter(Folder) + Name;
}

bool ShellOpen(const std::string& Target) {
  const std::wstring target = Utf8ToWide(Target);
  if (target.empty())
    return false;
  // Values above 32 mean success.
  return reinterpret_cast<INT_PTR>(
             ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL)) > 32;
}

std::string GetExeFileName() {
  // Paths may exceed MAX_PATH; the API truncates silently, so grow and retry.
  std::vector<wchar_t> buffer(MAX_PATH + 1);
  for (;;) {
    const DWORD size = static_cast<DWORD>(buffer.size());
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), size);
    if (length == 0)
      return {};
    if (length < size)
      return WideToUtf8(buffer.data(), length);
    if (buffer.size() >= 32768)
      return {};
    buffer.resize(buffer.size() * 2);
  }
}

TFileVersion GetFileVersion(const std::string& FileName) {
  TFileVersion version;
  const std::wstring name = Utf8ToWide(FileName);
  if (name.empty())
    return version;
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(name.c_str(), &ignored);
  if (size == 0)
    return version;
  std::vector<BYTE> buffer(size);
  if (!GetFileVersionInfoW(name.c_str(), 0, size, buffer.data()))
    return version;
  void* block = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(buffer.data(), L"\\", &block, &length) || !block ||
      length < sizeof(VS_FIXEDFILEINFO))
    return version;
  const auto* info = static_cast<const VS_FIXEDFILEINFO*>(block);
  if (info->dwSignature != 0xFEEF04BD)
    return version;
  version.Major = HIWORD(info->dwFileVersionMS);
  version.Minor = LOWORD(info->dwFileVersionMS);
  version.Release = HIWORD(info->dwFileVersionLS);
  version.Build = LOWORD(info->dwFileVersionLS);
  return version;
}

TFileVersion GetExeVersion() {
  return GetFileVersion(GetExeFileName());
}

std::string FileVersionToString(const TFileVersion& Version) {
  char text[32];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", unsigned{Version.Major}, unsigned{Version.Minor},
                unsigned{Version.Release}, unsigned{Version.Build});
  return text;
}

struct TSingleInstanceLock::TImpl {
  HANDLE Mutex = nullptr;
  bool Acquired = true;
  // The event through which refused starts call the holder.
  // The events through which refused starts call the holder, by its kind.
  std::wstring CallEvents[2];
};

// The name has no "Global\" prefix: the mutex lives in the session's own
// namespace, so each logged-on user gets an instance of their own.
TSingleInstanceLock::TSingleInstanceLock(const std::string& Name)
    : FImpl(std::make_unique<TImpl>()) {
  const std::wstring name = Utf8ToWide(Name);
  // "Local\" names the namespace the events are in, the mutex's.
  if (!name.empty()) {
    FImpl->CallEvents[0] = L"Local\\" + name + L".Show";
    FImpl->CallEvents[1] = L"Local\\" + name + L".ShowHeadless";
  }
  HANDLE mutex = CreateMutexW(nullptr, TRUE, name.empty() ? nullptr : name.c_str());
  const DWORD error = GetLastError();
  if (!mutex) {
    // A kernel object of another kind under this name proves nothing about
    // our instances; any other failure neither: let the program run.
    return;
  }
  if (error == ERROR_ALREADY_EXISTS) {
    // Not ours: holding the handle would only keep the name alive.
    FImpl->Acquired = false;
    CloseHandle(mutex);
    return;
  }
  FImpl->Mutex = mutex;
}

TSingleInstanceLock::~TSingleInstanceLock() {
  if (FImpl->Mutex) {
    ReleaseMutex(FImpl->Mutex);
    CloseHandle(FImpl->Mutex);
  }
}

bool TSingleInstanceLock::Acquired() const {
  return FImpl->Acquired;
}

bool TSingleInstanceLock::SignalHolder(TInstanceKind Kind) const {
  const std::wstring& name = FImpl->CallEvents[CallSlot(Kind)];
  if (FImpl->Mutex || name.empty())
    return false;
  // Opened only: the event is the holder's, and goes with it.
  const HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, name.c_str());
  if (!event)
    return false;
  // The user has just started this copy, so it may bring a window to the
  // front; the copy in the tray may not, and its window would open behind
  // the others with a flashing task-bar button. The right passes on for
  // one window, and lapses with the user's next input.
  AllowSetForegroundWindow(ASFW_ANY);
  const bool sent = SetEvent(event) != FALSE;
  CloseHandle(event);
  return sent;
}

struct TSecondStartWatcher::TImpl {
  std::shared_ptr<TCallDelivery> Delivery = std::make_shared<TCallDelivery>();
  // Auto-reset: calls that come before the thread looks count as one.
  HANDLE Call = nullptr;
  // Manual-reset, unnamed: set for the thread's end.
  HANDLE Stop = nullptr;
  std::thread Thread;

  void Run() {
    // The stop event first: it wins when both are set.
    const HANDLE waits[2] = {Stop, Call};
    while (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1)
      TCallDelivery::Post(Delivery);
  }

  void Close() {
    for (HANDLE* handle : {&Call, &Stop})
      if (*handle) {
        CloseHandle(*handle);
        *handle = nullptr;
      }
  }
};

TSecondStartWatcher::TSecondStartWatcher(const TSingleInstanceLock& Lock,
                                         std::function<void()> OnCall, TInstanceKind Kind)
    : FImpl(std::make_unique<TImpl>()) {
  FImpl->Delivery->OnCall = std::move(OnCall);
  const std::wstring& name = Lock.FImpl->CallEvents[CallSlot(Kind)];
  if (!Lock.FImpl->Mutex || name.empty())
    return;
  // The session's namespace keeps other users' sessions out, and the
  // default security gives the event to this user. One that exists already
  // belongs to this session too (a refused start opens it only briefly).
  FImpl->Call = CreateEventW(nullptr, FALSE, FALSE, name.c_str());
  FImpl->Stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!FImpl->Call || !FImpl->Stop) {
    FImpl->Close();
    return;
  }
  try {
    FImpl->Thread = std::thread([impl = FImpl.get()] { impl->Run(); });
  } catch (const std::system_error&) {
    FImpl->Close();
  }
}

TSecondStartWatcher::~TSecondStartWatcher() {
  FImpl->Delivery->Stopped = true;
  if (FImpl->Thread.joinable()) {
    SetEvent(FImpl->Stop);
    FImpl->Thread.join();
  }
  FImpl->Close();
}

bool TSecondStartWatcher::Listening() const {
  return FImpl->Thread.joinable();
}

std::FILE* CreatePrivateTemporaryFile(const std::filesystem::path& Base,
                                      std::filesystem::path& Created) {
  // The user's own profile folder already keeps other accounts out.
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path name = Base;
    name += ".tmp." + std::to_string(GetCurrentProcessId()) + "." + std::to_string(counter++);
    // "x": fails when the file exists.
    std::FILE* file = _wfopen(name.c_str(), L"wbx");
    if (file) {
      Created = name;
      return file;
    }
    if (errno != EEXIST)
      return nullptr;
  }
  errno = EEXIST;
  return nullptr;
}

void CreatePrivateFolders(const std::filesystem::path& Folder, std::error_code& Error) {
  Error.clear();
  if (!Folder.empty())
    std::filesystem::create_directories(Folder, Error);
}

} // namespace trellink
