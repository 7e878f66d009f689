/*
 * Gives the socket tests a running core, two hosts on a small network and helpers that wait with a
 * limit. A test opens sockets inside a host with NewServer or NewClient, joins them with Listen,
 * Dial and Accept, or with Connect for the whole sequence, and then moves bytes with SendAll and
 * Receive. ExpectTraffic combines these two and compares the bytes. Sockets close themselves
 * through UniqueSocket, while the core runs until core_ is reset or the fixture ends.
 */
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "common/rudp/zqrudp.h"
#include "support/network.h"
#include "support/waiting.h"

namespace kelvo::test {

using namespace core::rudp;

inline constexpr int kPatienceMs = static_cast<int>(kPatience.count());
inline constexpr int kBothEvents = ZQRUDP_EVENT_READ | ZQRUDP_EVENT_WRITE;
inline constexpr uint16_t kPort = 7000;

inline uint32_t Ip(const std::string& text) { return ntohl(inet_addr(text.c_str())); }

// Equal sizes and seeds give equal bytes, so a test can call it again instead of keeping a copy.
// Only whole words are filled: of 20 bytes the last 4 stay zero.
inline std::string RandomBytes(size_t size, unsigned seed = 1) {
  std::string bytes(size, '\0');
  std::mt19937_64 random(seed);
  for (size_t at = 0; at + sizeof(uint64_t) <= size; at += sizeof(uint64_t)) {
    const uint64_t word = random();
    std::memcpy(&bytes[at], &word, sizeof(word));
  }
  return bytes;
}

// One call may take only part of the bytes, so the rest is offered again, each time with the full
// patience.
inline bool SendAll(const UniqueSocket& socket, std::string_view bytes) {
  while (!bytes.empty()) {
    const int sent =
        zqrudp_send(socket.get(), bytes.data(), static_cast<int>(bytes.size()), kPatienceMs, 0);
    if (sent < 1) return false;
    bytes.remove_prefix(sent);
  }
  return true;
}

// Fewer than `size` bytes when the stream ends or stalls first.
inline std::string Receive(const UniqueSocket& socket, size_t size) {
  std::string bytes(size, '\0');
  size_t filled = 0;
  while (filled < size) {
    const int count =
        zqrudp_recv(socket.get(), &bytes[filled], static_cast<int>(size - filled), kPatienceMs, 0);
    if (count < 1) break;
    filled += count;
  }
  bytes.resize(filled);
  return bytes;
}

// Takes one byte off the stream when there is one. Otherwise the result tells a stream that failed
// from one that is merely silent.
inline int ReceiveResult(const UniqueSocket& socket, int timeout_ms = kPatienceMs) {
  char byte;
  return zqrudp_recv(socket.get(), &byte, 1, timeout_ms, 0);
}

// Those of `events` that come true in time.
inline int Poll(const UniqueSocket& socket, int events, int timeout_ms = kPatienceMs) {
  zqrudp_poll_t interest, ready;
  zqrudp_poll_add_event(&interest, socket.get(), events);
  return zqrudp_poll_wait(&interest, &ready, timeout_ms) == 1 ? ready.entries[0].events : 0;
}

inline int ErrorOf(const UniqueSocket& socket) {
  return GetOption<int>(socket.get(), ZQRUDP_OPT_ERROR).value();
}

inline std::string PeerOf(const UniqueSocket& socket) {
  const auto peer = GetOption<sockaddr_in>(socket.get(), ZQRUDP_OPT_PEER_ADDRESS).value();
  return inet_ntoa(peer.sin_addr) + (":" + std::to_string(ntohs(peer.sin_port)));
}

// A running core, and two hosts on one LAN.
class RudpTest : public testing::Test {
 protected:
  struct Connection {
    UniqueSocket client;
    UniqueSocket server;
  };

  // The socket is created while `visit` lasts and stays in that host's network afterwards. The
  // result is null when the port is taken, which some tests rely on.
  UniqueSocket NewServer(uint16_t port = kPort) {
    const auto visit = server_host_.Enter();
    return UniqueSocket(zqrudp_socket(0, port, ZQRUDP_NO_RAW_SOCKET, 1));
  }

  UniqueSocket NewClient(uint16_t port = 0) {
    const auto visit = client_host_.Enter();
    return UniqueSocket(zqrudp_socket(0, port, ZQRUDP_NO_RAW_SOCKET, 0));
  }

  UniqueSocket Listen() {
    UniqueSocket listener = NewServer();
    EXPECT_EQ(zqrudp_listen(listener.get()), ZQRUDP_OK);
    return listener;
  }

  int Dial(const UniqueSocket& client, int timeout_ms = kPatienceMs) {
    return zqrudp_connect(client.get(), Ip(server_host_.ip()), kPort, timeout_ms);
  }

  static UniqueSocket Accept(const UniqueSocket& listener) {
    zqrudp_socket_t accepted = nullptr;
    EXPECT_EQ(zqrudp_accept(listener.get(), &accepted, kPatienceMs), ZQRUDP_OK);
    return UniqueSocket(accepted);
  }

  Connection Connect(const UniqueSocket& listener) {
    UniqueSocket client = NewClient();
    EXPECT_EQ(Dial(client), ZQRUDP_OK);
    return {std::move(client), Accept(listener)};
  }
  // The listener closes when this returns, and the accepted connection lives on without it.
  Connection Connect() { return Connect(Listen()); }

  // The bytes are sent before any are read, so `size` has to fit in what the two ends can buffer.
  // A failed ASSERT leaves only this function, not the test.
  static void ExpectTraffic(const UniqueSocket& from, const UniqueSocket& to, size_t size = 5000) {
    const std::string bytes = RandomBytes(size);
    ASSERT_TRUE(SendAll(from, bytes));
    EXPECT_TRUE(Receive(to, size) == bytes);
  }

  Lan lan_;
  Host& server_host_ = lan_.AddHost("10.0.0.1/24");
  Host& client_host_ = lan_.AddHost("10.0.0.2/24");
  // Declared last, so the core stops before the network it uses is taken down. It is optional so
  // that a test can stop the core early or start it again.
  std::optional<CoreReference> core_{std::in_place};
};

}  // namespace kelvo::test
