#pragma once

#include <unistd.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "dispatch/mutex.h"

namespace glimpse {

// One event: a JSON object with a "type" key.
using Event = nlohmann::json;

// Where a window lies: points, origin at the top-left corner of the primary display, the frame
// a shield takes to cover it.
struct WindowBounds {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  friend bool operator==(const WindowBounds&, const WindowBounds&) = default;
};

// One capturable window in a "windows" listing.
struct WindowListEntry {
  std::uint32_t windowID = 0;
  std::optional<std::string> appName;
  std::optional<std::string> bundleIdentifier;
  std::optional<std::string> windowTitle;
  std::optional<std::string> appIconDataURL;
  // The owning process, and the window's bounds.
  std::optional<std::int32_t> pid;
  std::optional<WindowBounds> bounds;
  // The entry stands for the window the user picks in the sharing dialog.
  bool pickedByUser = false;

  friend bool operator==(const WindowListEntry&, const WindowListEntry&) = default;
};

// The window a `captured` event shows; each value only where known.
struct CapturedSource {
  std::optional<std::string> appName;
  std::optional<std::string> bundleIdentifier;
  std::optional<std::string> appIconDataURL;
  std::optional<std::string> windowTitle;
  std::optional<std::int32_t> pid;
  std::optional<WindowBounds> bounds;
};

// A device with input, as "audio-inputs" lists it for the user to pick a microphone.
struct AudioInputDevice {
  std::string id;
  std::string name;
  bool bluetooth = false;
  bool isDefault = false;

  friend bool operator==(const AudioInputDevice&, const AudioInputDevice&) = default;
};

// The value written for an audio `level`: rounded half away from zero to three decimals; 0 and 1
// are written as integers.
nlohmann::json roundedLevel(float level);

// The single writer of the helper's event stream (standard output) and of its one diagnostic
// line (standard error). Every event becomes one compact JSON line, written with one write under
// the lock, so lines from different threads never interleave. A line is written whole: on a
// non-blocking descriptor the emitter waits until there is room. A broken event stream (EPIPE,
// when SIGPIPE is ignored) means the host is gone and ends the process with status 0. Callable
// from any thread.
class NDJSONEmitter {
 public:
  explicit NDJSONEmitter(int outputFd = STDOUT_FILENO, int diagnosticFd = STDERR_FILENO)
      : outputFd_(outputFd), diagnosticFd_(diagnosticFd) {}
  NDJSONEmitter(const NDJSONEmitter&) = delete;
  NDJSONEmitter& operator=(const NDJSONEmitter&) = delete;

  // Writes `event`. Text that is not valid UTF-8 is written with each invalid sequence replaced
  // by U+FFFD; an event holding a NaN or infinite number is not written, and the diagnostic
  // "Could not encode helper protocol event." goes to standard error instead.
  void emit(const Event& event);

  // Every event has its typed function below; `emit` is for shapes that have none yet.
  // `coveringWindowsShow` when the frames that follow show the windows that cover the captured
  // window (the platform copies its rectangle of the screen).
  void emitReady(bool coveringWindowsShow = false);
  void emitError(const GlimpseFailure& failure, const std::string& capturedAt,
                 const std::optional<std::string>& id = std::nullopt,
                 const std::optional<std::string>& requestId = std::nullopt);
  void emitTriggered(const std::string& id, const std::string& capturedAt);
  // Bounds that are not finite are left out of `captured` and `windows`, so that the event is
  // still written.
  void emitCaptured(const std::string& id, const std::string& capturedAt, const std::string& path,
                    const std::string& name, const CapturedSource& source,
                    bool coveringWindowsShow);
  void emitWindows(const std::string& requestId, const std::vector<WindowListEntry>& windows);
  // One key per examined permission (its raw name), "granted" or "denied".
  // `activeAfterLogin`: what the setup installed takes effect at the next login.
  void emitPermissions(const std::vector<std::pair<std::string, bool>>& granted,
                       bool activeAfterLogin = false);
  void emitAudioInputs(const std::vector<AudioInputDevice>& devices);
  void emitAudioLevel(float level);
  void emitPhysicalInput(const std::string& kind, std::optional<std::int32_t> pid,
                         std::optional<std::uint32_t> windowID, std::uint32_t eventType,
                         std::int64_t sourceProcessID, std::int64_t sourceStateID,
                         bool sourceTagged, std::optional<bool> modifierKey,
                         const std::string& capturedAt);
  void emitEscapeMonitorState(bool armed, const std::string& capturedAt);
  void emitEscape(const std::string& capturedAt);
  // The outcome of a held-input release: `details` when everything was posted, else `reason`.
  void emitReleaseHeldInput(bool released, const std::optional<std::vector<std::string>>& details,
                            const std::optional<std::string>& reason);
  // `state` is "engaged", "released" or "refused"; `reason` goes with the last two.
  void emitShield(std::string_view id, std::string_view state,
                  std::optional<std::string_view> reason, const std::string& capturedAt);
  // The permission guide's end: `state` is "granted" or "closed".
  void emitPermissionGuide(const std::string& state);

 private:
  void writeDiagnostic(std::string_view message);
  void writeLine(int fd, const std::string& line);

  Mutex lock_;
  const int outputFd_;
  const int diagnosticFd_;
};

}  // namespace glimpse
