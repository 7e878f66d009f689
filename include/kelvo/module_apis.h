// The interfaces through which a host drives its own media modules.
//
// A module derives from `kelvo::core::AbstractModule` and from the interface of its kind, which is
// how the module getters of `KelvoApi` find it. Hosts add their own operations in a derived class.
// The library calls none but the remote-screen ones, and those on the thread of the host that asked
// for them. A pointer from a module getter is valid until the mode stops.
#pragma once

#include "kelvo/cxx17.h"

#include <cstdint>

#include "kelvo/export.h"

namespace kelvo::remotescreen {

// What a remote-screen module reports. The module chooses the thread; pointers are valid only
// during the call.
class KELVO_API KelvoRemoteScreenCallback {
 public:
  virtual ~KelvoRemoteScreenCallback() = default;

  virtual void OnReceiverCastingBegin(const char* sender) = 0;
  virtual void OnReceiverCastingException(const char* sender, int error) = 0;
  virtual void OnReceiverCastingInfo(const char* sender, const char* info) = 0;
  virtual void OnReceiverResolutionUpdate(const char* sender, int width, int height) = 0;
  virtual void OnReceiverCastingEnd(const char* sender, int reason) = 0;
  virtual void OnSenderCastingBegin(const char* receiver) = 0;
  virtual void OnSenderCastingEnd(const char* receiver, int reason) = 0;
  virtual void OnStreamStatsNotify(const char* peer, const char* stats) = 0;
  // Fills at most `capacity` resolutions that the host can show and returns their number.
  virtual int GetVideoResolutions(int* widths, int* heights, int capacity) = 0;
};

// The casting functions of the C interface pass their arguments to these operations, and the
// results back, unchanged: what they mean is agreed between the host and its module.
class KELVO_API KelvoRemoteScreenApi {
 public:
  virtual ~KelvoRemoteScreenApi();

  virtual int StartCasting(const char* target, void* source, int32_t option1, int32_t option2,
                           int32_t option3, int32_t option4, int32_t option5, int32_t option6,
                           int32_t option7) = 0;
  virtual int StopCasting(const char* target) = 0;
  // The reserved slots keep the others at the positions that built modules rely on.
  virtual void Reserved4() {}
  // `callback` is not owned and outlives the module.
  virtual void SetCallback(KelvoRemoteScreenCallback* callback) = 0;
  virtual void Reserved6() {}
  virtual void Reserved7() {}
  virtual void Reserved8() {}
  virtual void Reserved9() {}
  virtual void Reserved10() {}
  virtual void Reserved11() {}
  virtual int SetMute(const char* target, bool mute) = 0;
};

}  // namespace kelvo::remotescreen

namespace kelvo::screencast {

class KELVO_API KelvoScreencastApi {
 public:
  virtual ~KelvoScreencastApi();
};

}  // namespace kelvo::screencast

namespace kelvo::remotecontrol {

class KELVO_API KelvoRemoteControlApi {
 public:
  virtual ~KelvoRemoteControlApi();
};

}  // namespace kelvo::remotecontrol

namespace kelvo::timesync {

class KELVO_API KelvoTimeSyncApi {
 public:
  virtual ~KelvoTimeSyncApi();
};

}  // namespace kelvo::timesync

namespace kelvo::airplay {

class KELVO_API KelvoAirplayApi {
 public:
  virtual ~KelvoAirplayApi();
};

}  // namespace kelvo::airplay

namespace kelvo::miracast {

class KELVO_API KelvoMiracastApi {
 public:
  virtual ~KelvoMiracastApi();
};

}  // namespace kelvo::miracast

namespace kelvo::googlecast {

class KELVO_API KelvoGooglecastApi {
 public:
  virtual ~KelvoGooglecastApi();
};

}  // namespace kelvo::googlecast

namespace kelvo::multidispatch {

class KELVO_API KelvoMultidispatchApi {
 public:
  virtual ~KelvoMultidispatchApi();
};

}  // namespace kelvo::multidispatch
