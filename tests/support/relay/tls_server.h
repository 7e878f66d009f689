#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "support/certificate_authority.h"
#include "support/descriptor.h"
#include "support/waiting.h"

struct ssl_ctx_st;

namespace kelvo::test {

// Accepts TLS connections on the calling thread's host and serves them all on one thread. A client
// that leaves before the handshake is over raises no event.
//
// One recursive lock guards everything. Events and timers run with it held, and so does `Locked`,
// which lets the owner keep its own state under it too.
class TlsServer {
 public:
  // Tells the connections apart, and is never used again.
  using Client = int64_t;

  struct Events {
    // `input` has grown. The handler removes what it has used.
    std::function<void(Client, std::string& input)> on_input;
    std::function<void(Client)> on_closed{};
  };

  struct Address {
    std::string ip;
    int port;
  };

  // Port 0 lets the system choose. With an empty identity it speaks plain TCP.
  TlsServer(const Address& address, const CertificateAuthority::Identity& identity, Events events);
  ~TlsServer();

  const Address& address() const { return address_; }
  // "ip:port"
  std::string endpoint() const { return address_.ip + ':' + std::to_string(address_.port); }
  // The connections accepted, those among them that have ended, and the bytes received inside TLS.
  size_t accepted() const { return accepted_; }
  size_t ended() const { return ended_; }
  size_t bytes_received() const { return bytes_received_; }

  template <typename Work>
  decltype(auto) Locked(Work&& work) {
    std::lock_guard lock(mutex_);
    return work();
  }

  // These do nothing for a client that has gone.
  // Each call makes TLS records of its own, so small pieces arrive as such.
  void Send(Client client, std::string bytes);
  // Closes once all that was sent has left.
  void Close(Client client);
  Address AddressOf(Client client);

  void After(Duration delay, std::function<void()> task);
  // Drops every connection at once.
  void HangUp();

 private:
  class Connection;

  void Serve(const std::stop_token& stop);
  void AwaitWork();
  void Accept();
  void RunDueTasks();
  void Wake();

  const Events events_;
  const std::shared_ptr<ssl_ctx_st> context_;
  const Descriptor listener_;
  const Descriptor doorbell_;
  const Address address_;
  std::atomic<size_t> accepted_{0};
  std::atomic<size_t> ended_{0};
  std::atomic<size_t> bytes_received_{0};

  std::recursive_mutex mutex_;
  std::map<Client, std::unique_ptr<Connection>> connections_;
  std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> tasks_;
  std::jthread thread_;
};

}  // namespace kelvo::test
