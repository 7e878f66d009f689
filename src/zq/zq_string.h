#pragma once

#include <cstdint>
#include <string_view>

namespace kelvo::core {

// A length that stands for "up to the source's terminator".
inline constexpr uint64_t kWholeText = UINT64_MAX;

// A growable text whose buffer comes from rnd_alloc, so that it can be handed to a C caller. The
// buffer, once there is one, is terminated at `length`. When memory runs out an operation leaves
// the text as it was. Not locked.
struct zq_string {
  zq_string() = default;
  zq_string(const zq_string&) = delete;
  zq_string& operator=(const zq_string&) = delete;
  ~zq_string();

  std::string_view view() const { return {text, length}; }

  char* text = nullptr;
  uint64_t length = 0;
  uint64_t capacity = 0;
};

// 0 for null.
uint64_t zq_strlen(const char* text);

// Starts over, empty, with room for `capacity` bytes; 0 leaves the string without a buffer.
void zq_string_init2(zq_string* string, uint64_t capacity);
// Grows the buffer to `capacity` bytes, 16 at least. Never shrinks.
void zq_string_resize(zq_string* string, uint64_t capacity);
void zq_string_release(zq_string* string);

// Take over a buffer from rnd_alloc, and give it up again.
void zq_string_attch(zq_string* string, char* buffer, uint64_t length, uint64_t capacity);
char* zq_string_deattch(zq_string* string);

// These leave a buffer even when the text is empty. No source may lie in the string's own buffer.
void zq_string_assign(zq_string* string, const void* source, uint64_t length);
void zq_string_append(zq_string* string, const void* source, uint64_t length);
void zq_string_append_chr(zq_string* string, int byte);
[[gnu::format(printf, 2, 3)]] void zq_string_format(zq_string* string, const char* format, ...);
[[gnu::format(printf, 2, 3)]] void zq_string_append_fmt(zq_string* string, const char* format, ...);

void zq_string_replace_chr(zq_string* string, int from, int to);

// The first or last `byte`, or null. The last form gives up when it meets `stop` on its way back.
char* zq_string_find_chr(const zq_string* string, int byte);
char* zq_string_rfind_chr(const zq_string* string, int byte);
char* zq_string_rfind_chr_until(const zq_string* string, int byte, int stop);

// Ends the text at `position`. 0, or -1 when that lies outside it.
int zq_string_cut(zq_string* string, const char* position);

// A wide copy of a text in the current locale, or null. Free it with rnd_free.
wchar_t* zq_str_utf8_to_wcs(const char* text);

}  // namespace kelvo::core
