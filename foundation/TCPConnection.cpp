// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "foundation/TCPConnection.h"

#include <asio.hpp>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

namespace trellink {

namespace {

std::atomic<THostResolveFunc> HostResolver{nullptr};

using TEndpoints = std::vector<asio::ip::tcp::endpoint>;
using TAddresses = std::vector<asio::ip::address>;

// One resolution of a host name, shared by every attempt that waits for it
// and by the thread that runs it, so that an attempt that gave up waiting
// leaves it to the thread to free.
struct TResolution {
  std::mutex Lock;
  std::condition_variable Done;
  bool Finished = false;
  TAddresses Addresses;
  std::error_code Error;
};

// A resolver that hangs keeps its thread for as long as it hangs, and auto
// connect retries every few seconds: so at most one resolution per host name
// runs at a time, and later attempts for the same name wait for that one.
// The bound on distinct names keeps host names typed one after another from
// piling up threads when every lookup hangs.
constexpr std::size_t MaxResolutionsInFlight = 8;

struct TResolutionsInFlight {
  std::mutex Lock;
  std::unordered_map<std::string, std::shared_ptr<TResolution>> ByHost;
};

// Never destroyed: a resolver thread may still be running when the program
// ends, and it removes its entry on the way out.
TResolutionsInFlight& ResolutionsInFlight() {
  static auto* const inFlight = new TResolutionsInFlight;
  return *inFlight;
}

void Resolve(const std::string& Host, TAddresses& Addresses, std::error_code& Error) {
  if (const THostResolveFunc resolver = HostResolver.load()) {
    for (const std::string& text : resolver(Host)) {
      std::error_code invalid;
      const asio::ip::address address = asio::ip::make_address(text, invalid);
      if (!invalid)
        Addresses.push_back(address);
    }
    if (Addresses.empty())
      Error = asio::error::host_not_found;
    return;
  }
  asio::io_context io;
  asio::ip::tcp::resolver resolver(io);
  const auto results = resolver.resolve(Host, "0", asio::ip::resolver_base::numeric_service, Error);
  for (const auto& entry : results)
    Addresses.push_back(entry.endpoint().address());
}

void RunResolution(const std::string& Host, const std::shared_ptr<TResolution>& State) {
  TAddresses addresses;
  std::error_code error;
  try {
    Resolve(Host, addresses, error);
  } catch (const std::exception&) {
    error = std::make_error_code(std::errc::not_enough_memory);
  }
  {
    std::lock_guard guard(State->Lock);
    State->Addresses = std::move(addresses);
    State->Error = error;
    State->Finished = true;
  }
  State->Done.notify_all();
  // The next attempt asks the resolver afresh: addresses change.
  TResolutionsInFlight& inFlight = ResolutionsInFlight();
  std::lock_guard guard(inFlight.Lock);
  if (const auto found = inFlight.ByHost.find(Host);
      found != inFlight.ByHost.end() && found->second == State)
    inFlight.ByHost.erase(found);
}

// The running resolution of Host, or a new one on a thread of its own: the
// system resolver cannot be interrupted and may take as long as it likes (a
// dead name server, a hosts file on a hung share), so nobody joins that
// thread and nobody waits for it beyond their own time-out.
std::shared_ptr<TResolution> StartResolution(const std::string& Host) {
  TResolutionsInFlight& inFlight = ResolutionsInFlight();
  std::lock_guard guard(inFlight.Lock);
  if (const auto found = inFlight.ByHost.find(Host); found != inFlight.ByHost.end())
    return found->second;
  if (inFlight.ByHost.size() >= MaxResolutionsInFlight)
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                            "Cannot resolve " + Host + ": too many resolutions hang");
  auto state = std::make_shared<TResolution>();
  const auto entry = inFlight.ByHost.emplace(Host, state).first;
  try {
    std::thread(RunResolution, Host, state).detach();
  } catch (...) {
    inFlight.ByHost.erase(entry);
    throw;
  }
  return state;
}

TEndpoints ResolveWithin(const std::string& Host, uint16_t Port,
                         std::chrono::milliseconds Timeout) {
  std::error_code notNumeric;
  const asio::ip::address address = asio::ip::make_address(Host, notNumeric);
  if (!notNumeric)
    return {asio::ip::tcp::endpoint(address, Port)};

  const std::shared_ptr<TResolution> state = StartResolution(Host);
  std::unique_lock guard(state->Lock);
  if (!state->Done.wait_for(guard, Timeout, [&] { return state->Finished; }))
    throw std::system_error(std::make_error_code(std::errc::timed_out), "Cannot resolve " + Host);
  if (state->Error)
    throw std::system_error(state->Error, "Cannot resolve " + Host);
  if (state->Addresses.empty())
    throw std::system_error(asio::error::host_not_found, "Cannot resolve " + Host);
  TEndpoints endpoints;
  endpoints.reserve(state->Addresses.size());
  for (const asio::ip::address& each : state->Addresses)
    endpoints.emplace_back(each, Port);
  return endpoints;
}

TSocketClock::time_point DeadlineAfter(std::chrono::milliseconds Timeout) {
  const auto now = TSocketClock::now();
  if (Timeout >= std::chrono::duration_cast<std::chrono::milliseconds>(NoSocketDeadline - now))
    return NoSocketDeadline;
  return now + Timeout;
}

std::string LocalAddressOf(TSocketHandle Socket) {
  asio::ip::tcp::endpoint local;
#ifdef _WIN32
  int size = static_cast<int>(local.capacity());
  if (::getsockname(static_cast<SOCKET>(Socket), local.data(), &size) != 0)
    return {};
#else
  socklen_t size = static_cast<socklen_t>(local.capacity());
  if (::getsockname(static_cast<int>(Socket), local.data(), &size) != 0)
    return {};
#endif
  try {
    local.resize(static_cast<std::size_t>(size));
    asio::ip::address address = local.address();
    if (address.is_v6()) {
      asio::ip::address_v6 v6 = address.to_v6();
      if (v6.is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_string();
      v6.scope_id(0);
      return v6.to_string();
    }
    return address.to_string();
  } catch (const std::exception&) {
    // Not an address of either family.
    return {};
  }
}

} // namespace

void SetHostResolver(THostResolveFunc Resolver) {
  HostResolver.store(Resolver);
}

TTCPConnection::TTCPConnection(const std::string& Host, uint16_t Port,
                               std::chrono::milliseconds ConnectTimeout) {
  const TEndpoints endpoints = ResolveWithin(Host, Port, ConnectTimeout);
  std::error_code error = asio::error::host_not_found;
  for (const asio::ip::tcp::endpoint& endpoint : endpoints) {
    TSocketHandle socket = InvalidSocketHandle;
    error = ConnectSocket(endpoint.data(), endpoint.size(), DeadlineAfter(ConnectTimeout), socket);
    if (error)
      continue;
    FStream = std::make_unique<TSocketStream>(socket);
    // A connection without keep-alive still works; it only notices a
    // vanished peer later.
    SetSocketKeepAlive(socket, TCPKeepAlive);
    FLocalAddress = LocalAddressOf(socket);
    return;
  }
  throw std::system_error(error, "Cannot connect to " + Host + ":" + std::to_string(Port));
}

TTCPConnection::~TTCPConnection() = default;

std::size_t TTCPConnection::Read(char* Buffer, std::size_t Size, TClock::time_point Deadline) {
  std::error_code error;
  const std::size_t count = FStream->Receive(Buffer, Size, Deadline, error);
  if (error)
    throw std::system_error(error, "Read");
  return count;
}

void TTCPConnection::Write(const char* Data, std::size_t Size, std::chrono::milliseconds Timeout) {
  const std::error_code error = FStream->Send(Data, Size, DeadlineAfter(Timeout));
  if (error) {
    Shutdown();
    throw std::system_error(error, "Write");
  }
}

} // namespace trellink
