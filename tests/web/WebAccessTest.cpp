// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Who may use the web page: key derivation against known answers, the stored
// password's form, tokens, sessions and their bounds, the login delay on a
// fake clock, the Host, Origin and Cookie headers, and the secret file.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "foundation/Utils.Platform.Crypto.h"
#include "foundation/Utils.Platform.h"
#include "web/WebAccess.h"

namespace trellink {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using TClock = TWebAccess::TClock;

std::string Hex(const std::vector<unsigned char>& Data) {
  std::string text;
  char byte[3];
  for (const unsigned char b : Data) {
    std::snprintf(byte, sizeof byte, "%02x", b);
    text += byte;
  }
  return text;
}

std::string Derive(std::string_view Password, std::string_view Salt, uint32_t Iterations,
                   std::size_t Size) {
  std::vector<unsigned char> key(Size);
  if (!DeriveKeyPBKDF2SHA256(Password, Salt.data(), Salt.size(), Iterations, key.data(), Size))
    return "failed";
  return Hex(key);
}

bool IsBase64Url(const std::string& Text) {
  return Text.find_first_not_of(
             "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") ==
         std::string::npos;
}

// ---- Key derivation and the stored password

TEST(PasswordHash, KeyDerivationGivesTheKnownAnswers) {
  // RFC 7914, section 11.
  EXPECT_EQ(Derive("passwd", "salt", 1, 64),
            "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
            "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783");
  // An empty password, with a salt as HashPassword makes them.
  const std::string salt = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  EXPECT_EQ(Derive("", salt, 2, 32),
            "b01769faf6a2ed2eb6258f32dca850daa77c443f81273b0efb782e1023abdb25");
  EXPECT_EQ(Derive("passwd", "salt", 0, 32), "failed");
}

TEST(PasswordHash, AHashIsSaltedAndVerifies) {
  const std::string hash = HashPassword("correct horse", 1000);
  ASSERT_EQ(hash.rfind("pbkdf2-sha256$1000$", 0), 0u) << hash;
  const std::string salt = hash.substr(19, hash.find('$', 19) - 19);
  const std::string key = hash.substr(19 + salt.size() + 1);
  EXPECT_EQ(salt.size(), 22u); // 16 bytes
  EXPECT_EQ(key.size(), 43u);  // 32 bytes
  EXPECT_TRUE(IsBase64Url(salt) && IsBase64Url(key)) << hash;
  EXPECT_TRUE(IsPasswordHash(hash));

  EXPECT_TRUE(VerifyPassword("correct horse", hash));
  EXPECT_FALSE(VerifyPassword("correct horse ", hash));
  EXPECT_FALSE(VerifyPassword("Correct horse", hash));
  EXPECT_FALSE(VerifyPassword("", hash));
  // A fresh salt each time.
  EXPECT_NE(HashPassword("correct horse", 1000), hash);
  // Beyond ASCII, and nothing at all.
  EXPECT_TRUE(VerifyPassword("Jürgen 🚂", HashPassword("Jürgen 🚂", 10)));
  EXPECT_TRUE(VerifyPassword("", HashPassword("", 10)));
  EXPECT_FALSE(VerifyPassword("x", HashPassword("", 10)));
  // Iterations below the range are taken as one.
  EXPECT_EQ(HashPassword("p", 0).rfind("pbkdf2-sha256$1$", 0), 0u);
}

TEST(PasswordHash, AHashMadeElsewhereVerifies) {
  // PBKDF2-HMAC-SHA256("correct horse", bytes 0..15, 3 iterations), made by
  // another implementation: salt and key in unpadded base64url.
  const std::string stored = "pbkdf2-sha256$3$AAECAwQFBgcICQoLDA0ODw$"
                             "p4i2v_XaK42aSl9B32KlzBfZOd6V9eemd9ZUwO2-rHM";
  EXPECT_TRUE(IsPasswordHash(stored));
  EXPECT_TRUE(VerifyPassword("correct horse", stored));
  EXPECT_FALSE(VerifyPassword("correct horsE", stored));
  // One character of the key changed.
  std::string tampered = stored;
  tampered[tampered.size() - 43] = 'q';
  EXPECT_TRUE(IsPasswordHash(tampered));
  EXPECT_FALSE(VerifyPassword("correct horse", tampered));
}

TEST(PasswordHash, TextsThatAreNotSuchAHashAreRefused) {
  const std::string salt = "AAECAwQFBgcICQoLDA0ODw";
  const std::string key = "p4i2v_XaK42aSl9B32KlzBfZOd6V9eemd9ZUwO2-rHM";
  const struct {
    std::string Stored;
    const char* Why;
  } cases[] = {
      {"", "empty"},
      {"correct horse", "a password in the clear"},
      {"pbkdf2-sha1$3$" + salt + "$" + key, "another hash"},
      {"PBKDF2-SHA256$3$" + salt + "$" + key, "the name in upper case"},
      {"pbkdf2-sha256$3$" + salt, "no key"},
      {"pbkdf2-sha256$" + salt + "$" + key, "no iterations"},
      {"pbkdf2-sha256$$" + salt + "$" + key, "empty iterations"},
      {"pbkdf2-sha256$0$" + salt + "$" + key, "zero iterations"},
      {"pbkdf2-sha256$03$" + salt + "$" + key, "a leading zero"},
      {"pbkdf2-sha256$+3$" + salt + "$" + key, "a sign"},
      {"pbkdf2-sha256$-3$" + salt + "$" + key, "negative"},
      {"pbkdf2-sha256$ 3$" + salt + "$" + key, "a blank"},
      {"pbkdf2-sha256$10000001$" + salt + "$" + key, "beyond the bound"},
      {"pbkdf2-sha256$4294967299$" + salt + "$" + key, "beyond 32 bits"},
      {"pbkdf2-sha256$99999999999999999999$" + salt + "$" + key, "beyond 64 bits"},
      {"pbkdf2-sha256$3$" + salt + "==$" + key, "padding"},
      {"pbkdf2-sha256$3$" + salt + "$" + key + "=", "padding of the key"},
      {"pbkdf2-sha256$3$" + salt.substr(0, 20) + "$" + key, "a salt of 15 bytes"},
      {"pbkdf2-sha256$3$" + salt + "AAAA$" + key, "a salt of 19 bytes"},
      {"pbkdf2-sha256$3$" + salt + "$" + key.substr(0, 42), "a short key"},
      {"pbkdf2-sha256$3$" + salt + "$" + key + "AAAA", "a long key"},
      {"pbkdf2-sha256$3$AAECAwQFBgcICQoLDA0ODx$" + key, "bits beyond the salt's last byte"},
      {"pbkdf2-sha256$3$" + salt + "$p4i2v/XaK42aSl9B32KlzBfZOd6V9eemd9ZUwO2+rHM",
       "base64, not url"},
      {"pbkdf2-sha256$3$" + salt + "$" + key + "$", "a further field"},
      {"pbkdf2-sha256$3$" + salt + "$" + key + "\n", "a line break"},
      {" pbkdf2-sha256$3$" + salt + "$" + key, "a blank before"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(IsPasswordHash(c.Stored)) << c.Why;
    EXPECT_FALSE(VerifyPassword("correct horse", c.Stored)) << c.Why;
  }
  // The bound itself is a hash (not verified here: that would take seconds).
  EXPECT_TRUE(IsPasswordHash("pbkdf2-sha256$10000000$" + salt + "$" + key));
}

// ---- Tokens

TEST(Tokens, RandomTokensAreBase64UrlOfTheirSize) {
  EXPECT_EQ(RandomToken().size(), 43u);
  EXPECT_EQ(RandomToken(16).size(), 22u);
  EXPECT_EQ(RandomToken(1).size(), 2u);
  EXPECT_EQ(RandomToken(0), "");
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::string token = RandomToken();
    EXPECT_TRUE(IsBase64Url(token)) << token;
    seen.insert(token);
  }
  EXPECT_EQ(seen.size(), 100u);
}

TEST(Tokens, SameSecretComparesWholeTexts) {
  const struct {
    const char* A;
    const char* B;
    bool Same;
  } cases[] = {
      {"abcdef", "abcdef", true},
      {"abcdef", "xbcdef", false},
      {"abcdef", "abcdex", false},
      {"abcdef", "abcde", false},
      {"abcde", "abcdef", false},
      {"", "", true},
      {"", "a", false},
      {"a", "", false},
      {"abc", "ABC", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SameSecret(c.A, c.B), c.Same) << c.A << " / " << c.B;
  EXPECT_FALSE(SameSecret(std::string_view("ab\0", 3), "ab"));
  EXPECT_FALSE(SameSecret("ab", std::string_view("ab\0", 3)));
}

// ---- Sessions and logins, on a clock the test moves

std::atomic<TClock::rep> FakeNow{0};
TClock::time_point FakeClock() {
  return TClock::time_point(TClock::duration(FakeNow.load()));
}
void Advance(TClock::duration By) {
  FakeNow += By.count();
}

class WebAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Well away from the clock's epoch, as a real clock is.
    FakeNow = std::chrono::duration_cast<TClock::duration>(1000h).count();
    FAccess.SetClock(&FakeClock);
  }
  std::chrono::milliseconds Delay(const std::string& Address) const {
    return FAccess.LoginDelay(Address);
  }

