// The listeners through which a host hears of a session. Override what you need.
//
// Thread: events arrive one at a time, in order, on the library's "callback" thread, unless an
// operation names another. No lock of the library is held meanwhile, so a listener may call back
// into it; only stopping or starting a mode is refused there. A slow listener delays later events.
// An exception that leaves a listener is logged and dropped.
//
// Pointers: every text and array is valid only during the call, and no text is null.
//
// Lifetime: the library never owns a listener. It must live until the stop of its mode has
// returned, which also unregisters it.
#pragma once

#include "kelvo/cxx17.h"

#include <cstddef>
#include <cstdint>

#include "kelvo/export.h"
#include "kelvo/types.h"

namespace kelvo::core {

// The events common to masters and servants.
class KELVO_API KelvoCallback {
 public:
  virtual ~KelvoCallback() = default;

  // A command of `len` bytes, which may include NULs, has arrived from the participant whose id is
  // `from_uid`: its user id once one is bound, even if this host saw it join under its uuid. A
  // session id that was delivered in the last ten minutes is not delivered again, whoever sends it.
  // Ids are unique within one run of a master; a servant forgets them when it joins a master, as
  // another may repeat them.
  virtual void OnCmdArrive(int64_t /*sid*/, const char* /*from_uid*/, const char* /*cmd*/,
                           uint32_t /*len*/) {}

  // A module's transfer of `total` bytes has brought `bytes[i]` to `uids[i]`.
  virtual void OnSendProgress(int64_t /*sid*/, const char** /*uids*/, int64_t* /*bytes*/,
                              uint32_t /*count*/, int64_t /*total*/) {}

  // One receiver of a send has failed with a `KelvoError`: it is offline (-41), it left (-4) or its
  // confirmation had not come in time (-11), which does not mean that it has missed the command.
  // `uid` is the receiver as the send named it, and "" comes as the id of the master that the
  // command went to, or as "teacher" on a servant that had no master to give it to.
  virtual void OnSendException(int64_t /*sid*/, const char* /*uid*/, int /*error*/,
                               const char* /*message*/) {}

  // One receiver, named as in `OnSendException`, has confirmed a send.
  virtual void OnSendComplete(int64_t /*sid*/, const char* /*uid*/) {}

  // A send has ended; this follows the outcome of its last receiver, once. `receivers` lists all
  // of them, and `failed` those among them that did not confirm.
  virtual void OnSendCompleteAll(int64_t /*sid*/, const char** /*receivers*/,
                                 uint32_t /*receiver_count*/, const char** /*failed*/,
                                 uint32_t /*failed_count*/) {}

  // The list that `GetAvailableMasterInfos` gives has changed.
  virtual void OnAvailableMasterinfoUpdated() {}

  // A participant is in the session. `self` marks the local one, `master` the master. `uuid` is the
  // name under which this host knows it from now on, also in the two events below: its uuid, or the
  // user id that it had bound before this host saw it join. Only if it then binds a second user id
  // do those events name it by that one.
  virtual void OnServantConnected(const char* /*uuid*/, const char* /*info*/,
                                  KelvoConnectionType /*type*/, bool /*self*/, bool /*master*/) {}

  // A servant's connection to the master has gone over to a new link: a redial after its link
  // broke, or a move between TCP, reliable UDP and a relay. `type` is the connection type on the
  // new link, which may be the one before. Every participant hears this, the moving servant too;
  // it also hears it for the teacher (the master until a servant takes that role), under the
  // teacher's id.
  virtual void OnServantConnUpdated(const char* /*uuid*/, KelvoConnectionType /*type*/) {}

  // A participant left 500 ms ago. If it came back at once, `OnServantConnected` precedes this. On
  // a servant whose join fails, this comes at once for each participant that it heard of, ahead of
  // `OnConnectionFailed`.
  virtual void OnServantDisconnected(const char* /*uuid*/, int /*reason*/) {}

