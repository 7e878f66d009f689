#include <cstring>
#include <new>

#include "common/os/rnd.h"
#include "kelvo/zq_stun.h"
#include "zq/stun/wire.h"

using kelvo::core::stun::Class;
using kelvo::core::stun::MessageType;
using kelvo::core::stun::Method;

static_assert(sizeof(turn_msg_header) == kelvo::core::stun::kHeaderSize);

turn_msg_header* turn_msg_create(uint16_t type, uint16_t length, const uint8_t* tid, iovec* entry) {
  if (!tid || !entry) return nullptr;
  void* piece = rnd_alloc(sizeof(turn_msg_header));
  if (!piece) return nullptr;
  auto* header =
      new (piece) turn_msg_header{htons(type), htons(length), htonl(TURN_MAGIC_COOKIE), {}};
  std::memcpy(header->transaction_id, tid, TURN_TRANSACTION_ID_SIZE);
  *entry = {piece, sizeof(turn_msg_header)};
  return header;
}

turn_msg_header* turn_msg_binding_request_create(uint16_t length, const uint8_t* tid,
                                                 iovec* entry) {
  return turn_msg_create(MessageType(Method::kBinding, Class::kRequest), length, tid, entry);
}

turn_msg_header* turn_msg_binding_response_create(uint16_t length, const uint8_t* tid,
                                                  iovec* entry) {
  return turn_msg_create(MessageType(Method::kBinding, Class::kSuccess), length, tid, entry);
}

turn_msg_header* turn_msg_binding_error_create(uint16_t length, const uint8_t* tid, iovec* entry) {
  return turn_msg_create(MessageType(Method::kBinding, Class::kError), length, tid, entry);
}

turn_msg_header* turn_msg_allocate_request_create(uint16_t length, const uint8_t* tid,
                                                  iovec* entry) {
  return turn_msg_create(MessageType(Method::kAllocate, Class::kRequest), length, tid, entry);
}

turn_msg_header* turn_msg_allocate_response_create(uint16_t length, const uint8_t* tid,
                                                   iovec* entry) {
  return turn_msg_create(MessageType(Method::kAllocate, Class::kSuccess), length, tid, entry);
}

turn_msg_header* turn_msg_allocate_error_create(uint16_t length, const uint8_t* tid, iovec* entry) {
  return turn_msg_create(MessageType(Method::kAllocate, Class::kError), length, tid, entry);
}

turn_msg_header* turn_msg_refresh_request_create(uint16_t length, const uint8_t* tid,
                                                 iovec* entry) {
  return turn_msg_create(MessageType(Method::kRefresh, Class::kRequest), length, tid, entry);
}

turn_msg_header* turn_msg_refresh_response_create(uint16_t length, const uint8_t* tid,
                                                  iovec* entry) {
  return turn_msg_create(MessageType(Method::kRefresh, Class::kSuccess), length, tid, entry);
}

turn_msg_header* turn_msg_refresh_error_create(uint16_t length, const uint8_t* tid, iovec* entry) {
  return turn_msg_create(MessageType(Method::kRefresh, Class::kError), length, tid, entry);
}

turn_msg_header* turn_msg_send_indication_create(uint16_t length, const uint8_t* tid,
                                                 iovec* entry) {
  return turn_msg_create(MessageType(Method::kSend, Class::kIndication), length, tid, entry);
}

turn_msg_header* turn_msg_data_indication_create(uint16_t length, const uint8_t* tid,
                                                 iovec* entry) {
  return turn_msg_create(MessageType(Method::kData, Class::kIndication), length, tid, entry);
}

turn_msg_header* turn_msg_createpermission_request_create(uint16_t length, const uint8_t* tid,
                                                          iovec* entry) {
  return turn_msg_create(MessageType(Method::kCreatePermission, Class::kRequest), length, tid,
                         entry);
}

turn_msg_header* turn_msg_createpermission_response_create(uint16_t length, const uint8_t* tid,
                                                           iovec* entry) {
  return turn_msg_create(MessageType(Method::kCreatePermission, Class::kSuccess), length, tid,
                         entry);
}

turn_msg_header* turn_msg_createpermission_error_create(uint16_t length, const uint8_t* tid,
                                                        iovec* entry) {
  return turn_msg_create(MessageType(Method::kCreatePermission, Class::kError), length, tid, entry);
}

turn_msg_header* turn_msg_channelbind_request_create(uint16_t length, const uint8_t* tid,
                                                     iovec* entry) {
  return turn_msg_create(MessageType(Method::kChannelBind, Class::kRequest), length, tid, entry);
}

turn_msg_header* turn_msg_channelbind_response_create(uint16_t length, const uint8_t* tid,
                                                      iovec* entry) {
  return turn_msg_create(MessageType(Method::kChannelBind, Class::kSuccess), length, tid, entry);
}

turn_msg_header* turn_msg_channelbind_error_create(uint16_t length, const uint8_t* tid,
                                                   iovec* entry) {
  return turn_msg_create(MessageType(Method::kChannelBind, Class::kError), length, tid, entry);
}

turn_msg_header* turn_msg_connect_request_create(uint16_t length, const uint8_t* tid,
                                                 iovec* entry) {
  return turn_msg_create(MessageType(Method::kConnect, Class::kRequest), length, tid, entry);
}

turn_msg_header* turn_msg_connect_response_create(uint16_t length, const uint8_t* tid,
                                                  iovec* entry) {
  return turn_msg_create(MessageType(Method::kConnect, Class::kSuccess), length, tid, entry);
}

turn_msg_header* turn_msg_connect_error_create(uint16_t length, const uint8_t* tid, iovec* entry) {
  return turn_msg_create(MessageType(Method::kConnect, Class::kError), length, tid, entry);
}

turn_msg_header* turn_msg_connectionbind_request_create(uint16_t length, const uint8_t* tid,
                                                        iovec* entry) {
  return turn_msg_create(MessageType(Method::kConnectionBind, Class::kRequest), length, tid, entry);
}

turn_msg_header* turn_msg_connectionbind_response_create(uint16_t length, const uint8_t* tid,
                                                         iovec* entry) {
  return turn_msg_create(MessageType(Method::kConnectionBind, Class::kSuccess), length, tid, entry);
}

turn_msg_header* turn_msg_connectionbind_error_create(uint16_t length, const uint8_t* tid,
                                                      iovec* entry) {
  return turn_msg_create(MessageType(Method::kConnectionBind, Class::kError), length, tid, entry);
}

turn_msg_header* turn_msg_connectionattempt_indication_create(uint16_t length, const uint8_t* tid,
                                                              iovec* entry) {
  return turn_msg_create(MessageType(Method::kConnectionAttempt, Class::kIndication), length, tid,
                         entry);
}
