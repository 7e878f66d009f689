// The records that describe masters and participants. Each is a snapshot that owns its texts: it
// can be copied, kept and read on any thread, and the library never changes it afterwards.
//
// A text longer than its field holds (`kMaxLength`: 62, 30 or 1022 characters) is cut there, in
// the record alone: the session carries it whole, and a callback that takes it as a C string gets
// it whole. A JSON text that is cut is no longer valid JSON.
#pragma once

#include "kelvo/cxx17.h"

#include <cstdint>

#include "kelvo/kelvo_string.h"
#include "kelvo/network_types.h"
#include "kelvo/types.h"

struct KelvoMasterInfo {
  KelvoString<64> uuid;
  // Where the master can be reached: its type, "|", then its addresses separated by commas. This
  // is the text that `ServantConnect` and `DecodeMasterAddr` take.
  KelvoString<1024> addresses;
  // The two texts that the master's application gave to `SetMasterInfo`.
  KelvoString<1024> master_info;
  KelvoString<1024> master_code;
  // The record describes the local master.
  bool self = false;
  // When the master was last heard of, in milliseconds since the Unix epoch.
  int64_t timestamp = 0;
};

struct KelvoConnectionInfo {
  KelvoString<64> uuid;
  // The participant's ip. A master's own record holds the start of its address list instead.
  KelvoString<32> ip;
  // The text that a servant connected with, or the info text of a master.
  KelvoString<1024> info;
  // The record describes the local participant.
  bool self = false;
  bool master = false;
  KelvoConnectionType type = kKelvoConnectionNone;
  int32_t proto_ver = 0;
  int32_t os_type = 0;
  int32_t os_version = 0;
};

namespace kelvo::core {

// The local network adaptor through which a participant is reached.
struct KelvoConnectionExtraInfo {
  KelvoString<64> adaptor_uuid;
  KelvoString<32> adaptor_ip;
  KelvoString<32> adaptor_mask;
  KelvoString<32> device_token;
  AdaptorType adaptor_type{};
  // The kind of adaptor at the participant's end.
  AdaptorType client_adaptor_type{};
};

}  // namespace kelvo::core
