#pragma once

#include <ifaddrs.h>
#include <netinet/in.h>

#include <memory>
#include <vector>

namespace kelvo::core {

// The addresses of this host's interfaces, up or down, as they were when it was made.
class InterfaceList {
 public:
  InterfaceList() {
    ifaddrs* first = nullptr;
    failed_ = getifaddrs(&first) != 0;
    if (!failed_) first_.reset(first);
  }

  // True when the system has not given the list, which is then empty.
  bool failed() const { return failed_; }

  // The entries with an address of `family`, in the system's order. They live as long as the list.
  std::vector<const ifaddrs*> OfFamily(int family) const {
    std::vector<const ifaddrs*> entries;
    for (const ifaddrs* entry = first_.get(); entry != nullptr; entry = entry->ifa_next) {
      if (entry->ifa_addr && entry->ifa_addr->sa_family == family) entries.push_back(entry);
    }
    return entries;
  }

 private:
  std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> first_{nullptr, freeifaddrs};
  bool failed_ = false;
};

// `address` must be of the family AF_INET.
inline in_addr Ipv4Of(const sockaddr* address) {
  return reinterpret_cast<const sockaddr_in*>(address)->sin_addr;
}

}  // namespace kelvo::core
