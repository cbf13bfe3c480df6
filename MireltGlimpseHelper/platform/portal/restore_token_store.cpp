#include "platform/portal/restore_token_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/trace.h"

namespace glimpse {

namespace {

constexpr std::size_t kMaximumTokenLength = 256;
constexpr char kFolderName[] = "mirelt-glimpse";
constexpr char kFileName[] = "screencast-restore-token";

GlimpseFailure storeFailure(const std::string& what) {
  return {"", what + ": " + std::strerror(errno)};
}

// Makes `path` and its missing parents; the last one with `mode`.
bool makeFolders(const std::string& path, mode_t mode) {
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    if (::mkdir(path.substr(0, slash).c_str(), 0755) != 0 && errno != EEXIST)
      return false;
  }
  return ::mkdir(path.c_str(), mode) == 0 || errno == EEXIST;
}

bool writeAll(int fd, const std::string& text) {
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t count = ::write(fd, text.data() + written, text.size() - written);
    if (count < 0 && errno == EINTR)
      continue;
    if (count <= 0)
      return false;
    written += static_cast<std::size_t>(count);
  }
  return true;
}

}  // namespace

bool isRestoreToken(const std::string& text) {
  return !text.empty() && text.size() <= kMaximumTokenLength &&
         std::all_of(text.begin(), text.end(), [](char c) { return c > ' ' && c < 0x7f; });
}

std::optional<FileRestoreTokenStore> FileRestoreTokenStore::inUserStateDirectory() {
  std::string base;
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/') {
    base = state;
  } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
    base = std::string(home) + "/.local/state";
  } else {
    return std::nullopt;
  }
  return FileRestoreTokenStore(base + "/" + kFolderName + "/" + kFileName);
}

std::optional<std::string> FileRestoreTokenStore::load() const {
  const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0)
    return std::nullopt;
  // One byte more than a token may have, to tell a long file from a token.
  char buffer[kMaximumTokenLength + 2];
  std::size_t length = 0;
  while (length < sizeof buffer) {
    const ssize_t count = ::read(fd, buffer + length, sizeof buffer - length);
    if (count < 0 && errno == EINTR)
      continue;
    if (count <= 0)
      break;
    length += static_cast<std::size_t>(count);
  }
  ::close(fd);
  std::string token(buffer, length);
  if (!token.empty() && token.back() == '\n')
    token.pop_back();
  if (!isRestoreToken(token)) {
    trace("portal", "ignoring the unreadable restore token in ", path_);
    return std::nullopt;
  }
  return token;
}

Result<void> FileRestoreTokenStore::save(const std::string& token) {
  if (!isRestoreToken(token))
    return GlimpseFailure{"", "The portal's restore token is not a token."};
  const std::string folder = path_.substr(0, path_.rfind('/'));
  if (!makeFolders(folder, 0700))
    return storeFailure("Could not make " + folder);
  const std::string temporary = path_ + ".XXXXXX";
  std::string name = temporary;
  // mkstemp creates the file with mode 0600.
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0)
    return storeFailure("Could not write " + path_);
  const bool written = writeAll(fd, token + "\n") && ::fsync(fd) == 0;
  const bool closed = ::close(fd) == 0;
  if (!written || !closed || ::rename(name.c_str(), path_.c_str()) != 0) {
    GlimpseFailure failure = storeFailure("Could not write " + path_);
    ::unlink(name.c_str());
    return failure;
  }
  return {};
}

void FileRestoreTokenStore::clear() {
  ::unlink(path_.c_str());
}

}  // namespace glimpse