  const std::string FSecret = RandomToken();
  TWebAccess FAccess{FSecret};
};

TEST_F(WebAccessTest, TheSecretGivesASessionWithACsrfTokenOfItsOwn) {
  EXPECT_FALSE(FAccess.LoginWithSecret(""));
  EXPECT_FALSE(FAccess.LoginWithSecret(FSecret.substr(0, 42)));
  EXPECT_FALSE(FAccess.LoginWithSecret(FSecret + "A"));
  EXPECT_FALSE(FAccess.LoginWithSecret(RandomToken()));

  const auto first = FAccess.LoginWithSecret(FSecret);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Id.size(), 43u);
  EXPECT_EQ(first->Csrf.size(), 43u);
  EXPECT_NE(first->Id, first->Csrf);
  EXPECT_NE(first->Id, FSecret);
  const auto second = FAccess.LoginWithSecret(FSecret);
  ASSERT_TRUE(second);
  EXPECT_NE(second->Id, first->Id);
  EXPECT_NE(second->Csrf, first->Csrf);

  const auto found = FAccess.Session(first->Id);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->Csrf, first->Csrf);
  EXPECT_FALSE(FAccess.Session(""));
  EXPECT_FALSE(FAccess.Session(first->Csrf));
  EXPECT_FALSE(FAccess.Session(FSecret));
  EXPECT_FALSE(FAccess.Session(first->Id.substr(0, 42)));

  // A program without a secret lets nobody in by it.
  TWebAccess none{""};
  EXPECT_FALSE(none.LoginWithSecret(""));
}

