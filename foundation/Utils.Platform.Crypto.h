// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The system's cryptography and private files: random bytes from the
// system's generator, PBKDF2-HMAC-SHA256, and small files that only their
// owner may read. POSIX: OpenSSL's libcrypto and file modes. Windows: BCrypt
// and a file's access list. One source file per platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace trellink {

// Fills Buffer with Size bytes of the system's cryptographic random number
// generator. False when it gave none (Buffer then holds nothing of use).
bool RandomBytes(void* Buffer, std::size_t Size);

// PBKDF2 with HMAC-SHA256 (RFC 8018): KeySize bytes into Key. False for zero
// iterations, a key of zero bytes or a failure of the library.
bool DeriveKeyPBKDF2SHA256(std::string_view Password, const void* Salt, std::size_t SaltSize,
                           uint32_t Iterations, void* Key, std::size_t KeySize);

enum class TPrivateFileRead {
  Read,       // Content holds the file
  Missing,    // there is no such file
  NotPrivate, // there is one, but others may read or write it (or it is
              // not a plain file of this user, or larger than MaxSize)
  Failed      // it could not be read; Error says why
};

// Reads a small file that its owner alone may read and write. POSIX: a plain
// file (no symbolic link) of this user without group or other permissions.
// Windows: its access list grants nothing to anybody but this user.
TPrivateFileRead ReadPrivateFile(const std::string& Path, std::size_t MaxSize, std::string& Content,
                                 std::string& Error);

// Writes Content as a file that its owner alone may read and write, in place
// of whatever Path names: into a new file beside it, made so from the start,
// then renamed over Path. Missing folders are made (POSIX: mode 0700).
// False with Error set when it fails; nothing of the new file stays then.
bool WritePrivateFile(const std::string& Path, std::string_view Content, std::string& Error);

} // namespace trellink
