/* The C interface of Kelvo, for C99, for C++11 and later, and for any language that can call C. A
 * handle runs one mode at a time: master or servant.
 *
 * Results: 0 or more is success, and a negative number is a KelvoError.
 *
 * Threads: any thread may call any function, also from inside a callback. A function does its work
 * on the calling thread and returns without waiting for the network, unless it says otherwise. The
 * threads that run callbacks cannot start, stop or destroy their own handle.
 *
 * Pointers: texts are copied, so they need to live only for the call. A null text counts as an
 * empty one, and a null callback switches its callback off. `handle` must not be null; every other
 * pointer may be, and KelvoImplSetVeltranovaMorvelstanePlugin does nothing with a null one. */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "kelvo/errors.h"
#include "kelvo/export.h"
#include "kelvo/types.h"

#ifdef __cplusplus
/* Spelt out one namespace at a time, since hosts in C++11 and C++14 include this header too. */
namespace kelvo {
namespace core {
class KelvoApi;
class KelvoApiImplement;
}  // namespace core
}  // namespace kelvo
typedef kelvo::core::KelvoApi* KelvoHandle;
typedef kelvo::core::KelvoApiImplement* KelvoImplementHandle;
extern "C" {
#else
typedef struct KelvoApi* KelvoHandle;
typedef struct KelvoApiImplement* KelvoImplementHandle;
#endif

/* ---- The handle ---- */

/* The process's handle, made on first use and valid until KelvoCoreDestroyInstance. */
KELVO_API KelvoHandle KelvoCoreGetInstance(void);
/* Ends the running mode, joins every thread and frees the handle. Does nothing in a callback.
 * While another thread destroys the handle, it returns once none of its callbacks runs any more.
 * In the child of a fork, where the parent's handle has none of its threads and its sockets still
 * carry the parent's session, it frees and closes nothing; there the calls that start or stop a
 * mode return -5 and do nothing. */
KELVO_API void KelvoCoreDestroyInstance(void);

/* ---- Logging ---- */

/* Logs to kelvo_core.log in the folder `path`, which is made if need be. Returns 0; or -5 when the
 * logger runs already, or when that file cannot be written (the logger does not run then). */
KELVO_API int KelvoCoreStartLogger(KelvoHandle handle, KelvoLogLevel level, const char* path);
/* Returns 0. */
KELVO_API int KelvoCoreSetLogLevel(KelvoHandle handle, KelvoLogLevel level);
/* Returns 0, or -5 when the logger does not run. */
KELVO_API int KelvoCoreStopLogger(KelvoHandle handle);
/* Writes `text` at level 2 to the log of the newest handle, if there is one. */
KELVO_API void KelvoLogInfo(const char* text);

/* ---- Settings, in any mode. Each returns 0. ---- */

/* Merges a JSON text, whose keys config.proto lists, into the configuration. A text given to a mode
 * that does not run is merged at each of its starts, after the configuration file. A bad text is
 * logged and dropped, so that it never takes effect. */
KELVO_API int KelvoCoreAddConfig(KelvoHandle handle, const char* json);
/* What a master tells its servants about itself. A stop of the master forgets both texts. */
KELVO_API int KelvoCoreSetMasterInfo(KelvoHandle handle, const char* code, const char* info);
/* The UDP port of discovery. A change closes the connections of the running mode. */
KELVO_API int KelvoCoreSetLanBroadcastPort(KelvoHandle handle, uint16_t port);
/* Chooses the relay service. */
KELVO_API int KelvoCoreSetRegion(KelvoHandle handle, KelvoRegion region);
/* The name under which the relay service knows the master. A servant closes its connection. */
KELVO_API int KelvoCoreSetWanId(KelvoHandle handle, const char* id);

/* ---- Modes ---- */

/* Stop whatever runs, then start that mode with the callbacks set below. Return 0, or -5 when the
 * mode could not start (none runs then) or the caller is a callback (nothing changes then).
 * A start while a mode runs, even the same one, returns 0 too. The callbacks set here stay, but
 * that stop unregisters the handle's C++ listeners, also one added just before the start: call
 * KelvoCoreStop, add them, then start.
 * A start makes the process ignore SIGPIPE.
 * A master does not start with a teacher_id setting of more than 256 bytes, the longest id that it
 * takes from a servant too: servants are told its id again and again. Nor with one that holds a
 * NUL byte, which hosts would be told cut short. */
KELVO_API int KelvoCoreStartMaster(KelvoHandle handle);
KELVO_API int KelvoCoreStartServant(KelvoHandle handle);
/* Ends the running mode and joins its threads: no callback runs once this has returned. Returns 0,
 * or -5 when no mode runs or the caller is a callback. The sends still open end unheard: no
 * callback hears their outcome. KelvoCoreDestroyInstance ends each of them with -48 instead. */
KELVO_API int KelvoCoreStop(KelvoHandle handle);

/* ---- Commands ---- */

/* An id for one send, unique in the session. It is negative, and of no use for a send, until a
 * master has started or a servant has joined, and on a master again from the moment its stop or
 * its destroy begins, unless the handle has joined a master as a servant before: its ids then go
 * on from that session's.
 * A send under a sid that is still tracked, which it is from its first send until it has ended and
 * 30 minutes have passed, renews that send with the new timeout if it goes to the receiver that the
 * first one had. If that receiver had confirmed, it is confirmed again at the next check and does
 * not deliver the command twice. A receiver that the first send did not have gets the command but
 * no outcome, and the first send's receiver, if still open, gets none either. Make a new id for
 * another receiver. */
KELVO_API int64_t KelvoCoreCreateSessionId(KelvoHandle handle);
/* Sends the text `cmd` to the participant whose uuid or user id is `receiver`; "" is the teacher,
 * which is the master until a servant takes that role. Returns `sid`; or -9 for a sid below 1, -50
 * when no mode runs, as from the moment a stop, a start or a destroy begins to end the mode; a call
 * made just before may still return `sid`, or rarely -2. -2 also refuses, sending and tracking
 * nothing of it, a `cmd` longer than one package of 102 MiB can carry beside its ids and numbers:
 * with the library's own ids and a sid from KelvoCoreCreateSessionId, 106,954,612 bytes on a
 * master, and on a servant 106,954,617 to another servant or "", but 106,954,612 to the master
 * named by its id. While a servant's link goes through a relay, is dialled through one or waits for
 * the relay service, its package has at most 1,024,000 bytes, so a command to the master at most
 * 1,023,904; one that a direct link had not sent whole when it fell back to the relay ends with -2
 * for each receiver. The sender hears of the outcome at the latest a second after `timeout_s` have
 * passed (later on a servant that dials meanwhile, below), unless the mode ends first: after a stop
 * it hears nothing of it, and a destroy gives -48. -11 means that the receiver's confirmation had
 * not reached this library by then: the command may have been delivered, or may still arrive. A
 * servant dials on the thread that runs its callbacks. While it dials, by KelvoCoreServantConnect
 * or by auto-connect trying a master that does not answer, no callback of the handle comes, so the
 * outcome waits whatever the deadline: it comes when the dial ends, as -41 when the dial failed.
 * With the default remote_config a dial lasts up to about 17 s for a master that answers none of it
 * (retry_attempts rounds of connect_timeout seconds, with the pauses of retry_delay_ms between
 * them), and up to 6 s more for one that takes the link but does not finish the handshake;
 * auto-connect may dial a LAN master and then a WAN master in one go. */
KELVO_API int64_t KelvoCoreSendCmd(KelvoHandle handle, int64_t sid, const char* receiver,
                                   const char* cmd, uint32_t timeout_s);

/* ---- Master ---- */

/* Closes a servant's connection and tells it `reason`. Returns 0, also for an unknown uuid, or -7
 * when no master runs. */
KELVO_API int KelvoCoreKickServant(KelvoHandle handle, const char* uuid, int reason);

/* ---- Servant. Each returns 0, or -7 when no servant runs. ---- */

/* Leaves the present master, turns auto-connect off and joins the master that `addr` names: the
 * "addresses" of an entry of the master list, or "TURNID:" and a WAN id. The other participants are
 * shown `info`, of at most 65,536 bytes: with a longer one it returns -2 and changes nothing. Waits
 * for the old connection to end, 3 s at most, but not for the new one: that gives either
 * OnConnectionAvailable or OnConnectionFailed.
 *
 * "addresses" is the master's type, 0 (LAN) or 1 (WAN), "|", then its addresses separated by ",".
 * An address is "channel:host:port:tls:extra". A join dials channel 0, TCP on the LAN, and channel
 * 2, a relay, whose extra is the master's WAN id; it skips the master's other channels. The port is
 * from 1 to 65535, and tls is 0 or 1: on channel 2, 1 reaches the relay over TLS; on channel 0 it
 * changes nothing. Host and extra write ":", "%", "|", ",", spaces and bytes outside ASCII as "%"
 * and two hex digits. So a master whose TCP port on 10.77.0.1 is 22999 is "0|0:10.77.0.1:22999:0:".
 * Addresses that cannot be read are skipped, and a text of another type, or with no address left on
 * channel 0 or 2, gives OnConnectionFailed with -8. */
KELVO_API int KelvoCoreServantConnect(KelvoHandle handle, const char* addr, const char* info);
/* Whenever the servant has no master, joins the newest known one of this type. */
KELVO_API int KelvoCoreServantEnableAutoConnect(KelvoHandle handle, KelvoMasterType type);
/* Turns auto-connect off and closes the connection with -48, for which it waits 3 s at most. */
KELVO_API int KelvoCoreServantClose(KelvoHandle handle);

/* ---- Queries ---- */

/* The id of the session's master, or "". The text is valid as long as the handle. */
KELVO_API const char* KelvoCoreGetMasterUUID(KelvoHandle handle);
/* The known masters as a JSON array of objects with the members uuid, wanid, master_code,
 * master_info, stream_turn_id, stream_turn_ip, stream_turn_port and addresses; "[]" when no mode
 * runs. The process has one buffer for this text, which the next call on any thread overwrites. */
KELVO_API const char* KelvoCoreGetAllMasterInfos(KelvoHandle handle);
/* The KelvoChannelAbility bits of the master with this WAN id; 0 when the servant knows of none. */
KELVO_API int KelvoCoreGetChannelAbility(KelvoHandle handle, const char* turn_id);
/* Whether the main screen has a notch at its top. Always false on Linux. */
KELVO_API bool KelvoHasTopNotchDesign(void);

/* ---- Modules ---- */

/* The module's interface from module_apis.h, valid until the mode stops; or null when no mode runs
 * or the module is not loaded. */
KELVO_API void* KelvoCoreGetRemoteScreenMod(KelvoHandle handle);
KELVO_API void* KelvoCoreGetRemoteControlMod(KelvoHandle handle);
KELVO_API void* KelvoCoreGetScreencastMod(KelvoHandle handle);
KELVO_API void* KelvoCoreGetMiracastMod(KelvoHandle handle);
KELVO_API void* KelvoCoreGetAirplayMod(KelvoHandle handle);

/* Call the remote-screen module on this thread and return its result, or -1 when there is none.
 * What the values mean is agreed between the host and its module. The simple form passes a null
 * source and the options 3, 1, 0, 2, 0, 25, 0. No other thread may stop the mode meanwhile. */
KELVO_API int KelvoCoreSimpleStartCasting(KelvoHandle handle, const char* target);
KELVO_API int KelvoCoreStartCasting(KelvoHandle handle, const char* target, void* source,
                                    int32_t option1, int32_t option2, int32_t option3,
                                    int32_t option4, int32_t option5, int32_t option6,
                                    int32_t option7);
KELVO_API int KelvoCoreStopCasting(KelvoHandle handle, const char* target);
KELVO_API int KelvoCoreSetMute(KelvoHandle handle, const char* target, bool mute);

/* ---- The panel check ---- */

/* Until the handle's next servant run ends, a servant leaves a master whose info text is a JSON
 * object with a "panelId" other than the WAN id. Each function acts once in a process, and
 * obtaining the first handle counts as a call of the first. */
KELVO_API void KelvoCoreSetVeltranovaMorvelstanePlugin(KelvoHandle handle);
KELVO_API void KelvoImplSetVeltranovaMorvelstanePlugin(KelvoImplementHandle implement);

/* ---- mDNS ---- */

/* Makes the AirPlay receiver of the panel with this WAN id visible on this host's networks, in
 * place of any earlier one, until the relay or a running servant is stopped. It needs no running
 * mode. Returns 0; the outcome goes to the OnAirPlayMdnsRelayResult callback, which may call either
 * function. On any other thread both wait for such a callback that is under way. */
KELVO_API int StartAirPlayMdnsRelay(KelvoHandle handle, const char* wanid);
KELVO_API void StopAirPlayMdnsRelay(KelvoHandle handle);

/* These two have no effect. The first returns 0. */
KELVO_API int KelvoCoreCheckMDNSService(KelvoHandle handle, const char* name);
KELVO_API void KelvoCoreStopMDNSService(KelvoHandle handle);

/* ---- Callbacks ----
 *
 * The process has one set of callbacks, whatever handle a setter is given. A setter may be called
 * at any time, and null switches its callback off; a call already under way still finishes.
 *
 * Callbacks run one at a time, in order, on the library's "callback" thread. Their texts and arrays
 * are valid only during the call, and no text is null. */

/* Those of a master. */

/* A command of `len` bytes has arrived from the participant whose id is `from_uid`: its user id
 * once one is bound. */
KELVO_API void KelvoCoreSetMasterCB_OnCmdArrive(KelvoHandle handle,
                                                void (*callback)(int64_t sid, const char* from_uid,
                                                                 const char* cmd, uint32_t len));
/* A module's transfer of `total` bytes has brought `bytes[i]` to `uids[i]`. */
KELVO_API void KelvoCoreSetMasterCB_OnSendProgress(KelvoHandle handle,
                                                   void (*callback)(int64_t sid, const char** uids,
                                                                    int64_t* bytes, uint32_t count,
                                                                    int64_t total));
/* A receiver is offline (-41), has left (-4) or its confirmation had not come in time (-11), which
 * does not mean that it missed the command. `uid` is the receiver as the send named it. */
KELVO_API void KelvoCoreSetMasterCB_OnSendException(KelvoHandle handle,
                                                    void (*callback)(int64_t sid, const char* uid,
                                                                     int error,
                                                                     const char* message));
/* A receiver has confirmed a send. */
KELVO_API void KelvoCoreSetMasterCB_OnSendComplete(KelvoHandle handle,
                                                   void (*callback)(int64_t sid, const char* uid));
/* A send has ended. `receivers` lists all of them, and `failed` those that did not confirm. */
KELVO_API void KelvoCoreSetMasterCB_CBOnSendCompleteAll(
    KelvoHandle handle,
    void (*callback)(int64_t sid, const char** receivers, uint32_t receiver_count,
                     const char** failed, uint32_t failed_count));
/* The master list has changed. */
KELVO_API void KelvoCoreSetMasterCB_OnAvailableMasterinfoUpdated(KelvoHandle handle,
                                                                 void (*callback)(void));
/* A participant is in the session. `self` marks the local one, `master` the master. The two
 * callbacks below name it by this `uuid` too, even once it has bound a user id. */
KELVO_API void KelvoCoreSetMasterCB_OnServantConnected(
    KelvoHandle handle, void (*callback)(const char* uuid, const char* info,
                                         KelvoConnectionType type, bool self, bool master));
/* A servant's connection has gone over to a new link: a redial after its link broke, or a move
 * between TCP, reliable UDP and a relay. `type` is the connection type on the new link, which may
 * be the one before. The servant itself hears nothing of this through this interface. */
KELVO_API void KelvoCoreSetMasterCB_OnServantConnUpdated(
    KelvoHandle handle, void (*callback)(const char* uuid, KelvoConnectionType type));
/* A participant left 500 ms ago. */
KELVO_API void KelvoCoreSetMasterCB_OnServantDisconnected(KelvoHandle handle,
                                                          void (*callback)(const char* uuid,
                                                                           int reason));
/* The master's own code, info or addresses have changed. */
KELVO_API void KelvoCoreSetMasterCB_OnSelfMasterInfoUpdated(KelvoHandle handle,
                                                            void (*callback)(void));
/* A relay has accepted this master. */
KELVO_API void KelvoCoreSetMasterCB_OnTurnSuccess(KelvoHandle handle,
                                                  void (*callback)(const char* turn_id));
/* The relay service or a relay has failed. */
KELVO_API void KelvoCoreSetMasterCB_OnTurnException(KelvoHandle handle,
                                                    void (*callback)(const char* turn_id,
                                                                     int error));
/* The relay service has refused the configured token. */
KELVO_API void KelvoCoreSetMasterCB_OnTokenInvalid(KelvoHandle handle,
                                                   void (*callback)(const char* reason));

/* Those of a servant. It hears neither of commands nor of its sends through this interface. */

/* The servant has joined a master. Once a stop or KelvoCoreDestroyInstance has begun, only a call
 * already on its way may still come, and the stop or destruction returns after it. After a stop no
 * callback hears more of the connection; a destruction ends it with -48, in OnConnectionClosed if
 * this came and in OnConnectionFailed if it did not. */
KELVO_API void KelvoCoreSetCallback_OnConnectionAvailable(
    KelvoHandle handle, void (*callback)(const char* master_uuid, KelvoConnectionType type));
/* An attempt to join has ended without success. */
KELVO_API void KelvoCoreSetCallback_OnConnectionFailed(KelvoHandle handle,
                                                       void (*callback)(const char* master_uuid,
                                                                        int error));
/* The connection has ended. */
KELVO_API void KelvoCoreSetCallback_OnConnectionClosed(KelvoHandle handle,
                                                       void (*callback)(const char* master_uuid,
                                                                        int error));
/* The master list has changed. */
KELVO_API void KelvoCoreSetCallback_OnAvailableMasterinfoUpdated(KelvoHandle handle,
                                                                 void (*callback)(void));
/* The outcome of StartAirPlayMdnsRelay. This one runs on the relay's own thread. */
KELVO_API void KelvoCoreSetCallback_OnAirPlayMdnsRelayResult(
    KelvoHandle handle, void (*callback)(AirPlayMdnsRelayStatus status, const char* text));

#ifdef __cplusplus
}
#endif
