#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace kelvo::core {

// Counts the traffic of the participants that are online. One that is not is ignored, so the
// table cannot outgrow the session. Usable from any thread: `mutex_` guards both tables.
class KelvoStats {
 public:
  struct Counters {
    std::string ip;
    uint64_t heartbeats = 0;
    uint32_t last_delay_ms = 0;
    uint64_t bytes_from_client = 0;
    uint64_t bytes_from_server = 0;
  };

  // The one of this process.
  static KelvoStats* instance();

  void UUidOnline(const std::string& uuid, const std::string& ip);
  void UUidOffline(const std::string& uuid);
  // From now on `user_id` names the participant too, in place of any earlier one.
  void UUidBind(const std::string& uuid, const std::string& user_id);

  // `id` is a uuid or a bound user id.
  void UUidHeartBeat(const std::string& id, uint32_t delay_ms);
  void UUidCmdFromC(const std::string& id, size_t bytes);
  void UUidCmdFromS(const std::string& id, size_t bytes);
  std::optional<Counters> Get(const std::string& id);

 private:
  Counters* Find(const std::string& id);
  void Unbind(const std::string& uuid);

  std::mutex mutex_;
  std::map<std::string, Counters> by_uuid_;
  std::map<std::string, std::string> uuid_by_user_id_;
};

}  // namespace kelvo::core
