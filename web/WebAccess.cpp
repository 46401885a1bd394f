// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "WebAccess.h"

#include <algorithm>
#include <array>

#include "foundation/Utils.Platform.Crypto.h"
#include "foundation/Utils.Text.h"

namespace trellink {

namespace {

constexpr std::string_view HashPrefix = "pbkdf2-sha256$";
constexpr std::size_t SaltBytes = 16;
constexpr std::size_t KeyBytes = 32;
// The secret file holds one token; anything longer is not ours.
constexpr std::size_t MaxSecretFileSize = 1024;
constexpr std::size_t SecretBytes = 32;
constexpr std::size_t SecretLength = (SecretBytes * 4 + 2) / 3;

constexpr char Base64UrlAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string EncodeBase64Url(const unsigned char* Data, std::size_t Size) {
  std::string text;
  text.reserve((Size * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= Size; i += 3) {
    const uint32_t block = (uint32_t{Data[i]} << 16) | (uint32_t{Data[i + 1]} << 8) | Data[i + 2];
    text += Base64UrlAlphabet[(block >> 18) & 63];
    text += Base64UrlAlphabet[(block >> 12) & 63];
    text += Base64UrlAlphabet[(block >> 6) & 63];
    text += Base64UrlAlphabet[block & 63];
  }
  if (Size - i == 1) {
    const uint32_t block = uint32_t{Data[i]} << 16;
    text += Base64UrlAlphabet[(block >> 18) & 63];
    text += Base64UrlAlphabet[(block >> 12) & 63];
  } else if (Size - i == 2) {
    const uint32_t block = (uint32_t{Data[i]} << 16) | (uint32_t{Data[i + 1]} << 8);
    text += Base64UrlAlphabet[(block >> 18) & 63];
    text += Base64UrlAlphabet[(block >> 12) & 63];
    text += Base64UrlAlphabet[(block >> 6) & 63];
  }
  return text;
}

int Base64UrlValue(char C) {
  if (C >= 'A' && C <= 'Z')
    return C - 'A';
  if (C >= 'a' && C <= 'z')
    return C - 'a' + 26;
  if (C >= '0' && C <= '9')
    return C - '0' + 52;
  if (C == '-')
    return 62;
  if (C == '_')
    return 63;
  return -1;
}

// Unpadded base64url in the one spelling EncodeBase64Url gives: no padding,
// no other characters, no bits set beyond the last byte.
bool DecodeBase64Url(std::string_view Text, std::vector<unsigned char>& Data) {
  Data.clear();
  if (Text.size() % 4 == 1)
    return false;
  uint32_t bits = 0;
  int count = 0;
  for (const char c : Text) {
    const int value = Base64UrlValue(c);
    if (value < 0)
      return false;
    bits = (bits << 6) | static_cast<uint32_t>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      Data.push_back(static_cast<unsigned char>((bits >> count) & 0xFF));
    }
  }
  return (bits & ((1u << count) - 1)) == 0;
}

bool IsBase64UrlText(std::string_view Text) {
  return std::all_of(Text.begin(), Text.end(), [](char c) { return Base64UrlValue(c) >= 0; });
}

struct TParsedHash {
  uint32_t Iterations = 0;
  std::vector<unsigned char> Salt;
  std::vector<unsigned char> Key;
};

bool ParseHash(std::string_view Stored, TParsedHash& Hash) {
  if (Stored.substr(0, HashPrefix.size()) != HashPrefix)
    return false;
  std::string_view rest = Stored.substr(HashPrefix.size());
  const std::size_t first = rest.find('$');
  if (first == std::string_view::npos)
    return false;
  const std::string_view iterations = rest.substr(0, first);
  rest = rest.substr(first + 1);
  const std::size_t second = rest.find('$');
  if (second == std::string_view::npos)
    return false;
  const std::string_view salt = rest.substr(0, second);
  const std::string_view key = rest.substr(second + 1);

  // Decimal, no sign, no leading zero, within the bound; at most eight digits
  // are read, so that the value cannot overflow.
  if (iterations.empty() || iterations.size() > 8 || iterations[0] == '0')
    return false;
  uint32_t value = 0;
  for (const char c : iterations) {
    if (c < '0' || c > '9')
      return false;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  if (value > MaxPasswordIterations)
    return false;
  Hash.Iterations = value;
  return DecodeBase64Url(salt, Hash.Salt) && Hash.Salt.size() == SaltBytes &&
         DecodeBase64Url(key, Hash.Key) && Hash.Key.size() == KeyBytes;
}

bool SameBytes(const unsigned char* A, const unsigned char* B, std::size_t Size) {
  unsigned char difference = 0;
  for (std::size_t i = 0; i < Size; ++i)
    difference |= static_cast<unsigned char>(A[i] ^ B[i]);
  return difference == 0;
}

// Numeric addresses, strictly in the spelling a browser puts in a Host
// header: IPv4 as four decimal numbers without leading zeros, IPv6 as
// groups of up to four hex digits with at most one "::" and perhaps IPv4 at
// the end.
bool ParseIPv4(std::string_view Text, std::array<unsigned char, 4>& Address) {
  std::size_t i = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (i >= Text.size() || Text[i] != '.')
        return false;
      ++i;
    }
    const std::size_t start = i;
    unsigned value = 0;
    while (i < Text.size() && Text[i] >= '0' && Text[i] <= '9' && i - start < 3)
      value = value * 10 + static_cast<unsigned>(Text[i++] - '0');
    const std::size_t digits = i - start;
    if (digits == 0 || value > 255 || (digits > 1 && Text[start] == '0'))
      return false;
    Address[static_cast<std::size_t>(part)] = static_cast<unsigned char>(value);
  }
  return i == Text.size();
}

int HexValue(char C) {
  if (C >= '0' && C <= '9')
    return C - '0';
  const char lower = LowerASCII(C);
  if (lower >= 'a' && lower <= 'f')
    return lower - 'a' + 10;
  return -1;
}

bool ParseIPv6(std::string_view Text, std::array<unsigned char, 16>& Address) {
  uint16_t groups[8] = {};
  int count = 0;
  int gap = -1;
  std::size_t i = 0;
  if (Text.substr(0, 2) == "::") {
    gap = 0;
    i = 2;
  } else if (Text.empty() || Text[0] == ':') {
    return false;
  }
  while (i < Text.size()) {
    if (count >= 8)
      return false;
    const std::string_view rest = Text.substr(i);
    if (rest.find('.') != std::string_view::npos && rest.find(':') == std::string_view::npos) {
      std::array<unsigned char, 4> v4{};
      if (count > 6 || !ParseIPv4(rest, v4))
        return false;
      groups[count++] = static_cast<uint16_t>((v4[0] << 8) | v4[1]);
      groups[count++] = static_cast<uint16_t>((v4[2] << 8) | v4[3]);
      i = Text.size();
      break;
    }
    unsigned value = 0;
    std::size_t digits = 0;
    while (i < Text.size() && digits < 4 && HexValue(Text[i]) >= 0) {
      value = value * 16 + static_cast<unsigned>(HexValue(Text[i++]));
      ++digits;
    }
    if (digits == 0)
      return false;
    groups[count++] = static_cast<uint16_t>(value);
    if (i == Text.size())
      break;
    if (Text[i] != ':')
      return false;
    ++i;
    if (i < Text.size() && Text[i] == ':') {
      if (gap >= 0)
        return false;
      gap = count;
      ++i;
    } else if (i == Text.size()) {
      return false;
    }
  }
  if (gap < 0 ? count != 8 : count > 7)
    return false;
  uint16_t full[8] = {};
  if (gap < 0) {
    std::copy(groups, groups + 8, full);
  } else {
    std::copy(groups, groups + gap, full);
    std::copy(groups + gap, groups + count, full + 8 - (count - gap));
  }
  for (int g = 0; g < 8; ++g) {
    Address[static_cast<std::size_t>(2 * g)] = static_cast<unsigned char>(full[g] >> 8);
    Address[static_cast<std::size_t>(2 * g + 1)] = static_cast<unsigned char>(full[g] & 0xFF);
  }
  return true;
}

// A Host header taken apart: a name or IPv4 address, or an IPv6 address in
// brackets; then perhaps ":port". Nothing else: no user, no path, no blank.
struct THost {
  std::string_view Name; // without the brackets
  bool Bracketed = false;
  bool HasPort = false;
  uint32_t Port = 0;
};

bool IsNameCharacter(char C) {
  return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') || C == '-' ||
         C == '.' || C == '_';
}

bool SplitHost(std::string_view Text, THost& Host) {
  std::string_view rest;
  if (!Text.empty() && Text[0] == '[') {
    const std::size_t close = Text.find(']');
    if (close == std::string_view::npos)
      return false;
    Host.Name = Text.substr(1, close - 1);
    Host.Bracketed = true;
    rest = Text.substr(close + 1);
    std::array<unsigned char, 16> ignored{};
    if (!ParseIPv6(Host.Name, ignored))
      return false;
  } else {
    const std::size_t colon = Text.find(':');
    Host.Name = Text.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : Text.substr(colon);
    if (Host.Name.empty() || !std::all_of(Host.Name.begin(), Host.Name.end(), IsNameCharacter))
      return false;
  }
  if (rest.empty())
    return true;
  // Decimal as a browser writes it: no leading zero.
  if (rest[0] != ':' || rest.size() < 2 || rest.size() > 6 || rest[1] == '0')
    return false;
  uint32_t port = 0;
  for (const char c : rest.substr(1)) {
    if (c < '0' || c > '9')
      return false;
    port = port * 10 + static_cast<uint32_t>(c - '0');
  }
  Host.HasPort = true;
  Host.Port = port;
  return true;
}

std::string_view WithoutTrailingDot(std::string_view Name) {
  if (!Name.empty() && Name.back() == '.')
    Name.remove_suffix(1);
  return Name;
}

bool SameName(std::string_view A, std::string_view B) {
  A = WithoutTrailingDot(A);
  B = WithoutTrailingDot(B);
  return !A.empty() && SameTextASCII(A, B);
}

// The machine's name in the local network's multicast DNS: "<name>.local".
bool SameLocalName(std::string_view Host, std::string_view MachineName) {
  constexpr std::string_view Local = ".local";
  Host = WithoutTrailingDot(Host);
  MachineName = WithoutTrailingDot(MachineName);
  if (MachineName.empty() || Host.size() != MachineName.size() + Local.size())
    return false;
  return SameTextASCII(Host.substr(0, MachineName.size()), MachineName) &&
         SameTextASCII(Host.substr(MachineName.size()), Local);
}

bool IsZero(const unsigned char* Data, std::size_t Size) {
  return std::all_of(Data, Data + Size, [](unsigned char b) { return b == 0; });
}

std::string_view TrimBlanks(std::string_view Text) {
  while (!Text.empty() && (Text.front() == ' ' || Text.front() == '\t'))
    Text.remove_prefix(1);
  while (!Text.empty() && (Text.back() == ' ' || Text.back() == '\t'))
    Text.remove_suffix(1);
  return Text;
}

std::chrono::milliseconds DelayAfter(uint32_t Failures) {
  using namespace std::chrono;
  if (Failures == 0)
    return milliseconds(0);
  milliseconds delay = TWebAccess::FirstLoginDelay;
  for (uint32_t i = 1; i < Failures && delay < TWebAccess::MaxLoginDelay; ++i)
    delay *= 2;
  return std::min<milliseconds>(delay, TWebAccess::MaxLoginDelay);
}

} // namespace

