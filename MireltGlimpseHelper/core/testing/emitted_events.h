#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/emitter.h"

namespace glimpse {

// Test support: an emitter writing events and diagnostics into a non-blocking pipe, and what it
// wrote, read back. Tests drain the pipe between steps on their own thread; the pipe is enlarged
// so that a burst of events between two reads does not fill it.
class EmittedEvents {
 public:
  EmittedEvents() {
    if (::pipe2(fds_, O_NONBLOCK | O_CLOEXEC) != 0)
      throw std::runtime_error("pipe2 failed");
    ::fcntl(fds_[1], F_SETPIPE_SZ, 1 << 20);
    emitter_ = std::make_unique<NDJSONEmitter>(fds_[1], fds_[1]);
  }
  ~EmittedEvents() {
    emitter_.reset();
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  EmittedEvents(const EmittedEvents&) = delete;
  EmittedEvents& operator=(const EmittedEvents&) = delete;

  NDJSONEmitter& emitter() { return *emitter_; }

  // Everything written since the last call, as written (an unfinished line included).
  std::string takeText() {
    drain();
    return std::exchange(pending_, {});
  }
  // The lines written since the last call, without their newline; an unfinished line waits for
  // its end.
  std::vector<std::string> takeLines() {
    drain();
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = pending_.find('\n', start)) != std::string::npos;
         start = end + 1) {
      lines.push_back(pending_.substr(start, end - start));
    }
    pending_.erase(0, start);
    return lines;
  }
  // The events written since the last call, parsed, in order.
  std::vector<nlohmann::json> take() {
    std::vector<nlohmann::json> events;
    for (const std::string& line : takeLines())
      events.push_back(nlohmann::json::parse(line));
    return events;
  }
  // The `type` of each event written since the last call.
  std::vector<std::string> takeTypes() {
    std::vector<std::string> types;
    for (const nlohmann::json& event : take())
      types.push_back(event.value("type", ""));
    return types;
  }

 private:
  void drain() {
    char chunk[65536];
    for (ssize_t count; (count = ::read(fds_[0], chunk, sizeof chunk)) > 0;)
      pending_.append(chunk, static_cast<std::size_t>(count));
  }

  int fds_[2] = {-1, -1};
  std::unique_ptr<NDJSONEmitter> emitter_;
  std::string pending_;
};

}  // namespace glimpse
