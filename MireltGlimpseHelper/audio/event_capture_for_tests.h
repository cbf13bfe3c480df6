#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/emitter.h"

namespace glimpse {

// An emitter writing into a pipe, and the events written so far (test support).
class EventCapture {
 public:
  EventCapture() {
    if (pipe2(fds_, O_NONBLOCK | O_CLOEXEC) != 0)
      throw std::runtime_error("pipe failed");
    emitter_ = std::make_unique<NDJSONEmitter>(fds_[1], fds_[1]);
  }
  ~EventCapture() {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  EventCapture(const EventCapture&) = delete;
  EventCapture& operator=(const EventCapture&) = delete;

  NDJSONEmitter& emitter() { return *emitter_; }

  // The lines written since the last call, as written.
  std::vector<std::string> takeLines() {
    char chunk[4096];
    ssize_t count;
    while ((count = ::read(fds_[0], chunk, sizeof chunk)) > 0) {
      buffer_.append(chunk, static_cast<std::size_t>(count));
    }
    std::vector<std::string> lines;
    std::size_t end;
    while ((end = buffer_.find('\n')) != std::string::npos) {
      lines.push_back(buffer_.substr(0, end));
      buffer_.erase(0, end + 1);
    }
    return lines;
  }
  // The events written since the last call, parsed.
  std::vector<nlohmann::json> take() {
    std::vector<nlohmann::json> events;
    for (const auto& line : takeLines())
      events.push_back(nlohmann::json::parse(line));
    return events;
  }

 private:
  int fds_[2] = {-1, -1};
  std::unique_ptr<NDJSONEmitter> emitter_;
  std::string buffer_;
};

}  // namespace glimpse
