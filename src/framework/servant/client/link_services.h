#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "kelvo/errors.h"

namespace zemba::logger {
class Logger;
}

namespace kelvo::core {

class ConfigManager;

// What every link to a master needs of its surroundings. It outlives the links that use it, and
// each operation may be called on any thread.
class LinkServices {
 public:
  // May be null: nothing is logged then. Read once, when a link is made.
  virtual std::shared_ptr<zemba::logger::Logger> logger() const = 0;
  virtual std::string log_path_utf8() const = 0;
  virtual ConfigManager& config() = 0;
  virtual int64_t CreateSessionID() = 0;

  // A link ends by itself within a second of this turning false. Closing it is the prompt way.
  virtual bool IsRunning() const = 0;

  virtual std::string master_id() const = 0;
  virtual int master_protover() const = 0;

  // A command that was taken for sending will never reach the master: its tracked send, if it has
  // one, ends with `error` for each receiver that has not confirmed it.
  virtual void FailSend(int64_t sid, KelvoError error) = 0;

 protected:
  ~LinkServices() = default;
};

}  // namespace kelvo::core
