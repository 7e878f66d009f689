#pragma once

#include <optional>
#include <string>

#include "common/cmd_data.h"
#include "common/utils.h"
#include "support/descriptor.h"
#include "support/waiting.h"

namespace kelvo::test {

inline constexpr const char* kMasterId = "u_teacher_test";
// The newest master that takes no stream connection, so that every link is the control link.
inline constexpr int kVersionWithoutStreams = 302;

// The master's end of one link, played step by step on the test's thread. A step that can't be
// taken throws, which fails the test.
class MasterLink {
 public:
  explicit MasterLink(Descriptor socket) : socket_(std::move(socket)) {}

  // The next message, or nothing when the link ends or stays silent for `limit`.
  std::optional<core::CmdData> Read(Duration limit = kPatience);
  // The next message that is no heartbeat. It must be of the kind `cmd`.
  core::CmdData Expect(core::Cmd cmd);
  core::CmdData ExpectHeartbeat();
  // Reads until the servant closes the link, and returns how many of the messages were `cmd`.
  int CountUntilEnd(core::Cmd cmd);

  // Enciphered once the keys have been exchanged.
  void Send(core::CmdData cmd);
  void SendBytes(const std::string& bytes);
  // False, where SendBytes throws, once the servant has ended the link.
  bool TrySendBytes(const std::string& bytes);
  void SendRequest(core::Cmd cmd, std::string msg, uint32_t seq = 0, uint32_t pri_seq = 0);
  void Confirm(const core::CmdData& cmd);
  void Kick(std::optional<int> reason);
  // The servant reads the end of the link, and can still write.
  void FinishSending();
  // The same, and then drops all that comes until the servant closes its end too.
  void HangUp();
  void Close() { socket_ = Descriptor(); }

  // Plays the relay that stands before the master.
  void AcceptRelayLogin();
  void ExchangeKeys();
  // The same for an offer that has been read already.
  void AnswerKeys(const core::CmdData& offer);
  core::ConnectReq ReadRequest();
  void Respond(int proto_ver, std::optional<int> error = std::nullopt);
  // The last three.
  core::ConnectReq Admit(int proto_ver = kVersionWithoutStreams);

 private:
  bool ReadFrame(core::Header& header, std::string& body, Duration limit);
  bool ReadBytes(std::string& bytes, size_t count, Duration limit);

  Descriptor socket_;
  std::optional<core::crypto::peerkey_s> key_;
};

// Listens on a free port of a loopback address.
class ScriptedMaster {
 public:
  explicit ScriptedMaster(std::string ip = "127.0.0.1");
  ~ScriptedMaster();
  ScriptedMaster(const ScriptedMaster&) = delete;
  ScriptedMaster& operator=(const ScriptedMaster&) = delete;

  const std::string& ip() const { return ip_; }
  int port() const { return port_; }

  // The next link, whether or not it has said anything.
  MasterLink AcceptAny();
  // The next link that speaks: probes, which only come and go, are passed over.
  MasterLink Accept();
  bool IsDialedWithin(Duration limit);
  void StopListening() { listener_ = Descriptor(); }
  // Drops whatever comes to the port, so that a dial lasts until its time is up.
  void Mute();

 private:
  Descriptor AcceptSocket();

  const std::string ip_;
  int port_ = 0;
  Descriptor listener_;
  bool muted_ = false;
};

}  // namespace kelvo::test
