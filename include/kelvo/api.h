// The C++ interface of Kelvo. A handle runs one mode at a time: master or servant.
//
// Results: 0 or more is success, and a negative number is a `KelvoError`.
//
// Threads: any thread may call any operation, also from inside a listener or a module. An operation
// does its work on the calling thread and returns without waiting for the network, unless it says
// otherwise. The handle's own threads, which are those that call listeners and modules, cannot
// start, stop or destroy it, since that would make them wait for themselves.
//
// Pointers: texts and arrays are copied, so they need to live only for the call. A null text counts
// as an empty one, and so does a null array: a query copies nothing into it. A null listener is not
// added.
#pragma once

#include "kelvo/cxx17.h"

#include <cstddef>
#include <cstdint>
#include <memory>

#include "kelvo/api_ex.h"
#include "kelvo/api_implement.h"
#include "kelvo/callbacks.h"
#include "kelvo/errors.h"
#include "kelvo/export.h"
#include "kelvo/module_apis.h"
#include "kelvo/records.h"
#include "kelvo/types.h"

namespace kelvo::core {

class KELVO_API KelvoApi {
 public:
  // ---- Handles ----

  // The process's default handle, or the one with this name (null names the default), made on first
  // use. The pointer is valid until that handle is destroyed.
  //
  // The first handle that a process obtains this way checks, until its first servant run ends, that
  // the "panelId" in a master's info text equals the WAN id, and leaves a master where it differs.
  static KelvoApi* GetInstance();
  static KelvoApi* GetInstance(const char* name);

  // Destroy the default or the named handle, if it exists. They do nothing on its own threads.
  // While another thread destroys it, they return once none of its callbacks runs any more.
  static void DestoryInstance();
  static void DestroyInstance(const char* name);

  // A handle that the host owns. It starts no thread until a mode is started.
  KelvoApi();
  // Ends the running mode and joins every thread. Listeners still hear of what this cancels, and
  // may use the handle meanwhile; no other thread may.
  //
  // In the child of a fork, the parent's handles have none of their threads, and their sockets
  // still carry the parent's session. There, destroying one frees and closes nothing, and the
  // calls that start or stop a mode return -5 and do nothing.
  ~KelvoApi();
  KelvoApi(const KelvoApi&) = delete;
  KelvoApi& operator=(const KelvoApi&) = delete;

  // Where module objects are handed over. It lives as long as the handle.
  KelvoApiImplement* implement() const { return implement_.get(); }

  // ---- Logging ----

  // Logs to kelvo_core.log in the folder `path`, which is made if need be. Returns 0; or -5 when
  // the logger runs already, or when that file cannot be written (the logger does not run then).
  int StartLogger(KelvoLogLevel level, const char* path);
  // Returns 0, or -5 when the logger does not run.
  int StopLogger();
  // Returns 0.
  int SetLogLevel(KelvoLogLevel level);

  // ---- Settings, in any mode. Each returns 0. ----

  // Merges a JSON text, whose keys config.proto lists, into the configuration. A text given to a
  // mode that does not run is merged at each of its starts, after the configuration file. A bad
  // text is logged and dropped, so that it never takes effect.
  int AddConfig(const char* json);
  // What a master tells its servants about itself. A stop of the master forgets both texts.
  int SetMasterInfo(const char* code, const char* info);
  // The UDP port of discovery. A change closes the connections of the running mode.
  int SetLanBroadcastPort(uint16_t port);
  // Chooses the relay service.
  int SetRegion(KelvoRegion region);
  // The name under which the relay service knows the master. A servant closes its connection.
  int SetWanId(const char* id);

  // ---- Listeners. Each returns 0. ----
  //
  // Both forms add a listener, once. It is not owned, and must live until the end of its mode's
  // next run, whose stop unregisters it. A start begins with such a stop, so to run a mode anew
  // call Stop, add the listeners, then start.

  int SetMasterCallback(KelvoMasterCallback* listener);
  int AddMasterCallback(KelvoMasterCallback* listener);
  int SetServantCallback(KelvoServantCallback* listener);
  int AddServantCallback(KelvoServantCallback* listener);
  int SetServantCallback(KelvoServantCallbackV2* listener);
  int AddServantCallback(KelvoServantCallbackV2* listener);

  // ---- Modes ----

  // Stop whatever runs, then start that mode. Return 0, or -5 when the mode could not start (none
  // runs then) or the caller is one of the handle's own threads (nothing changes then).
  // A start while a mode runs, even the same one, returns 0 too. It begins with a stop, which
  // unregisters every listener, also one added just before the start: to run a mode anew, call
  // Stop, add the listeners, then start.
  // A start makes the process ignore SIGPIPE.
  // A master does not start with a teacher_id setting of more than 256 bytes, the longest id that
  // it takes from a servant too: servants are told its id again and again. Nor with one that holds
  // a NUL byte, which hosts would be told cut short.
  int StartMaster();
  int StartServant();