std::string HashPassword(std::string_view Password, uint32_t Iterations) {
  Iterations = std::clamp<uint32_t>(Iterations, 1, MaxPasswordIterations);
  unsigned char salt[SaltBytes];
  unsigned char key[KeyBytes];
  if (!RandomBytes(salt, sizeof salt) ||
      !DeriveKeyPBKDF2SHA256(Password, salt, sizeof salt, Iterations, key, sizeof key))
    return {};
  return std::string(HashPrefix) + std::to_string(Iterations) + "$" +
         EncodeBase64Url(salt, sizeof salt) + "$" + EncodeBase64Url(key, sizeof key);
}

bool VerifyPassword(std::string_view Password, std::string_view Stored) {
  TParsedHash hash;
  if (!ParseHash(Stored, hash))
    return false;
  unsigned char key[KeyBytes];
  if (!DeriveKeyPBKDF2SHA256(Password, hash.Salt.data(), hash.Salt.size(), hash.Iterations, key,
                             sizeof key))
    return false;
  return SameBytes(key, hash.Key.data(), sizeof key);
}

bool IsPasswordHash(std::string_view Stored) {
  TParsedHash hash;
  return ParseHash(Stored, hash);
}

std::string RandomToken(std::size_t Bytes) {
  std::vector<unsigned char> data(Bytes);
  if (Bytes == 0 || !RandomBytes(data.data(), data.size()))
    return {};
  return EncodeBase64Url(data.data(), data.size());
}

