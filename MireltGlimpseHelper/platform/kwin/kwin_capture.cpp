#include "platform/kwin/kwin_capture.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

#include "core/trace.h"
#include "dispatch/bind.h"
#include "dispatch/main_loop.h"
#include "dispatch/once_callback.h"
#include "platform/kwin/kwin_windows.h"
#include "platform/portal/pipewire_stream.h"
#include "platform/wayland/wayland_connection.h"
#include "zkde-screencast-unstable-v1-client.h"

namespace glimpse {

namespace {

using namespace std::chrono_literals;

// How long KWin has to create a window's PipeWire node.
constexpr auto kCastDeadline = 5s;

// A connection to the session's PipeWire daemon, as libpipewire finds it: PIPEWIRE_REMOTE (a
// name, or an absolute path) in PIPEWIRE_RUNTIME_DIR or else XDG_RUNTIME_DIR, "pipewire-0" by
// default; -1 with errno set when it cannot be made.
int connectPipeWireDaemon() {
  const char* remote = std::getenv("PIPEWIRE_REMOTE");
  std::string path = remote && *remote ? remote : "pipewire-0";
  if (path.front() != '/') {
    const char* runtime = std::getenv("PIPEWIRE_RUNTIME_DIR");
    if (!runtime || !*runtime)
      runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) {
      errno = ENOENT;
      return -1;
    }
    path = std::string(runtime) + "/" + path;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

// KWin's cast of one window: the PipeWire node lives while the connection and the stream do.
class WindowCast {
 public:
  // The cast of the window `uuid` and its node, or why KWin made none.
  static Result<std::unique_ptr<WindowCast>> start(const std::string& uuid) {
    std::unique_ptr<WindowCast> cast(new WindowCast());
    cast->connection_ = WaylandConnection::open();
    if (!cast->connection_)
      return GlimpseFailure{"", "The compositor does not answer."};
    cast->screencast_ = cast->connection_->bind<zkde_screencast_unstable_v1>(
        zkde_screencast_unstable_v1_interface, 1);
    if (!cast->screencast_)
      return GlimpseFailure{"", "The compositor offers no window casts."};
    cast->stream_ = zkde_screencast_unstable_v1_stream_window(
        cast->screencast_, uuid.c_str(), ZKDE_SCREENCAST_UNSTABLE_V1_POINTER_HIDDEN);
    zkde_screencast_stream_unstable_v1_add_listener(cast->stream_, &kListener, cast.get());
    const bool answered =
        cast->connection_->dispatchUntil([&cast] { return cast->node_ || cast->failure_; },
                                         std::chrono::steady_clock::now() + kCastDeadline);
    if (cast->failure_)
      return *cast->failure_;
    if (!answered)
      return GlimpseFailure{"", "The compositor did not start the window's cast in time."};
    return cast;
  }

  ~WindowCast() {
    if (stream_)
      zkde_screencast_stream_unstable_v1_close(stream_);
    if (screencast_)
      zkde_screencast_unstable_v1_destroy(screencast_);
    if (connection_)
      connection_->roundtrip();
  }

  std::uint32_t node() const { return *node_; }

 private:
  WindowCast() = default;

  static void onClosed(void* data, zkde_screencast_stream_unstable_v1*) {
    auto& cast = *static_cast<WindowCast*>(data);
    cast.failure_ = GlimpseFailure{"", "The compositor closed the window's cast."};
  }
  static void onCreated(void* data, zkde_screencast_stream_unstable_v1*, std::uint32_t node) {
    static_cast<WindowCast*>(data)->node_ = node;
  }
  static void onFailed(void* data, zkde_screencast_stream_unstable_v1*, const char* error) {
    static_cast<WindowCast*>(data)->failure_ = GlimpseFailure{"", error};
  }
  static constexpr zkde_screencast_stream_unstable_v1_listener kListener{onClosed, onCreated,
                                                                         onFailed};

  std::unique_ptr<WaylandConnection> connection_;
  zkde_screencast_unstable_v1* screencast_ = nullptr;
  zkde_screencast_stream_unstable_v1* stream_ = nullptr;
  std::optional<std::uint32_t> node_;
  std::optional<GlimpseFailure> failure_;
};

// A window's cast and the PipeWire stream of its node.
struct OpenedCast {
  std::unique_ptr<WindowCast> cast;
  std::unique_ptr<PipeWireFrames> frames;
};

// Waits for KWin's cast of the window `uuid`, then opens its node's frames.
Result<OpenedCast> openCast(const std::string& uuid, const PipeWireOpener& openPipeWire) {
  Result<std::unique_ptr<WindowCast>> cast = WindowCast::start(uuid);
  if (!cast) {
    trace("kwin", "cast failed: ", cast.failure().message);
    return cast.failure();
  }
  trace("kwin", "cast of node ", (*cast)->node(), " started");
  const int fd = connectPipeWireDaemon();
  if (fd < 0)
    return GlimpseFailure{"", std::string("PipeWire does not answer: ") + std::strerror(errno)};
  Result<std::unique_ptr<PipeWireFrames>> frames = openPipeWire(fd, (*cast)->node());
  if (!frames)
    return frames.failure();
  return OpenedCast{std::move(*cast), std::move(*frames)};
}

// A cast of one window, then the PipeWire stream of its node. KWin's answers can wait, so the
// cast begins and ends on the capture's worker.
class KWinStream : public PipeWireCastStream {
 public:
  KWinStream(std::string uuid, PipeWireOpener openPipeWire, std::shared_ptr<Queue> worker,
             StreamConfiguration configuration, std::shared_ptr<Queue> queue,
             PlatformStreamHandlers handlers)
      : PipeWireCastStream(configuration, std::move(queue), std::move(handlers)),
        uuid_(std::move(uuid)),
        openPipeWire_(std::move(openPipeWire)),
        worker_(std::move(worker)) {}

 private:
  void beginCast(Completion completion) override {
    postAndReply(
        *worker_,
        [uuid = uuid_, openPipeWire = openPipeWire_] { return openCast(uuid, openPipeWire); },
        queue(),
        [self = std::static_pointer_cast<KWinStream>(shared_from_this()),
         completion = std::move(completion)](Result<OpenedCast> opened) mutable {
          if (!opened) {
            std::move(completion)(opened.failure());
            return;
          }
          self->cast_ = std::move(opened->cast);
          self->castStarted(std::move(opened->frames), std::move(completion));
        });
  }

  // The node goes with the cast.
  void endCast() override {
    if (cast_)
      worker_->async(onceTask([cast = std::move(cast_)] {}));
  }

  const std::string uuid_;
  const PipeWireOpener openPipeWire_;
  const std::shared_ptr<Queue> worker_;
  std::unique_ptr<WindowCast> cast_;
};

GlimpseFailure noWindowList() {
  return {"", "The compositor does not list its windows."};
}

class KWinCapture : public CapturePlatform {
 public:
  KWinCapture(std::shared_ptr<PlasmaWindowList> list, PipeWireOpener openPipeWire)
      : list_(std::move(list)),
        openPipeWire_(std::move(openPipeWire)),
        worker_(SerialQueue::make(queueLabel("kwin-capture"))) {}

  // The list waits for KWin's answer, so it is read on the capture's worker.
  void shareableContent(std::shared_ptr<Queue> queue, ContentCompletion completion) override {
    postAndReply(
        *worker_,
        [list = list_, listed = listed_] {
          std::optional<std::vector<PlasmaWindow>> windows = list->windows();
          if (windows)
            listed->remember(*windows);
          return windows;
        },
        std::move(queue),
        [completion =
             std::move(completion)](std::optional<std::vector<PlasmaWindow>> windows) mutable {
          if (!windows) {
            std::move(completion)(noWindowList());
            return;
          }
          ShareableContent content;
          for (const PlasmaWindow& window : *windows) {
            content.windows.push_back(
                {.windowID = window.number,
                 .frame = window.geometry,
                 .owningProcessID =
                     window.pid > 0 ? std::optional<std::int32_t>(window.pid) : std::nullopt});
          }
          std::move(completion)(std::move(content));
        });
  }

  // KWin gives no still image: a snapshot is the first frame of a cast.
  bool supportsOneShotScreenshot() const override { return false; }
  void captureScreenshot(const ShareableWindow&, int, int, std::shared_ptr<Queue> queue,
                         ScreenshotCompletion completion) override {
    postReply(*queue, std::move(completion),
              GlimpseFailure{"", "KWin takes no still images of a window."});
  }

  Result<std::shared_ptr<PlatformStream>> makeStream(const ShareableWindow& window,
                                                     const StreamConfiguration& configuration,
                                                     std::shared_ptr<Queue> queue,
                                                     PlatformStreamHandlers handlers) override {
    std::optional<std::string> uuid = listed_->uuid(window.windowID);
    if (!uuid)
      return GlimpseFailure{"", "The window is no longer listed."};
    return std::shared_ptr<PlatformStream>(
        std::make_shared<KWinStream>(std::move(*uuid), openPipeWire_, worker_, configuration,
                                     std::move(queue), std::move(handlers)));
  }

 private:
  // KWin's window uuids by the numbers of the last listing: a stream is made for a window of the
  // content just read, and reading the list again would wait for KWin on the caller's queue.
  class ListedWindows {
   public:
    void remember(const std::vector<PlasmaWindow>& windows) {
      MutexLock lock(mutex_);
      uuids_.clear();
      for (const PlasmaWindow& window : windows)
        uuids_.emplace(window.number, window.uuid);
    }
    std::optional<std::string> uuid(std::uint32_t number) {
      MutexLock lock(mutex_);
      const auto found = uuids_.find(number);
      return found == uuids_.end() ? std::nullopt : std::optional<std::string>(found->second);
    }

   private:
    Mutex mutex_;
    std::unordered_map<std::uint32_t, std::string> uuids_ GLIMPSE_GUARDED_BY(mutex_);
  };

  const std::shared_ptr<PlasmaWindowList> list_;
  const std::shared_ptr<ListedWindows> listed_ = std::make_shared<ListedWindows>();
  const PipeWireOpener openPipeWire_;
  const std::shared_ptr<Queue> worker_;
};

}  // namespace

std::shared_ptr<CapturePlatform> makeKWinCapture(std::shared_ptr<PlasmaWindowList> list,
                                                 PipeWireOpener openPipeWire) {
  return std::make_shared<KWinCapture>(std::move(list), std::move(openPipeWire));
}

}  // namespace glimpse
