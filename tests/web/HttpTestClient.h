// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// A browser's side of one HTTP connection for the tests, on the program's
// own socket helpers: requests written as given, answers read by their
// Content-Length, event streams read up to a text.
#pragma once

#include <cctype>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include "foundation/Utils.Platform.Socket.h"

namespace trellink::test {

struct THttpAnswer {
  int Status = 0;
  // Names in lower case.
  std::vector<std::pair<std::string, std::string>> Headers;
  std::string Body;

  const std::string* Header(const std::string& LowerName) const {
    for (const auto& [name, value] : Headers)
      if (name == LowerName)
        return &value;
    return nullptr;
  }
};

class THttpTestClient {
 public:
  using TClock = std::chrono::steady_clock;
  // Not a time bound of the tests: a read that would otherwise hang for
  // ever fails instead.
  static constexpr std::chrono::seconds Safety{120};

  THttpTestClient(const std::string& Address, uint16_t Port) {
    sockaddr_storage address{};
    std::size_t size = 0;
    auto& v4 = reinterpret_cast<sockaddr_in&>(address);
    auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
    if (::inet_pton(AF_INET, Address.c_str(), &v4.sin_addr) == 1) {
      v4.sin_family = AF_INET;
      v4.sin_port = htons(Port);
      size = sizeof v4;
    } else if (::inet_pton(AF_INET6, Address.c_str(), &v6.sin6_addr) == 1) {
      v6.sin6_family = AF_INET6;
      v6.sin6_port = htons(Port);
      size = sizeof v6;
    }
    TSocketHandle socket = InvalidSocketHandle;
    FError = ConnectSocket(&address, size, TClock::now() + Safety, socket);
    if (!FError)
      FStream = std::make_unique<TSocketStream>(socket);
  }

  bool Connected() const { return FStream != nullptr; }
  std::error_code Error() const { return FError; }
  // False once the server has closed the connection (never blocks).
  bool Open() const { return FStream && FStream->PeerConnected(); }

  bool Send(std::string_view Text) {
    return FStream && !FStream->Send(Text.data(), Text.size(), TClock::now() + Safety);
  }

  // More bytes into the buffer; false at the end of the stream.
  bool Fill() {
    if (!FStream)
      return false;
    char chunk[16 * 1024];
    std::error_code error;
    const std::size_t count = FStream->Receive(chunk, sizeof chunk, TClock::now() + Safety, error);
    if (count == 0)
      return false;
    FBuffer.append(chunk, count);
    return true;
  }

  // One answer: its head, and a body by Content-Length (none without one,
  // nor for a HEAD, whose Content-Length is that of the GET: an event
  // stream is read with ReadUntil).
  std::optional<THttpAnswer> Read(bool Head = false) {
    std::size_t end;
    while ((end = FBuffer.find("\r\n\r\n")) == std::string::npos)
      if (!Fill())
        return std::nullopt;
    THttpAnswer answer;
    const std::string head = FBuffer.substr(0, end);
    FBuffer.erase(0, end + 4);
    std::size_t lineEnd = head.find("\r\n");
    const std::string statusLine = head.substr(0, lineEnd);
    if (statusLine.compare(0, 9, "HTTP/1.1 ") != 0)
      return std::nullopt;
    answer.Status = std::stoi(statusLine.substr(9, 3));
    while (lineEnd != std::string::npos) {
      const std::size_t start = lineEnd + 2;
      lineEnd = head.find("\r\n", start);
      const std::string line = head.substr(start, lineEnd - start);
      const std::size_t colon = line.find(':');
      std::string name = line.substr(0, colon);
      for (char& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string value = colon == std::string::npos ? std::string() : line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      answer.Headers.emplace_back(name, value);
    }
    const std::string* length = answer.Header("content-length");
    if (length && !Head) {
      const std::size_t size = std::stoul(*length);
      while (FBuffer.size() < size)
        if (!Fill())
          return std::nullopt;
      answer.Body = FBuffer.substr(0, size);
      FBuffer.erase(0, size);
    }
    return answer;
  }

  // Reads until Text has arrived; returns what came before it and Text,
  // taken from the buffer; nothing at the end of the stream.
  std::optional<std::string> ReadUntil(std::string_view Text) {
    std::size_t found;
    while ((found = FBuffer.find(Text)) == std::string::npos)
      if (!Fill())
        return std::nullopt;
    std::string taken = FBuffer.substr(0, found + Text.size());
    FBuffer.erase(0, found + Text.size());
    return taken;
  }

  // Waits until the server closes the connection; true when it sent
  // nothing more before that.
  bool ServerClosed() { return RestUntilClosed().empty(); }

  // Waits until the server closes the connection; what it sent before that
  // and was not read.
  std::string RestUntilClosed() {
    while (Fill()) {
    }
    return std::exchange(FBuffer, {});
  }

 private:
  std::error_code FError;
  std::unique_ptr<TSocketStream> FStream;
  std::string FBuffer;
};

} // namespace trellink::test
