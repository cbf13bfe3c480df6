/*
 * Provides blocking file and descriptor helpers built directly on POSIX calls. Reads and writes of
 * a known length go through transferAll, which retries short and interrupted steps, while
 * waitUntilReady supplies the deadline for readExactly. The path-based functions open a descriptor
 * first and do their checks and changes on it, so that what was checked is also what gets read or
 * altered. Failures come back as an empty optional, false, an errno value or a GlimpseFailure.
 */
#include "core/file_io.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

namespace glimpse {

// An empty span succeeds without calling write at all, because transferAll has nothing left to
// move.
bool writeAll(int fd, std::span<const std::uint8_t> bytes) {
  return transferAll(bytes.size(), [&](std::size_t done, std::size_t left) {
    return ::write(fd, bytes.data() + done, left);
  });
}

std::optional<std::string> readSmallFile(const std::filesystem::path& path,
                                         std::size_t maximumBytes, SymbolicLinks links) {
  // O_NONBLOCK matters for a pipe: opening one for reading would otherwise hang until a writer
  // appeared. It is rejected by the S_ISREG test below.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK |
                                          (links == SymbolicLinks::refused ? O_NOFOLLOW : 0));
  if (fd < 0)
    return std::nullopt;
  std::optional<std::string> contents;
  struct stat status {};
  // The type and size come from the open descriptor, not the path, so replacing the file at `path`
  // after the open cannot swap in something unchecked. The limit is inclusive.
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
      static_cast<std::uintmax_t>(status.st_size) <= maximumBytes) {
    // The spare byte detects growth. For a 10-byte file the buffer holds 11: normally 10 bytes
    // arrive, the next read returns 0 and the buffer is cut to 10. If an 11th byte arrives, the
    // buffer is full and `contents` stays empty.
    std::string buffer(static_cast<std::size_t>(status.st_size) + 1, '\0');
    std::size_t filled = 0;
    while (filled < buffer.size()) {
      const ssize_t count = ::read(fd, buffer.data() + filled, buffer.size() - filled);
      if (count < 0 && errno == EINTR)
        continue;
      if (count <= 0)
        break;
      filled += static_cast<std::size_t>(count);
    }
    // One byte more than stat reported means the file grew while being read: not trusted.
    if (filled < buffer.size()) {
      buffer.resize(filled);
      contents = std::move(buffer);
    }
  }
  ::close(fd);
  return contents;
}

bool waitUntilReady(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    int timeout = -1;
    if (deadline != std::chrono::steady_clock::time_point::max()) {
      // Recomputed on every pass, so a wait interrupted by a signal continues with the time that
      // remains instead of starting over.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      // A passed deadline gives a negative count, which poll would take as waiting forever;
      // clamping it to 0 makes poll answer at once.
      timeout =
          static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, INT_MAX));
    }
    pollfd entry{fd, events, 0};
    const int ready = ::poll(&entry, 1, timeout);
    // poll also reports hang-ups and errors here, so true means that the next call on `fd` has
    // something to tell, not that data has arrived.
    if (ready > 0)
      return true;
    if (ready == 0 || errno != EINTR)
      return false;
  }
}

bool readExactly(int fd, std::span<char> into, std::chrono::steady_clock::time_point deadline) {
  return transferAll(into.size(), [&](std::size_t done, std::size_t left) -> ssize_t {
    // Returning 0 looks like the end of the stream to transferAll, which then stops with false.
    // Bytes already stored in `into` stay there.
    if (!waitUntilReady(fd, POLLIN, deadline))
      return 0;
    return ::read(fd, into.data() + done, left);
  });
}

int replaceFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                          mode_t mode, Durability durability) {
  // The temporary file sits in the target's own folder because rename cannot cross file systems.
  // For "/x/conf" the pattern is "/x/.conf.XXXXXX", and mkostemp overwrites the X's in place, so
  // the string then holds the real name.
  std::string temporary =
      (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0)
    return errno;
  int error = 0;
  // fchmod sets `mode` exactly, without the umask, and runs before the rename so that the file
  // never appears at `path` with mkostemp's 0600.
  if (!writeAll(fd, bytes) || ::fchmod(fd, mode) != 0 ||
      (durability == Durability::synced && ::fsync(fd) != 0)) {
    error = errno;
  }
  // close can report a late write error, which also prevents the rename; an earlier error is kept
  // because it is the cause.
  if (::close(fd) != 0 && error == 0)
    error = errno;
  if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0)
    error = errno;
  if (error != 0)
    ::unlink(temporary.c_str());
  return error;
}

int createPrivateDirectories(const std::filesystem::path& directory) {
  std::filesystem::path partial;
  for (const std::filesystem::path& component : directory) {
    // For "/a/b" the prefixes tried are "/", "/a" and "/a/b".
    partial /= component;
    // EEXIST is also what mkdir reports for a plain file. If that file is a parent, the next mkdir
    // fails with ENOTDIR; if it is the last component, the stat below finds it.
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
      return errno;
  }
  struct stat status {};
  if (::stat(directory.c_str(), &status) != 0)
    return errno;
  return S_ISDIR(status.st_mode) ? 0 : ENOTDIR;
}

Result<void> makePrivateDirectory(const std::filesystem::path& directory) {
  const auto refused = [&directory](const std::string& why) {
    return GlimpseFailure{"", directory.string() + " " + why};
  };
  const int created = createPrivateDirectories(directory);
  const int fd = created == 0
                     ? ::open(directory.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY | O_NOFOLLOW)
                     : -1;
  if (fd < 0) {
    // errno is saved before lstat, which may overwrite it.
    const int error = created != 0 ? created : errno;
    // A link is named as such, whether or not what it names exists.
    struct stat link {};
    // A link to a folder gets here because O_NOFOLLOW fails the open, and a dangling one because
    // createPrivateDirectories cannot stat its target.
    if (::lstat(directory.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
      return refused("is a symbolic link, not a folder of its own.");
    return refused(std::string(created != 0 ? "cannot be created: " : "cannot be opened: ") +
                   std::strerror(error) + ".");
  }
  struct stat status {};
  // fchmod comes last in this chain, so a folder refused by an earlier test keeps its mode. A
  // folder of 0755 passes and becomes 0700, while 01777 is refused.
  std::optional<std::string> refusal;
  if (::fstat(fd, &status) != 0)
    refusal = std::string("cannot be read: ") + std::strerror(errno) + ".";
  else if (status.st_uid != ::geteuid())
    refusal = "belongs to another user.";
  else if ((status.st_mode & (S_ISVTX | S_IWOTH)) != 0)
    refusal = "is a folder shared with other users.";
  else if (::fchmod(fd, 0700) != 0)
    refusal = std::string("cannot be made private: ") + std::strerror(errno) + ".";
  ::close(fd);
  if (refusal)
    return refused(*refusal);
  return {};
}

}  // namespace glimpse
