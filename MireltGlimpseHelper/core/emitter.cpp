#include "core/emitter.h"

#include <cerrno>
#include <cmath>

namespace glimpse {

namespace {

// True when every number in `value` is finite; JSON has no form for NaN or infinities.
bool hasOnlyFiniteNumbers(const Event& value) {
  if (value.is_number_float()) return std::isfinite(value.get<double>());
  if (value.is_structured()) {
    for (const auto& element : value) {
      if (!hasOnlyFiniteNumbers(element)) return false;
    }
  }
  return true;
}

void putIfPresent(Event& event, const char* key, const std::optional<std::string>& text) {
  if (text && !text->empty()) event[key] = *text;
}

}  // namespace

void NDJSONEmitter::emit(const Event& event) {
  if (!event.is_object() || !hasOnlyFiniteNumbers(event)) {
    writeDiagnostic("Could not encode helper protocol event.");
    return;
  }
  // Platform strings on Linux (window titles, device names) may hold any bytes: replace invalid
  // UTF-8 with U+FFFD rather than lose the event.
  std::string line = event.dump(-1, ' ', false, Event::error_handler_t::replace);
  line.push_back('\n');
  writeLine(outputFd_, line);
}

void NDJSONEmitter::writeDiagnostic(std::string_view message) {
  std::string line = "[mirelt-glimpse-helper] ";
  line.append(message);
  line.push_back('\n');
  writeLine(diagnosticFd_, line);
}

void NDJSONEmitter::writeLine(int fd, const std::string& line) {
  std::lock_guard guard(lock_);
  // One write normally carries the whole line; a pipe may accept less when the line is longer
  // than its atomic size, so finish it while still holding the lock.
  const char* data = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t written = ::write(fd, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
}

void NDJSONEmitter::emitError(const GlimpseFailure& failure, const std::string& capturedAt,
                              const std::optional<std::string>& id,
                              const std::optional<std::string>& requestId) {
  Event event = {{"type", "error"},
                 {"code", failure.code},
                 {"message", failure.message},
                 {"capturedAt", capturedAt}};
  if (id) event["id"] = *id;
  if (requestId) event["requestId"] = *requestId;
  emit(event);
}

void NDJSONEmitter::emitTriggered(const std::string& id, const std::string& capturedAt) {
  emit({{"type", "triggered"}, {"id", id}, {"capturedAt", capturedAt}});
}

void NDJSONEmitter::emitCaptured(const std::string& id, const std::string& capturedAt,
                                 const std::string& path, const std::string& name,
                                 const std::optional<std::string>& sourceAppName,
                                 const std::optional<std::string>& sourceBundleIdentifier,
                                 const std::optional<std::string>& sourceAppIconDataURL,
                                 const std::optional<std::string>& sourceWindowTitle) {
  Event event = {{"type", "captured"},
                 {"id", id},
                 {"capturedAt", capturedAt},
                 {"path", path},
                 {"name", name}};
  putIfPresent(event, "sourceAppName", sourceAppName);
  putIfPresent(event, "sourceBundleIdentifier", sourceBundleIdentifier);
  putIfPresent(event, "sourceAppIconDataUrl", sourceAppIconDataURL);
  putIfPresent(event, "sourceWindowTitle", sourceWindowTitle);
  emit(event);
}

void NDJSONEmitter::emitWindows(const std::string& requestId, Event windows) {
  emit({{"type", "windows"}, {"requestId", requestId}, {"windows", std::move(windows)}});
}

void NDJSONEmitter::emitPhysicalInput(const std::string& kind, std::optional<std::int32_t> pid,
                                      std::optional<std::uint32_t> windowID,
                                      std::uint32_t eventType, std::int64_t sourceProcessID,
                                      std::int64_t sourceStateID, bool sourceTagged,
                                      std::optional<bool> modifierKey,
                                      const std::string& capturedAt) {
  Event event = {{"type", "physical-input"}, {"kind", kind},
                 {"eventType", eventType},   {"sourcePid", sourceProcessID},
                 {"sourceStateId", sourceStateID}, {"sourceTagged", sourceTagged},
                 {"capturedAt", capturedAt}};
  if (pid) event["pid"] = *pid;
  if (windowID) event["windowId"] = *windowID;
  if (modifierKey) event["modifierKey"] = *modifierKey;
  emit(event);
}

void NDJSONEmitter::emitEscapeMonitorState(bool armed, const std::string& capturedAt) {
  emit({{"type", "escape-monitor-state"}, {"armed", armed}, {"capturedAt", capturedAt}});
}

}  // namespace glimpse
