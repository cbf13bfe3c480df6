#include "platform/x11/x11_capture.h"

#include <xcb/xcb_ewmh.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "dispatch/bind.h"
#include "image/scale.h"
#include "platform/common/paced_stream.h"
#include "platform/x11/x11_capture_reader.h"
#include "platform/x11/x11_errors.h"
#include "platform/x11/x11_windows.h"

namespace glimpse {

namespace {

GlimpseFailure readFailure(X11WindowReader::Outcome outcome) {
  switch (outcome) {
    case X11WindowReader::Outcome::notViewable:
      return {"", "The window is not shown, so it has no pixels to capture."};
    case X11WindowReader::Outcome::unsupported:
      return {"", "The window's pixel format cannot be captured."};
    case X11WindowReader::Outcome::gone:
    case X11WindowReader::Outcome::image:
      break;
  }
  return {"", "The window no longer exists."};
}

// The windows that can be captured: the windows of the window list (the window manager's clients,
// else the root's children), unmapped ones kept, desktop windows left out. Frames are in points
// of `scale` pixels.
Result<ShareableContent> lookUpContent(X11Connection& x11, double scale) {
  xcb_connection_t* c = x11.get();
  xcb_ewmh_connection_t& ewmh = x11.ewmh();
  const std::optional<std::vector<xcb_window_t>> candidates = x11_window::clientsFrontToBack(x11);
  if (!candidates)
    return GlimpseFailure{"", "The X server did not list its windows."};

  struct Queries {
    xcb_window_t window;
    xcb_get_window_attributes_cookie_t attributes;
    xcb_get_geometry_cookie_t geometry;
    xcb_translate_coordinates_cookie_t origin;
    xcb_get_property_cookie_t type;
  };
  std::vector<Queries> queries;
  queries.reserve(candidates->size());
  for (xcb_window_t window : *candidates) {
    queries.push_back({window, xcb_get_window_attributes(c, window), xcb_get_geometry(c, window),
                       xcb_translate_coordinates(c, window, x11.root(), 0, 0),
                       xcb_ewmh_get_wm_window_type(&ewmh, window)});
  }
  ShareableContent content;
  xcb_generic_error_t* error = nullptr;
  for (const Queries& query : queries) {
    auto attributes = takeReply(xcb_get_window_attributes_reply(c, query.attributes, &error));
    traceXError(c, std::exchange(error, nullptr), "listing a shareable window");
    auto geometry = takeReply(xcb_get_geometry_reply(c, query.geometry, &error));
    traceXError(c, std::exchange(error, nullptr), "listing a shareable window");
    auto origin = takeReply(xcb_translate_coordinates_reply(c, query.origin, &error));
    traceXError(c, std::exchange(error, nullptr), "listing a shareable window");
    bool desktop = false;
    xcb_ewmh_get_atoms_reply_t types;
    if (xcb_ewmh_get_wm_window_type_reply(&ewmh, query.type, &types, nullptr)) {
      desktop = std::find(types.atoms, types.atoms + types.atoms_len,
                          ewmh._NET_WM_WINDOW_TYPE_DESKTOP) != types.atoms + types.atoms_len;
      xcb_ewmh_get_atoms_reply_wipe(&types);
    }
    if (!attributes || !geometry || !origin || desktop ||
        attributes->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT) {
      continue;
    }
    content.windows.push_back(
        {query.window,
         CaptureRect{static_cast<double>(origin->dst_x), static_cast<double>(origin->dst_y),
                     static_cast<double>(geometry->width), static_cast<double>(geometry->height)}
             .scaled(1 / scale),
         std::nullopt});
  }
  // Owners come from the window list's own rule (_NET_WM_PID, else X-Resource), in one batch.
  std::vector<xcb_window_t> kept;
  kept.reserve(content.windows.size());
  for (const auto& window : content.windows)
    kept.push_back(window.windowID);
  const std::vector<std::optional<std::int32_t>> owners = x11_window::processIDs(x11, kept);
  for (std::size_t i = 0; i < owners.size(); ++i)
    content.windows[i].owningProcessID = owners[i];
  return content;
}

// A snapshot of a window larger than kWholeBytes reads it in bands of kBandBytes, each scaled or
// copied into the output straight from the shared memory segment, so that its memory is the
// output image plus one band, whatever the size of the window.
constexpr std::size_t kWholeBytes = 4 << 20;
constexpr std::size_t kBandBytes = 1 << 20;

GlimpseFailure outOfMemory() {
  return {"", "There is not enough memory to capture the window."};
}

// The window fitted to width × height, read band by band; a small window is read whole.
Result<SharedImage> readFitted(X11WindowReader& reader, const X11WindowReader::Region& region,
                               int width, int height) {
  const std::size_t rowBytes = static_cast<std::size_t>(region.width) * 4;
  if (rowBytes * static_cast<std::size_t>(region.height) <= kWholeBytes) {
    Image source;
    if (!reader.readRows(region, 0, region.height, source))
      return readFailure(X11WindowReader::Outcome::gone);
    if (source.width == width && source.height == height)
      return SharedImage(std::make_shared<const Image>(std::move(source)));
    return SharedImage(std::make_shared<const Image>(fitImage(source, width, height)));
  }
  const int bandRows = static_cast<int>(std::max<std::size_t>(1, kBandBytes / rowBytes));
  const FitPlacement placement = fitPlacement(region.width, region.height, width, height);
  const bool copied = placement.width == region.width && placement.height == region.height;
  Image target = Image::make(width, height);
  if (copied) {
    for (int first = 0; first < region.height; first += bandRows) {
      const bool read = reader.withRows(
          region, first, std::min(bandRows, region.height - first), [&](const ImageView& band) {
            for (int y = 0; y < band.height; ++y) {
              std::memcpy(target.row(placement.top + first + y) + placement.left * std::size_t{4},
                          band.row(y), rowBytes);
            }
          });
      if (!read)
        return readFailure(X11WindowReader::Outcome::gone);
    }
  } else {
    const RowBandScaler scaler(region.width, region.height, placement.width, placement.height);
    for (int first = 0; first < placement.height;) {
      int end = first + 1;
      while (end < placement.height) {
        const RowBandScaler::Rows next = scaler.sourceRowsFor(first, end + 1);
        if (next.end - next.begin > bandRows)
          break;
        ++end;
      }
      const RowBandScaler::Rows rows = scaler.sourceRowsFor(first, end);
      const bool read =
          reader.withRows(region, rows.begin, rows.end - rows.begin, [&](const ImageView& band) {
            scaler.scaleRows(band, first, end, target, placement.left, placement.top);
          });
      if (!read)
        return readFailure(X11WindowReader::Outcome::gone);
      first = end;
    }
  }
  if (!region.alpha)
    makeOpaque(placement, target);
  return SharedImage(std::make_shared<const Image>(std::move(target)));
}

Result<SharedImage> takeScreenshot(const std::shared_ptr<X11CaptureServer>& server,
                                   const std::shared_ptr<X11SharedMemory>& sharedMemory,
                                   xcb_window_t window, int width, int height) {
  X11WindowReader reader(server, window, sharedMemory);
  if (!reader.retarget())
    return readFailure(X11WindowReader::Outcome::gone);
  reader.awaitRepaintAfterRedirect();
  X11WindowReader::Region region;
  const X11WindowReader::Outcome outcome = reader.locate(region);
  if (outcome != X11WindowReader::Outcome::image)
    return readFailure(outcome);
  try {
    return readFitted(reader, region, width, height);
  } catch (const std::bad_alloc&) {
    return outOfMemory();
  }
}

// A paced capture of one window: frames are read at most one per minimum frame interval, and only
// when the window changed since the last one (or the configuration did). Each read is a round
// trip to the X server, which may not answer: the stream reads on a worker of its own.
class X11Stream : public PacedStream {
 public:
  X11Stream(std::shared_ptr<X11CaptureServer> server, xcb_window_t window,
            StreamConfiguration configuration, const std::shared_ptr<Queue>& queue,
            PlatformStreamHandlers handlers, std::shared_ptr<Queue> worker)
      : PacedStream(configuration, queue, std::move(handlers), std::move(worker)),
        server_(std::move(server)),
        window_(window) {}

