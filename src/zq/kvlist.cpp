#include "zq/kvlist.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <list>
#include <new>
#include <unordered_map>

#include "common/os/rnd.h"
#include "zq/c_boundary.h"

struct zq_kvlist {
  using Entries = std::list<kelvo::core::zq_kvlist_entry>;

  Entries entries;
  // Peers choose how many entries their texts have, so lookups must not walk the list. Entries
  // with an empty key are left out, since nothing matches them.
  std::unordered_map<std::string_view, Entries::iterator> by_key;
  bool shared = false;
  std::atomic<uint64_t> holders = 1;
};

namespace kelvo::core {
namespace {

constexpr std::string_view kUserFieldPrefix = "X_UIFP_";
constexpr uint64_t kBuildCapacity = 1024;
constexpr std::chrono::seconds kLongestOption = std::chrono::years(100);

int Append(zq_kvlist* list, std::string_view key, const char* value, uint64_t value_length) {
  zq_kvlist::Entries added(1);
  zq_kvlist_entry& entry = added.front();
  zq_string_assign(&entry.key, key.data(), key.size());
  zq_string_assign(&entry.value, value, value_length);
  if (!entry.key.text || !entry.value.text) return -1;
  if (!key.empty()) list->by_key.emplace(entry.key.view(), added.begin());
  list->entries.splice(list->entries.end(), added);
  return 0;
}

void WriteLine(const zq_kvlist_entry& entry, zq_string* out) {
  zq_string_append(out, entry.key.text, entry.key.length);
  zq_string_append_chr(out, ':');
  zq_string_append(out, entry.value.text, entry.value.length);
  zq_string_append_chr(out, '\r');
}

void ReadLine(std::string_view line, zq_kvlist* list) {
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0 || line.front() == '#') return;
  zq_kvlist_setdata(list, line.data(), colon, line.data() + colon + 1, line.size() - colon - 1);
}

}  // namespace

zq_kvlist* zq_kvlist_create(uint32_t shared) {
  auto* list = new (std::nothrow) zq_kvlist;
  if (list) list->shared = shared != 0;
  return list;
}

zq_kvlist* zq_kvlist_clone(const zq_kvlist* list, uint32_t shared) {
  KvListPtr copy(list ? zq_kvlist_create(shared) : nullptr);
  if (!copy) return nullptr;
  for (const auto& [key, value] : list->entries) {
    if (zq_kvlist_setdata(copy.get(), key.text, key.length, value.text, value.length) != 0) {
      return nullptr;
    }
  }
  return copy.release();
}

void zq_kvlist_addref(zq_kvlist* list) {
  if (list && list->shared) ++list->holders;
}

void zq_kvlist_destroy(zq_kvlist* list) {
  if (list && --list->holders == 0) delete list;
}

void zq_kvlist_clear(zq_kvlist* list) {
  if (!list) return;
  list->by_key.clear();
  list->entries.clear();
}

void zq_kvlist_remove(zq_kvlist* list, const char* key) {
  if (!list || !key) return;
  if (const auto node = list->by_key.extract(key)) list->entries.erase(node.mapped());
}

const zq_kvlist_entry* zq_kvlist_find(const zq_kvlist* list, const char* key) {
  if (!list || !key) return nullptr;
  const auto found = list->by_key.find(key);
  return found == list->by_key.end() ? nullptr : &*found->second;
}

const char* zq_kvlist_get(const zq_kvlist* list, const char* key, const char* fallback) {
  const zq_kvlist_entry* entry = zq_kvlist_find(list, key);
  return entry ? entry->value.text : fallback;
}

int zq_kvlist_get_u32(const zq_kvlist* list, const char* key, int fallback) {
  return static_cast<int>(zq_kvlist_get_u64(list, key, static_cast<uint64_t>(fallback)));
}

uint64_t zq_kvlist_get_u64(const zq_kvlist* list, const char* key, uint64_t fallback) {
  const char* value = zq_kvlist_get(list, key, "");
  return *value ? static_cast<uint64_t>(std::strtoll(value, nullptr, 10)) : fallback;
}

