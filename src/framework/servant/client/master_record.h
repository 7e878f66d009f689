#pragma once

#include "kelvo/records.h"
#include "networking/net_protocols/kelvo.pb.h"

namespace kelvo::core {

// What a master has said about itself, as a host reads it. A text too long for its field is cut.
inline KelvoMasterInfo ToMasterRecord(const MasterInfoNotify& notice) {
  KelvoMasterInfo record;
  record.uuid = notice.uuid();
  record.addresses = notice.addr();
  record.master_info = notice.master_info();
  record.master_code = notice.master_code();
  return record;
}

}  // namespace kelvo::core
