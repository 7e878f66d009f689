#pragma once

#include <rapidjson/document.h>

#include <optional>
#include <string>
#include <string_view>

namespace kelvo::core::JsonUtils {

// Parses text from outside: one value, after an optional byte order mark. On failure `document`
// has the error, and nesting too deep to be written out again safely counts as one.
bool Parse(std::string_view text, rapidjson::Document& document);

// Compact JSON text.
std::string ToString(const rapidjson::Value& value);

// Null when `object` is not an object or lacks the member.
const rapidjson::Value* FindMember(const rapidjson::Value& object, const char* name);
// Nothing, or null, also when the member is of another type.
std::optional<std::string> FindString(const rapidjson::Value& object, const char* name);
std::optional<int> FindInt(const rapidjson::Value& object, const char* name);
const rapidjson::Value* FindArray(const rapidjson::Value& object, const char* name);
// "" and 0 in place of nothing.
std::string GetStringMember(const rapidjson::Value& object, const char* name);
int GetIntMember(const rapidjson::Value& object, const char* name);

// Append a member to `object`, copying name and text.
void AddMember(rapidjson::Value& object, const char* name, std::string_view text,
               rapidjson::Document::AllocatorType& allocator);
void AddMember(rapidjson::Document& object, const char* name, std::string_view text);

}  // namespace kelvo::core::JsonUtils
