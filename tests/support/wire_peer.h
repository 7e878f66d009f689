#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/cmd_data.h"
#include "common/proto_utils.h"
#include "common/rudp/zqrudp.h"
#include "support/network.h"
#include "support/waiting.h"

namespace kelvo::test {

// A servant that does only what the test tells it to: it speaks the wire over one blocking TCP
// socket and has no thread. Whatever should come and does not come in time throws.
class WirePeer {
 public:
  using CmdData = core::CmdData;
  using Packages = std::vector<CmdData>;

  WirePeer(const Host& host, const std::string& uuid);

  const std::string& uuid() const { return request.uuid(); }

  // Opens a new link in place of the present one. The numbering and the key pair carry over.
  void Dial(const std::string& ip, int port);
  // The same over reliable UDP. False when the master does not answer there.
  bool DialReliableUdp(const std::string& ip, int port);
  // Returns the master's answer. From then on bodies are enciphered.
  CmdData ExchangeKeys();
  // Sends `request` and returns all that arrives, up to and including the response.
  Packages RequestConnection();
  // Drops the link with a TCP reset.
  void Reset();

  void SendBytes(const std::string& bytes);
  // Writes what the link takes of `bytes` now, without waiting, and returns its count.
  size_t SendSome(std::string_view bytes);
  // Whether something comes, or the link ends, within `limit`.
  bool Readable(Duration limit);
  // The bytes that `Send` and `Acknowledge` write, for a caller that writes them itself.
  std::string Numbered(CmdData cmd);
  std::string AcknowledgementOf(const CmdData& received) const;
  // Sends `cmd` with the numbers that it has.
  void SendUnnumbered(CmdData cmd);
  // Sends `cmd` under the next priority number.
  void Send(CmdData cmd);
  void Acknowledge(const CmdData& received);

  // The next package, or nothing once the master has closed the link.
  std::optional<CmdData> Next();
  // The next package with this code; those before it are dropped.
  CmdData Await(core::Cmd cmd);
  // All that arrives until the master has handled everything sent so far. It serves as a heartbeat
  // too, and its answer is left out.
  Packages Sync(uint32_t reported_delay_ms = 0);
  // All that arrives until the master closes the link.
  Packages AwaitClose();

  // What `RequestConnection` sends. At first, the request of a current servant.
  core::ConnectReq request;
  // Whether each numbered command is acknowledged as it is read.
  bool acknowledges = true;
  // The room that the kernel gives a TCP link for what it has yet to send; its own when 0. It
  // takes effect with the next dial.
  int send_buffer = 0;
  // The last package read, as it was on the wire but with its body deciphered.
  std::string last_plaintext;

 private:
  CmdData NextOrThrow();
  bool Read(char* out, size_t size);

  const Host& host_;
  Descriptor socket_;
  // In place of the socket, when the link is reliable UDP.
  core::rudp::UniqueSocket reliable_udp_;
  core::crypto::ownkey_s own_key_;
  std::optional<core::crypto::peerkey_s> key_;
  uint32_t last_pri_seq_ = 0;
  uint64_t last_heartbeat_ = 0;
};

// The message in the payload of `cmd`.
template <typename Message>
Message PayloadOf(const core::CmdData& cmd) {
  Message message;
  core::ParseMessage(cmd.body().msg(), message);
  return message;
}

}  // namespace kelvo::test