  // The record that `GetSelfMasterInfo` gives has changed.
  virtual void OnSelfMasterInfoUpdated() {}

  // A relay has accepted this master, or has taken this servant back after its link broke.
  virtual void OnTurnSuccess(const char* /*turn_id*/) {}

  // The relay service or a relay has failed.
  virtual void OnTurnException(const char* /*turn_id*/, int /*error*/) {}

  // The relay service has refused the configured token. Only masters hear of this.
  virtual void OnTokenInvalid(const char* /*reason*/) {}
};

// Several master listeners are called in the order of their addresses.
class KELVO_API KelvoMasterCallback : public KelvoCallback {
 public:
  // The status of each servant, sorted by uuid: every second while any of them is congested, and
  // once more when all have recovered.
  virtual void OnServantNetworkStatus(const char** /*uuids*/, KelvoNetworkStatus* /*statuses*/,
                                      size_t /*count*/) {}

  // A local network adaptor that carried connections has gone. Runs on the "kelvomaster" thread.
  virtual void OnLocalNetworkProblem() {}
};

// Several servant listeners are called in the order in which they were added. `master_uuid` is
// empty for a master that was dialed by an address at which none is known; `GetMasterUUID` names
// it.
class KELVO_API KelvoServantCallbackV2 : public KelvoCallback {
 public:
  // The servant has joined a master. Return 0. Returning -1 refuses nothing: the connection stays
  // up and carries commands both ways. It hides this event from the later listeners, and the end
  // of this connection then comes as `OnConnectionFailed`, not as `OnConnectionClosed`. Once the
  // mode has begun to stop, or the handle to be destroyed, this reaches no further listener: only a
  // call already on its way may still come, and the stop or destroy returns after it. A stop lets
  // go of the listeners, so they hear nothing more of the connection; a destroy ends it with -48,
  // in `OnConnectionClosed` for the listeners that heard this and in `OnConnectionFailed` for the
  // others.
  virtual int OnConnectionAvailable(const char* master_uuid, KelvoConnectionType type) = 0;

  // An attempt to join has ended without success.
  virtual void OnConnectionFailed(const char* /*master_uuid*/, int /*error*/) {}

  // The connection's type has changed: it has moved from a relay to a direct link or back, and
  // nothing was lost. A new link of the same type, such as reliable UDP in place of TCP, or a
  // redial after a broken link, gives no such event; the participants hear of it in
  // `OnServantConnUpdated`.
  virtual void OnConnectionUpdated(const char* /*master_uuid*/, KelvoConnectionType /*type*/) {}

  // A connection that `OnConnectionAvailable` reported has ended; one that a listener answered
  // with -1 ends in `OnConnectionFailed` instead.
  virtual void OnConnectionClosed(const char* /*master_uuid*/, int /*error*/) {}

  // The link to the master is congested or silent.
  virtual void OnNetworkStatus(const char* /*master_uuid*/, KelvoNetworkStatus /*status*/) {}

  // The outcome of `StartAirPlayMdnsRelay`. Runs on the relay's own thread.
  virtual void OnAirPlayMdnsRelayResult(AirPlayMdnsRelayStatus /*status*/, const char* /*text*/) {}
};

// The older form of `KelvoServantCallbackV2`: the same events without the master's uuid. Listeners
// of this form are called before all of the newer one.
class KELVO_API KelvoServantCallback : public KelvoCallback {
 public:
  virtual int OnConnectionAvailable(KelvoConnectionType type) = 0;
  virtual void OnConnectionFailed(int /*error*/) {}
  virtual void OnConnectionUpdated(KelvoConnectionType /*type*/) {}
  virtual void OnConnectionClosed(int /*error*/) {}
  virtual void OnNetworkStatus(KelvoNetworkStatus /*status*/) {}
  virtual void OnAirPlayMdnsRelayResult(AirPlayMdnsRelayStatus /*status*/, const char* /*text*/) {}
};

}  // namespace kelvo::core