bool SameSecret(std::string_view A, std::string_view B) {
  // Every byte of A is looked at whatever B holds: the time tells the length
  // of A, which the caller knows anyway, and nothing of B.
  unsigned difference = A.size() == B.size() ? 0 : 1;
  for (std::size_t i = 0; i < A.size(); ++i) {
    const unsigned char b = i < B.size() ? static_cast<unsigned char>(B[i]) : 0;
    difference |= static_cast<unsigned char>(static_cast<unsigned char>(A[i]) ^ b);
  }
  return difference == 0;
}

std::string LoadOrCreateSecret(const std::string& Path, std::string& Error) {
  Error.clear();
  std::string content;
  std::string readError;
  switch (ReadPrivateFile(Path, MaxSecretFileSize, content, readError)) {
  case TPrivateFileRead::Read: {
    std::string_view secret = content;
    while (!secret.empty() && (secret.back() == '\n' || secret.back() == '\r'))
      secret.remove_suffix(1);
    // A shorter or garbled text is replaced, as a file of others is.
    if (secret.size() >= SecretLength && IsBase64UrlText(secret))
      return std::string(secret);
    break;
  }
  case TPrivateFileRead::Missing:
  case TPrivateFileRead::NotPrivate:
    break;
  case TPrivateFileRead::Failed:
    Error = readError;
    return {};
  }
  std::string secret = RandomToken(SecretBytes);
  if (secret.empty()) {
    Error = "Cannot make the secret \"" + Path + "\": the system gave no random numbers";
    return {};
  }
  if (!WritePrivateFile(Path, secret + "\n", Error))
    return {};
  return secret;
}

