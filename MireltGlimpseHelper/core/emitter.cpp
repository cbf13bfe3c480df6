#include "core/emitter.h"

#include <poll.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <concepts>

#include "core/file_io.h"
#include "core/lifecycle.h"
#include "core/text.h"

namespace glimpse {

namespace {

// True when every number in `value` is finite; JSON has no form for NaN or infinities.
bool hasOnlyFiniteNumbers(const Event& value) {
  if (value.is_number_float())
    return std::isfinite(value.get<double>());
  if (value.is_structured()) {
    for (const auto& element : value) {
      if (!hasOnlyFiniteNumbers(element))
        return false;
    }
  }
  return true;
}

bool isFinite(const WindowBounds& bounds) {
  return std::isfinite(bounds.x) && std::isfinite(bounds.y) && std::isfinite(bounds.width) &&
         std::isfinite(bounds.height);
}

bool needsNoEscape(unsigned char byte) {
  return byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\';
}

// Appends `text` as a JSON string: quotes, backslashes and control characters escaped, and each
// invalid UTF-8 sequence replaced with U+FFFD, the same text that emit() writes for it.
void appendJSONString(std::string& line, std::string_view text) {
  line += '"';
  for (std::size_t position = 0; position < text.size();) {
    const auto byte = static_cast<unsigned char>(text[position]);
    if (needsNoEscape(byte)) {
      const std::size_t runBegin = position;
      while (position < text.size() && needsNoEscape(static_cast<unsigned char>(text[position]))) {
        ++position;
      }
      line.append(text, runBegin, position - runBegin);
    } else if (byte >= 0x80) {
      const UTF8Sequence sequence = decodeUTF8At(text, position);
      if (sequence.codePoint) {
        line.append(text, position, sequence.length);
      } else {
        line += "\xEF\xBF\xBD";
      }
      position += sequence.length;
    } else {
      switch (byte) {
        case '"':
          line += "\\\"";
          break;
        case '\\':
          line += "\\\\";
          break;
        case '\b':
          line += "\\b";
          break;
        case '\f':
          line += "\\f";
          break;
        case '\n':
          line += "\\n";
          break;
        case '\r':
          line += "\\r";
          break;
        case '\t':
          line += "\\t";
          break;
        default: {
          constexpr char hex[] = "0123456789abcdef";
          line += "\\u00";
          line += hex[byte >> 4];
          line += hex[byte & 0x0F];
        }
      }
      ++position;
    }
  }
  line += '"';
}

// One flat event written straight to its line. The typed events are emitted many times a second
// (input, levels), and building a JSON tree for each costs several times the write itself.
class EventLine {
 public:
  explicit EventLine(std::string_view type) {
    line_.reserve(256);
    line_ += "{\"type\":";
    appendJSONString(line_, type);
  }

  EventLine& text(std::string_view key, std::string_view value) {
    appendKey(key);
    appendJSONString(line_, value);
    return *this;
  }
  // Only when `value` is given and not empty.
  EventLine& nonEmptyText(std::string_view key, const std::optional<std::string>& value) {
    if (value && !value->empty())
      text(key, *value);
    return *this;
  }
  template <std::integral Integer>
  requires(!std::same_as<Integer, bool>) EventLine& number(std::string_view key, Integer value) {
    appendKey(key);
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    line_.append(digits, end);
    return *this;
  }
  // Only when `value` is given.
  template <std::integral Integer>
  EventLine& number(std::string_view key, std::optional<Integer> value) {
    if (value)
      number(key, *value);
    return *this;
  }
  // An object of the four numbers, only when given and finite.
  EventLine& bounds(std::string_view key, const std::optional<WindowBounds>& value) {
    if (!value || !isFinite(*value))
      return *this;
    appendKey(key);
    char separator = '{';
    for (const auto& [name, real] :
         {std::pair{"x", value->x}, std::pair{"y", value->y}, std::pair{"width", value->width},
          std::pair{"height", value->height}}) {
      line_ += separator;
      separator = ',';
      appendJSONString(line_, name);
      line_ += ':';
      appendReal(real);
    }
    line_ += '}';
    return *this;
  }
  EventLine& boolean(std::string_view key, bool value) {
    appendKey(key);
    line_ += value ? "true" : "false";
    return *this;
  }
  // `key: true` only when `value` holds; the key is left out otherwise.
  EventLine& flag(std::string_view key, bool value) {
    if (value)
      boolean(key, true);
    return *this;
  }

