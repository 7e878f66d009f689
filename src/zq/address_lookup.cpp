#include "zq/address_lookup.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "common/socket_utils.h"
#include "zq/address_text.h"

namespace kelvo::core {
namespace {

struct Query {
  std::thread thread;
  std::optional<std::string> answer;
};

// The queries of the process by the text asked for. `mutex` guards them and their answers.
struct Queries {
  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::string, std::shared_ptr<Query>> by_address;

  // Never destroyed, as a session may still be running while the process exits.
  static Queries& instance() {
    static auto& queries = *new Queries;
    return queries;
  }

  void JoinAnswered() {
    std::erase_if(by_address, [](const auto& entry) {
      if (entry.second->answer) entry.second->thread.join();
      return entry.second->answer.has_value();
    });
  }

  void Answer(Query& query, const std::string& address) {
    sockaddr_in found{};
    const bool resolved = ft_parser_addr2(address.c_str(), &found) == 0;
    const std::lock_guard lock(mutex);
    query.answer = resolved ? AddressText(found) : "";
    changed.notify_all();
  }

  std::shared_ptr<Query> FindOrStart(const std::string& address) {
    JoinAnswered();
    if (const auto known = by_address.find(address); known != by_address.end()) {
      return known->second;
    }
    auto query = std::make_shared<Query>();
    query->thread = std::thread(&Queries::Answer, this, std::ref(*query), address);
    return by_address[address] = std::move(query);
  }
};

// No thread may be left in the library's code when that is unloaded.
struct JoinAtUnload {
  ~JoinAtUnload() {
    Queries& queries = Queries::instance();
    std::unique_lock lock(queries.mutex);
    queries.changed.wait(lock, [&] {
      queries.JoinAnswered();
      return queries.by_address.empty();
    });
  }
};

bool NeedsResolver(const std::string& address) {
  const std::string host = address.substr(0, address.find(':'));
  return !host.empty() && !SocketUtils::ParseIpv4(host);
}

}  // namespace

std::string AddressLookup::Resolve(const std::string& address) {
  if (!NeedsResolver(address)) return address;
  static const JoinAtUnload kJoinAtUnload;

  Queries& queries = Queries::instance();
  std::unique_lock lock(queries.mutex);
  if (cancelled_) return {};
  try {
    const std::shared_ptr<Query> query = queries.FindOrStart(address);
    queries.changed.wait(lock, [&] { return cancelled_ || query->answer; });
    return cancelled_ ? "" : *query->answer;
  } catch (const std::system_error&) {
    return {};
  }
}

void AddressLookup::Cancel() {
  Queries& queries = Queries::instance();
  const std::lock_guard lock(queries.mutex);
  cancelled_ = true;
  queries.changed.notify_all();
}

}  // namespace kelvo::core
