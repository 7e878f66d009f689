// The words that both sides of a transfer use, on the wire and towards their owners. Throughout
// this directory a result of type int is ZQFT_OK or a ZQFT_ERROR_ code.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "zq/kvlist.h"

namespace kelvo::core::ft {

inline constexpr char kSendFileMethod[] = "sendfile";
inline constexpr char kMakeDirectoryMethod[] = "mkdir";
inline constexpr char kQueueEndMethod[] = "taskque_end";

namespace key {

inline constexpr char kAuthText[] = "auth_msg";
inline constexpr char kSavePath[] = "file_save_path";
inline constexpr char kListenPort[] = "listen_port";

inline constexpr char kMethod[] = "method";
inline constexpr char kToken[] = "task_token";
inline constexpr char kFileName[] = "file_name";
inline constexpr char kShortPath[] = "short_path";
inline constexpr char kFileSize[] = "file_size";
inline constexpr char kFileId[] = "file_uuid";
inline constexpr char kResumable[] = "file_enable_breakpoint";
inline constexpr char kDirectory[] = "dir_path";
inline constexpr char kStartPosition[] = "start_pos";

inline constexpr char kOutRemoteAddress[] = "out_remote_addr";
inline constexpr char kOutFileName[] = "out_save_file_name";
inline constexpr char kOutTemporaryName[] = "out_save_file_name_tmp";
inline constexpr char kOutSize[] = "out_file_size";
inline constexpr char kOutStartPosition[] = "out_file_start_pos";
inline constexpr char kOutPosition[] = "out_file_curr_pos";
inline constexpr char kOutRate[] = "out_file_rate";

}  // namespace key

// A copy, since the owner may change a list during any event. Empty when the key is absent.
inline std::string TextOf(const zq_kvlist* list, const char* key) {
  return zq_kvlist_get(list, key, "");
}

inline bool IsSet(const zq_kvlist* list, const char* key) {
  return zq_kvlist_get_u32(list, key, 0) != 0;
}

// The text of a packet: `fields`, then the user fields of `source`.
std::string PacketText(std::initializer_list<std::pair<const char*, std::string>> fields,
                       const zq_kvlist* source);

std::string WithSlashes(std::string path);

// The size of a file in decimal digits, if it is one that a file offset can hold.
std::optional<uint64_t> SizeOf(const std::string& text);

}  // namespace kelvo::core::ft
