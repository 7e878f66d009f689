#pragma once

#include "kelvo/cxx17.h"

#include "kelvo/export.h"
#include "kelvo/kelvo_string.h"
#include "kelvo/types.h"

namespace kelvo::core {

// Further operations of the running mode, obtained from `KelvoApi::GetApiEx`. The object belongs to
// the handle and lives as long as it does. Any thread may call it, also from inside a callback, and
// no pointer given to it is kept after the call.
class KELVO_API KelvoApiEx {
 public:
  // Whether one of the master's direct addresses lies in the subnet of a local adaptor. Always true
  // on a master; false on a servant that is not connected.
  virtual bool IsSameSubnetWithMaster() = 0;

  // Writes `text` to the library's log as it stands.
  virtual void Log(KelvoLogLevel level, const char* text) = 0;

  // The known masters other than the local one, as a JSON array sorted by uuid. Each element has
  // the members uuid, wanid, master_code, master_info, stream_turn_id, stream_turn_ip,
  // stream_turn_port and addresses. Masters that don't fit are left out, so the text is always
  // complete JSON.
  virtual KelvoString<20480> GetAllMasterInfosEncoded() = 0;

  // Adds the masters in `len` bytes of such a text to the known ones; they expire like discovered
  // masters. NUL bytes may pad the text, but nothing else may follow it. Returns 0, or -34 without
  // any change when the text is not a JSON array.
  virtual int PutEncodedMasterInfos(const char* text, int len) = 0;

  // Copies the configured WAN id, which may be empty, into `out`. Returns 0.
  virtual int GetWanId(KelvoString<255>& out) = 0;

  virtual ~KelvoApiEx() = default;
};

}  // namespace kelvo::core
