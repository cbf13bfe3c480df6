/*
 * Serves the host's windows, workspace, capture and permissions interfaces from what the GNOME
 * Shell extension answers through a GnomeShellBridge. Window and display listings come as JSON
 * text and pass through parseShellWindows and parseShellDisplays; they are not cached, so each
 * query asks the shell again. The objects that one Desktop makes share its bridge. That bridge is
 * null when the extension did not answer at opening: permissions still work then and can install
 * the extension, but windows, workspace and capture need extensionAnswers() to be true.
 */
#include "platform/gnome/gnome_shell_platform.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "core/trace.h"
#include "dispatch/bind.h"
#include "dispatch/main_loop.h"
#include "image/scale.h"
#include "platform/common/paced_stream.h"
#include "platform/common/process.h"
#include "platform/gnome/gnome_shell_bridge.h"
#include "platform/gnome/gnome_shell_events.h"
#include "platform/gnome/gnome_shell_setup.h"
#include "platform/headless/headless_platform.h"
#include "platform/wayland/wayland_changes.h"
#include "platform/window_description.h"
#include "platform/xdg/application_icon.h"

namespace glimpse {

namespace {

using Json = nlohmann::json;

// Parses without exceptions: malformed text comes back as a discarded value. An empty array
// passes, so "[]" means a listing with no entries, while "{}" or broken text means no listing.
std::optional<Json> parsed(std::string_view text) {
  Json json = Json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_array())
    return std::nullopt;
  return json;
}

// Must run under refusingTypeErrors: value() falls back to its default only for a missing key and
// throws for a value of the wrong type, so {"id": 3, "title": 5} ends in an exception here.
std::optional<std::vector<GnomeShellWindow>> readShellWindows(std::string_view json) {
  const std::optional<Json> list = parsed(json);
  if (!list)
    return std::nullopt;
  std::vector<GnomeShellWindow> windows;
  for (const Json& entry : *list) {
    // The id has no default, since later lookups and captures name the window by it. A missing,
    // negative or fractional one refuses the whole listing, not just this entry.
    if (!entry.is_object() || !entry.value("id", Json()).is_number_unsigned())
      return std::nullopt;
    // Missing fields count as shown: an entry with only an id gives !false && true, so its window
    // is onscreen.
    const bool onscreen =
        !entry.value("minimized", false) && entry.value("onActiveWorkspace", true);
    GnomeShellWindow window{.appID = entry.value("appId", ""),
                            .focused = entry.value("focused", false)};
    window.description = {
        {window_key::layer, 0.0},
        {window_key::alpha, 1.0},
        {window_key::isOnscreen, onscreen ? 1.0 : 0.0},
        {window_key::number, entry["id"].get<double>()},
        {window_key::ownerPID, entry.value("pid", 0.0)},
        {window_key::name, entry.value("title", "")},
        {window_key::bounds,
         boundsDictionary({entry.value("x", 0.0), entry.value("y", 0.0), entry.value("width", 0.0),
                           entry.value("height", 0.0)})}};
    // Without an app id the owner's name is left out instead of stored empty, so that a lookup
    // finds no name.
    if (!window.appID.empty())
      window.description[window_key::ownerName] = window.appID;
    windows.push_back(std::move(window));
  }
  return windows;
}

std::optional<std::vector<DisplayDescription>> readShellDisplays(std::string_view json) {
  const std::optional<Json> list = parsed(json);
  if (!list)
    return std::nullopt;
  std::vector<DisplayDescription> displays;
  for (const Json& entry : *list) {
    if (!entry.is_object())
      return std::nullopt;
    const double scale = entry.value("scale", 1.0);
    const CaptureRect bounds{entry.value("x", 0.0), entry.value("y", 0.0),
                             entry.value("width", 0.0), entry.value("height", 0.0)};
    // The ID is the place in the listing, counted from 1, so it stays the same only while the
    // shell lists the displays in the same order. Pixel sizes are the bounds times the scale, cut
    // to whole numbers: 1280 at 1.5 gives 1920, and 1707 at 1.5 gives 2560 from 2560.5.
    displays.push_back({.displayID = static_cast<std::uint32_t>(displays.size() + 1),
                        .bounds = bounds,
                        .pixelsWide = static_cast<std::uint32_t>(bounds.width * scale),
                        .pixelsHigh = static_cast<std::uint32_t>(bounds.height * scale)});
  }
  return displays;
}

// A listing with a value of another type than the extension writes is refused whole.
template <typename Read>
auto refusingTypeErrors(Read read) -> decltype(read()) {
  // Catches only the JSON library's exceptions; others pass through. `read` must return an
  // optional, as the empty result is built in its return type.
  try {
    return read();
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

// The shell's windows as the extension lists them; nothing when it does not answer with a list.
std::optional<std::vector<GnomeShellWindow>> listedWindows(GnomeShellBridge& bridge) {
  const Result<std::string> listing = bridge.listWindows();
  return listing ? parseShellWindows(*listing) : std::nullopt;
}

class GnomeShellWindows : public WindowsPlatform {
 public:
  explicit GnomeShellWindows(std::shared_ptr<GnomeShellBridge> bridge)
      : bridge_(std::move(bridge)) {}

  // Filters a fresh listing. No answer from the shell stays nullopt and is not turned into an
  // empty list, so a caller can tell a failure from a desktop without windows.
  std::optional<std::vector<WindowDescription>> onScreenWindows() override {
    std::optional<std::vector<WindowDescription>> windows = allWindows();
    if (windows)
      std::erase_if(*windows, [](const WindowDescription& window) {
        // The exact comparison works because readShellWindows writes this value as either 1.0 or
        // 0.0.
        return numberValue(window, window_key::isOnscreen) == 0.0;
      });
    return windows;
  }

  // Searches the unfiltered listing, so a minimized window or one on another workspace is found
  // too.
  std::optional<WindowDescription> windowDescription(std::uint32_t windowID) override {
    const std::optional<std::vector<WindowDescription>> windows = allWindows();
    const WindowDescription* window = windows ? findWindow(*windows, windowID) : nullptr;
    if (!window)
      return std::nullopt;
    // Returned by value, because the pointer leads into the local listing.
    return *window;
  }

  std::optional<std::vector<DisplayDescription>> activeDisplays() override {
    const Result<std::string> displays = bridge_->listDisplays();
    return displays ? parseShellDisplays(*displays) : std::nullopt;
  }

 private:
  std::optional<std::vector<WindowDescription>> allWindows() {
    std::optional<std::vector<GnomeShellWindow>> windows = listedWindows(*bridge_);
    if (!windows)
      return std::nullopt;
    std::vector<WindowDescription> descriptions;
    // Only the descriptions are kept; the app id and the focus are needed by the workspace alone.
    for (GnomeShellWindow& window : *windows)
      descriptions.push_back(std::move(window.description));
    return descriptions;
  }

  std::shared_ptr<GnomeShellBridge> bridge_;
};

// The app id serves as both identifier and name, and both stay empty for a window without one. The
// path and the terminated flag are looked up from the process id at this moment, not taken from
// the listing.
RunningApplication applicationOf(const GnomeShellWindow& window) {
  const std::int32_t pid = ownerPID(window.description).value_or(0);
  std::optional<std::string> appID;
  if (!window.appID.empty())
    appID = window.appID;
  return {.processIdentifier = pid,
          .bundleIdentifier = appID,
          .localizedName = appID,
          .bundleLocation = executablePath(pid),
          .terminated = processIsGone(pid)};
}

// Applications from the shell's windows, workspace switches from the extension, display changes
// from the compositor.
class GnomeShellWorkspace : public HeadlessWorkspace {
 public:
  explicit GnomeShellWorkspace(std::shared_ptr<GnomeShellBridge> bridge)
      : bridge_(std::move(bridge)) {}

  // Nothing both when no listed window has the focus and when the shell gives no listing.
  std::optional<RunningApplication> frontmostApplication() override {
    for (const GnomeShellWindow& window : windows())
      if (window.focused)
        return applicationOf(window);
    return std::nullopt;
  }

  std::optional<RunningApplication> runningApplication(std::int32_t processIdentifier) override {
    // The span covers just this parameter, so the map holds one entry at most.
    const std::map<std::int32_t, RunningApplication> found =
        runningApplications(std::span(&processIdentifier, 1));
    if (found.empty())
      return std::nullopt;
    return found.begin()->second;
  }

  // All of them from one listing.
  std::map<std::int32_t, RunningApplication> runningApplications(
      std::span<const std::int32_t> processIdentifiers) override {
    std::map<std::int32_t, RunningApplication> applications;
    for (const GnomeShellWindow& window : windows()) {
      const std::int32_t pid = ownerPID(window.description).value_or(0);
      // A process can own several windows, and the first one listed stands for it. With windows of
      // processes 40, 40 and 52 and a request for 40, applicationOf runs once. A requested process
      // that owns no listed window is missing from the result.
      if (!applications.contains(pid) &&
          std::ranges::find(processIdentifiers, pid) != processIdentifiers.end())
        applications.emplace(pid, applicationOf(window));
    }
    return applications;
  }

  // The icon of the app id's desktop entry in the icon theme.
  std::optional<Image> applicationIcon(const RunningApplication& application) override {
    if (!application.bundleIdentifier)
      return std::nullopt;
    return applicationIconImage(*application.bundleIdentifier, IconLookup::ofSession({}, 64));
  }

  // Runs on a signal watch of its own, not on bridge_. The returned token owns that watch, so the
  // watch lasts as long as the caller keeps the token.
  ObservationToken observeActiveSpaceChanges(std::shared_ptr<Queue> queue, Task onChange) override {
    Result<std::unique_ptr<ShellSignalWatch>> signals = ShellSignalWatch::start(
        {"WatchWorkspaces", "b", true}, queue,
        [onChange = std::move(onChange)](sd_bus_message* signal) {
          // Other signals may reach the handler, so it lets only the workspace switch through.
          if (sd_bus_message_is_signal(signal, nullptr, "ActiveWorkspaceChanged"))
            onChange();
        });
    if (!signals) {
      trace("gnome", "no workspace switches: ", signals.failure().message);
      // A token that is not null but watches nothing: the caller goes on without workspace
      // switches, and only the trace tells why.
      return std::make_shared<int>(0);
    }
    return std::shared_ptr<ShellSignalWatch>(std::move(*signals));
  }
  ObservationToken observeDisplayChanges(std::shared_ptr<Queue> queue, Task onChange) override {
    return changes_.observeDisplayChanges(std::move(queue), std::move(onChange));
  }

 private:
  // Treats a missing answer like an empty listing, since the lookups above answer "not found" in
  // both cases.
  std::vector<GnomeShellWindow> windows() {
    return listedWindows(*bridge_).value_or(std::vector<GnomeShellWindow>{});
  }

  std::shared_ptr<GnomeShellBridge> bridge_;
  WaylandWorkspaceChanges changes_;
};

// A window's pixels take a paint in the shell: lookups and screenshots run one at a time here,
// and only their answers reach the caller's queue.
Queue& captureWorker() {
  // Made at the first use and kept until the process ends, so all GnomeShellCapture objects queue
  // behind one another here.
  static const std::shared_ptr<Queue> worker = SerialQueue::make(queueLabel("gnome-capture"));
  return *worker;
}

Result<SharedImage> takeScreenshot(GnomeShellBridge& bridge, std::uint32_t window, int width,
                                   int height) {
  const Result<Image> image = bridge.captureWindow(window);
  if (!image)
    return image.failure();
  // Fitted to the requested size while still on the worker, then shared as const, so the caller's
  // queue receives a finished image without a copy of its pixels.
  return SharedImage(std::make_shared<const Image>(fitImage(*image, width, height)));
}

// A paced capture of one window alone, on a worker of the stream's own, since the shell answers
// from its main loop: each tick asks whether the shell redrew the window since the last frame,
// and only then for its pixels, so a still window costs no capture.
class GnomeShellStream : public PacedStream {
 public:
  GnomeShellStream(std::shared_ptr<GnomeShellBridge> bridge, std::uint32_t window,
                   StreamConfiguration configuration, const std::shared_ptr<Queue>& queue,
                   PlatformStreamHandlers handlers)
      : PacedStream(configuration, queue, std::move(handlers),
                    SerialQueue::make(queueLabel("gnome-stream"))),
        bridge_(std::move(bridge)),
        window_(window) {}

 private:
  // The window must be there; its first tick captures it.
  Result<void> begin() override {
    // Forgets the last run's frame. Otherwise a window not redrawn since then would match its old
    // serial, and the restarted stream would report idle without a first frame.
    delivered_.reset();
    // Asked only to learn whether the window exists. The serial is not stored, so the first tick
    // finds delivered_ empty and captures.
    const Result<std::uint32_t> serial = bridge_->damageSerial(window_);
    if (!serial)
      return serial.failure();
    return {};
  }
  void end() override {}
  void tick() override {
    // Read before the pixels on purpose. If the serial is 5 here and the window is redrawn to 6
    // during the capture, 5 is stored and the next tick captures again; read afterwards, 6 would
    // be stored and that redraw could be missed.
    const Result<std::uint32_t> serial = bridge_->damageSerial(window_);
    if (!serial) {
      fail(serial.failure());
      return;
    }
    // An empty delivered_ equals no serial, not even 0, so the first tick after a start or a
    // reconfiguration goes on to capture.
    if (delivered_ == *serial) {
      report(FrameStatus::idle);
      return;
    }
    const Result<Image> image = bridge_->captureWindow(window_);
    if (!image) {
      fail(image.failure());
      return;
    }
    // The picture is fitted straight into a frame the base class hands out. deliver() takes
    // ownership, so the frame must not be used after it.
    std::unique_ptr<Image> frame = spareFrame();
    fitImageInto(*image, configuration().width, configuration().height, *frame);
    deliver(std::move(frame));
    // Set only once the frame is delivered; a tick that fails earlier leaves the old value.
    delivered_ = *serial;
  }
  // Reconfigured frames have another size: the next tick captures again.
  void reconfigured() override { delivered_.reset(); }

  const std::shared_ptr<GnomeShellBridge> bridge_;
  const std::uint32_t window_;
  // The damage serial of the last delivered frame.
  std::optional<std::uint32_t> delivered_;
};

// Each window alone, painted by the shell: what covers it never shows.
class GnomeShellCapture : public CapturePlatform {
 public:
  explicit GnomeShellCapture(std::shared_ptr<GnomeShellBridge> bridge)
      : bridge_(std::move(bridge)) {}

  // The work holds the bridge itself and not `this`, so a request already queued can finish after
  // this object is gone.
  void shareableContent(std::shared_ptr<Queue> queue, ContentCompletion completion) override {
    postAndReply(
        captureWorker(),
        [bridge = bridge_]() -> Result<ShareableContent> {
          const Result<std::string> listing = bridge->listWindows();
          if (!listing)
            return listing.failure();
          // An unreadable listing fails with a message of its own, while an empty one succeeds
          // with no windows.
          const std::optional<std::vector<GnomeShellWindow>> windows = parseShellWindows(*listing);
          if (!windows)
            return GlimpseFailure{"", "The shell's extension listed no windows."};
          // Not filtered by visibility: minimized windows and those on other workspaces are
          // offered as well.
          ShareableContent content;
          for (const GnomeShellWindow& window : *windows)
            content.windows.push_back({windowNumber(window.description).value_or(0),
                                       boundsValue(window.description).value_or(CaptureRect{}),
                                       ownerPID(window.description)});
          return content;
        },
        std::move(queue), std::move(completion));
  }

  bool supportsOneShotScreenshot() const override { return true; }

  void captureScreenshot(const ShareableWindow& window, int width, int height,
                         std::shared_ptr<Queue> queue, ScreenshotCompletion completion) override {
    // The id and the size are copied, because `window` is a reference that may no longer be valid
    // when the worker gets to it.
    postAndReply(
        captureWorker(),
        [bridge = bridge_, id = window.windowID, width, height] {
          return takeScreenshot(*bridge, id, width, height);
        },
        std::move(queue), std::move(completion));
  }

  // Does not ask the shell about the window, so one that has closed shows up as a failure of the
  // stream's begin().
  Result<std::shared_ptr<PlatformStream>> makeStream(const ShareableWindow& window,
                                                     const StreamConfiguration& configuration,
                                                     std::shared_ptr<Queue> queue,
                                                     PlatformStreamHandlers handlers) override {
    return std::shared_ptr<PlatformStream>(std::make_shared<GnomeShellStream>(
        bridge_, window.windowID, configuration, queue, std::move(handlers)));
  }

 private:
  std::shared_ptr<GnomeShellBridge> bridge_;
};

// The compositor's permissions; the setup installs the extension while it does not answer.
class GnomeShellPermissions : public PermissionsPlatform {
 public:
  // The answer is taken once, at construction; an extension that starts answering later does not
  // change what prepareSetup does.
  GnomeShellPermissions(std::shared_ptr<PermissionsPlatform> compositor, bool extensionAnswers)
      : compositor_(std::move(compositor)), extensionAnswers_(extensionAnswers) {}

  bool isGranted(GlimpsePermission permission) override {
    return compositor_->isGranted(permission);
  }
  bool request(GlimpsePermission permission) override { return compositor_->request(permission); }
  // The shell reads new extensions only when it starts, and on Wayland it restarts only with a
  // new login.
  Result<bool> prepareSetup() override {
    // Nothing to prepare. True is kept for an extension installed by this call.
    if (extensionAnswers_)
      return false;
    const Result<void> installed = installGnomeShellExtension();
    if (!installed)
      trace("gnome", "the extension was not installed: ", installed.failure().message);
    // A failed installation is traced and returned as false, not as a failure, so false alone does
    // not tell that the extension answers.
    return installed.ok();
  }

 private:
  const std::shared_ptr<PermissionsPlatform> compositor_;
  const bool extensionAnswers_;
};

class Desktop : public GnomeShellDesktop {
 public:
  Desktop(std::shared_ptr<GnomeShellBridge> bridge, GnomeShellPanelsSource panels)
      : bridge_(std::move(bridge)), panels_(panels) {}
  // A null bridge is the only mark of an extension that did not answer; the bridge is not opened
  // again later.
  bool extensionAnswers() const override { return bridge_ != nullptr; }
  std::shared_ptr<PermissionsPlatform> permissions(
      std::shared_ptr<PermissionsPlatform> compositor) override {
    return std::make_shared<GnomeShellPermissions>(std::move(compositor), extensionAnswers());
  }
  std::shared_ptr<WindowsPlatform> windows() override {
    return std::make_shared<GnomeShellWindows>(bridge_);
  }
  std::shared_ptr<WorkspacePlatform> workspace() override {
    return std::make_shared<GnomeShellWorkspace>(bridge_);
  }
  std::shared_ptr<CapturePlatform> capture() override {
    return std::make_shared<GnomeShellCapture>(bridge_);
  }
  std::shared_ptr<EventsPlatform> events(std::shared_ptr<EventsPlatform> compositor) override {
    return makeGnomeShellEvents(std::move(compositor), bridge_);
  }
  // Panels come from the source handed in, not from bridge_, and each call asks that source again.
  Result<std::shared_ptr<PanelsPlatform>> panels() override { return panels_(); }

 private:
  std::shared_ptr<GnomeShellBridge> bridge_;
  const GnomeShellPanelsSource panels_;
};

}  // namespace

// Gives nothing instead of an exception for any text the JSON reader cannot take as a window
// listing.
std::optional<std::vector<GnomeShellWindow>> parseShellWindows(std::string_view json) {
  return refusingTypeErrors([&] { return readShellWindows(json); });
}

std::optional<std::vector<DisplayDescription>> parseShellDisplays(std::string_view json) {
  return refusingTypeErrors([&] { return readShellDisplays(json); });
}

std::unique_ptr<GnomeShellDesktop> openGnomeShellDesktop(GnomeShellPanelsSource panels) {
  // XDG_CURRENT_DESKTOP is a colon-separated list ("ubuntu:GNOME").
  const char* desktops = std::getenv("XDG_CURRENT_DESKTOP");
  // Colons added at both ends make the search match whole entries: "ubuntu:GNOME" becomes
  // ":ubuntu:GNOME:" and matches, while "GNOME-Flashback" alone does not.
  if (!desktops || (":" + std::string(desktops) + ":").find(":GNOME:") == std::string::npos)
    return nullptr;
  // Returns a desktop even if the bridge did not open, so null means only that the session is not
  // GNOME and the setup can still install the extension.
  return std::make_unique<Desktop>(GnomeShellBridge::open(), panels);
}

}  // namespace glimpse
