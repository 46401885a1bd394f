#include "foundation/TCPConnection.h"

#include <asio.hpp>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace trellink {

namespace {

std::atomic<THostResolveFunc> HostResolver{nullptr};

using TEndpoints = std::vector<asio::ip::tcp::endpoint>;

// What a resolver thread hands back. Shared, so that a caller that gave up
// waiting leaves it to the thread to free.
struct TResolution {
  std::mutex Lock;
  std::condition_variable Done;
  bool Finished = false;
  TEndpoints Endpoints;
  std::error_code Error;
};

void Resolve(const std::string& Host, uint16_t Port, TEndpoints& Endpoints,
             std::error_code& Error) {
  if (const THostResolveFunc resolver = HostResolver.load()) {
    for (const std::string& text : resolver(Host)) {
      std::error_code invalid;
      const asio::ip::address address = asio::ip::make_address(text, invalid);
      if (!invalid)
        Endpoints.emplace_back(address, Port);
    }
    if (Endpoints.empty())
      Error = asio::error::host_not_found;
    return;
  }
  asio::io_context io;
  asio::ip::tcp::resolver resolver(io);
  const auto results =
      resolver.resolve(Host, std::to_string(Port), asio::ip::resolver_base::numeric_service, Error);
  for (const auto& entry : results)
    Endpoints.push_back(entry.endpoint());
}

// The system resolver cannot be interrupted and may take as long as it likes
// (a dead name server, a host file on a hung share), so it runs on a thread
// of its own that nobody waits for beyond Timeout.
TEndpoints ResolveWithin(const std::string& Host, uint16_t Port,
                         std::chrono::milliseconds Timeout) {
  std::error_code notNumeric;
  const asio::ip::address address = asio::ip::make_address(Host, notNumeric);
  if (!notNumeric)
    return {asio::ip::tcp::endpoint(address, Port)};

  auto state = std::make_shared<TResolution>();
  std::thread([state, Host, Port] {
    TEndpoints endpoints;
    std::error_code error;
    try {
      Resolve(Host, Port, endpoints, error);
    } catch (const std::exception&) {
      error = std::make_error_code(std::errc::not_enough_memory);
    }
    {
      std::lock_guard guard(state->Lock);
      state->Endpoints = std::move(endpoints);
      state->Error = error;
      state->Finished = true;
    }
    state->Done.notify_all();
  }).detach();

  std::unique_lock guard(state->Lock);
  if (!state->Done.wait_for(guard, Timeout, [&] { return state->Finished; }))
    throw std::system_error(std::make_error_code(std::errc::timed_out), "Cannot resolve " + Host);
  if (state->Error)
    throw std::system_error(state->Error, "Cannot resolve " + Host);
  if (state->Endpoints.empty())
    throw std::system_error(asio::error::host_not_found, "Cannot resolve " + Host);
  return std::move(state->Endpoints);
}

TSocketClock::time_point DeadlineAfter(std::chrono::milliseconds Timeout) {
  const auto now = TSocketClock::now();
  if (Timeout >= std::chrono::duration_cast<std::chrono::milliseconds>(NoSocketDeadline - now))
    return NoSocketDeadline;
  return now + Timeout;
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
