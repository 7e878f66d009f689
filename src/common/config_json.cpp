#include "common/config_json.h"

#include <fmt/core.h>
#include <google/protobuf/message.h>
#include <google/protobuf/util/json_util.h>
#include <rapidjson/error/en.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "common/json_utils.h"

namespace kelvo::core {
namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;

constexpr std::string_view kSecretFields[] = {"jwt_token", "entitlement_token"};
constexpr const char* kMask = "***";

std::unique_ptr<Message> NewLike(const Message& message) {
  return std::unique_ptr<Message>(message.New());
}

bool IsSection(const FieldDescriptor& field) {
  return field.message_type() != nullptr && !field.is_repeated();
}

void MaskSecrets(Message& message) {
  const auto& reflection = *message.GetReflection();
  std::vector<const FieldDescriptor*> fields;
  reflection.ListFields(message, &fields);
  for (const FieldDescriptor* field : fields) {
    if (IsSection(*field)) {
      MaskSecrets(*reflection.MutableMessage(&message, field));
    } else if (std::ranges::count(kSecretFields, field->name()) > 0) {
      reflection.SetString(&message, field, kMask);
    }
  }
}

bool MergeValue(const FieldDescriptor& field, const rapidjson::Value& value, Message& message) {
  // The runtime would take the elements of an array for repeats of a single field.
  if (value.IsArray()) return false;
  const std::string json = fmt::format(R"({{"{}":{}}})", field.name(), JsonUtils::ToString(value));
  const auto parsed = NewLike(message);
  if (!google::protobuf::util::JsonStringToMessage(json, parsed.get()).ok()) return false;
  message.MergeFrom(*parsed);
  return true;
}

// The runtime converts the values, but the keys are walked here: it would also accept "jwtToken",
// which escapes the masking of logged texts, and its own errors quote the offending value.
bool MergeObject(const rapidjson::Value& object, const std::string& path, Message& message,
                 std::string& error) {
  for (const auto& member : object.GetObject()) {
    const std::string name(member.name.GetString(), member.name.GetStringLength());
    const FieldDescriptor* field = message.GetDescriptor()->FindFieldByName(name);
    if (field == nullptr) {
      error = "unknown key " + path + name;
      return false;
    }
    if (IsSection(*field) && member.value.IsObject()) {
      Message& section = *message.GetReflection()->MutableMessage(&message, field);
      if (!MergeObject(member.value, path + name + ".", section, error)) return false;
    } else if (!MergeValue(*field, member.value, message)) {
      error = "unfit value for " + path + name;
      return false;
    }
  }
  return true;
}

}  // namespace

std::string pb2json(const Message& message) {
  const auto masked = NewLike(message);
  masked->CopyFrom(message);
  MaskSecrets(*masked);

  google::protobuf::util::JsonPrintOptions options;
  options.add_whitespace = true;
  options.preserve_proto_field_names = true;
  std::string json;
  return google::protobuf::util::MessageToJsonString(*masked, &json, options).ok() ? json : "";
}

bool json2pb(std::string_view json, Message& message, std::string& error) {
  rapidjson::Document document;
  if (!JsonUtils::Parse(json, document)) {
    error = fmt::format("at offset {}: {}", document.GetErrorOffset(),
                        rapidjson::GetParseError_En(document.GetParseError()));
    return false;
  }
  if (!document.IsObject()) {
    error = "not a JSON object";
    return false;
  }
  return MergeObject(document, "", message, error);
}

}  // namespace kelvo::core
