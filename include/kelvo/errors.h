#pragma once

#include "kelvo/export.h"

/* Results of operations, reasons given to callbacks, and the error field of a confirmation or a
 * close notice on the wire. */
typedef KELVO_ENUM(KelvoError){
    kErrorNone = 0,
    /* A failure with no code of its own, such as a call into a module that is not loaded. */
    kErrorFailed = -1,
    /* The send was not taken: its thread or its connection has stopped. */
    kErrorSendRefused = -2,
    kErrorConnectionClosed = -4,
    /* A start that failed, a second StartLogger, a stop of what does not run, or either from a
     * callback. Starting a mode while one runs is no error: it stops that mode first, and that stop
     * unregisters its C++ listeners, so that those added before it hear nothing: call Stop, add
     * them, then start. */
    kErrorInvalidState = -5,
    /* Send tracking, or the thread that would do the work, has not been started. */
    kErrorNotStarted = -7,
    /* The text naming the master to connect to could not be read. */
    kErrorBadAddress = -8,
    /* The session id is below 1, or unknown. */
    kErrorInvalidSessionId = -9,
    /* A send was not confirmed in time, though it may still arrive; or redialling was given up. */
    kErrorTimeout = -11,
    kErrorBadMasterList = -34,
    /* The receiver is not online, or the sender has no connection. */
    kErrorTargetOffline = -41,
    /* The servant has not learnt the master's clock yet. */
    kErrorNoMasterClock = -42,
    kErrorConnectRefused = -43,
    /* The connection was not established in time. */
    kErrorNotEstablished = -45,
    /* The host closed the connection or stopped the mode. */
    kErrorStopped = -48,
    /* There is no connection with that uuid. */
    kErrorConnectionNotFound = -49,
    /* No mode that offers this runs, the module cannot be made, or the receiver is too old. */
    kErrorUnsupported = -50,
    /* The master dropped a servant that had gone silent. */
    kErrorHeartbeatTimeout = -51,
    /* No address of the master answers, or the relay service does not know or accept it. */
    kErrorMasterUnreachable = -70,
    /* Allocating a relay, or the link to it, failed. */
    kErrorTurnFailed = -73,
    /* A package could not be read, or the session key could not be derived. */
    kErrorBadPackage = -75,
    /* The reply to a key exchange or a connect request could not be read. */
    kErrorBadHandshake = -76,
    /* The master kept more for a receiver that had not acknowledged it than it keeps for one. */
    kErrorBacklogFull = -77,
    /* The connect request could not be deciphered; also the notice before a lingering close. */
    kErrorBadConnectRequest = -10002,
} KelvoError;
