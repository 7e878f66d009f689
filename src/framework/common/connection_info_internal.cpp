#include "framework/common/connection_info_internal.h"

namespace kelvo::core {

KelvoConnectionInfo ConnectionInfoInternal::ToKelvoConnectionInfo() const {
  KelvoConnectionInfo record;
  record.uuid = uuid;
  record.ip = ip;
  record.info = info;
  record.self = self;
  record.master = master;
  record.type = type;
  record.proto_ver = proto_ver;
  record.os_type = os_type;
  record.os_version = os_version;
  return record;
}

KelvoConnectionExtraInfo ConnectionInfoInternal::ToKelvoConnectionExtraInfo() const {
  KelvoConnectionExtraInfo record;
  record.adaptor_uuid = adaptor_uuid;
  record.adaptor_ip = adaptor_ip;
  record.adaptor_mask = adaptor_mask;
  record.device_token = device_token;
  record.adaptor_type = adaptor_type;
  record.client_adaptor_type = client_adaptor_type;
  return record;
}

}  // namespace kelvo::core
