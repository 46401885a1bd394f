// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Cryptography and private files on Windows: BCrypt, and a file's own access
// list that grants the user alone, without the entries inherited from its
// folder.
#include "Utils.Platform.Crypto.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <aclapi.h>
#include <bcrypt.h>
#include <sddl.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "Utils.Platform.Windows.h"
#include "Utils.Platform.h"

namespace trellink {

namespace {

bool Succeeded(NTSTATUS Status) {
  return Status >= 0;
}

DWORD LastErrorOr(DWORD Otherwise) {
  const DWORD code = GetLastError();
  return code != ERROR_SUCCESS ? code : Otherwise;
}

std::string Quoted(const std::string& Path) {
  return "\"" + Path + "\"";
}

class THandle {
 public:
  explicit THandle(HANDLE Handle) : FHandle(Handle) {}
  ~THandle() {
    if (FHandle != INVALID_HANDLE_VALUE && FHandle)
      CloseHandle(FHandle);
  }
  THandle(const THandle&) = delete;
  THandle& operator=(const THandle&) = delete;
  HANDLE Get() const { return FHandle; }
  bool Valid() const { return FHandle != INVALID_HANDLE_VALUE && FHandle; }
  bool Close() {
    const bool closed = !Valid() || CloseHandle(FHandle);
    FHandle = INVALID_HANDLE_VALUE;
    return closed;
  }

 private:
  HANDLE FHandle;
};

// The user this process runs as: the token's user entry, whose SID points
// into the buffer.
struct TUserSid {
  std::vector<unsigned char> Buffer;
  PSID Sid() const {
    return Buffer.empty() ? nullptr : reinterpret_cast<const TOKEN_USER*>(Buffer.data())->User.Sid;
  }
};

bool CurrentUser(TUserSid& User, DWORD& Error) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    Error = GetLastError();
    return false;
  }
  THandle owned(token);
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size == 0) {
    Error = GetLastError();
    return false;
  }
  User.Buffer.assign(size, 0);
  if (!GetTokenInformation(token, TokenUser, User.Buffer.data(), size, &size)) {
    Error = GetLastError();
    User.Buffer.clear();
    return false;
  }
  return true;
}

// Owner: the user; access: the user alone, nothing inherited.
bool PrivateDescriptor(PSID User, PSECURITY_DESCRIPTOR& Descriptor, DWORD& Error) {
  wchar_t* sid = nullptr;
  if (!ConvertSidToStringSidW(User, &sid)) {
    Error = GetLastError();
    return false;
  }
  const std::wstring text = std::wstring(L"O:") + sid + L"D:P(A;;FA;;;" + sid + L")";
  LocalFree(sid);
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1,
                                                            &Descriptor, nullptr)) {
    Error = GetLastError();
    return false;
  }
  return true;
}

// Who may be granted a private file besides its user: the system itself and
// the administrators, who may take any file anyway. A file below the user's
// application data inherits entries for both; wine reports the system for
// every file.
bool MayHold(PSID Sid, PSID User) {
  return EqualSid(Sid, User) || IsWellKnownSid(Sid, WinLocalSystemSid) ||
         IsWellKnownSid(Sid, WinBuiltinAdministratorsSid);
}

// True when the file is the user's and grants nobody else but those above.
bool OnlyUserGranted(HANDLE File, PSID User, DWORD& Error) {
  PSID owner = nullptr;
  PACL acl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD status =
      GetSecurityInfo(File, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                      &owner, nullptr, &acl, nullptr, &descriptor);
  if (status != ERROR_SUCCESS) {
    Error = status;
    return false;
  }
  Error = ERROR_SUCCESS;
  // No access list at all grants everybody everything.
  bool only = owner && EqualSid(owner, User) && acl;
  for (DWORD i = 0; only && i < acl->AceCount; ++i) {
    void* entry = nullptr;
    if (!GetAce(acl, i, &entry)) {
      only = false;
      break;
    }
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    if (header->AceType == ACCESS_DENIED_ACE_TYPE)
      continue;
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
      only = false;
      break;
    }
    const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    only = MayHold(const_cast<DWORD*>(&allowed->SidStart), User);
  }
  LocalFree(descriptor);
  return only;
}

std::string TemporaryName(const std::string& Path) {
  unsigned char random[8];
  std::string name = Path + ".new-";
  if (!RandomBytes(random, sizeof random))
    return name + std::to_string(GetCurrentProcessId());
  static constexpr char Hex[] = "0123456789abcdef";
  for (const unsigned char byte : random) {
    name += Hex[byte >> 4];
    name += Hex[byte & 15];
  }
  return name;
}

} // namespace

