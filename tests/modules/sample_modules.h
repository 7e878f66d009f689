// Modules that live in a shared object of their own, as a host's do.
#pragma once

#include <functional>
#include <string>

#include "kelvo/module.h"

namespace kelvo::test {

// Hears every call of every sample module, on that call's thread: the module's name, its context,
// and the call with its arguments.
using ModuleObserver =
    std::function<void(const std::string& name, core::ModuleContext& context, const std::string&)>;

// Also puts the modules "screencast", "screen", "control" and "airplay" into the factory table, or
// takes them out when `observer` is empty.
KELVO_API void InstallSampleModules(ModuleObserver observer);

// A module that offers every interface, and one that offers none.
KELVO_API core::AbstractModule* NewVersatileModule(const char* name);
KELVO_API core::AbstractModule* NewPlainModule(const char* name);

// Uses everything that a context hands out, from inside the shared object: logs a line, sets the
// WAN id, queues a task and returns what it read.
KELVO_API std::string UseServices(core::ModuleContext& context);

}  // namespace kelvo::test
