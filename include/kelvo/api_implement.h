#pragma once

#include "kelvo/cxx17.h"

#include <memory>

#include "kelvo/export.h"
#include "kelvo/types.h"

namespace kelvo::core {

class AbstractModule;
class HandleState;
class KelvoApi;

// The side of a handle that hosts of media modules use. `KelvoApi::implement` gives it.
class KelvoApiImplement {
 public:
  ~KelvoApiImplement();

  // Hands `module` to the running mode, which calls its Init on this thread, owns it from then on
  // and deletes it when it stops. Null asks the factory in ModCreations for one. Any thread may
  // call this; unless it is one of the handle's own, it first waits for a start or stop under way.
  //
  // Returns 0; -7 when no mode runs; -1 for an id that cannot be loaded; -5 when the id has another
  // module; -50 when there is no factory. A module that is refused stays the caller's.
  KELVO_API int LoadModule(KelvoModuleID id, AbstractModule* module);

  // For the library's own use.
  HandleState& state() const { return *state_; }

 private:
  friend class KelvoApi;
  explicit KelvoApiImplement(KelvoApi& api);

  const std::unique_ptr<HandleState> state_;
};

}  // namespace kelvo::core