TEST_F(WebAccessTest, ASessionLastsWhileItIsUsed) {
  const auto session = FAccess.LoginWithSecret(FSecret);
  ASSERT_TRUE(session);
  for (int i = 0; i < 3; ++i) {
    Advance(TWebAccess::SessionLifetime - 1s);
    EXPECT_TRUE(FAccess.Session(session->Id)) << i;
  }
  Advance(TWebAccess::SessionLifetime);
  EXPECT_FALSE(FAccess.Session(session->Id));
  // Gone for good, not only while the clock says so.
  FakeNow -= std::chrono::duration_cast<TClock::duration>(TWebAccess::SessionLifetime).count();
  EXPECT_FALSE(FAccess.Session(session->Id));
}

TEST_F(WebAccessTest, BeyondTheBoundTheSessionUnusedLongestGoes) {
  std::vector<TWebAccess::TSession> sessions;
  for (std::size_t i = 0; i < TWebAccess::MaxSessions; ++i) {
    sessions.push_back(*FAccess.LoginWithSecret(FSecret));
    Advance(1s);
  }
  // The first is used again: now the second is the one unused longest.
  ASSERT_TRUE(FAccess.Session(sessions[0].Id));
  Advance(1s);
  const auto newest = FAccess.LoginWithSecret(FSecret);
  ASSERT_TRUE(newest);
  EXPECT_TRUE(FAccess.Session(newest->Id));
  EXPECT_TRUE(FAccess.Session(sessions[0].Id));
  EXPECT_FALSE(FAccess.Session(sessions[1].Id));
  for (std::size_t i = 2; i < sessions.size(); ++i)
    EXPECT_TRUE(FAccess.Session(sessions[i].Id)) << i;
}

TEST_F(WebAccessTest, LogoutEndsOneSessionAndEndSessionsAll) {
  const auto a = FAccess.LoginWithSecret(FSecret);
  const auto b = FAccess.LoginWithSecret(FSecret);
  ASSERT_TRUE(a && b);
  FAccess.Logout("");
  FAccess.Logout(a->Csrf);
  EXPECT_TRUE(FAccess.Session(a->Id));
  FAccess.Logout(a->Id);
  EXPECT_FALSE(FAccess.Session(a->Id));
  EXPECT_TRUE(FAccess.Session(b->Id));
  FAccess.EndSessions();
  EXPECT_FALSE(FAccess.Session(b->Id));
  EXPECT_TRUE(FAccess.LoginWithSecret(FSecret));
}

TEST_F(WebAccessTest, APasswordLoginNeedsTheRightPassword) {
  EXPECT_FALSE(FAccess.HasPassword());
  EXPECT_FALSE(FAccess.LoginWithPassword("", "192.168.1.20"));
  FAccess.SetPasswordHash(HashPassword("Rangierbahnhof", 10));
  EXPECT_TRUE(FAccess.HasPassword());

  const auto session = FAccess.LoginWithPassword("Rangierbahnhof", "192.168.1.20");
  ASSERT_TRUE(session);
  EXPECT_TRUE(FAccess.Session(session->Id));
  EXPECT_EQ(Delay("192.168.1.20"), 0ms);
  EXPECT_FALSE(FAccess.LoginWithPassword("rangierbahnhof", "192.168.1.21"));

  // A stored text that is not a hash lets nobody in.
  FAccess.SetPasswordHash("Rangierbahnhof");
  EXPECT_TRUE(FAccess.HasPassword());
  Advance(1h);
  EXPECT_FALSE(FAccess.LoginWithPassword("Rangierbahnhof", "192.168.1.20"));
  FAccess.SetPasswordHash("");
  EXPECT_FALSE(FAccess.HasPassword());
}

TEST_F(WebAccessTest, EachFailureDoublesTheAddresssDelayUpToAMinute) {
  FAccess.SetPasswordHash(HashPassword("Rangierbahnhof", 10));
  const std::string address = "192.168.1.20";
  const std::chrono::milliseconds expected[] = {1s, 2s, 4s, 8s, 16s, 32s, 60s, 60s, 60s};
  for (const auto delay : expected) {
    EXPECT_FALSE(FAccess.LoginWithPassword("wrong", address));
    EXPECT_EQ(Delay(address), delay);
    // The right password while the delay runs is not even looked at, and
    // the delay runs on as it was.
    Advance(delay - 1ms);
    EXPECT_EQ(Delay(address), 1ms);
    EXPECT_FALSE(FAccess.LoginWithPassword("Rangierbahnhof", address));
    EXPECT_EQ(Delay(address), 1ms);
    Advance(1ms);
    EXPECT_EQ(Delay(address), 0ms);
  }
  // Other addresses wait for nothing.
  EXPECT_EQ(Delay("192.168.1.21"), 0ms);
  EXPECT_TRUE(FAccess.LoginWithPassword("Rangierbahnhof", "192.168.1.21"));

  // Success clears the count.
  EXPECT_TRUE(FAccess.LoginWithPassword("Rangierbahnhof", address));
  EXPECT_FALSE(FAccess.LoginWithPassword("wrong", address));
  EXPECT_EQ(Delay(address), 1s);
}

