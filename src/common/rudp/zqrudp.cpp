#include "common/rudp/zqrudp.h"

#include <cerrno>
#include <limits>

#include "common/rudp/connection_log.h"
#include "common/rudp/handle_table.h"
#include "common/rudp/runtime.h"

using namespace kelvo::core::rudp;

namespace {

int ResultOf(bool success) { return success ? ZQRUDP_OK : ZQRUDP_FAILED; }

HandleTable<Socket>& Sockets() { return HandleTable<Socket>::Instance(); }

std::optional<Address> ToAddress(uint64_t ip, uint32_t port) {
  if (ip > std::numeric_limits<uint32_t>::max() || port > std::numeric_limits<uint16_t>::max()) {
    return std::nullopt;
  }
  return Address{static_cast<uint32_t>(ip), static_cast<uint16_t>(port)};
}

}  // namespace

int zqrudp_init(const char*) { return ResultOf(Runtime::Instance().AddUser(Runtime::User::kHost)); }

int zqrudp_uninit() { return ResultOf(Runtime::Instance().RemoveUser(Runtime::User::kHost)); }

int zqrudp_reference_count_init(const char* log_directory) {
  if (log_directory && *log_directory) ConnectionLog::Instance().SetDirectory(log_directory);
  return ResultOf(Runtime::Instance().AddUser(Runtime::User::kSession));
}

int zqrudp_reference_count_uninit() {
  return ResultOf(Runtime::Instance().RemoveUser(Runtime::User::kSession));
}

int zqrudp_init_log(int level, int, const char* file) {
  if (level != 0) return ResultOf(ConnectionLog::Instance().Open(file ? file : ""));
  ConnectionLog::Instance().Close();
  return ZQRUDP_OK;
}

zqrudp_socket_t zqrudp_socket(uint64_t ip, uint32_t port, int raw_socket, int is_server) {
  const auto local = ToAddress(ip, port);
  if (!local) return nullptr;
  return Runtime::Instance().OpenSocket(
      *local, raw_socket, is_server ? Socket::Phase::kIdleServer : Socket::Phase::kIdleClient);
}

int zqrudp_listen(zqrudp_socket_t listener) {
  const auto socket = Sockets().Find(listener);
  return socket ? socket->Listen() : ZQRUDP_FAILED;
}

int zqrudp_accept(zqrudp_socket_t listener, zqrudp_socket_t* accepted, int timeout_ms) {
  const auto socket = Sockets().Find(listener);
  if (!socket || !accepted) return ZQRUDP_FAILED;
  std::shared_ptr<Socket> connection;
  const int result = socket->Accept(connection, DeadlineAfter(timeout_ms));
  if (connection) *accepted = Sockets().Add(std::move(connection));
  return result;
}

int zqrudp_connect(zqrudp_socket_t handle, uint64_t ip, uint32_t port, int timeout_ms) {
  const auto socket = Sockets().Find(handle);
  const auto peer = ToAddress(ip, port);
  if (!socket || !peer || peer->ip == 0 || peer->port == 0) return ZQRUDP_FAILED;
  if (!socket->StartConnecting(*peer)) return ZQRUDP_FAILED;
  return timeout_ms == 0 ? ZQRUDP_OK : socket->AwaitConnection(DeadlineAfter(timeout_ms));
}

int zqrudp_send(zqrudp_socket_t handle, const void* data, int length, int timeout_ms, int) {
  const auto socket = Sockets().Find(handle);
  if (!socket || !data || length < 1) return ZQRUDP_FAILED;
  return socket->Send({static_cast<const uint8_t*>(data), static_cast<size_t>(length)},
                      DeadlineAfter(timeout_ms));
}

int zqrudp_recv(zqrudp_socket_t handle, void* buffer, int length, int timeout_ms, int) {
  const auto socket = Sockets().Find(handle);
  if (!socket || !buffer || length < 1) return ZQRUDP_FAILED;
  return socket->Receive({static_cast<uint8_t*>(buffer), static_cast<size_t>(length)},
                         DeadlineAfter(timeout_ms));
}

int zqrudp_shutdown(zqrudp_socket_t handle) {
  const auto socket = Sockets().Find(handle);
  if (socket) socket->End(ESHUTDOWN);
  return ResultOf(socket != nullptr);
}

int zqrudp_close(zqrudp_socket_t handle) {
  const auto socket = Sockets().Take(handle);
  if (socket) socket->Close();
  return ResultOf(socket != nullptr);
}
