// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Who may use the web page: the secret that the program's own addresses
// carry, the password that is needed beyond loopback (kept as a salted, slow
// hash only), sessions held by a cookie with a CSRF token each, the delay that
// grows with failed logins from one address, and the checks of the Host and
// Origin headers that keep other web sites out.
//
// Thread-safe unless said otherwise; nothing here waits for the main thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace trellink {

// A stored password: "pbkdf2-sha256$<iterations>$<salt>$<key>", salt and key
// in unpadded base64url; a fresh random salt each time.
inline constexpr uint32_t PasswordIterations = 600000;
// More iterations than this are refused (and not written), so that a changed
// settings file cannot keep a login busy for minutes.
inline constexpr uint32_t MaxPasswordIterations = 10000000;
// Iterations outside 1..MaxPasswordIterations are taken as the nearest
// bound. Empty when the system gave no random salt or no key.
std::string HashPassword(std::string_view Password, uint32_t Iterations = PasswordIterations);
// False for a wrong password and for a stored text that is not such a hash.
// Compares in constant time.
bool VerifyPassword(std::string_view Password, std::string_view Stored);
// True when Stored has the form HashPassword writes.
bool IsPasswordHash(std::string_view Stored);

// Random bytes as unpadded base64url; Bytes of randomness. Empty when the
// system's generator gave none.
std::string RandomToken(std::size_t Bytes = 32);
// Equal texts, in a time that does not depend on where they differ.
bool SameSecret(std::string_view A, std::string_view B);

// The group a peer's address is counted under: an IPv6 address by its /64
// (what one household or one customer of a provider is given), an IPv4
// address alone (also when mapped into IPv6), and with LoopbackAsOne every
// loopback address (127.0.0.0/8, ::1) as one, since anyone on this computer
// may use any of them. Text that is no numeric address stays as it is.
std::string AddressGroup(std::string_view Address, bool LoopbackAsOne);

// The secret of the program's own addresses, in a file readable by its
// owner alone. Made on first use (with the folder, if missing); a file that
// others may read or write is replaced by a new one. Empty with Error set
// when the file can neither be read nor made.
std::string LoadOrCreateSecret(const std::string& Path, std::string& Error);

class TWebAccess {
 public:
  using TClock = std::chrono::steady_clock;

  // Sessions kept at most (the oldest unused goes first), and how long one
  // lasts unused.
  static constexpr std::size_t MaxSessions = 64;
  static constexpr std::chrono::hours SessionLifetime{24 * 7};
  // After each failed login an address waits FirstLoginDelay, twice as long
  // after each further one, up to MaxLoginDelay; a login that succeeds, or
  // ForgetLoginFailures without a failure, clears its count. Addresses
  // remembered at most (those long quiet, else the oldest, go first).
  static constexpr std::chrono::seconds FirstLoginDelay{1};
  static constexpr std::chrono::seconds MaxLoginDelay{60};
  static constexpr std::chrono::minutes ForgetLoginFailures{15};
  static constexpr std::size_t MaxLoginAddresses = 256;
  // Addresses are taken by AddressGroup(.., true). Beside each group's
  // delay, failures from all addresses together beyond FreeLoginFailures
  // (counted until ForgetLoginFailures pass without one) make every address
  // wait, as long as the failures beyond that number say. At most
  // MaxPasswordChecks checks run at once; a try beyond that waits.
  static constexpr uint32_t FreeLoginFailures = 16;
  // How many failures of one address count towards everybody's delay.
  static constexpr uint32_t GroupShareOfAllFailures = 3;
  static constexpr std::size_t MaxPasswordChecks = 1;

  explicit TWebAccess(std::string Secret);

  const std::string& Secret() const { return FSecret; }
  // The stored hash; empty: no password.
  void SetPasswordHash(std::string Value);
  bool HasPassword() const;

  struct TSession {
    std::string Id;   // the cookie's value
    std::string Csrf; // what every changing call must send back
  };
  // A new session, for the right secret or password.
  std::optional<TSession> LoginWithSecret(std::string_view Secret);
  enum class TLoginOutcome {
    LoggedIn,
    WrongPassword, // checked and wrong, or no password set
    Delayed,       // not checked: the address (or everybody) must wait
  };
  struct TLoginResult {
    TLoginOutcome Outcome = TLoginOutcome::WrongPassword;
    std::optional<TSession> Session; // LoggedIn only
    // Delayed: how long to wait before the next try (at least 1 ms).
    std::chrono::milliseconds RetryAfter{0};
  };
  // Checks the password against the hash (slow, by design: call it on a
  // connection's thread). A failure from Address makes that address wait
  // longer before its next try is looked at (see LoginDelay). A try while
  // the delay runs, or while MaxPasswordChecks checks run, is not checked;
  // while a check runs, its address waits as after a failure, so that tries
  // sent side by side are not checked either.
  TLoginResult TryPassword(std::string_view Password, const std::string& Address);
  // The session of TryPassword, when it gave one.
  std::optional<TSession> LoginWithPassword(std::string_view Password, const std::string& Address);
  // How long Address must still wait before a login is tried (its own delay
  // or everybody's); zero when it may.
  std::chrono::milliseconds LoginDelay(const std::string& Address) const;
  // The session of a cookie value, refreshed; nothing when unknown or expired.
  std::optional<TSession> Session(std::string_view Id);
  void Logout(std::string_view Id);
  // Every session ends (the password changed).
  void EndSessions();

  // For tests.
  using TNowFunc = TClock::time_point (*)();
  void SetClock(TNowFunc Now) { FNow = Now; }
  using TVerifyFunc = bool (*)(std::string_view Password, std::string_view Stored);
  void SetVerifier(TVerifyFunc Verify) { FVerify = Verify; }
  // Password checks under way now.
  std::size_t PasswordChecks() const;

 private:
  struct TSessionEntry {
    TSession Session;
    TClock::time_point LastUsed;
  };
  struct TFailures {
    uint32_t Count = 0;
    TClock::time_point Last;  // of the last failure (or try under way)
    TClock::time_point Until; // before this no try is looked at
  };

  std::optional<TSession> NewSessionLocked(TClock::time_point Now);
  TFailures& FailuresLocked(const std::string& Address, TClock::time_point Now);

  TNowFunc FNow = &TClock::now;
  TVerifyFunc FVerify = &VerifyPassword;
  std::string FSecret;
  mutable std::mutex FLock;
  std::string FPasswordHash;
  std::vector<TSessionEntry> FSessions;
  std::unordered_map<std::string, TFailures> FFailures;
  TFailures FAllFailures;
  std::size_t FChecks = 0;
};

// The Host header of a request to a server listening on ListenAddresses at
// Port is one of: a listen address that is not a wildcard, "localhost",
// "127.0.0.1", "[::1]", MachineName or MachineName + ".local" (its name in
// multicast DNS; both in any letter case, with or without a trailing dot),
// or, when listening on a wildcard, any numeric address; each
// with ":Port" (or without, when Port is 80).
bool HostAllowed(std::string_view Host, const std::vector<std::string>& ListenAddresses,
                 uint16_t Port, std::string_view MachineName);
// An Origin header names the page's own origin: "http://" followed by Host.
bool OriginAllowed(std::string_view Origin, std::string_view Host);
// The value of a cookie of that name in a Cookie header, or empty.
std::string CookieValue(std::string_view CookieHeader, std::string_view Name);

} // namespace trellink