TEST_F(WebAccessTest, AnAddressQuietForLongStartsAgainAtOneSecond) {
  FAccess.SetPasswordHash(HashPassword("Rangierbahnhof", 10));
  const std::string address = "fd00::20";
  for (int i = 0; i < 4; ++i) {
    EXPECT_FALSE(FAccess.LoginWithPassword("wrong", address));
    Advance(Delay(address));
  }
  // The last failure was 8 s ago.
  Advance(TWebAccess::ForgetLoginFailures - 9s);
  EXPECT_FALSE(FAccess.LoginWithPassword("wrong", address));
  EXPECT_EQ(Delay(address), 16s);
  Advance(16s + TWebAccess::ForgetLoginFailures);
  EXPECT_FALSE(FAccess.LoginWithPassword("wrong", address));
  EXPECT_EQ(Delay(address), 1s);
}

// Many addresses each failing once are answered as one: beyond a few
// failures in all, every address waits, and forgetting the oldest address
// (beyond the bound of those remembered) forgets no delay.
TEST_F(WebAccessTest, FailuresFromManyAddressesMakeEverybodyWait) {
  FAccess.SetPasswordHash(HashPassword("Rangierbahnhof", 1));
  auto address = [](std::size_t i) {
    return "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256);
  };
  // Three rounds over more addresses than are remembered, as fast as they go.
  std::size_t checked = 0;
  for (int round = 0; round < 3; ++round)
    for (std::size_t i = 0; i < TWebAccess::MaxLoginAddresses + 44; ++i) {
      const auto result = FAccess.TryPassword("wrong", address(i));
      if (result.Outcome == TWebAccess::TLoginOutcome::Delayed)
        EXPECT_GT(result.RetryAfter, 0ms);
      else
        ++checked;
    }
  EXPECT_EQ(checked, TWebAccess::FreeLoginFailures + 1);
  // A fresh address waits too, and the right password is not looked at.
  EXPECT_EQ(Delay("192.168.7.7"), 1s);
  EXPECT_EQ(FAccess.TryPassword("Rangierbahnhof", "192.168.7.7").Outcome,
            TWebAccess::TLoginOutcome::Delayed);
  // Each further failure doubles everybody's wait, up to the cap.
  const std::chrono::milliseconds expected[] = {2s, 4s, 8s, 16s, 32s, 60s, 60s};
  std::size_t i = 1000;
  for (const auto delay : expected) {
    Advance(Delay(address(i)));
    EXPECT_EQ(FAccess.TryPassword("wrong", address(i)).Outcome,
              TWebAccess::TLoginOutcome::WrongPassword);
    EXPECT_EQ(Delay(address(++i)), delay);
  }
  // After a quiet while, failures are free again.
  Advance(TWebAccess::ForgetLoginFailures + 60s);
  EXPECT_EQ(Delay("192.168.7.7"), 0ms);
  EXPECT_TRUE(FAccess.LoginWithPassword("Rangierbahnhof", "192.168.7.7"));
}

// One host that keeps trying at each of its own delays slows itself only,
// not everybody else.
TEST_F(WebAccessTest, OneAddressAloneCannotMakeEverybodyWait) {
  FAccess.SetPasswordHash(HashPassword("Rangierbahnhof", 1));
  for (int i = 0; i < 40; ++i) {
    Advance(Delay("10.1.1.1"));
    EXPECT_EQ(FAccess.TryPassword("wrong", "10.1.1.1").Outcome,
              TWebAccess::TLoginOutcome::WrongPassword);
  }
  EXPECT_EQ(Delay("192.168.7.7"), 0ms);
  EXPECT_TRUE(FAccess.LoginWithPassword("Rangierbahnhof", "192.168.7.7"));
}

// Addresses that one household (or anyone on this computer) can choose
// freely count as one.
TEST(LoginAddresses, AreCountedByTheirGroup) {
  const struct {
    const char* Address;
    const char* Group;
    const char* GroupLoopbackApart;
  } cases[] = {
      {"192.168.1.20", "192.168.1.20", "192.168.1.20"},
      {"::ffff:192.168.1.20", "192.168.1.20", "192.168.1.20"},
      {"127.0.0.1", "loopback", "127.0.0.1"},
      {"127.8.9.10", "loopback", "127.8.9.10"},
      {"::1", "loopback", "::1"},
      {"::ffff:127.0.0.2", "loopback", "127.0.0.2"},
      {"2001:db8::1", "2001:0db8:0000:0000::/64", "2001:0db8:0000:0000::/64"},
      {"2001:db8:0:0:ffff:1:2:3", "2001:0db8:0000:0000::/64", "2001:0db8:0000:0000::/64"},
      {"2001:db8:0:1::1", "2001:0db8:0000:0001::/64", "2001:0db8:0000:0001::/64"},
      {"fe80::1%eth0", "fe80::1%eth0", "fe80::1%eth0"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AddressGroup(c.Address, true), c.Group) << c.Address;
    EXPECT_EQ(AddressGroup(c.Address, false), c.GroupLoopbackApart) << c.Address;
  }
}

TEST_F(WebAccessTest, AFailureDelaysTheAddresssWholeGroup) {
  FAccess.SetPasswordHash(HashPassword("Rangierbahnhof", 1));
  EXPECT_FALSE(FAccess.LoginWithPassword("wrong", "2001:db8::1"));
  EXPECT_EQ(Delay("2001:db8::2"), 1s);
  EXPECT_EQ(Delay("2001:db8:0:1::1"), 0ms);
  EXPECT_FALSE(FAccess.LoginWithPassword("wrong", "127.0.0.2"));
  for (const char* address : {"127.0.0.1", "127.0.0.3", "::1", "::ffff:127.0.0.1"}) {
    EXPECT_EQ(Delay(address), 1s) << address;
    EXPECT_EQ(FAccess.TryPassword("Rangierbahnhof", address).Outcome,
              TWebAccess::TLoginOutcome::Delayed)
        << address;
  }
}

