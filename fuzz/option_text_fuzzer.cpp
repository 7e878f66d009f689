// Key/value texts: as lists, as the options and commands of a NAT object, and in punch datagrams.
//
//   options bytes
//   command bytes
//   punch type flag <text>
#include "kelvo/zq_nat.h"
#include "support/script.h"
#include "support/target.h"
#include "zq/address_text.h"
#include "zq/kvlist.h"
#include "zq/nat/keys.h"
#include "zq/nat/punch_message.h"

namespace kelvo::fuzz {
namespace {

using namespace core;

void ReadAsList(const std::string& text) {
  const KvListPtr list = MakeKvList(text);
  const std::string written = KvListText(list.get());
  Check(KvListText(MakeKvList(written).get()) == written, "a list reads back as it was written");
  const KvListPtr copy(zq_kvlist_clone(list.get(), /*shared=*/0));
  Check(KvListText(copy.get()) == written, "a copy equals its list");

  const auto addresses = ParseAddressList(zq_kvlist_get(list.get(), nat::kAddressListKey, ""));
  Check(ParseAddressList(AddressListText(addresses).c_str()).size() == addresses.size(),
        "addresses read back as they were written");
}

void ReadAsPunch(const std::string& packet) {
  const std::vector<uint8_t> datagram(packet.begin(), packet.end());
  const auto message = nat::PunchMessage::Decode(datagram);
  if (!message) return;
  ParseAddress(message->destination.c_str());

  // Small, so that some answers do not fit.
  uint8_t buffer[128];
  const auto answer = message->Encode(buffer);
  Check(answer.empty() || nat::PunchMessage::Decode(answer).value().token == message->token,
        "an answer repeats the token");
}

}  // namespace

void Run(std::string_view input) {
  std::string options;
  std::vector<std::string> commands;
  for (Step& step : Steps(input)) {
    if (step.verb() == "options") options += step.Bytes();
    if (step.verb() == "command") ReadAsList(commands.emplace_back(step.Bytes()));
    if (step.verb() == "punch") ReadAsPunch(Packet(step));
  }
  ReadAsList(options);

  zq_nat* nat = zqnat_create_ex(options.c_str(), nullptr, nullptr);
  for (const std::string& command : commands) zqnat_put_cmd(nat, command.c_str());
  zqnat_destroy(nat);
}

}  // namespace kelvo::fuzz
