#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "zemba/descriptor.h"

namespace kelvo::core {

// A UDP socket that is read without waiting, and whose address other processes may bind too. A step
// that fails closes it. One thread uses it.
class ReceiveSocket {
 public:
  struct Datagram {
    // Empty also when reading failed.
    std::string_view bytes;
    std::string source_ip;
  };

  bool is_open() const { return fd_.get() >= 0; }

  bool Open();
  bool AllowBroadcast();
  bool Bind(const std::string& ip, uint16_t port);
  // Joins where the routes lead and on the adaptor `local_ip`. One of the two is enough: the first
  // fails on a host without a default route.
  bool JoinGroup(const std::string& group, const std::string& local_ip);
  // Why the last step failed.
  const std::string& error() const { return error_; }

  // The next datagram, cut to fit `buffer`, or nothing when none is waiting.
  std::optional<Datagram> Receive(std::span<char> buffer);

 private:
  bool KeepOpenIf(bool succeeded);

  zemba::Descriptor fd_;
  std::string error_;
};

}  // namespace kelvo::core