// A password check that the test lets end when it wants.
std::mutex CheckMutex;
std::condition_variable CheckChanged;
bool CheckMayEnd = false;
std::atomic<int> ChecksMade{0};
bool HeldVerify(std::string_view Password, std::string_view Stored) {
  ++ChecksMade;
  std::unique_lock lock(CheckMutex);
  CheckChanged.wait(lock, [] { return CheckMayEnd; });
  return VerifyPassword(Password, Stored);
}

// However many addresses try at once, one check runs; the others are told
// to come back, which is not the same as a wrong password.
TEST_F(WebAccessTest, OnePasswordCheckRunsAtATime) {
  FAccess.SetPasswordHash(HashPassword("Rangierbahnhof", 1));
  FAccess.SetVerifier(&HeldVerify);
  CheckMayEnd = false;
  ChecksMade = 0;
  TWebAccess::TLoginResult first;
  std::thread checking([&] { first = FAccess.TryPassword("Rangierbahnhof", "192.168.1.20"); });
  // Counted as running before it is made: wait until it is under way.
  while (FAccess.PasswordChecks() == 0 || ChecksMade == 0)
    std::this_thread::yield();
  for (const char* address : {"192.168.1.20", "192.168.1.21", "fd00::21", "127.0.0.1"}) {
    const auto result = FAccess.TryPassword("Rangierbahnhof", address);
    EXPECT_EQ(result.Outcome, TWebAccess::TLoginOutcome::Delayed) << address;
    EXPECT_FALSE(result.Session) << address;
    EXPECT_GT(result.RetryAfter, 0ms) << address;
  }
  EXPECT_EQ(ChecksMade.load(), 1);
  {
    std::lock_guard lock(CheckMutex);
    CheckMayEnd = true;
  }
  CheckChanged.notify_all();
  checking.join();
  EXPECT_EQ(first.Outcome, TWebAccess::TLoginOutcome::LoggedIn);
  EXPECT_TRUE(first.Session);
  EXPECT_EQ(FAccess.PasswordChecks(), 0u);
  // Those sent away were not counted as failures: they may try at once.
  const auto again = FAccess.TryPassword("Rangierbahnhof", "192.168.1.21");
  EXPECT_EQ(again.Outcome, TWebAccess::TLoginOutcome::LoggedIn);
  const auto wrong = FAccess.TryPassword("wrong", "192.168.1.22");
  EXPECT_EQ(wrong.Outcome, TWebAccess::TLoginOutcome::WrongPassword);
  EXPECT_EQ(ChecksMade.load(), 3);
}

// Many tries at once from one address: one is checked, the others wait as
// after a failure, so the address has failed once and not once per try.
TEST_F(WebAccessTest, TriesSideBySideCountAsOne) {
  FAccess.SetPasswordHash(HashPassword("Rangierbahnhof", 20000));
  std::atomic<bool> go{false};
  std::atomic<int> sessions{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      while (!go)
        std::this_thread::yield();
      if (FAccess.LoginWithPassword("wrong", "192.168.1.20"))
        ++sessions;
      // Sessions are looked up meanwhile.
      if (FAccess.Session(RandomToken()))
        ++sessions;
    });
  go = true;
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(sessions.load(), 0);
  EXPECT_EQ(Delay("192.168.1.20"), 1s);
}

// ---- The request headers

