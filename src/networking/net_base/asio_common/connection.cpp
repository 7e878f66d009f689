#include "networking/net_base/asio_common/connection.h"

namespace kelvo::core {

int IConnection::SendShared(std::span<const SharedBytes> messages) {
  for (const SharedBytes& message : messages) {
    if (Send(message->data(), static_cast<int>(message->size())) < 1) return 0;
  }
  return 1;
}

void IConnection::SetUniqueId(const std::string& id) {
  auto shared = id.empty() ? nullptr : std::make_shared<const std::string>(id);
  // The former id leaves with `shared`, after the lock is released.
  std::lock_guard lock(mutex_);
  unique_id_.swap(shared);
}

std::string IConnection::GetUniqueId() const {
  const std::shared_ptr<const std::string> id = SharedUniqueId();
  return id ? *id : std::string();
}

std::shared_ptr<const std::string> IConnection::SharedUniqueId() const {
  std::lock_guard lock(mutex_);
  return unique_id_;
}

void IConnection::SetUserData(std::shared_ptr<void> data) {
  // The former data leaves with the argument, after the lock is released.
  std::lock_guard lock(mutex_);
  user_data_.swap(data);
}

std::shared_ptr<void> IConnection::GetUserData() const {
  std::lock_guard lock(mutex_);
  return user_data_;
}

}  // namespace kelvo::core
