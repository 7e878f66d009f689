#include "framework/master/receiver_list.h"

#include <algorithm>

namespace kelvo::core {

bool ReceiverList::Listed(const std::string& listed) const {
  return std::ranges::any_of(receivers_, [&](const Receiver& receiver) {
    return std::ranges::any_of(receiver.names,
                               [&](const Name& name) { return *name.listed == listed; });
  });
}

ReceiverList::Receiver* ReceiverList::Holding(const AbstractReconnectableConnection* to) {
  const auto held = std::ranges::find_if(
      receivers_, [to](const Receiver& receiver) { return receiver.to.get() == to; });
  return held == receivers_.end() ? nullptr : &*held;
}

}  // namespace kelvo::core