int zq_kvlist_set(zq_kvlist* list, const char* key, const char* value) {
  return zq_kvlist_setdata(list, key, zq_strlen(key), value, zq_strlen(value));
}

int zq_kvlist_setdata(zq_kvlist* list, const char* key, uint64_t key_length, const char* value,
                      uint64_t value_length) {
  if (!list || !key || !value) return -1;
  const std::string_view name(key, key_length);
  const auto found = list->by_key.find(name);
  if (found == list->by_key.end()) {
    return ResultOr(-1, [&] { return Append(list, name, value, value_length); });
  }
  zq_string_assign(&found->second->value, value, value_length);
  return 0;
}

int zq_kvlist_set_u32(zq_kvlist* list, const char* key, uint32_t value) {
  return zq_kvlist_set_u64(list, key, value);
}

int zq_kvlist_set_u64(zq_kvlist* list, const char* key, uint64_t value) {
  return zq_kvlist_set(list, key, std::to_string(value).c_str());
}

int zq_kvlist_build(const zq_kvlist* list, zq_string* out) {
  if (!list) return 0;
  for (const zq_kvlist_entry& entry : list->entries) {
    if (entry.key.length > 0) WriteLine(entry, out);
  }
  return 0;
}

int zq_kvlist_parser(zq_kvlist* list, const char* text, int64_t length) {
  if (!text || static_cast<int32_t>(length) < 1) return 0;
  std::string_view rest(text, strnlen(text, static_cast<size_t>(length)));
  while (!rest.empty()) {
    const std::string_view line = rest.substr(0, rest.find_first_of("\r\n"));
    ReadLine(line, list);
    rest.remove_prefix(std::min(line.size() + 1, rest.size()));
  }
  return 0;
}

void ft_str_append_user_inet_field(zq_string* out, const zq_kvlist* list) {
  if (!list) return;
  for (const zq_kvlist_entry& entry : list->entries) {
    const std::string_view key = entry.key.view();
    if (key.starts_with(kUserFieldPrefix) && key != kUserFieldPrefix) WriteLine(entry, out);
  }
}

KvListPtr MakeKvList(std::string_view text) {
  KvListPtr list(new zq_kvlist);
  zq_kvlist_parser(list.get(), text.data(), std::ssize(text));
  return list;
}

std::string KvListText(const zq_kvlist* list) {
  zq_string text;
  zq_kvlist_build(list, &text);
  return std::string(text.view());
}

std::chrono::seconds SecondsOption(const zq_kvlist* list, const char* key,
                                   std::chrono::seconds fallback) {
  const uint64_t seconds = zq_kvlist_get_u64(list, key, static_cast<uint64_t>(fallback.count()));
  return std::chrono::seconds(std::min(seconds, static_cast<uint64_t>(kLongestOption.count())));
}

}  // namespace kelvo::core

using namespace kelvo::core;

zq_kvlist* zqft_kvlist_create() { return zq_kvlist_create(0); }

zq_kvlist* zqft_kvlist_clone(const zq_kvlist* list) { return zq_kvlist_clone(list, 0); }

void zqft_kvlist_destroy(zq_kvlist* list) { zq_kvlist_destroy(list); }

const char* zqft_kvlist_get(const zq_kvlist* list, const char* key, const char* fallback) {
  return zq_kvlist_get(list, key, fallback);
}

int zqft_kvlist_set(zq_kvlist* list, const char* key, const char* value) {
  return zq_kvlist_set(list, key, value);
}

int zqft_kvlist_parser(zq_kvlist* list, const char* text) {
  if (!list || !text) return -1;
  return zq_kvlist_parser(list, text, static_cast<int64_t>(zq_strlen(text)));
}

char* zqft_kvlist_build(const zq_kvlist* list) {
  if (!list) return nullptr;
  zq_string text;
  zq_string_init2(&text, kBuildCapacity);
  zq_kvlist_build(list, &text);
  return zq_string_deattch(&text);
}

void zqft_kvlist_release_buf(char* text) { rnd_free(text); }
