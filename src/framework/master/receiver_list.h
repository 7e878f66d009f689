#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <google/protobuf/repeated_ptr_field.h>

#include "framework/master/server/abstract_reconnectable_connection.h"

namespace kelvo::core {

// The participants that the names of one command stand for. A command may name a receiver many
// times, and under several ids, but the receiver gets one copy of it, and each distinct name one
// answer. Used on the "KelvoMasterNetwork" thread only.
class ReceiverList {
 public:
  using Names = google::protobuf::RepeatedPtrField<std::string>;

  // A name as the sender listed it, and the id that it stands for, such as the teacher's for "".
  struct Name {
    const std::string* listed;
    const std::string* target;
  };
  // A participant with the distinct names that stand for it, in the order listed. Nobody holds a
  // name whose `to` is null: such a name is a receiver of its own.
  struct Receiver {
    ParticipantPtr to;
    std::vector<Name> names;

    // The id of its first name, which the logs show.
    const std::string& target() const { return *names.front().target; }
  };

  // Replaces the list by the receivers of `names`, in the order of their first names. `target`
  // maps a listed name to the id that it stands for, and `find` that id to its participant, or
  // null. The names and the ids that `target` returns must outlive the list's use.
  template <typename Target, typename Find>
  void Collect(const Names& names, const Target& target, const Find& find);

  const std::vector<Receiver>& receivers() const { return receivers_; }
  // Lets the participants go, so that a list kept for its room holds no connection alive.
  void Clear() { receivers_.clear(); }

 private:
  // Up to this many names, looking back through those already collected costs less than hashing.
  static constexpr int kFewNames = 16;

  // Whether `listed` came before, among few names.
  bool Listed(const std::string& listed) const;
  // The receiver that already has `to`, among few names, or null.
  Receiver* Holding(const AbstractReconnectableConnection* to);

  std::vector<Receiver> receivers_;
};

template <typename Target, typename Find>
void ReceiverList::Collect(const Names& names, const Target& target, const Find& find) {
  Clear();
  const bool many = names.size() > kFewNames;
  // These stay empty, and so allocate nothing, for the few names of most commands.
  std::unordered_set<std::string_view> listed_before;
  std::unordered_map<const AbstractReconnectableConnection*, size_t> held_by;

  for (const std::string& listed : names) {
    if (many ? !listed_before.insert(listed).second : Listed(listed)) continue;
    const std::string& id = target(listed);
    ParticipantPtr to = find(id);
    Receiver* receiver = nullptr;
    if (to && many) {
      const auto [held, added] = held_by.try_emplace(to.get(), receivers_.size());
      if (!added) receiver = &receivers_[held->second];
    } else if (to) {
      receiver = Holding(to.get());
    }
    if (receiver == nullptr) receiver = &receivers_.emplace_back(Receiver{std::move(to), {}});
    receiver->names.push_back({&listed, &id});
  }
}

}  // namespace kelvo::core