bool RandomBytes(void* Buffer, std::size_t Size) {
  auto* bytes = static_cast<unsigned char*>(Buffer);
  while (Size > 0) {
    const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(Size, 0x10000000));
    if (!Succeeded(BCryptGenRandom(nullptr, bytes, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
      return false;
    bytes += chunk;
    Size -= chunk;
  }
  return true;
}

bool DeriveKeyPBKDF2SHA256(std::string_view Password, const void* Salt, std::size_t SaltSize,
                           uint32_t Iterations, void* Key, std::size_t KeySize) {
  if (Iterations == 0 || KeySize == 0 || KeySize > 0xFFFFFFFFu || Password.size() > 0xFFFFFFFFu ||
      SaltSize > 0xFFFFFFFFu)
    return false;
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (!Succeeded(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr,
                                             BCRYPT_ALG_HANDLE_HMAC_FLAG)))
    return false;
  // The API takes mutable pointers but writes through neither.
  static unsigned char Nothing = 0;
  auto* password = Password.empty()
                       ? &Nothing
                       : reinterpret_cast<unsigned char*>(const_cast<char*>(Password.data()));
  auto* salt = SaltSize == 0 ? &Nothing : static_cast<unsigned char*>(const_cast<void*>(Salt));
  const NTSTATUS status = BCryptDeriveKeyPBKDF2(
      algorithm, password, static_cast<ULONG>(Password.size()), salt, static_cast<ULONG>(SaltSize),
      Iterations, static_cast<unsigned char*>(Key), static_cast<ULONG>(KeySize), 0);
  BCryptCloseAlgorithmProvider(algorithm, 0);
  return Succeeded(status);
}

TPrivateFileRead ReadPrivateFile(const std::string& Path, std::size_t MaxSize, std::string& Content,
                                 std::string& Error) {
  Content.clear();
  const std::wstring path = Utf8ToWide(Path);
  THandle file(CreateFileW(path.c_str(), GENERIC_READ | READ_CONTROL, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                           nullptr));
  if (!file.Valid()) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
      return TPrivateFileRead::Missing;
    if (code == ERROR_ACCESS_DENIED)
      return TPrivateFileRead::NotPrivate;
    Error = "Cannot read " + Quoted(Path) + ": " + SystemErrorMessage(code);
    return TPrivateFileRead::Failed;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.Get(), &info)) {
    Error = "Cannot read " + Quoted(Path) + ": " + SystemErrorMessage(GetLastError());
    return TPrivateFileRead::Failed;
  }
  const unsigned long long size =
      (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
      size > MaxSize)
    return TPrivateFileRead::NotPrivate;
  TUserSid user;
  DWORD code = ERROR_SUCCESS;
  if (!CurrentUser(user, code)) {
    Error = "Cannot read " + Quoted(Path) + ": " + SystemErrorMessage(code);
    return TPrivateFileRead::Failed;
  }
  if (!OnlyUserGranted(file.Get(), user.Sid(), code)) {
    if (code == ERROR_SUCCESS)
      return TPrivateFileRead::NotPrivate;
    Error = "Cannot read " + Quoted(Path) + ": " + SystemErrorMessage(code);
    return TPrivateFileRead::Failed;
  }
  std::string content(static_cast<std::size_t>(size), '\0');
  DWORD got = 0;
  if (size > 0 && (!ReadFile(file.Get(), content.data(), static_cast<DWORD>(size), &got, nullptr) ||
                   got != size)) {
    Error = "Cannot read " + Quoted(Path) + ": " + SystemErrorMessage(GetLastError());
    return TPrivateFileRead::Failed;
  }
  Content = std::move(content);
  return TPrivateFileRead::Read;
}

bool WritePrivateFile(const std::string& Path, std::string_view Content, std::string& Error) {
  if (Content.size() > 0xFFFFFFFFu) {
    Error = "Cannot write " + Quoted(Path) + ": " + SystemErrorMessage(ERROR_FILE_TOO_LARGE);
    return false;
  }
  // The folder is made below the user's own application data, whose access
  // list it inherits.
  const std::filesystem::path folder = PathFromUTF8(Path).parent_path();
  std::error_code folderError;
  if (!folder.empty())
    std::filesystem::create_directories(folder, folderError);
  if (folderError) {
    Error = "Cannot make the folder " + Quoted(PathToUTF8(folder)) + ": " + ErrorText(folderError);
    return false;
  }

  TUserSid user;
  DWORD code = ERROR_SUCCESS;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!CurrentUser(user, code) || !PrivateDescriptor(user.Sid(), descriptor, code)) {
    Error = "Cannot write " + Quoted(Path) + ": " + SystemErrorMessage(code);
    return false;
  }
  SECURITY_ATTRIBUTES attributes{};
  attributes.nLength = sizeof attributes;
  attributes.lpSecurityDescriptor = descriptor;
  attributes.bInheritHandle = FALSE;

  const std::string temporaryName = TemporaryName(Path);
  const std::wstring temporary = Utf8ToWide(temporaryName);
  THandle file(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid())
    code = GetLastError();
  LocalFree(descriptor);
  if (!file.Valid()) {
    Error = "Cannot write " + Quoted(Path) + ": " + SystemErrorMessage(code);
    return false;
  }
  DWORD written = 0;
  if (!WriteFile(file.Get(), Content.data(), static_cast<DWORD>(Content.size()), &written,
                 nullptr) ||
      written != Content.size() || !FlushFileBuffers(file.Get()))
    code = LastErrorOr(ERROR_WRITE_FAULT);
  if (!file.Close() && code == ERROR_SUCCESS)
    code = LastErrorOr(ERROR_WRITE_FAULT);
  // A move within the folder keeps the new file's own access list.
  if (code == ERROR_SUCCESS && !MoveFileExW(temporary.c_str(), Utf8ToWide(Path).c_str(),
                                            MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    code = GetLastError();
  if (code != ERROR_SUCCESS) {
    DeleteFileW(temporary.c_str());
    Error = "Cannot write " + Quoted(Path) + ": " + SystemErrorMessage(code);
    return false;
  }
  return true;
}

} // namespace trellink
