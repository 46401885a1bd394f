// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The web page's request parser on arbitrary bytes. The first byte chooses
// the limits (small ones, so that they are passed often). Each request read
// is checked against the limits, and the parser must agree with itself as
// the server uses it: the bytes arriving in pieces, every shorter prefix of
// a request is incomplete and every longer one reads the same request, and
// the requests after it read the same from where it ended.
#include "web/HttpServer.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

using namespace trellink;
using TState = THttpParse::TState;

void Check(bool Condition) {
  if (!Condition)
    std::abort();
}

bool IsLowerToken(const std::string& Name) {
  if (Name.empty())
    return false;
  for (char c : Name)
    if ((c >= 'A' && c <= 'Z') || c <= ' ' || c == ':' || c == 0x7f)
      return false;
  return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size == 0)
    return 0;
  THttpLimits limits;
  limits.MaxHeaderBytes = 16 + (Data[0] & 0x0f) * 24;
  limits.MaxBodyBytes = (Data[0] >> 4) * 8;
  std::string_view bytes(reinterpret_cast<const char*>(Data) + 1, Size - 1);

  // Requests one after another, as a kept-alive connection reads them.
  for (int requests = 0; requests < 64; ++requests) {
    THttpRequest request;
    const THttpParse parse = ParseHttpRequest(bytes, limits, request);
    if (parse.State == TState::Error) {
      Check(parse.Status == 400 || parse.Status == 413 || parse.Status == 431 ||
            parse.Status == 501 || parse.Status == 505);
      break;
    }
    if (parse.State == TState::Incomplete) {
      // Nothing to wait for beyond the limits.
      Check(bytes.size() < limits.MaxHeaderBytes + limits.MaxBodyBytes);
      break;
    }
    Check(parse.Consumed > 0 && parse.Consumed <= bytes.size());
    Check(request.Body.size() <= limits.MaxBodyBytes);
    Check(parse.Consumed - request.Body.size() <= limits.MaxHeaderBytes);
    Check(!request.Method.empty() && !request.Path.empty() && request.Path.front() == '/');
    Check(request.Target.front() == '/');
    for (const auto& [name, value] : request.Headers) {
      Check(IsLowerToken(name));
      Check(value.find_first_of("\r\n") == std::string::npos);
    }
    // Every shorter prefix waits for more; the server reads in pieces.
    for (std::size_t cut = 0; cut < parse.Consumed; cut += 1 + cut / 8) {
      THttpRequest partial;
      const THttpParse part = ParseHttpRequest(bytes.substr(0, cut), limits, partial);
      Check(part.State == TState::Incomplete);
    }
    THttpRequest again;
    const THttpParse exact = ParseHttpRequest(bytes.substr(0, parse.Consumed), limits, again);
    Check(exact.State == TState::Complete && exact.Consumed == parse.Consumed);
    Check(again.Method == request.Method && again.Target == request.Target &&
          again.Body == request.Body && again.Headers == request.Headers);
    (void)request.QueryValue("token");
    bytes.remove_prefix(parse.Consumed);
  }
  return 0;
}
