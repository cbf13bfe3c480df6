#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/emitter.h"

namespace glimpse::testing {

// An emitter writing into a non-blocking pipe whose lines the test reads back as JSON. Tests on
// virtual time run on one thread, so they drain the pipe between steps.
class EventRecorder {
 public:
  EventRecorder() {
    if (::pipe2(fds_, O_NONBLOCK | O_CLOEXEC) != 0)
      throw std::runtime_error("pipe2 failed");
    ::fcntl(fds_[1], F_SETPIPE_SZ, 1 << 20);
    emitter_ = std::make_unique<NDJSONEmitter>(fds_[1], fds_[1]);
  }
  ~EventRecorder() {
    emitter_.reset();
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  EventRecorder(const EventRecorder&) = delete;
  EventRecorder& operator=(const EventRecorder&) = delete;

  NDJSONEmitter& emitter() { return *emitter_; }

  // The events written since the last call, in order.
  std::vector<nlohmann::json> take() {
    char chunk[65536];
    ssize_t count;
    while ((count = ::read(fds_[0], chunk, sizeof chunk)) > 0)
      pending_.append(chunk, count);
    std::vector<nlohmann::json> events;
    std::size_t start = 0;
    for (std::size_t end; (end = pending_.find('\n', start)) != std::string::npos;
         start = end + 1) {
      events.push_back(nlohmann::json::parse(pending_.substr(start, end - start)));
    }
    pending_.erase(0, start);
    return events;
  }

  // The `type` of each event written since the last call.
  std::vector<std::string> takeTypes() {
    std::vector<std::string> types;
    for (const auto& event : take())
      types.push_back(event.value("type", ""));
    return types;
  }

 private:
  int fds_[2];
  std::unique_ptr<NDJSONEmitter> emitter_;
  std::string pending_;
};

}  // namespace glimpse::testing