 private:
  Result<void> begin() override {
    reader_ = std::make_unique<X11WindowReader>(server_, window_);
    if (!reader_->retarget()) {
      reader_.reset();
      return readFailure(X11WindowReader::Outcome::gone);
    }
    forceFrame_ = true;
    return {};
  }

  void end() override { reader_.reset(); }
  void reconfigured() override { forceFrame_ = true; }

  void tick() override {
    if (!server_->connection().alive()) {
      fail({"", "The connection to the X server was lost."});
      return;
    }
    const bool damaged = reader_->takeChange();
    if (redirectedAt_) {
      // Frames wait for the repaint that the redirection asked for: until a tick has seen the
      // window drawn to and the next one sees it quiet, or until the limit.
      repainted_ = repainted_ || damaged;
      const bool settled = repainted_ && !damaged;
      if (!settled &&
          std::chrono::steady_clock::now() - *redirectedAt_ < X11WindowReader::kRepaintLimit) {
        report(FrameStatus::idle);
        return;
      }
      redirectedAt_.reset();
      forceFrame_ = true;
    }
    if (!std::exchange(forceFrame_, false) && !damaged) {
      report(FrameStatus::idle);
      return;
    }
    std::unique_ptr<Image> frame = spareFrame();
    try {
      if (reader_->readFrame(configuration().width, configuration().height, *frame) !=
          X11WindowReader::Outcome::image) {
        keepSpareFrame(std::move(frame));
        report(FrameStatus::blank);
        return;
      }
    } catch (const std::bad_alloc&) {
      fail(outOfMemory());
      return;
    }
    if (reader_->takeFreshRedirect()) {
      // The frame shows what covered the window, not the window.
      keepSpareFrame(std::move(frame));
      redirectedAt_ = std::chrono::steady_clock::now();
      repainted_ = false;
      report(FrameStatus::idle);
      return;
    }
    deliver(std::move(frame));
  }

