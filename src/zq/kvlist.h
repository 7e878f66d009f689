// The key/value list as the library itself uses it; kelvo/zq_kvlist.h has its contract and what
// hosts may call. A null list or key makes a setter return -1, a getter its fallback, and anything
// else do nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "kelvo/zq_kvlist.h"
#include "zq/zq_string.h"

namespace kelvo::core {

struct zq_kvlist_entry {
  zq_string key;
  zq_string value;
};

// A `shared` list counts its holders: addref adds one, and the last destroy frees it.
zq_kvlist* zq_kvlist_create(uint32_t shared);
zq_kvlist* zq_kvlist_clone(const zq_kvlist* list, uint32_t shared);
void zq_kvlist_addref(zq_kvlist* list);
void zq_kvlist_destroy(zq_kvlist* list);

void zq_kvlist_clear(zq_kvlist* list);
void zq_kvlist_remove(zq_kvlist* list, const char* key);

const zq_kvlist_entry* zq_kvlist_find(const zq_kvlist* list, const char* key);
const char* zq_kvlist_get(const zq_kvlist* list, const char* key, const char* fallback);
// The value's leading decimal number, 0 when it has none. An empty value gives `fallback`.
int zq_kvlist_get_u32(const zq_kvlist* list, const char* key, int fallback);
uint64_t zq_kvlist_get_u64(const zq_kvlist* list, const char* key, uint64_t fallback);

int zq_kvlist_set(zq_kvlist* list, const char* key, const char* value);
int zq_kvlist_setdata(zq_kvlist* list, const char* key, uint64_t key_length, const char* value,
                      uint64_t value_length);
int zq_kvlist_set_u32(zq_kvlist* list, const char* key, uint32_t value);
int zq_kvlist_set_u64(zq_kvlist* list, const char* key, uint64_t value);

// Appends the text form to `out`.
int zq_kvlist_build(const zq_kvlist* list, zq_string* out);
// Reads `length` bytes of text form, or up to an earlier NUL.
int zq_kvlist_parser(zq_kvlist* list, const char* text, int64_t length);

// Appends the text form of the entries named "X_UIFP_...", which carry a caller's own fields
// between the peers of a file transfer.
void ft_str_append_user_inet_field(zq_string* out, const zq_kvlist* list);

struct KvListDeleter {
  void operator()(zq_kvlist* list) const { zq_kvlist_destroy(list); }
};
using KvListPtr = std::unique_ptr<zq_kvlist, KvListDeleter>;

// A list with the entries of `text`. Never null.
KvListPtr MakeKvList(std::string_view text = {});
std::string KvListText(const zq_kvlist* list);

// An option given in seconds, capped where adding it to the clock could overflow.
std::chrono::seconds SecondsOption(const zq_kvlist* list, const char* key,
                                   std::chrono::seconds fallback);

}  // namespace kelvo::core
