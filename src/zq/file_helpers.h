// Files and directories for the file transfer. Each function returns 0, or -1 with the reason in
// errno, and repeats a call that a signal interrupted.
#pragma once

#include <cstdint>

namespace kelvo::core {

struct zq_file_status {
  uint64_t size = 0;
  uint64_t changed_seconds = 0;
  uint64_t modified_seconds = 0;
};

int zq_file_close(int fd);

// Reads until `length` bytes are there or the file ends. `*done` is written only when bytes
// arrive, so zero it first.
int zq_file_read(int fd, void* buffer, uint64_t length, uint64_t* done);
// Writes all `length` bytes. `*done` counts those that went out.
int zq_file_write(int fd, const void* buffer, uint64_t length, uint64_t* done);

int zq_file_seek(int fd, int64_t offset);
// `position` may be null.
int zq_file_seekend(int fd, uint64_t* position);
int zq_file_stat(int fd, zq_file_status* status);

// 0 when something has that path.
int ft_file_exists(const char* path);
int zq_file_delete(const char* path);

// With `overwrite` an existing target is replaced in one step, so a failure leaves it whole.
int zq_file_rename(const char* new_path, const char* old_path, int overwrite);

// Creates each missing directory of `path`, in which backslashes separate like slashes.
int zq_dir_create(const char* path);

}  // namespace kelvo::core