  // Unregisters the listeners of the running mode, ends it and joins its threads: no listener runs
  // once this has returned. Returns 0, or -5 when no mode runs or the caller is one of the handle's
  // own threads. The three names do the same, whichever mode runs. The sends still open end
  // unheard, since the listeners are gone first; a destroy ends each of them with -48 instead.
  int Stop();
  int StopMaster();
  int StopServant();

  // ---- Commands ----

  // An id for one send, unique in the session. It is negative, and of no use to SendCmd, until a
  // master has started or a servant has joined, and on a master again from the moment its stop or
  // its destroy begins, unless the handle has joined a master as a servant before: its ids then
  // go on from that session's.
  //
  // A send under a sid that is still tracked, which it is from its first send until it has ended
  // and 30 minutes have passed, renews that send with the new timeout for the receivers that it
  // had, and sends the command to all that it names. A receiver that had confirmed is confirmed
  // again at the next check and does not deliver the command twice; one that had failed, or is
  // still open, waits for a new answer. A receiver that the first send did not have gets the
  // command but no outcome, and is in no OnSendCompleteAll; one that is still open in the first
  // send and not named again gets no outcome either. So a sid named again with none of its first
  // receivers ends at the next check, with no receivers at all. Repeat a sid only to the
  // receivers that it had, and make a new one for any other.
  int64_t CreateSessionID();

  // Sends `cmd_len` bytes to `count` receivers; a repeated one counts once. Name a participant by
  // its uuid or by the user id bound to it, and the outcome comes under that name; named by both,
  // it gets one copy and an outcome under each. A command may name 4,096 distinct receivers,
  // several times as many servants as a master's process may hold descriptors by default. "" is the
  // teacher, which is the master until a servant takes that role, and its outcome comes under the
  // id of the master that the command goes to, also when the servant joins that master only after
  // the call; on a servant that has no master to give it to, such as one that has left a master
  // and not yet joined another, it comes under "teacher" (with -41). So a send to both the
  // master's id and "" hears one outcome, under the master's id. While a servant is the teacher,
  // both it and the master get the command, and that outcome is the first to come of theirs, which
  // tells nothing of the other; once that servant has left, it is -41, although the master has the
  // command. To hear from both, name the teacher by its own id.
  //
  // Returns `sid`; or -9 for a sid below 1, -50 when no mode runs, which is so from the moment a
  // stop, a start or a destroy begins to end the mode; a call made just before may still return
  // `sid`, or rarely -2, and then ends as the stop's open sends do.
  // -2 also refuses a command to more than 4,096 distinct receivers, and one that one package of
  // 102 MiB (106,954,752 bytes) cannot carry beside the sid, the ids of its sender and receivers
  // and 28 bytes of cipher. With the library's own ids and a sid from CreateSessionID, a master's
  // command may have 106,954,612 bytes. A servant's may have 106,954,617 to one or two receivers
  // that are other servants or "". Each further receiver takes 43 bytes of that, but "" takes 2
  // beside two or more others. The master named by its id, which is 5 characters longer than a
  // servant's, takes 5 bytes more. So a command to the master alone may have 106,954,612 bytes, and
  // one to two servants and "" 106,954,615. While a servant's link goes through a relay, is dialled
  // through one or waits for the relay service, its package may have 1,024,000 bytes: 1,023,904 for
  // a command to the master alone. A command that a direct link had not sent whole when it fell
  // back to the relay ends with -2 for each receiver, and those behind it still arrive. Nothing of
  // a refused command is sent or tracked, and its sid stays free. Each receiver of a new sid then
  // gives one OnSendComplete or OnSendException, at the latest a second after `timeout_s` have
  // passed (later on a servant that dials meanwhile, see below), and OnSendCompleteAll ends the
  // send, unless the mode ends first: after a stop none of these comes, and a destroy ends each
  // receiver with -48. A timeout of 0 sets no useful limit. An exception with -11 means that the
  // receiver's confirmation had not reached this library by then: the command may have been
  // delivered, or may still arrive.
  //
  // A servant dials on the thread that delivers its callbacks. While it dials, by ServantConnect or
  // by auto-connect trying a master that does not answer, no callback of the handle comes, and so
  // no outcome of its sends, whatever their deadlines. They come when the dial ends; a send that
  // waited for a dial that failed ends with -41. With the default remote_config a dial lasts up to
  // about 17 s for a master that answers none of it (retry_attempts rounds of connect_timeout
  // seconds, with the pauses of retry_delay_ms between them), and up to 6 s more for one that takes
  // the link but does not finish the handshake; auto-connect may dial a LAN master and then a WAN
  // master in one go.
  int64_t SendCmd(int64_t sid, const char* const* receivers, uint32_t count, const char* cmd,
                  uint32_t cmd_len, uint32_t timeout_s);

  // ---- Master ----

  // Closes a servant's connection and tells it `reason`. Returns 0, also for an unknown uuid, or -7
  // when no master runs.
  int KickServant(const char* uuid, int reason);