  std::string finish() {
    line_ += "}\n";
    return std::move(line_);
  }

 private:
  void appendKey(std::string_view key) {
    line_ += ',';
    appendJSONString(line_, key);
    line_ += ':';
  }
  // The shortest text that reads back as `value`, which is finite.
  void appendReal(double value) {
    char digits[32];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    line_.append(digits, end);
  }

  std::string line_;
};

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
  MutexLock guard(lock_);
  // One write normally carries the whole line. A pipe may accept less when the line is longer
  // than its atomic size, and a non-blocking descriptor may accept nothing for a while: finish
  // the line while still holding the lock, waiting for room, so no line is lost or cut.
  const char* data = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t written = ::write(fd, data, left);
    if (written >= 0) {
      data += written;
      left -= static_cast<std::size_t>(written);
      continue;
    }
    if (errno == EINTR)
      continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      (void)waitUntilReady(fd, POLLOUT, std::chrono::steady_clock::time_point::max());
      continue;
    }
    // With SIGPIPE ignored, a closed event stream shows as EPIPE: the host is gone.
    if (errno == EPIPE && fd == outputFd_)
      exitProcess(0);
    return;
  }
}

void NDJSONEmitter::emitError(const GlimpseFailure& failure, const std::string& capturedAt,
                              const std::optional<std::string>& id,
                              const std::optional<std::string>& requestId) {
  EventLine line("error");
  line.text("code", failure.code).text("message", failure.message).text("capturedAt", capturedAt);
  if (id)
    line.text("id", *id);
  if (requestId)
    line.text("requestId", *requestId);
  writeLine(outputFd_, line.finish());
}

void NDJSONEmitter::emitTriggered(const std::string& id, const std::string& capturedAt) {
  writeLine(outputFd_,
            EventLine("triggered").text("id", id).text("capturedAt", capturedAt).finish());
}

void NDJSONEmitter::emitCaptured(const std::string& id, const std::string& capturedAt,
                                 const std::string& path, const std::string& name,
                                 const CapturedSource& source, bool coveringWindowsShow) {
  writeLine(outputFd_, EventLine("captured")
                           .text("id", id)
                           .text("capturedAt", capturedAt)
                           .text("path", path)
                           .text("name", name)
                           .nonEmptyText("sourceAppName", source.appName)
                           .nonEmptyText("sourceBundleIdentifier", source.bundleIdentifier)
                           .nonEmptyText("sourceAppIconDataUrl", source.appIconDataURL)
                           .nonEmptyText("sourceWindowTitle", source.windowTitle)
                           .number("pid", source.pid)
                           .bounds("bounds", source.bounds)
                           .flag("coveringWindowsShow", coveringWindowsShow)
                           .finish());
}

void NDJSONEmitter::emitReady(bool coveringWindowsShow) {
  writeLine(outputFd_,
            EventLine("ready").flag("coveringWindowsShow", coveringWindowsShow).finish());
}

void NDJSONEmitter::emitWindows(const std::string& requestId,
                                const std::vector<WindowListEntry>& entries) {
  const auto optionalText = [](const std::optional<std::string>& text) {
    return text ? Event(*text) : Event(nullptr);
  };
  Event windows = Event::array();
  for (const WindowListEntry& entry : entries) {
    Event window = {{"windowId", entry.windowID},
                    {"appName", optionalText(entry.appName)},
                    {"bundleIdentifier", optionalText(entry.bundleIdentifier)},
                    {"windowTitle", optionalText(entry.windowTitle)}};
    if (entry.appIconDataURL)
      window["appIconDataUrl"] = *entry.appIconDataURL;
    if (entry.pid)
      window["pid"] = *entry.pid;
    if (entry.bounds && isFinite(*entry.bounds)) {
      window["bounds"] = {{"x", entry.bounds->x},
                          {"y", entry.bounds->y},
                          {"width", entry.bounds->width},
                          {"height", entry.bounds->height}};
    }
    if (entry.pickedByUser)
      window["pickedByUser"] = true;
    windows.push_back(std::move(window));
  }
  emit({{"type", "windows"}, {"requestId", requestId}, {"windows", std::move(windows)}});
}

