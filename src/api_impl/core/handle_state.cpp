/*
 * Builds what a handle owns and forwards module loading to its mode control.
 */
#include "api_impl/core/handle_state.h"

namespace kelvo::core {

HandleState::HandleState(KelvoApi& api)
    : logging_([this](const std::string& path) {
        // Runs only at a logger start, by when modes_, which is constructed last, exists.
        master_context().SetLogPath(path);
        servant_context().SetLogPath(path);
      }),
      panel_check_(api),
      modes_(logger()) {}

const char* HandleState::StableCopy(std::string text) {
  std::lock_guard lock(texts_mutex_);
  // Set nodes never move, so the pointer survives later inserts; a duplicate yields the earlier
  // copy.
  return texts_.insert(std::move(text)).first->c_str();
}

KelvoApiImplement::KelvoApiImplement(KelvoApi& api) : state_(std::make_unique<HandleState>(api)) {}

KelvoApiImplement::~KelvoApiImplement() = default;

int KelvoApiImplement::LoadModule(KelvoModuleID id, AbstractModule* module) {
  return state_->modes().LoadModule(id, module);
}

}  // namespace kelvo::core