  // ---- Servant. Each returns 0, or -7 when no servant runs. ----

  // Leaves the present master, turns auto-connect off and joins the master that `addr` names: the
  // `addresses` of a KelvoMasterInfo, or "TURNID:" and a WAN id. The other participants are shown
  // `info`, of at most 65,536 bytes: with a longer one it returns -2 and changes nothing. Waits for
  // the old connection to end, 3 s at most, but not for the new one: that gives either
  // OnConnectionAvailable or OnConnectionFailed.
  //
  // `addresses` is the master's type, 0 (LAN) or 1 (WAN), "|", then its addresses separated by
  // ",". An address is "channel:host:port:tls:extra". A join dials channel 0, TCP on the LAN, and
  // channel 2, a relay, whose extra is the master's WAN id; it skips the master's other channels.
  // The port is from 1 to 65535, and tls is 0 or 1: on channel 2, 1 reaches the relay over TLS;
  // on channel 0 it changes nothing. Host and extra write ":", "%", "|", ",", spaces and bytes
  // outside ASCII as "%" and two hex digits. So a master that listens on 10.77.0.1, port 22999, is
  // "0|0:10.77.0.1:22999:0:"; its own GetSelfMasterInfo shows the port. Addresses that cannot be
  // read are skipped, and a text of another type, or with no address left on channel 0 or 2,
  // gives OnConnectionFailed with -8.
  int ServantConnect(const char* addr, const char* info);
  // Whenever the servant has no master, joins the newest known one of this type.
  int EnableAutoConnect(KelvoMasterType type);
  // Turns auto-connect off and closes the connection with -48, for which it waits 3 s at most.
  int ServantClose();

  // ---- Queries. The records are the caller's own copies. ----

  // The master's own record, or on a servant that of its master. Returns 0; -49 on a servant that
  // has no master; -50 when no mode runs.
  int GetSelfMasterInfo(KelvoMasterInfo& out);
  // Copy at most `max` known masters, or participants. Return how many, or -50 when no mode runs.
  int GetAvailableMasterInfos(KelvoMasterInfo* out, uint32_t max);
  int GetConnectionInfos(KelvoConnectionInfo* out, uint32_t max);
  // Return 0, -49 for a participant that is not known, or -50 when no mode runs.
  int GetConnectionInfo(const char* uuid, KelvoConnectionInfo& out);
  int GetSelfConnectionInfo(KelvoConnectionInfo& out);
  // Returns 0, with an empty record when there is no master, or -50 when no mode runs.
  int GetMasterConnectionInfo(KelvoConnectionInfo& out);
  // The id of the session's master, or "". The text is valid as long as the handle.
  const char* GetMasterUUID();
  // The master's clock in milliseconds since 1970, or -42 before a servant has first learnt it.
  int64_t GetCurrentMilliSeconds();
  // The KelvoChannelAbility bits of the master with this WAN id; 0 when the servant knows of none.
  int GetChannelAbility(const char* turn_id);
  // Further operations of the running mode, or null when none runs.
  KelvoApiEx* GetApiEx();

  // Splits the `addresses` of a KelvoMasterInfo into three arrays of `max` entries each, of which
  // any may be null. Returns the number of valid addresses in the text, which may exceed `max`.
  int DecodeMasterAddr(const char* encoded, KelvoString<32>* ips, int* ports, int* channels,
                       size_t max);

  // ---- Modules. Null when no mode runs or the module is not loaded; valid until the stop. ----

  remotescreen::KelvoRemoteScreenApi* GetRemoteScreenModule();
  remotecontrol::KelvoRemoteControlApi* GetRemoteControlModule();
  multidispatch::KelvoMultidispatchApi* GetMultidispatModule();
  screencast::KelvoScreencastApi* GetScreencastModule();
  timesync::KelvoTimeSyncApi* GetTimeSyncModule();
  airplay::KelvoAirplayApi* GetAirplayModule();
  miracast::KelvoMiracastApi* GetMiracastModule();
  googlecast::KelvoGooglecastApi* GetGooglecastModule();

  // ---- mDNS ----

  // Makes the AirPlay receiver of the panel with this WAN id visible on this host's networks, in
  // place of any earlier one. The servant listeners hear the outcome in `OnAirPlayMdnsRelayResult`,
  // and may call either operation from there. It needs no running mode, and ends with a servant's
  // run or with the handle. Returns 0.
  int StartAirPlayMdnsRelay(const char* wanid);
  // Like a start, it waits for a result callback that is under way on another thread. Senders list
  // the panel for up to 15 seconds more.
  void StopAirPlayMdnsRelay();

  // These two have no effect. The first returns 0.
  int CheckMDNSService(const char* name);
  void StopMDNSService();

 private:
  HandleState& state() const { return implement_->state(); }

  // Left, not destroyed, in the child of a fork.
  std::unique_ptr<KelvoApiImplement> implement_;
};

}  // namespace kelvo::core