std::string AddressGroup(std::string_view Address, bool LoopbackAsOne) {
  static constexpr char Hex[] = "0123456789abcdef";
  std::array<unsigned char, 16> v6{};
  std::array<unsigned char, 4> v4{};
  if (ParseIPv6(Address, v6)) {
    static constexpr unsigned char Mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::equal(v6.begin(), v6.begin() + 12, Mapped)) {
      std::copy(v6.begin() + 12, v6.end(), v4.begin());
    } else {
      static constexpr std::array<unsigned char, 16> Loopback{0, 0, 0, 0, 0, 0, 0, 0,
                                                              0, 0, 0, 0, 0, 0, 0, 1};
      if (v6 == Loopback)
        return LoopbackAsOne ? "loopback" : "::1";
      std::string group;
      for (std::size_t i = 0; i < 8; ++i) {
        group += Hex[v6[i] >> 4];
        group += Hex[v6[i] & 15];
        if (i % 2 == 1)
          group += ':';
      }
      return group + ":/64";
    }
  } else if (!ParseIPv4(Address, v4)) {
    return std::string(Address);
  }
  if (LoopbackAsOne && v4[0] == 127)
    return "loopback";
  return std::to_string(v4[0]) + "." + std::to_string(v4[1]) + "." + std::to_string(v4[2]) + "." +
         std::to_string(v4[3]);
}

TWebAccess::TWebAccess(std::string Secret) : FSecret(std::move(Secret)) {}

void TWebAccess::SetPasswordHash(std::string Value) {
  std::lock_guard lock(FLock);
  FPasswordHash = std::move(Value);
}

bool TWebAccess::HasPassword() const {
  std::lock_guard lock(FLock);
  return !FPasswordHash.empty();
}

std::optional<TWebAccess::TSession> TWebAccess::NewSessionLocked(TClock::time_point Now) {
  TSession session{RandomToken(), RandomToken()};
  if (session.Id.empty() || session.Csrf.empty())
    return std::nullopt;
  FSessions.erase(std::remove_if(FSessions.begin(), FSessions.end(),
                                 [Now](const TSessionEntry& entry) {
                                   return Now - entry.LastUsed >= SessionLifetime;
                                 }),
                  FSessions.end());
  if (FSessions.size() >= MaxSessions) {
    const auto oldest = std::min_element(
        FSessions.begin(), FSessions.end(),
        [](const TSessionEntry& a, const TSessionEntry& b) { return a.LastUsed < b.LastUsed; });
    FSessions.erase(oldest);
  }
  FSessions.push_back({session, Now});
  return session;
}

std::optional<TWebAccess::TSession> TWebAccess::LoginWithSecret(std::string_view Secret) {
  if (FSecret.empty() || !SameSecret(Secret, FSecret))
    return std::nullopt;
  std::lock_guard lock(FLock);
  return NewSessionLocked(FNow());
}

