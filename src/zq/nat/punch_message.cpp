#include "zq/nat/punch_message.h"

#include <algorithm>
#include <cstdlib>

#include "zq/kvlist.h"

namespace kelvo::core::nat {
namespace {

constexpr PacketType kFirstPunchType{50};
constexpr PacketType kLastPunchType{70};

constexpr std::pair<const char*, std::string PunchMessage::*> kFields[] = {
    {"nat_peer_auth_msg", &PunchMessage::auth},
    {"nat_timestamp", &PunchMessage::timestamp},
    {"nat_punch_token", &PunchMessage::token},
    {"nat_punch_to_addr", &PunchMessage::destination},
};

}  // namespace

std::optional<PunchMessage> PunchMessage::Decode(std::span<const uint8_t> datagram) {
  ft_packet packet;
  if (ft_packet_read(datagram.data(), static_cast<int>(datagram.size()), &packet) < 0 ||
      packet.type < kFirstPunchType || packet.type > kLastPunchType) {
    return std::nullopt;
  }
  const KvListPtr fields = MakeKvList(packet.text_view());
  PunchMessage message{packet.type};
  for (const auto& [key, field] : kFields) message.*field = zq_kvlist_get(fields.get(), key, "");
  if (message.token_number() == 0) return std::nullopt;
  return message;
}

std::span<uint8_t> PunchMessage::Encode(std::span<uint8_t> buffer) const {
  const KvListPtr fields = MakeKvList();
  for (const auto& [key, field] : kFields) zq_kvlist_set(fields.get(), key, (this->*field).c_str());
  const std::string text = KvListText(fields.get());
  const ft_packet packet{
      .type = type, .text = text.data(), .text_length = static_cast<int>(text.size())};
  const int size = ft_packet_write(buffer.data(), static_cast<int>(buffer.size()), &packet);
  return buffer.first(static_cast<size_t>(std::max(size, 0)));
}

uint64_t PunchMessage::token_number() const { return std::strtoull(token.c_str(), nullptr, 10); }

}  // namespace kelvo::core::nat
