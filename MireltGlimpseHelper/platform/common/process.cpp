#include "platform/common/process.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace glimpse {

std::optional<std::string> executablePath(std::int32_t pid) {
  char path[4096];
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  const ssize_t length = ::readlink(link.c_str(), path, sizeof path);
  if (length <= 0 || static_cast<std::size_t>(length) == sizeof path)
    return std::nullopt;
  return std::string(path, static_cast<std::size_t>(length));
}

bool processIsGone(std::int32_t pid) {
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

}  // namespace glimpse
