#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace glimpse {

// What the screen-cast portal says about itself.
struct ScreenCastProperties {
  std::uint32_t version = 0;
  std::uint32_t availableSourceTypes = 0;
  std::uint32_t availableCursorModes = 0;
};

// The portal's answer to a request: 0 granted, 1 the user cancelled, 2 refused or ended
// otherwise.
enum class PortalResponse : std::uint32_t { success = 0, cancelled = 1, other = 2 };

// The portal's source types and cursor modes (bit values).
namespace screencast {
inline constexpr std::uint32_t windowSource = 2;
inline constexpr std::uint32_t cursorHidden = 1;
inline constexpr std::uint32_t cursorEmbedded = 2;
// Permission persists until the user revokes it.
inline constexpr std::uint32_t persistUntilRevoked = 2;
// The first portal version that takes and hands out restore tokens.
inline constexpr std::uint32_t restoreTokenVersion = 4;
}  // namespace screencast

struct SourceSelection {
  std::uint32_t types = screencast::windowSource;
  bool multiple = false;
  std::uint32_t cursorMode = screencast::cursorHidden;
  std::uint32_t persistMode = screencast::persistUntilRevoked;
  std::optional<std::string> restoreToken;

  friend bool operator==(const SourceSelection&, const SourceSelection&) = default;
};

// One PipeWire stream of a started cast.
struct ScreenCastStream {
  std::uint32_t node = 0;
  // The source's size in pixels, when the portal tells it.
  int width = 0;
  int height = 0;
};

struct StartReply {
  PortalResponse response = PortalResponse::other;
  std::vector<ScreenCastStream> streams;
  // A new token for the next session, when the portal handed one out.
  std::optional<std::string> restoreToken;
};

// One screen-cast session with the portal, as the D-Bus adapter speaks it. Each reply runs later
// on the queue the adapter was made for; a failure is a call the bus could not make or answer.
// Closing the session drops the replies still pending.
class ScreenCastPortal {
 public:
  template <typename T>
  using Reply = std::function<void(Result<T>)>;

  virtual ~ScreenCastPortal() = default;
  virtual void readProperties(Reply<ScreenCastProperties> reply) = 0;
  virtual void createSession(Reply<PortalResponse> reply) = 0;
  virtual void selectSources(const SourceSelection& selection, Reply<PortalResponse> reply) = 0;
  virtual void start(Reply<StartReply> reply) = 0;
  // A descriptor of the PipeWire remote that serves the session's streams; the receiver owns it.
  virtual void openPipeWireRemote(Reply<int> reply) = 0;
  virtual void close() = 0;
};

}  // namespace glimpse
