#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/crypto.h"
#include "common/port_range.h"
#include "common/rudp/zqrudp.h"
#include "kelvo/zq_nat.h"
#include "zq/address_lookup.h"

namespace kelvo::core::nat {

// One hole punch that ends in an RUDP socket, for session links and file transfers alike. It wraps
// the zqrudpnat_ functions so that commands and cancellation may come at any time.
//
// One thread at a time calls Create, Start, Punch and Release, in that order. Any thread may call
// PutCommand and Cancel for as long as the Puncher exists. `mutex_` guards the state, and is never
// held during a wait or an event. The RUDP core must be running when Punch is called.
class Puncher {
 public:
  // The server is the chooser and gets a socket to listen on; the client gets one to connect.
  enum class Side { kClient, kServer };

  // Gets ZQNAT_MSG_SEND_CMD and ZQNAT_MSG_RESULT on the NAT thread, and never after Punch or
  // Release has returned. It may call PutCommand and Cancel, but must not destroy the Puncher.
  using EventHandler =
      std::function<void(int type, int message, int error, zq_kvlist* list, zq_kvlist* auxiliary)>;

  struct Path {
    // Null on failure. It outlives the Puncher, and a relay is already attached where one is used.
    rudp::UniqueSocket socket;
    // ZQNAT_ERROR_STOPPED or ZQNAT_ERROR_TIMED_OUT; 0 when anything else failed, or nothing.
    int nat_error = 0;
    // The server's address in host byte order, as the client reaches it, and its ZQNAT_ADDR_ class.
    uint64_t ip = 0;
    uint32_t port = 0;
    uint32_t address_class = 0;
  };

  Puncher(Side side, EventHandler on_event);
  // Releases. The socket that Punch returned is left alone.
  ~Puncher();

  // Makes the NAT object, which may block on resolving its servers' names. With a `key` the punch
  // datagrams are enciphered. False when that fails or the punch was cancelled.
  bool Create(const std::string& option_text, const std::optional<crypto::peerkey_s>& key = {});
  // Create with SessionPunchOptions, trying ports drawn from `ports`. Here Cancel also ends the
  // wait for the server's name, and without an answer the punch goes on without STUN.
  bool CreateForSession(const std::string& stun_server, const PortRange& ports,
                        const std::optional<crypto::peerkey_s>& key);

  // Lets the punch begin ahead of Punch, which otherwise starts it.
  bool Start();

  // Blocks until there is a path, the options' time limit has passed, or Cancel is called.
  Path Punch();

  // Stops and frees the NAT object, and with it the port of a failed punch. Later commands are
  // refused.
  void Release();

  // Hands over a command of the peer, waiting up to `patience` for Create. False when the command
  // was dropped: there is no NAT object yet, or no longer.
  bool PutCommand(const std::string& text, std::chrono::milliseconds patience = {});

  // Without blocking, fails Create, Punch and PutCommand, now and later. It also shuts down the
  // socket that Punch returned, which ends an accept or a connect on it, or the client's link.
  void Cancel();

  // The NAT object's option list, valid from Create until Release; otherwise null.
  zq_kvlist* options() const;

 private:
  struct Run;

  static void OnEvent(void* user, int type, int message, int error, zq_kvlist* list,
                      zq_kvlist* auxiliary);
  std::shared_ptr<Run> run() const;
  bool over() const;

  const Side side_;
  const EventHandler on_event_;
  // Written by the NAT thread and read after it has been joined.
  int nat_error_ = 0;
  AddressLookup stun_lookup_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  // Shared with the calls under way, so that none of them needs the lock to keep it alive.
  std::shared_ptr<Run> run_;
  bool cancelled_ = false;
  bool released_ = false;
  zqrudp_socket_t punched_ = nullptr;
};

// The options with which a master (the server) and a servant punch for a session link.
std::string SessionPunchOptions(Puncher::Side side, const std::string& stun_server,
                                uint16_t bind_port);

// What a servant sends ahead of its commands, to have the master begin a new punch.
inline constexpr const char* kStartNatText = "startNat";

// Sets the options that both ends of a session link use.
void TuneSessionLink(zqrudp_socket_t socket);

}  // namespace kelvo::core::nat
