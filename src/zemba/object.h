#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <typeinfo>

#include "zemba/zemba_log.h"

namespace zemba {

// A member that names its holder in log lines: by type, by a name of its choice and by address.
template <typename T>
class Object {
 public:
  Object(const std::string& name, const T* owner)
      : name_(std::string(typeid(T).name()) + "_" + name + "_" +
              std::to_string(reinterpret_cast<uintptr_t>(owner))) {
    ZembaLogPrint(kLogDetail, "object constructed , name = ", name_);
  }
  ~Object() { ZembaLogPrint(kLogDetail, "object destructed , name = ", name_); }
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  friend std::ostream& operator<<(std::ostream& out, const Object& object) {
    return out << object.name_;
  }

 private:
  const std::string name_;
};

}  // namespace zemba