TWebAccess::TFailures& TWebAccess::FailuresLocked(const std::string& Address,
                                                  TClock::time_point Now) {
  if (const auto found = FFailures.find(Address); found != FFailures.end())
    return found->second;
  if (FFailures.size() >= MaxLoginAddresses) {
    // First those quiet long enough to be forgotten anyway, else the one
    // that failed longest ago.
    for (auto entry = FFailures.begin(); entry != FFailures.end();) {
      if (Now - entry->second.Last >= ForgetLoginFailures && entry->second.Until <= Now)
        entry = FFailures.erase(entry);
      else
        ++entry;
    }
    if (FFailures.size() >= MaxLoginAddresses) {
      const auto oldest =
          std::min_element(FFailures.begin(), FFailures.end(), [](const auto& a, const auto& b) {
            return a.second.Last < b.second.Last;
          });
      FFailures.erase(oldest);
    }
  }
  return FFailures[Address];
}

TWebAccess::TLoginResult TWebAccess::TryPassword(std::string_view Password,
                                                 const std::string& Address) {
  const std::string group = AddressGroup(Address, true);
  std::string hash;
  uint32_t failures = 0;
  {
    std::lock_guard lock(FLock);
    if (FPasswordHash.empty())
      return {};
    const TClock::time_point now = FNow();
    const auto delayed = [](TClock::time_point Until, TClock::time_point Now) {
      return TLoginResult{TLoginOutcome::Delayed, std::nullopt,
                          std::max(std::chrono::milliseconds(1),
                                   std::chrono::ceil<std::chrono::milliseconds>(Until - Now))};
    };
    if (FAllFailures.Until > now)
      return delayed(FAllFailures.Until, now);
    TFailures& entry = FailuresLocked(group, now);
    if (entry.Until > now)
      return delayed(entry.Until, now);
    // The checks are what costs: however many addresses try, only so many
    // run at once, and the rest come back later.
    if (FChecks >= MaxPasswordChecks)
      return delayed(now + FirstLoginDelay, now);
    if (entry.Count > 0 && now - entry.Last >= ForgetLoginFailures)
      entry.Count = 0;
    // Counted as failed until the check says otherwise.
    failures = entry.Count < 1000 ? entry.Count + 1 : entry.Count;
    entry.Count = failures;
    entry.Last = now;
    entry.Until = now + DelayAfter(failures);
    hash = FPasswordHash;
    ++FChecks;
  }

  bool right = false;
  try {
    right = FVerify(Password, hash);
  } catch (...) {
    right = false;
  }

  std::lock_guard lock(FLock);
  --FChecks;
  const TClock::time_point now = FNow();
  if (right && hash == FPasswordHash) {
    FFailures.erase(group);
    return {TLoginOutcome::LoggedIn, NewSessionLocked(now), std::chrono::milliseconds(0)};
  }
  // The delay runs from the answer on (the check itself takes a while).
  TFailures& entry = FailuresLocked(group, now);
  entry.Count = std::max(entry.Count, failures);
  entry.Last = now;
  entry.Until = std::max(entry.Until, now + DelayAfter(entry.Count));
  // One address (group) counts for everybody's delay with its first few
  // failures only: else one host trying at each of its own delays would keep
  // every other address from the password for good.
  if (entry.Count > GroupShareOfAllFailures)
    return {};
  if (FAllFailures.Count > 0 && now - FAllFailures.Last >= ForgetLoginFailures)
    FAllFailures.Count = 0;
  if (FAllFailures.Count < 100000)
    ++FAllFailures.Count;
  FAllFailures.Last = now;
  if (FAllFailures.Count > FreeLoginFailures)
    FAllFailures.Until =
        std::max(FAllFailures.Until, now + DelayAfter(FAllFailures.Count - FreeLoginFailures));
  return {};
}

std::optional<TWebAccess::TSession> TWebAccess::LoginWithPassword(std::string_view Password,
                                                                  const std::string& Address) {
  return TryPassword(Password, Address).Session;
}

std::size_t TWebAccess::PasswordChecks() const {
  std::lock_guard lock(FLock);
  return FChecks;
}

std::chrono::milliseconds TWebAccess::LoginDelay(const std::string& Address) const {
  std::lock_guard lock(FLock);
  const TClock::time_point now = FNow();
  TClock::time_point until = FAllFailures.Until;
  if (const auto found = FFailures.find(AddressGroup(Address, true)); found != FFailures.end())
    until = std::max(until, found->second.Until);
  if (until <= now)
    return std::chrono::milliseconds(0);
  return std::chrono::ceil<std::chrono::milliseconds>(until - now);
}

