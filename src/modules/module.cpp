// What modules in other binaries link against. Each destructor that is defined here places the
// type information of its class in the library, where every binary finds the same copy.
#include "kelvo/module.h"

template class zemba::SingletonLazy<kelvo::core::ModCreations, zemba::SpinMutex>;

namespace kelvo {

core::AbstractModule::~AbstractModule() = default;
core::ModuleContext::~ModuleContext() = default;

airplay::KelvoAirplayApi::~KelvoAirplayApi() = default;
googlecast::KelvoGooglecastApi::~KelvoGooglecastApi() = default;
miracast::KelvoMiracastApi::~KelvoMiracastApi() = default;
multidispatch::KelvoMultidispatchApi::~KelvoMultidispatchApi() = default;
remotecontrol::KelvoRemoteControlApi::~KelvoRemoteControlApi() = default;
remotescreen::KelvoRemoteScreenApi::~KelvoRemoteScreenApi() = default;
screencast::KelvoScreencastApi::~KelvoScreencastApi() = default;
timesync::KelvoTimeSyncApi::~KelvoTimeSyncApi() = default;

}  // namespace kelvo
