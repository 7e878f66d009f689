#include "kelvo/zq_nat.h"
#include "zq/c_boundary.h"
#include "zq/nat/nat_object.h"

using namespace kelvo::core;
using nat::NatObject;

namespace {

NatObject* ObjectOf(zq_nat* handle) { return reinterpret_cast<NatObject*>(handle); }

NatObject* zq_nat_create(const char* option_text) {
  KvListPtr options = MakeKvList(option_text ? option_text : "");
  const uint64_t port = zq_kvlist_get_u64(options.get(), "nat_bind_port", 0);
  if (port > UINT16_MAX) return nullptr;
  auto socket = UdpSocket::Bind(static_cast<uint16_t>(port));
  return socket ? new NatObject(std::move(options), std::move(*socket)) : nullptr;
}

}  // namespace

zq_nat* zqnat_create_ex(const char* option_text, void* user, zq_event_callback callback) {
  NatObject* object = ResultOr(nullptr, [&] { return zq_nat_create(option_text); });
  if (object) object->SetOwner(user, callback);
  return reinterpret_cast<zq_nat*>(object);
}

zq_nat* zqnat_create(const char* option_text, void* user, zq_event_callback callback) {
  zq_nat* nat = zqnat_create_ex(option_text, user, callback);
  if (zqnat_run(nat) == 0) return nat;
  zqnat_destroy(nat);
  return nullptr;
}

void zqnat_set_transforms(zq_nat* nat, void* context, zqnat_transform send,
                          zqnat_transform receive) {
  if (nat) ObjectOf(nat)->SetTransforms(context, send, receive);
}

int zqnat_run(zq_nat* nat) {
  return ResultOr(-1, [&] {
    if (nat) ObjectOf(nat)->Run();
    return 0;
  });
}

void zqnat_put_cmd(zq_nat* nat, const char* text) {
  ResultOr(-1, [&] {
    if (nat && text) ObjectOf(nat)->PutCommand(text);
    return 0;
  });
}

void zqnat_stop(zq_nat* nat) {
  if (nat) ObjectOf(nat)->Stop();
}

void zqnat_wait(zq_nat* nat) {
  if (nat) ObjectOf(nat)->Wait();
}

void zqnat_destroy(zq_nat* nat) { delete ObjectOf(nat); }

void* zqnat_get_user_data(zq_nat* nat) { return nat ? ObjectOf(nat)->user() : nullptr; }

zq_kvlist* zqnat_get_kvcfg(zq_nat* nat) { return nat ? ObjectOf(nat)->options() : nullptr; }

zq_turn* zqnat_get_turn(zq_nat* nat) { return nat ? ObjectOf(nat)->turn() : nullptr; }

uint64_t zqnat_turn_add_ref(zq_turn* turn) { return zq_turn_add_ref(turn); }

void zqnat_turn_destroy(zq_turn* turn) { zq_turn_destroy(turn); }

int zqnat_turn_handle_before_send(zq_turn* turn, const void* data, int length,
                                  const void** out_data, int* out_length, zqrudp_addr_t* peer) {
  return turn ? zq_turn_handle_before_send(turn, data, length, out_data, out_length, peer) : -1;
}

int zqnat_turn_handle_after_recv(zq_turn* turn, const void* data, int length, const void** out_data,
                                 int* out_length, zqrudp_addr_t* peer) {
  return turn ? zq_turn_handle_after_recv(turn, data, length, out_data, out_length, peer) : -1;
}

void zqnat_turn_handle_refresh(zq_turn* turn, int socket) {
  if (turn) zq_turn_handle_refresh(turn, socket);
}

void zqnat_turn_handle_before_close(zq_turn* turn, int socket) {
  if (turn) zq_turn_handle_before_close(turn, socket);
}

int zqnat_turn_send_close_allocation(zq_turn* turn) {
  return turn ? zq_turn_send_refresh_allocation(turn, 0) : 0;
}