TEST(HostHeader, OnlyTheServersOwnNamesPass) {
  const std::vector<std::string> loopback = {"127.0.0.1", "::1"};
  const std::vector<std::string> lan = {"192.168.1.5"};
  const std::vector<std::string> lan6 = {"fd00::5"};
  const std::vector<std::string> any = {"0.0.0.0", "::"};
  const std::vector<std::string> any6 = {"::"};
  const std::vector<std::string> words = {"any", "loopback"};
  const struct {
    const char* Host;
    const std::vector<std::string>& Listen;
    uint16_t Port;
    const char* Machine;
    bool Allowed;
  } cases[] = {
      {"127.0.0.1:8058", loopback, 8058, "trellpi", true},
      {"[::1]:8058", loopback, 8058, "trellpi", true},
      {"[0:0:0:0:0:0:0:1]:8058", loopback, 8058, "trellpi", true},
      {"localhost:8058", loopback, 8058, "trellpi", true},
      {"LocalHost:8058", loopback, 8058, "trellpi", true},
      {"localhost.:8058", loopback, 8058, "trellpi", true},
      {"trellpi:8058", loopback, 8058, "trellpi", true},
      {"TRELLPI.:8058", loopback, 8058, "TrellPi", true},
      {"trellpi:8058", loopback, 8058, "trellpi.", true},
      // The machine's name in multicast DNS, and only that one.
      {"trellpi.local:8058", loopback, 8058, "trellpi", true},
      {"TrellPi.LOCAL.:8058", loopback, 8058, "trellpi", true},
      {"trellpi.local:8058", loopback, 8058, "TRELLPI.", true},
      {"trellpi.local:8058", any, 8058, "trellpi", true},
      {"trellpi.local:8059", loopback, 8058, "trellpi", false},
      {"trellpi.local", loopback, 8058, "trellpi", false},
      {"other.local:8058", loopback, 8058, "trellpi", false},
      {"trellpi2.local:8058", loopback, 8058, "trellpi", false},
      {"x.trellpi.local:8058", loopback, 8058, "trellpi", false},
      {"trellpi.local.local:8058", loopback, 8058, "trellpi", false},
      {"trellpi.locals:8058", loopback, 8058, "trellpi", false},
      {"trellpi.lan:8058", loopback, 8058, "trellpi", false},
      {"trellpi..local:8058", loopback, 8058, "trellpi", false},
      {"trellpi.local..:8058", loopback, 8058, "trellpi", false},
      {"localhost.local:8058", loopback, 8058, "trellpi", false},
      {".local:8058", loopback, 8058, "", false},
      {"local:8058", loopback, 8058, "", false},
      // Port missing or another.
      {"localhost", loopback, 8058, "trellpi", false},
      {"127.0.0.1", loopback, 8058, "trellpi", false},
      {"localhost:80", loopback, 8058, "trellpi", false},
      {"localhost:8059", loopback, 8058, "trellpi", false},
      {"localhost:", loopback, 8058, "trellpi", false},
      {"localhost:+8058", loopback, 8058, "trellpi", false},
      {"localhost:08058", loopback, 8058, "trellpi", false},
      {"localhost:8058 ", loopback, 8058, "trellpi", false},
      {"localhost:8058:8058", loopback, 8058, "trellpi", false},
      {"localhost:73594", loopback, 8058, "trellpi", false}, // 8058 + 65536
      {"[::1]", loopback, 8058, "trellpi", false},
      {"[::1]8058", loopback, 8058, "trellpi", false},
      // Names of others: DNS rebinding.
      {"evil.example:8058", loopback, 8058, "trellpi", false},
      {"localhost.evil.example:8058", loopback, 8058, "trellpi", false},
      {"app.localhost:8058", loopback, 8058, "trellpi", false},
      {"127.0.0.1.nip.io:8058", loopback, 8058, "trellpi", false},
      {"trellpi.evil.example:8058", loopback, 8058, "trellpi", false},
      {"localhost..:8058", loopback, 8058, "trellpi", false},
      {".:8058", loopback, 8058, "", false},
      {":8058", loopback, 8058, "", false},
      {"trellpi:8058", loopback, 8058, "", false},
      // Not a host at all.
      {"", loopback, 8058, "trellpi", false},
      {"user@localhost:8058", loopback, 8058, "trellpi", false},
      {"localhost:8058@evil.example", loopback, 8058, "trellpi", false},
      {"localhost/x:8058", loopback, 8058, "trellpi", false},
      {"localhost:8058/", loopback, 8058, "trellpi", false},
      {" localhost:8058", loopback, 8058, "trellpi", false},
      {"local host:8058", loopback, 8058, "trellpi", false},
      {"localhost%00:8058", loopback, 8058, "trellpi", false},
      {"::1:8058", loopback, 8058, "trellpi", false},
      {"[::1:8058", loopback, 8058, "trellpi", false},
      {"[::1]]:8058", loopback, 8058, "trellpi", false},
      {"[localhost]:8058", loopback, 8058, "trellpi", false},
      {"[1:2:3:4:5:6:7:8:9]:8058", any, 8058, "trellpi", false},
      {"[1::2::3]:8058", any, 8058, "trellpi", false},
      {"[fe80::1%25eth0]:8058", any, 8058, "trellpi", false},
      // Other numeric addresses are not loopback's.
      {"192.168.1.5:8058", loopback, 8058, "trellpi", false},
      {"127.0.0.2:8058", loopback, 8058, "trellpi", false},
      {"127.1:8058", loopback, 8058, "trellpi", false},
      {"2130706433:8058", loopback, 8058, "trellpi", false},
      {"0.0.0.0:8058", loopback, 8058, "trellpi", false},
      {"[::]:8058", loopback, 8058, "trellpi", false},
      {"[::ffff:127.0.0.1]:8058", loopback, 8058, "trellpi", false},
      // One address of the network.
      {"192.168.1.5:8058", lan, 8058, "trellpi", true},
      {"127.0.0.1:8058", lan, 8058, "trellpi", true},
      {"localhost:8058", lan, 8058, "trellpi", true},
      {"192.168.1.6:8058", lan, 8058, "trellpi", false},
      {"192.168.01.5:8058", lan, 8058, "trellpi", false},
      {"[fd00::5]:8058", lan, 8058, "trellpi", false},
      {"[FD00::5]:8058", lan6, 8058, "trellpi", true},
      {"[fd00:0:0::5]:8058", lan6, 8058, "trellpi", true},
      {"[fd00::6]:8058", lan6, 8058, "trellpi", false},
      // A wildcard: any numeric address, and still no other names.
      {"192.168.1.6:8058", any, 8058, "trellpi", true},
      {"10.0.0.1:8058", any, 8058, "trellpi", true},
      {"[fd00::7]:8058", any, 8058, "trellpi", true},
      {"[::ffff:192.168.1.6]:8058", any, 8058, "trellpi", true},
      {"trellpi:8058", any, 8058, "trellpi", true},
      {"10.0.0.1:8059", any, 8058, "trellpi", false},
      {"evil.example:8058", any, 8058, "trellpi", false},
      {"10.0.0.256:8058", any, 8058, "trellpi", false},
      {"10.0.0:8058", any, 8058, "trellpi", false},
      {"192.168.1.6:8058", any6, 8058, "trellpi", true},
      // Words of the settings are not addresses.
      {"any:8058", words, 8058, "trellpi", false},
      {"loopback:8058", words, 8058, "trellpi", false},
      {"10.0.0.1:8058", words, 8058, "trellpi", false},
      {"127.0.0.1:8058", words, 8058, "trellpi", true},
      // Port 80 may go unnamed.
      {"localhost", loopback, 80, "trellpi", true},
      {"localhost:80", loopback, 80, "trellpi", true},
      {"[::1]", loopback, 80, "trellpi", true},
      {"localhost:8058", loopback, 80, "trellpi", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(HostAllowed(c.Host, c.Listen, c.Port, c.Machine), c.Allowed)
        << "Host \"" << c.Host << "\", port " << c.Port << ", listening on "
        << (c.Listen.empty() ? "" : c.Listen[0]);
}

TEST(OriginHeader, OnlyThePagesOwnOriginPasses) {
  const struct {
    const char* Origin;
    const char* Host;
    bool Allowed;
  } cases[] = {
      {"http://localhost:8058", "localhost:8058", true},
      {"http://127.0.0.1:8058", "127.0.0.1:8058", true},
      {"http://[::1]:8058", "[::1]:8058", true},
      {"HTTP://LocalHost:8058", "localhost:8058", true},
      {"http://localhost", "localhost", true},
      {"https://localhost:8058", "localhost:8058", false},
      {"http://localhost:8058/", "localhost:8058", false},
      {"http://localhost:8059", "localhost:8058", false},
      {"http://localhost", "localhost:8058", false},
      {"http://evil.example", "localhost:8058", false},
      {"http://evil.example:8058", "localhost:8058", false},
      {"null", "localhost:8058", false},
      {"", "localhost:8058", false},
      {"localhost:8058", "localhost:8058", false},
      {"http://", "", false},
      {"http://user@localhost:8058", "user@localhost:8058", false},
      {"http://localhost:8058/x", "localhost:8058/x", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(OriginAllowed(c.Origin, c.Host), c.Allowed) << c.Origin << " for " << c.Host;
}

TEST(CookieHeader, TheNamedCookiesValue) {
  const struct {
    const char* Header;
    const char* Value;
  } cases[] = {
      {"trellink_session=abc", "abc"},
      {"a=1; trellink_session=abc; b=2", "abc"},
      {"a=1;trellink_session=abc", "abc"},
      {"  trellink_session = abc  ", "abc"},
      {"trellink_session=\"abc\"", "abc"},
      {"trellink_session=a=b", "a=b"},
      {"trellink_session=first; trellink_session=second", "first"},
      {"trellink_session2=x; trellink_session=y", "y"},
      {"xtrellink_session=x", ""},
      {"Trellink_Session=abc", ""},
      {"trellink_session", ""},
      {"trellink_session;a=1", ""},
      {"a=trellink_session=abc", ""},
      {"trellink_session=", ""},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CookieValue(c.Header, "trellink_session"), c.Value) << c.Header;
  EXPECT_EQ(CookieValue("=abc", ""), "");
}

// ---- The secret file

class SecretFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    FFolder = fs::temp_directory_path() / ("trellink-web-" + RandomToken(6) + "-" + info->name());
    fs::create_directories(FFolder);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(FFolder, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(FFolder, ignored);
  }
  std::string Path(const std::string& Name) const { return PathToUTF8(FFolder / Name); }
  static std::string Read(const std::string& Path) {
    std::ifstream file(PathFromUTF8(Path), std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
  }
  static void Write(const std::string& Path, const std::string& Content) {
    std::ofstream file(PathFromUTF8(Path), std::ios::binary | std::ios::trunc);
    file << Content;
  }
  // Names in the folder: no file of a write stays behind.
  static std::set<std::string> Entries(const fs::path& Folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(Folder))
      names.insert(PathToUTF8(entry.path().filename()));
    return names;
  }

  fs::path FFolder;
};

#ifndef _WIN32
mode_t Mode(const std::string& Path) {
  struct stat info {};
  return ::lstat(Path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}
#endif

TEST_F(SecretFileTest, MadeOnFirstUseWithItsFoldersAndKept) {
  const std::string path = PathToUTF8(FFolder / "a" / "b" / "WebSecret");
  std::string error = "stale";
  const std::string secret = LoadOrCreateSecret(path, error);
  EXPECT_EQ(error, "");
  EXPECT_EQ(secret.size(), 43u);
  EXPECT_TRUE(IsBase64Url(secret));
  EXPECT_EQ(Read(path), secret + "\n");
  EXPECT_EQ(Entries(FFolder / "a" / "b"), std::set<std::string>{"WebSecret"});
#ifndef _WIN32
  EXPECT_EQ(Mode(path), 0600u);
  EXPECT_EQ(Mode(PathToUTF8(FFolder / "a")), 0700u);
  EXPECT_EQ(Mode(PathToUTF8(FFolder / "a" / "b")), 0700u);
#endif

  EXPECT_EQ(LoadOrCreateSecret(path, error), secret);
  EXPECT_EQ(error, "");
  // Also without the line break.
  std::string content;
  ASSERT_TRUE(WritePrivateFile(path, secret, content)) << content;
  EXPECT_EQ(LoadOrCreateSecret(path, error), secret);
}

TEST_F(SecretFileTest, AShortOrGarbledSecretIsReplaced) {
  const std::string path = Path("WebSecret");
  std::string error;
  const std::string own(43, 'x');
  const struct {
    std::string Content;
    bool Kept;
  } cases[] = {
      {"", false},
      {"short\n", false},
      {std::string(42, 'x') + "\n", false},
      {own.substr(0, 42) + "+\n", false},
      {own.substr(0, 21) + " " + own.substr(0, 21) + "\n", false},
      {std::string(2000, 'x'), false},
      {own + "\r\n", true},
      {own + "xyz", true},
  };
  for (const auto& c : cases) {
    std::string writeError;
    ASSERT_TRUE(WritePrivateFile(path, c.Content, writeError)) << writeError;
    const std::string secret = LoadOrCreateSecret(path, error);
    EXPECT_EQ(error, "");
    std::string expected = c.Content;
    while (!expected.empty() && (expected.back() == '\n' || expected.back() == '\r'))
      expected.pop_back();
    if (c.Kept) {
      EXPECT_EQ(secret, expected);
    } else {
      EXPECT_EQ(secret.size(), 43u) << c.Content;
      EXPECT_EQ(Read(path), secret + "\n");
    }
  }
  EXPECT_EQ(Entries(FFolder), std::set<std::string>{"WebSecret"});
}

TEST_F(SecretFileTest, AFolderInTheWayGivesAnError) {
  Write(Path("folder"), "a file, not a folder");
  const std::string path = PathToUTF8(FFolder / "folder" / "WebSecret");
  std::string error;
  EXPECT_EQ(LoadOrCreateSecret(path, error), "");
  EXPECT_NE(error.find("folder"), std::string::npos) << error;
}

#ifdef _WIN32
// Everybody may read and write the file.
bool GrantEverybody(const std::string& Path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;WD)", SDDL_REVISION_1,
                                                            &descriptor, nullptr))
    return false;
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL acl = nullptr;
  GetSecurityDescriptorDacl(descriptor, &present, &acl, &defaulted);
  std::wstring path = PathFromUTF8(Path).wstring();
  const DWORD status = SetNamedSecurityInfoW(
      path.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
      nullptr, nullptr, acl, nullptr);
  LocalFree(descriptor);
  return status == ERROR_SUCCESS;
}

TEST_F(SecretFileTest, AFileEverybodyMayUseIsReplacedByAPrivateOne) {
  const std::string path = Path("WebSecret");
  std::string error;
  const std::string secret = LoadOrCreateSecret(path, error);
  ASSERT_EQ(secret.size(), 43u) << error;
  std::string content;
  EXPECT_EQ(ReadPrivateFile(path, 100, content, error), TPrivateFileRead::Read) << error;
  ASSERT_TRUE(GrantEverybody(path));
  EXPECT_EQ(ReadPrivateFile(path, 100, content, error), TPrivateFileRead::NotPrivate);

  const std::string replaced = LoadOrCreateSecret(path, error);
  EXPECT_EQ(error, "");
  EXPECT_EQ(replaced.size(), 43u);
  EXPECT_NE(replaced, secret);
  EXPECT_EQ(ReadPrivateFile(path, 100, content, error), TPrivateFileRead::Read) << error;
  EXPECT_EQ(content, replaced + "\n");
  EXPECT_EQ(Entries(FFolder), std::set<std::string>{"WebSecret"});
}
#else
TEST_F(SecretFileTest, AFileOthersMayUseIsReplacedByAPrivateOne) {
  const std::string path = Path("WebSecret");
  std::string error;
  for (const mode_t mode : {0640, 0604, 0620, 0602, 0660, 0666, 0700, 0400}) {
    const std::string old = RandomToken();
    Write(path, old + "\n");
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    const std::string secret = LoadOrCreateSecret(path, error);
    EXPECT_EQ(error, "");
    // Owner-only modes other than 0600 are private too, and kept.
    if ((mode & 077) == 0) {
      EXPECT_EQ(secret, old) << std::oct << mode;
      continue;
    }
    EXPECT_NE(secret, old) << std::oct << mode;
    EXPECT_EQ(secret.size(), 43u);
    EXPECT_EQ(Mode(path), 0600u) << std::oct << mode;
    EXPECT_EQ(Read(path), secret + "\n");
  }
  EXPECT_EQ(Entries(FFolder), std::set<std::string>{"WebSecret"});
}

TEST_F(SecretFileTest, ALinkOrAPipeIsReplacedByAPlainFile) {
  const std::string path = Path("WebSecret");
  const std::string target = Path("elsewhere");
  const std::string old = RandomToken();
  Write(target, old + "\n");
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
  std::string error;
  std::string secret = LoadOrCreateSecret(path, error);
  EXPECT_EQ(error, "");
  EXPECT_NE(secret, old);
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(PathFromUTF8(path))));
  EXPECT_EQ(Read(target), old + "\n");

  // A pipe would block a plain open until somebody writes to it.
  ASSERT_EQ(::unlink(path.c_str()), 0);
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  secret = LoadOrCreateSecret(path, error);
  EXPECT_EQ(error, "");
  EXPECT_EQ(secret.size(), 43u);
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(PathFromUTF8(path))));
}

TEST_F(SecretFileTest, AnExistingFolderKeepsItsMode) {
  ASSERT_EQ(::chmod(FFolder.c_str(), 0755), 0);
  std::string error;
  EXPECT_EQ(LoadOrCreateSecret(Path("WebSecret"), error).size(), 43u);
  EXPECT_EQ(Mode(FFolder.string()), 0755u);
  EXPECT_EQ(Mode(Path("WebSecret")), 0600u);
}
#endif

} // namespace
} // namespace trellink
