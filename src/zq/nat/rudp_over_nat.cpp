#include <memory>
#include <new>

#include "common/rudp/zqrudp.h"
#include "kelvo/zq_nat.h"
#include "zemba/descriptor.h"
#include "zq/address_text.h"
#include "zq/kvlist.h"
#include "zq/nat/keys.h"
#include "zq/nat/relay_channel.h"
#include "zq/stun/turn_client.h"

using namespace kelvo::core;

// One NAT run and its outcome. The NAT thread writes the outcome; others read it after the join.
struct zq_rudpnat_record {
  ~zq_rudpnat_record() {
    zqnat_stop(nat);
    zqnat_wait(nat);
    // A path that never became an RUDP socket has nobody else to give its relay back.
    if (relayed()) zqnat_turn_handle_before_close(zqnat_get_turn(nat), raw_socket.get());
    zqnat_destroy(nat);
  }

  bool relayed() const { return chosen.address_class == ZQNAT_ADDR_RELAYED; }

  zq_rudpnat_param_s* param;
  zq_nat* nat = nullptr;
  ClassedAddress chosen{};
  // Held from a successful result until the RUDP core adopts it.
  zemba::Descriptor raw_socket{};
};

namespace {

void KeepResult(const zq_kvlist* result, zq_rudpnat_record& record) {
  record.raw_socket = zemba::Descriptor(zq_kvlist_get_u32(result, nat::kRawSocketKey, kNoSocket));
  const auto addresses = ParseAddressList(zq_kvlist_get(result, nat::kAddressListKey, ""));
  if (!addresses.empty()) record.chosen = addresses.front();
}

void OnNatEvent(void* handle, int type, int message, int error, zq_kvlist* list,
                zq_kvlist* auxiliary) {
  if (message != ZQNAT_MSG_SEND_CMD && message != ZQNAT_MSG_RESULT) return;
  auto* record = static_cast<zq_rudpnat_record*>(zqnat_get_user_data(static_cast<zq_nat*>(handle)));
  const zq_rudpnat_param_s* param = record->param;
  if (param->callback) param->callback(param->user, type, message, error, list, auxiliary);
  if (message == ZQNAT_MSG_RESULT && error == 0) KeepResult(list, *record);
}

zqrudp_socket_t AdoptPath(zq_rudpnat_record& record, int is_server) {
  zqrudp_socket_t socket = zqrudp_socket(0, 0, record.raw_socket.get(), is_server);
  if (!socket) return nullptr;
  record.raw_socket.release();
  if (record.relayed()) {
    // The relay frames the datagrams of both directions, so both sides leave room.
    rudp::SetOption(socket, ZQRUDP_OPT_DATAGRAM_ROOM, kTurnFramingRoom);
    if (is_server) nat::AttachRelay(socket, zqnat_get_turn(record.nat));
  }
  return socket;
}

}  // namespace

int zqrudpnat_create_nat(zq_rudpnat_param_s* param, int /*is_server*/) {
  if (!param) return -1;
  std::unique_ptr<zq_rudpnat_record> record(new (std::nothrow) zq_rudpnat_record{param});
  if (!record) return -1;
  record->nat = zqnat_create_ex(param->option_text, record.get(), OnNatEvent);
  if (!record->nat) return -1;
  param->nat = record->nat;
  param->record = record.release();
  return 0;
}

zqrudp_socket_t zqrudpnat_socket_ex(uint64_t ip, uint32_t port, int raw_socket, int is_server,
                                    zq_rudpnat_param_s* param) {
  if (raw_socket != ZQRUDP_NO_RAW_SOCKET || !param || !param->record) {
    return zqrudp_socket(ip, port, raw_socket, is_server);
  }
  zq_rudpnat_record& record = *param->record;
  if (zqnat_run(record.nat) != 0) return nullptr;
  zqnat_wait(record.nat);
  if (!record.raw_socket) return nullptr;

  param->peer_ip = ntohl(record.chosen.address.sin_addr.s_addr);
  param->peer_port = ntohs(record.chosen.address.sin_port);
  param->address_type = static_cast<uint32_t>(record.chosen.address_class);
  return AdoptPath(record, is_server);
}

zqrudp_socket_t zqrudpnat_client_socket(uint64_t ip, uint32_t port, int raw_socket,
                                        zq_rudpnat_param_s* param) {
  return zqrudpnat_socket_ex(ip, port, raw_socket, /*is_server=*/0, param);
}

zqrudp_socket_t zqrudpnat_server_socket(uint64_t ip, uint32_t port, int raw_socket,
                                        zq_rudpnat_param_s* param) {
  return zqrudpnat_socket_ex(ip, port, raw_socket, /*is_server=*/1, param);
}

void zqrudpnat_destroy_nat(zq_rudpnat_param_s* param) {
  if (!param || !param->record) return;
  delete param->record;
  param->record = nullptr;
  param->nat = nullptr;
}
