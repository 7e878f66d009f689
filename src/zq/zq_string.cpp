#include "zq/zq_string.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <utility>

#include "common/os/rnd.h"

namespace kelvo::core {
namespace {

constexpr uint64_t kMinCapacity = 16;

bool Reserve(zq_string* string, uint64_t capacity) {
  zq_string_resize(string, capacity);
  return string->capacity >= capacity;
}

void EndAt(zq_string* string, uint64_t length) {
  string->length = length;
  string->text[length] = '\0';
}

void WriteAt(zq_string* string, uint64_t offset, const void* source, uint64_t length) {
  if (!source) length = 0;
  if (length == kWholeText) length = std::strlen(static_cast<const char*>(source));
  if (!Reserve(string, offset + length + 1)) return;
  if (length > 0) std::memmove(string->text + offset, source, length);
  EndAt(string, offset + length);
}

[[gnu::format(printf, 3, 0)]] void PrintAt(zq_string* string, uint64_t offset, const char* format,
                                           va_list arguments) {
  va_list measured;
  va_copy(measured, arguments);
  const int printed = std::vsnprintf(nullptr, 0, format, measured);
  va_end(measured);
  if (printed <= 0) return WriteAt(string, offset, nullptr, 0);

  const uint64_t length = offset + static_cast<uint64_t>(printed);
  if (!Reserve(string, length + 2)) return;
  std::vsnprintf(string->text + offset, string->capacity - offset, format, arguments);
  string->length = length;
}

char* At(const zq_string* string, size_t index) {
  return index == std::string_view::npos ? nullptr : string->text + index;
}

}  // namespace

zq_string::~zq_string() { rnd_free(text); }

uint64_t zq_strlen(const char* text) { return text ? std::strlen(text) : 0; }

void zq_string_init2(zq_string* string, uint64_t capacity) {
  zq_string_release(string);
  zq_string_resize(string, capacity);
}

void zq_string_resize(zq_string* string, uint64_t capacity) {
  if (string->capacity >= capacity) return;
  capacity = std::max(capacity, kMinCapacity);
  auto* buffer = static_cast<char*>(rnd_alloc(capacity));
  if (!buffer) return;
  std::ranges::copy(string->view(), buffer);
  buffer[string->length] = '\0';
  zq_string_attch(string, buffer, string->length, capacity);
}

void zq_string_release(zq_string* string) { rnd_free(zq_string_deattch(string)); }

void zq_string_attch(zq_string* string, char* buffer, uint64_t length, uint64_t capacity) {
  if (buffer == string->text) return;
  rnd_free(std::exchange(string->text, buffer));
  string->length = length;
  string->capacity = capacity;
}

char* zq_string_deattch(zq_string* string) {
  string->length = 0;
  string->capacity = 0;
  return std::exchange(string->text, nullptr);
}

void zq_string_assign(zq_string* string, const void* source, uint64_t length) {
  WriteAt(string, 0, source, length);
}

void zq_string_append(zq_string* string, const void* source, uint64_t length) {
  WriteAt(string, string->length, source, length);
}

void zq_string_append_chr(zq_string* string, int byte) {
  const char character = static_cast<char>(byte);
  zq_string_append(string, &character, 1);
}

void zq_string_format(zq_string* string, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  PrintAt(string, 0, format, arguments);
  va_end(arguments);
}

void zq_string_append_fmt(zq_string* string, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  PrintAt(string, string->length, format, arguments);
  va_end(arguments);
}

void zq_string_replace_chr(zq_string* string, int from, int to) {
  std::replace(string->text, string->text + string->length, static_cast<char>(from),
               static_cast<char>(to));
}

char* zq_string_find_chr(const zq_string* string, int byte) {
  return At(string, string->view().find(static_cast<char>(byte)));
}

char* zq_string_rfind_chr(const zq_string* string, int byte) {
  return At(string, string->view().rfind(static_cast<char>(byte)));
}

char* zq_string_rfind_chr_until(const zq_string* string, int byte, int stop) {
  const char either[] = {static_cast<char>(byte), static_cast<char>(stop)};
  char* found = At(string, string->view().find_last_of({either, sizeof either}));
  return found && *found != static_cast<char>(stop) ? found : nullptr;
}

int zq_string_cut(zq_string* string, const char* position) {
  const std::less<const char*> before;
  if (!position || before(position, string->text)) return -1;
  if (before(string->text + string->length, position)) return -1;
  EndAt(string, static_cast<uint64_t>(position - string->text));
  return 0;
}

wchar_t* zq_str_utf8_to_wcs(const char* text) {
  if (!text) return nullptr;
  const size_t count = std::mbstowcs(nullptr, text, 0);
  if (count == static_cast<size_t>(-1)) return nullptr;
  auto* wide = static_cast<wchar_t*>(rnd_calloc(count + 1, sizeof(wchar_t)));
  if (wide) std::mbstowcs(wide, text, count);
  return wide;
}

}  // namespace kelvo::core