std::optional<TWebAccess::TSession> TWebAccess::Session(std::string_view Id) {
  if (Id.empty())
    return std::nullopt;
  std::lock_guard lock(FLock);
  const TClock::time_point now = FNow();
  // Every session's id is compared in full, so that the time tells nothing
  // of how near a guess came to any of them.
  std::size_t match = FSessions.size();
  for (std::size_t i = 0; i < FSessions.size(); ++i)
    if (SameSecret(Id, FSessions[i].Session.Id))
      match = i;
  if (match == FSessions.size())
    return std::nullopt;
  TSessionEntry& entry = FSessions[match];
  if (now - entry.LastUsed >= SessionLifetime) {
    FSessions.erase(FSessions.begin() + static_cast<std::ptrdiff_t>(match));
    return std::nullopt;
  }
  entry.LastUsed = now;
  return entry.Session;
}

void TWebAccess::Logout(std::string_view Id) {
  if (Id.empty())
    return;
  std::lock_guard lock(FLock);
  FSessions.erase(
      std::remove_if(FSessions.begin(), FSessions.end(),
                     [Id](const TSessionEntry& entry) { return SameSecret(Id, entry.Session.Id); }),
      FSessions.end());
}

void TWebAccess::EndSessions() {
  std::lock_guard lock(FLock);
  FSessions.clear();
}

bool HostAllowed(std::string_view Host, const std::vector<std::string>& ListenAddresses,
                 uint16_t Port, std::string_view MachineName) {
  THost host;
  if (!SplitHost(Host, host))
    return false;
  if (host.HasPort ? host.Port != Port : Port != 80)
    return false;

  std::array<unsigned char, 16> v6{};
  std::array<unsigned char, 4> v4{};
  const bool isV6 = host.Bracketed && ParseIPv6(host.Name, v6);
  const bool isV4 = !host.Bracketed && ParseIPv4(host.Name, v4);
  if (host.Bracketed && !isV6)
    return false;
  if (isV6) {
    static constexpr std::array<unsigned char, 16> Loopback{0, 0, 0, 0, 0, 0, 0, 0,
                                                            0, 0, 0, 0, 0, 0, 0, 1};
    if (v6 == Loopback)
      return true;
  }
  if (isV4 && v4 == std::array<unsigned char, 4>{127, 0, 0, 1})
    return true;
  if (!isV4 && !isV6 &&
      (SameName(host.Name, "localhost") || SameName(host.Name, MachineName) ||
       SameLocalName(host.Name, MachineName)))
    return true;

  // Listen addresses are numeric; a name among them (a setting's word such
  // as "any" handed on by mistake) opens nothing.
  for (const std::string& listen : ListenAddresses) {
    std::array<unsigned char, 16> listenV6{};
    std::array<unsigned char, 4> listenV4{};
    if (ParseIPv6(listen, listenV6)) {
      if (IsZero(listenV6.data(), listenV6.size()) ? isV4 || isV6 : isV6 && v6 == listenV6)
        return true;
    } else if (ParseIPv4(listen, listenV4)) {
      if (IsZero(listenV4.data(), listenV4.size()) ? isV4 || isV6 : isV4 && v4 == listenV4)
        return true;
    }
  }
  return false;
}

bool OriginAllowed(std::string_view Origin, std::string_view Host) {
  constexpr std::string_view Scheme = "http://";
  THost host;
  if (!SplitHost(Host, host) || Origin.size() != Scheme.size() + Host.size())
    return false;
  return SameTextASCII(Origin.substr(0, Scheme.size()), Scheme) &&
         SameTextASCII(Origin.substr(Scheme.size()), Host);
}

std::string CookieValue(std::string_view CookieHeader, std::string_view Name) {
  if (Name.empty())
    return {};
  while (!CookieHeader.empty()) {
    const std::size_t end = CookieHeader.find(';');
    const std::string_view pair = CookieHeader.substr(0, end);
    CookieHeader =
        end == std::string_view::npos ? std::string_view() : CookieHeader.substr(end + 1);
    const std::size_t equals = pair.find('=');
    if (equals == std::string_view::npos || TrimBlanks(pair.substr(0, equals)) != Name)
      continue;
    std::string_view value = TrimBlanks(pair.substr(equals + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    return std::string(value);
  }
  return {};
}

} // namespace trellink
