// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Cryptography and private files on POSIX systems: OpenSSL's libcrypto, and
// file modes checked on the open file itself.
#include "Utils.Platform.Crypto.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "Utils.Platform.h"

namespace trellink {

namespace {

std::string SystemMessage(int Code) {
  return std::system_category().message(Code);
}

std::string Quoted(const std::string& Path) {
  return "\"" + Path + "\"";
}

// Closes a descriptor when it goes.
class TFd {
 public:
  explicit TFd(int Fd) : FFd(Fd) {}
  ~TFd() {
    if (FFd >= 0)
      ::close(FFd);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return FFd; }
  // Closes now; the error of close() (a write that failed late).
  int Close() {
    const int result = FFd >= 0 ? ::close(FFd) : 0;
    FFd = -1;
    return result;
  }

 private:
  int FFd;
};

// Makes Folder and every missing folder above it, each readable by its owner
// alone. True when Folder is there afterwards.
bool MakeFolders(const std::filesystem::path& Folder, std::string& Error) {
  std::vector<std::filesystem::path> missing;
  for (std::filesystem::path folder = Folder; !folder.empty(); folder = folder.parent_path()) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) == 0) {
      if (!S_ISDIR(info.st_mode)) {
        Error =
            "Cannot make the folder " + Quoted(PathToUTF8(folder)) + ": " + SystemMessage(ENOTDIR);
        return false;
      }
      break;
    }
    missing.push_back(folder);
    if (folder == folder.parent_path())
      break;
  }
  for (auto folder = missing.rbegin(); folder != missing.rend(); ++folder) {
    if (::mkdir(folder->c_str(), 0700) != 0 && errno != EEXIST) {
      Error = "Cannot make the folder " + Quoted(PathToUTF8(*folder)) + ": " + SystemMessage(errno);
      return false;
    }
  }
  return true;
}

bool WriteAll(int Fd, std::string_view Data) {
  while (!Data.empty()) {
    const ssize_t written = ::write(Fd, Data.data(), Data.size());
    if (written <= 0) {
      if (written < 0 && errno == EINTR)
        continue;
      if (written == 0)
        errno = EIO;
      return false;
    }
    Data.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

// A name for the new file beside Path that nobody can guess ahead.
std::string TemporaryName(const std::string& Path) {
  unsigned char random[8];
  std::string name = Path + ".new-";
  if (!RandomBytes(random, sizeof random))
    return name + std::to_string(::getpid());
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
    const int chunk = static_cast<int>(std::min<std::size_t>(Size, INT_MAX));
    if (RAND_bytes(bytes, chunk) != 1)
      return false;
    bytes += chunk;
    Size -= static_cast<std::size_t>(chunk);
  }
  return true;
}

bool DeriveKeyPBKDF2SHA256(std::string_view Password, const void* Salt, std::size_t SaltSize,
                           uint32_t Iterations, void* Key, std::size_t KeySize) {
  if (Iterations == 0 || Iterations > static_cast<uint32_t>(INT_MAX) || KeySize == 0 ||
      KeySize > static_cast<std::size_t>(INT_MAX) ||
      Password.size() > static_cast<std::size_t>(INT_MAX) ||
      SaltSize > static_cast<std::size_t>(INT_MAX))
    return false;
  // OpenSSL reads no byte of an empty password or salt, but wants a pointer.
  static const unsigned char Nothing = 0;
  const char* password =
      Password.empty() ? reinterpret_cast<const char*>(&Nothing) : Password.data();
  const auto* salt = SaltSize == 0 ? &Nothing : static_cast<const unsigned char*>(Salt);
  return PKCS5_PBKDF2_HMAC(password, static_cast<int>(Password.size()), salt,
                           static_cast<int>(SaltSize), static_cast<int>(Iterations), EVP_sha256(),
                           static_cast<int>(KeySize), static_cast<unsigned char*>(Key)) == 1;
}

TPrivateFileRead ReadPrivateFile(const std::string& Path, std::size_t MaxSize, std::string& Content,
                                 std::string& Error) {
  Content.clear();
  // No symbolic link (another user could point it anywhere), and no waiting
  // for a writer when somebody has put a pipe there.
  TFd fd(::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (fd.Get() < 0) {
    const int code = errno;
    if (code == ENOENT)
      return TPrivateFileRead::Missing;
    // A link, or a file of another user that this one may not read.
    if (code == ELOOP || code == EACCES || code == EPERM)
      return TPrivateFileRead::NotPrivate;
    Error = "Cannot read " + Quoted(Path) + ": " + SystemMessage(code);
    return TPrivateFileRead::Failed;
  }
  // Checked on the open file: the name may be swapped meanwhile.
  struct stat info {};
  if (::fstat(fd.Get(), &info) != 0) {
    Error = "Cannot read " + Quoted(Path) + ": " + SystemMessage(errno);
    return TPrivateFileRead::Failed;
  }
  if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0 ||
      static_cast<std::size_t>(info.st_size) > MaxSize)
    return TPrivateFileRead::NotPrivate;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd.Get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR)
        continue;
      Error = "Cannot read " + Quoted(Path) + ": " + SystemMessage(errno);
      Content.clear();
      return TPrivateFileRead::Failed;
    }
    if (got == 0)
      break;
    if (Content.size() + static_cast<std::size_t>(got) > MaxSize) {
      Content.clear();
      return TPrivateFileRead::NotPrivate;
    }
    Content.append(buffer, static_cast<std::size_t>(got));
  }
  return TPrivateFileRead::Read;
}

bool WritePrivateFile(const std::string& Path, std::string_view Content, std::string& Error) {
  const std::filesystem::path path = PathFromUTF8(Path);
  const std::filesystem::path folder = path.parent_path();
  if (!folder.empty() && !MakeFolders(folder, Error))
    return false;

  const std::string temporary = TemporaryName(Path);
  // A new file, owner-only from its first moment: O_EXCL refuses anything
  // already there under that name, a link included.
  TFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                0600));
  if (fd.Get() < 0) {
    Error = "Cannot write " + Quoted(Path) + ": " + SystemMessage(errno);
    return false;
  }
  int code = 0;
  if (::fchmod(fd.Get(), 0600) != 0 || !WriteAll(fd.Get(), Content) || ::fsync(fd.Get()) != 0)
    code = errno;
  if (fd.Close() != 0 && code == 0)
    code = errno;
  if (code == 0 && ::rename(temporary.c_str(), Path.c_str()) != 0)
    code = errno;
  if (code != 0) {
    ::unlink(temporary.c_str());
    Error = "Cannot write " + Quoted(Path) + ": " + SystemMessage(code);
    return false;
  }
  // The new name itself survives a power cut.
  TFd folderFd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folderFd.Get() >= 0)
    ::fsync(folderFd.Get());
  return true;
}

} // namespace trellink