  const std::shared_ptr<X11CaptureServer> server_;
  const xcb_window_t window_;
  std::unique_ptr<X11WindowReader> reader_;
  bool forceFrame_ = true;
  // Set while frames wait for the window to repaint after it was redirected.
  std::optional<std::chrono::steady_clock::time_point> redirectedAt_;
  bool repainted_ = false;
};

class X11Capture : public CapturePlatform {
 public:
  X11Capture(std::shared_ptr<X11CaptureServer> server, std::shared_ptr<X11Settings> settings,
             Dispatcher& dispatcher)
      : server_(std::move(server)),
        settings_(std::move(settings)),
        dispatcher_(dispatcher),
        worker_(dispatcher.makeSerialQueue("x11-capture")),
        sharedMemory_(std::make_shared<X11SharedMemory>(server_->connection().get())) {}

  void shareableContent(std::shared_ptr<Queue> queue, ContentCompletion completion) override {
    postAndReply(
        *worker_,
        [server = server_, settings = settings_] {
          return lookUpContent(server->connection(), settings->scale());
        },
        std::move(queue), std::move(completion));
  }

  bool supportsOneShotScreenshot() const override { return true; }

  void captureScreenshot(const ShareableWindow& window, int width, int height,
                         std::shared_ptr<Queue> queue, ScreenshotCompletion completion) override {
    // Screenshots run one at a time on the worker, so they share one memory segment, which is
    // given back after each: snapshots are rare, and the segment would hold a band of memory.
    postAndReply(
        *worker_,
        [server = server_, sharedMemory = sharedMemory_, id = window.windowID, width, height] {
          Result<SharedImage> image = takeScreenshot(server, sharedMemory, id, width, height);
          sharedMemory->release();
          return image;
        },
        std::move(queue), std::move(completion));
  }

  Result<std::shared_ptr<PlatformStream>> makeStream(const ShareableWindow& window,
                                                     const StreamConfiguration& configuration,
                                                     std::shared_ptr<Queue> queue,
                                                     PlatformStreamHandlers handlers) override {
    return std::shared_ptr<PlatformStream>(std::make_shared<X11Stream>(
        server_, window.windowID, configuration, queue, std::move(handlers),
        dispatcher_.makeSerialQueue("x11-stream")));
  }

 private:
  std::shared_ptr<X11CaptureServer> server_;
  std::shared_ptr<X11Settings> settings_;
  Dispatcher& dispatcher_;
  std::shared_ptr<Queue> worker_;
  std::shared_ptr<X11SharedMemory> sharedMemory_;
};

}  // namespace

std::shared_ptr<CapturePlatform> makeX11Capture(std::shared_ptr<X11Connection> connection,
                                                std::shared_ptr<X11Settings> settings,
                                                Dispatcher& dispatcher) {
  return std::make_shared<X11Capture>(std::make_shared<X11CaptureServer>(std::move(connection)),
                                      std::move(settings), dispatcher);
}

}  // namespace glimpse
