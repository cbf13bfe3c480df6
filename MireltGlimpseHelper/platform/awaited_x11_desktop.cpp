/*
 * Hands out desktop areas before the X server answers and switches them over once it does. A
 * repeating timer on its own queue calls the open function until that yields a desktop or fails.
 * Each area is a proxy that asks for the connected area anew at every call and otherwise forwards
 * to its own headless one. The opened desktop and the areas made from it are shared between the
 * timer's queue and the proxies' callers, under one mutex.
 */
#include "platform/awaited_x11_desktop.h"

#include "core/trace.h"
#include "dispatch/bind.h"

namespace glimpse {

namespace {

// Each call goes to the X server's area once it answered, else to the headless one.
template <typename Area, typename Headless>
class Awaited {
 public:
  using Connected = std::function<std::shared_ptr<Area>()>;
  explicit Awaited(Connected connected) : connected_(std::move(connected)) {}

 protected:
  // The local shared pointer is gone when this returns, yet the reference stays valid: the desktop
  // caches the area and never resets it, and `connected_` holds the desktop. An area that was not
  // cached would dangle here.
  Area& current() {
    if (std::shared_ptr<Area> area = connected_())
      return *area;
    return headless_;
  }

 private:
  const Connected connected_;
  Headless headless_;
};

// Awaited is a private base in each proxy, so users see only the platform interface. A method
// added to an interface needs a forwarding override here that goes through current(); keeping the
// reference between calls would miss the switch.
class AwaitedPermissions : public PermissionsPlatform,
                           Awaited<PermissionsPlatform, HeadlessPermissions> {
 public:
  using Awaited::Awaited;
  bool isGranted(GlimpsePermission permission) override { return current().isGranted(permission); }
  bool request(GlimpsePermission permission) override { return current().request(permission); }
};

class AwaitedWindows : public WindowsPlatform, Awaited<WindowsPlatform, HeadlessWindows> {
 public:
  using Awaited::Awaited;
  bool reachesDisplay() override { return current().reachesDisplay(); }
  std::optional<std::vector<WindowDescription>> onScreenWindows() override {
    return current().onScreenWindows();
  }
  std::optional<WindowDescription> windowDescription(std::uint32_t windowID) override {
    return current().windowDescription(windowID);
  }
  std::optional<std::vector<DisplayDescription>> activeDisplays() override {
    return current().activeDisplays();
  }
};

class AwaitedWorkspace : public WorkspacePlatform, Awaited<WorkspacePlatform, HeadlessWorkspace> {
 public:
  using Awaited::Awaited;
  std::optional<RunningApplication> frontmostApplication() override {
    return current().frontmostApplication();
  }
  std::optional<RunningApplication> runningApplication(std::int32_t processIdentifier) override {
    return current().runningApplication(processIdentifier);
  }
  std::optional<Image> applicationIcon(const RunningApplication& application) override {
    return current().applicationIcon(application);
  }
  std::optional<FileIcon> iconForFile(const std::string& path) override {
    return current().iconForFile(path);
  }
  bool reduceMotion() override { return current().reduceMotion(); }
  ObservationToken observeActiveSpaceChanges(std::shared_ptr<Queue> queue, Task onChange) override {
    return current().observeActiveSpaceChanges(std::move(queue), std::move(onChange));
  }
  ObservationToken observeDisplayChanges(std::shared_ptr<Queue> queue, Task onChange) override {
    return current().observeDisplayChanges(std::move(queue), std::move(onChange));
  }
};

class AwaitedEvents : public EventsPlatform, Awaited<EventsPlatform, HeadlessEvents> {
 public:
  using Awaited::Awaited;
  Result<std::shared_ptr<EventTap>> createListenOnlyTap(EventMask mask,
                                                        InputEventHandler handler) override {
    return current().createListenOnlyTap(mask, std::move(handler));
  }
  Result<PostedEvent> makeEvent(std::uint32_t type, int mouseButton,
                                EventLocation location) override {
    return current().makeEvent(type, mouseButton, location);
  }
  std::optional<EventLocation> pointerLocation() override { return current().pointerLocation(); }
  void post(const std::vector<PostedEvent>& events) override { current().post(events); }
  std::shared_ptr<void> addGlobalKeyDownMonitor(
      std::shared_ptr<Queue> queue, std::function<void(std::uint16_t)> onKeyDown) override {
    return current().addGlobalKeyDownMonitor(std::move(queue), std::move(onKeyDown));
  }
  std::shared_ptr<void> addLocalKeyDownMonitor(
      std::shared_ptr<Queue> queue, std::function<bool(std::uint16_t)> onKeyDown) override {
    return current().addLocalKeyDownMonitor(std::move(queue), std::move(onKeyDown));
  }
};

}  // namespace

std::shared_ptr<AwaitedX11Desktop> AwaitedX11Desktop::make(Dispatcher& dispatcher, Open open) {
  // The constructor is private, which rules out make_shared.
  std::shared_ptr<AwaitedX11Desktop> desktop(
      new AwaitedX11Desktop(dispatcher.makeSerialQueue("x11-connect"), std::move(open)));
  // Must come after the shared pointer exists: inside the constructor weak_from_this() is still
  // empty, and the timer would have no object to bind to.
  desktop->start();
  return desktop;
}

AwaitedX11Desktop::AwaitedX11Desktop(std::shared_ptr<Queue> queue, Open open)
    : queue_(std::move(queue)), open_(std::move(open)) {}

// Runs only after the last proxy is gone, as each of them owns a reference to the desktop.
AwaitedX11Desktop::~AwaitedX11Desktop() {
  attempts_.cancel();
}

void AwaitedX11Desktop::start() {
  // Bound weakly so that the timer does not own the desktop; a strong reference could keep alive
  // the very object whose destructor cancels the timer.
  attempts_ = queue_->every(kAttemptInterval, kAttemptInterval,
                            bindWeak(weak_from_this(), &AwaitedX11Desktop::attempt));
}

void AwaitedX11Desktop::attempt() {
  // Called without the mutex, so that proxies keep answering from their headless areas while an
  // attempt waits for a silent server.
  Result<std::unique_ptr<X11Desktop>> opened = open_();
  if (!opened) {
    // The module is missing: no later attempt can do better.
    trace("backends", "the awaited X server is no longer looked for: ", opened.failure().message);
    attempts_.cancel();
    return;
  }
  // Success with an empty pointer means that no server answered yet; the timer goes on and the
  // next attempt asks again.
  if (!*opened)
    return;
  trace("backends", "the X server in DISPLAY answers now");
  // No further attempt is wanted once a desktop is stored: replacing it would leave the cached
  // areas belonging to the earlier one.
  attempts_.cancel();
  MutexLock lock(mutex_);
  // From here on the next call through any proxy reaches the X server's area.
  desktop_ = std::move(*opened);
}

template <typename Area>
std::shared_ptr<Area> AwaitedX11Desktop::connected(
    std::shared_ptr<Area> (X11Desktop::*make)(), std::shared_ptr<Area> AwaitedX11Desktop::*cache) {
  // Held while the area is made too, so that two threads making the first call get the same area
  // and not one each.
  MutexLock lock(mutex_);
  // The null result is what sends current() to the headless area.
  if (!desktop_)
    return nullptr;
  std::shared_ptr<Area>& area = this->*cache;
  // If `make` yields null, nothing is cached: the headless area answers this call and the next
  // call tries again.
  if (!area)
    area = ((*desktop_).*make)();
  return area;
}

template <typename Proxy, typename Area>
std::shared_ptr<Area> AwaitedX11Desktop::proxy(std::shared_ptr<Area> (X11Desktop::*make)(),
                                               std::shared_ptr<Area> AwaitedX11Desktop::*cache) {
  // `make` and `cache` are member pointers, which name a method and a field without needing the
  // desktop to be open yet. The strong `self` keeps the desktop, and with it the timer, alive as
  // long as the proxy.
  return std::make_shared<Proxy>(
      [self = shared_from_this(), make, cache] { return self->connected(make, cache); });
}

// Each call returns a new proxy, but all of them share the one area cached in `permissions_`.
std::shared_ptr<PermissionsPlatform> AwaitedX11Desktop::permissions() {
  return proxy<AwaitedPermissions>(&X11Desktop::permissions, &AwaitedX11Desktop::permissions_);
}

std::shared_ptr<WindowsPlatform> AwaitedX11Desktop::windows() {
  return proxy<AwaitedWindows>(&X11Desktop::windows, &AwaitedX11Desktop::windows_);
}

std::shared_ptr<WorkspacePlatform> AwaitedX11Desktop::workspace() {
  return proxy<AwaitedWorkspace>(&X11Desktop::workspace, &AwaitedX11Desktop::workspace_);
}

std::shared_ptr<EventsPlatform> AwaitedX11Desktop::events() {
  // The method and the cache field must belong to the same area: both deduce `Area`, so a mixed
  // pair does not compile.
  return proxy<AwaitedEvents>(&X11Desktop::events, &AwaitedX11Desktop::events_);
}

}  // namespace glimpse
