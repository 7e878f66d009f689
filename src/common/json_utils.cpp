#include "common/json_utils.h"

#include <algorithm>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace kelvo::core::JsonUtils {
namespace {

// Parsing is iterative, but copying and writing a value recurse.
constexpr int kMaxDepth = 128;

// The place of the quote that ends the string whose text begins at `i`, or the end of `text`.
// Strings may be long, so they are searched rather than walked.
size_t EndOfString(std::string_view text, size_t i) {
  size_t quote = text.find('"', i);
  for (;;) {
    const size_t escape = text.substr(0, quote).find('\\', i);
    if (escape == std::string_view::npos) return std::min(quote, text.size());
    i = escape + 2;
    if (quote < i) quote = text.find('"', i);
  }
}

// The part of `text` before it nests deeper than kMaxDepth. A text that was cut has brackets left
// open, so it fails to parse at just that place.
std::string_view CutAtDepthLimit(std::string_view text) {
  int depth = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      i = EndOfString(text, i + 1);
    } else if (c == ']' || c == '}') {
      --depth;
    } else if ((c == '[' || c == '{') && ++depth > kMaxDepth) {
      return text.substr(0, i);
    }
  }
  return text;
}

}  // namespace

bool Parse(std::string_view text, rapidjson::Document& document) {
  text = text.empty() ? "" : CutAtDepthLimit(text);
  return !document.Parse<rapidjson::kParseIterativeFlag>(text.data(), text.size()).HasParseError();
}

std::string ToString(const rapidjson::Value& value) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer writer(buffer);
  value.Accept(writer);
  return {buffer.GetString(), buffer.GetSize()};
}

const rapidjson::Value* FindMember(const rapidjson::Value& object, const char* name) {
  if (!object.IsObject()) return nullptr;
  const auto member = object.FindMember(name);
  return member == object.MemberEnd() ? nullptr : &member->value;
}

std::optional<int> FindInt(const rapidjson::Value& object, const char* name) {
  const rapidjson::Value* value = JsonUtils::FindMember(object, name);
  if (value == nullptr || !value->IsInt()) return std::nullopt;
  return value->GetInt();
}

std::optional<std::string> FindString(const rapidjson::Value& object, const char* name) {
  const rapidjson::Value* value = JsonUtils::FindMember(object, name);
  if (value == nullptr || !value->IsString()) return std::nullopt;
  return std::string(value->GetString(), value->GetStringLength());
}

const rapidjson::Value* FindArray(const rapidjson::Value& object, const char* name) {
  const rapidjson::Value* value = JsonUtils::FindMember(object, name);
  return value != nullptr && value->IsArray() ? value : nullptr;
}

std::string GetStringMember(const rapidjson::Value& object, const char* name) {
  return FindString(object, name).value_or("");
}

int GetIntMember(const rapidjson::Value& object, const char* name) {
  return FindInt(object, name).value_or(0);
}

void AddMember(rapidjson::Value& object, const char* name, std::string_view text,
               rapidjson::Document::AllocatorType& allocator) {
  if (!object.IsObject()) object.SetObject();
  object.AddMember(rapidjson::Value(name, allocator),
                   rapidjson::Value(std::string(text), allocator), allocator);
}

void AddMember(rapidjson::Document& object, const char* name, std::string_view text) {
  AddMember(object, name, text, object.GetAllocator());
}

}  // namespace kelvo::core::JsonUtils