void NDJSONEmitter::emitPermissions(const std::vector<std::pair<std::string, bool>>& granted,
                                    bool activeAfterLogin) {
  Event event{{"type", "permissions"}};
  for (const auto& [permission, isGranted] : granted)
    event[permission] = isGranted ? "granted" : "denied";
  if (activeAfterLogin)
    event["activeAfterLogin"] = true;
  emit(event);
}

void NDJSONEmitter::emitAudioInputs(const std::vector<AudioInputDevice>& devices) {
  Event entries = Event::array();
  for (const AudioInputDevice& device : devices) {
    entries.push_back({{"id", device.id},
                       {"name", device.name},
                       {"bluetooth", device.bluetooth},
                       {"default", device.isDefault}});
  }
  emit({{"type", "audio-inputs"}, {"devices", std::move(entries)}});
}

nlohmann::json roundedLevel(float level) {
  const long thousandths = std::lround(static_cast<double>(level) * 1000.0);
  if (thousandths % 1000 == 0)
    return thousandths / 1000;
  return static_cast<double>(thousandths) / 1000.0;
}

void NDJSONEmitter::emitAudioLevel(float level) {
  emit({{"type", "audio-level"}, {"level", roundedLevel(level)}});
}

void NDJSONEmitter::emitPhysicalInput(const std::string& kind, std::optional<std::int32_t> pid,
                                      std::optional<std::uint32_t> windowID,
                                      std::uint32_t eventType, std::int64_t sourceProcessID,
                                      std::int64_t sourceStateID, bool sourceTagged,
                                      std::optional<bool> modifierKey,
                                      const std::string& capturedAt) {
  EventLine line("physical-input");
  line.text("kind", kind)
      .number("eventType", eventType)
      .number("sourcePid", sourceProcessID)
      .number("sourceStateId", sourceStateID)
      .boolean("sourceTagged", sourceTagged)
      .text("capturedAt", capturedAt);
  if (pid)
    line.number("pid", *pid);
  if (windowID)
    line.number("windowId", *windowID);
  if (modifierKey)
    line.boolean("modifierKey", *modifierKey);
  writeLine(outputFd_, line.finish());
}

void NDJSONEmitter::emitEscapeMonitorState(bool armed, const std::string& capturedAt) {
  writeLine(outputFd_, EventLine("escape-monitor-state")
                           .boolean("armed", armed)
                           .text("capturedAt", capturedAt)
                           .finish());
}

void NDJSONEmitter::emitEscape(const std::string& capturedAt) {
  writeLine(outputFd_, EventLine("escape").text("capturedAt", capturedAt).finish());
}

void NDJSONEmitter::emitReleaseHeldInput(bool released,
                                         const std::optional<std::vector<std::string>>& details,
                                         const std::optional<std::string>& reason) {
  Event event{{"type", "release-held-input"}, {"released", released}};
  if (details)
    event["details"] = *details;
  if (reason)
    event["reason"] = *reason;
  emit(event);
}

void NDJSONEmitter::emitShield(std::string_view id, std::string_view state,
                               std::optional<std::string_view> reason,
                               const std::string& capturedAt) {
  EventLine line("shield");
  line.text("id", id).text("state", state).text("capturedAt", capturedAt);
  if (reason)
    line.text("reason", *reason);
  writeLine(outputFd_, line.finish());
}

void NDJSONEmitter::emitPermissionGuide(const std::string& state) {
  writeLine(outputFd_, EventLine("permission-guide").text("state", state).finish());
}

}  // namespace glimpse
