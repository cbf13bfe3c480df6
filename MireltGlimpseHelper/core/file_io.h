#pragma once

#include <sys/types.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "core/result.h"

namespace glimpse {

// Moves `size` bytes with `step(done, left)`, a call that answers like read(2) or write(2) for
// the `left` bytes from offset `done` on, until all are through, retrying short and interrupted
// steps; false with errno set when a step fails or moves nothing.
template <typename Step>
bool transferAll(std::size_t size, Step&& step) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t count = step(done, size - done);
    if (count < 0 && errno == EINTR)
      continue;
    if (count <= 0)
      return false;
    done += static_cast<std::size_t>(count);
  }
  return true;
}

// Writes all of `bytes` to `fd`, retrying short and interrupted writes; false with errno set.
bool writeAll(int fd, std::span<const std::uint8_t> bytes);

// Waits until `fd` is ready for `events` (poll's POLLIN, POLLOUT), retrying interrupted waits;
// false on an error or once `deadline` has passed. A passed deadline still answers whether `fd`
// is ready now; the latest time point waits without limit.
bool waitUntilReady(int fd, short events, std::chrono::steady_clock::time_point deadline);

// Fills `into` from `fd`, waiting until `deadline` for each part (so a non-blocking `fd` works
// too) and retrying short and interrupted reads; false at the end of the stream, on an error or
// past the deadline.
bool readExactly(
    int fd, std::span<char> into,
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());

enum class SymbolicLinks { followed, refused };

// The contents of the regular file at `path` when it holds at most `maximumBytes`; nothing when
// it cannot be read, is no regular file (a pipe is never waited for), is larger, or grows while it
// is read. With `refused`, a symbolic link at `path` itself is not read either.
std::optional<std::string> readSmallFile(const std::filesystem::path& path,
                                         std::size_t maximumBytes,
                                         SymbolicLinks links = SymbolicLinks::followed);

enum class Durability { cached, synced };

// Replaces the file at `path` with `bytes` in one step: the bytes go to a temporary file beside
// it (created with `mode`), which is renamed over `path`, so readers see the old file or the
// whole new one, never a part. `synced` flushes the data to disk before the rename. Returns 0,
// or the errno of the step that failed; on failure no temporary file is left behind.
int replaceFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                          mode_t mode, Durability durability);

// Creates `directory` and its missing parents, each new one private to the user (0700); folders
// that exist already keep their permissions. Returns 0 once `directory` is a directory, or the
// errno of the step that failed (ENOTDIR when something else stands at the path).
int createPrivateDirectories(const std::filesystem::path& directory);

// Makes `directory` a folder only this process's user can enter (0700). A missing one is created
// with its missing parents, as createPrivateDirectories does. One that exists is made private only
// when it is a real directory (opened without following a symbolic link), owned by this user and
// not shared (neither sticky nor writable by everyone); otherwise it is refused with a sentence
// that says why, and nothing on disk changes.
Result<void> makePrivateDirectory(const std::filesystem::path& directory);

}  // namespace glimpse
