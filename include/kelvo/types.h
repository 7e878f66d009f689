/* The enumerations of the public interface. This header compiles as C99 and as C++. */
#pragma once

#include "kelvo/export.h"

/* clang-format off */

/* The least severe level that is written to the log. */
typedef KELVO_ENUM(KelvoLogLevel) {
  kKelvoLogAll = 0,
  kKelvoLogDetail = 1,
  kKelvoLogInfo = 2,
  kKelvoLogWarning = 3,
  kKelvoLogError = 4,
  kKelvoLogCritical = 5,
} KelvoLogLevel;

/* Chooses the relay service: region N uses the setting `turn_url_N` of `wan_config`, and a value
 * without a setting of its own uses `turn_url_default`. */
typedef KELVO_ENUM(KelvoRegion) {
  kKelvoRegionDefault = 0,
  kKelvoRegion9 = 9,
  kKelvoRegion10 = 10,
  kKelvoRegion12 = 12,
  kKelvoRegion20 = 20,
  kKelvoRegion21 = 21,
  kKelvoRegion22 = 22,
  kKelvoRegion23 = 23,
  kKelvoRegion24 = 24,
  kKelvoRegion25 = 25,
} KelvoRegion;

/* Where a master was found. */
typedef KELVO_ENUM(KelvoMasterType) {
  kKelvoMasterLan = 0,
  kKelvoMasterWan = 1,
  /* For auto-connect only: accept either kind. */
  kKelvoMasterBoth = 255,
} KelvoMasterType;

/* How a participant is connected to its master. */
typedef KELVO_ENUM(KelvoConnectionType) {
  /* The type of a record that was not found. */
  kKelvoConnectionNone = 0,
  kKelvoConnectionDirect = 1,
  kKelvoConnectionTurn = 2,
} KelvoConnectionType;

/* The bits of a channel ability, which says how a known master can be reached. */
typedef KELVO_ENUM(KelvoChannelAbility) {
  kKelvoAbilityLan = 1,
  kKelvoAbilityWan = 2,
} KelvoChannelAbility;

typedef KELVO_ENUM(KelvoNetworkStatus) {
  kKelvoNetworkNormal = 0,
  kKelvoNetworkCongested = 1,
  /* Heartbeats go unanswered, or the congestion is heavy. */
  kKelvoNetworkUnresponsive = 2,
} KelvoNetworkStatus;

typedef KELVO_ENUM(AirPlayMdnsRelayStatus) {
  /* The text that comes with it is the panel's name. */
  kAirPlayRelayAnnounced = 0,
  kAirPlayRelayQueryFailed = 1,
  kAirPlayRelayBadMasterInfo = 2,
  kAirPlayRelayNoAddress = 3,
  kAirPlayRelayNoSocket = 4,
} AirPlayMdnsRelayStatus;

typedef KELVO_ENUM(KelvoModuleID) {
  kKelvoModuleScreencast = 1,
  /* Can't be loaded; its traffic goes to the screencast module. */
  kKelvoModuleScreencastAlias = 2,
  kKelvoModuleRemoteScreen = 5,
  kKelvoModuleRemoteControl = 6,
  kKelvoModuleTimeSync = 7,
  kKelvoModuleAirplay = 8,
  kKelvoModuleMiracast = 9,
  kKelvoModuleGooglecast = 11,
  /* Can't be loaded. */
  kKelvoModuleMultidispatch = 301,
} KelvoModuleID;

/* The role in which a context runs. */
typedef KELVO_ENUM(KelvoContextType) {
  kKelvoContextMaster = 0,
  kKelvoContextServant = 1,
} KelvoContextType;

/* clang-format on */
