#pragma once

#include <xcb/damage.h>
#include <xcb/render.h>
#include <xcb/shm.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "dispatch/mutex.h"
#include "image/image.h"
#include "platform/x11/x11_connection.h"

namespace glimpse {

// What the X server offers for window capture, negotiated once per connection, and the windows
// this process keeps redirected (several readers may share one top-level window).
class X11CaptureServer {
 public:
  explicit X11CaptureServer(std::shared_ptr<X11Connection> connection);

  X11Connection& connection() const { return *connection_; }
  bool hasComposite() const { return hasComposite_; }
  bool hasDamage() const { return hasDamage_; }
  bool hasShm() const { return hasShm_; }
  std::uint8_t damageNotifyEvent() const { return damageNotifyEvent_; }
  // Whether pixels of `visual` read as 32-bit BGRA words, and whether they carry alpha.
  bool readable(xcb_visualid_t visual) const { return visualAlpha_.contains(visual); }
  bool hasAlpha(xcb_visualid_t visual) const;
  // Whether the server can scale pixels of `visual` into a pixmap in shared memory: RENDER with
  // transforms and filters, and shared memory pixmaps.
  bool scalesOnServer(xcb_visualid_t visual) const { return pictureFormat(visual) != XCB_NONE; }
  // The picture format of `visual`, and the 32-bit premultiplied BGRA one; XCB_NONE without
  // scaling on the server.
  xcb_render_pictformat_t pictureFormat(xcb_visualid_t visual) const;
  xcb_render_pictformat_t bgraFormat() const { return bgraFormat_; }

  // Keeps `window` and its descendants rendered off screen, so that covered parts still have
  // their pixels. Returns true when this call started the redirection.
  bool redirect(xcb_window_t window);
  void unredirect(xcb_window_t window);

 private:
  // Fills bgraFormat_ and visualFormats_ when RENDER can transform and filter.
  void findPictureFormats(xcb_connection_t* c);

  std::shared_ptr<X11Connection> connection_;
  bool hasComposite_ = false;
  bool hasDamage_ = false;
  bool hasShm_ = false;
  std::uint8_t damageNotifyEvent_ = 0;
  std::map<xcb_visualid_t, bool> visualAlpha_;
  xcb_render_pictformat_t bgraFormat_ = XCB_NONE;
  std::map<xcb_visualid_t, xcb_render_pictformat_t> visualFormats_;
  Mutex redirectsMutex_;
  std::map<xcb_window_t, int> redirects_ GLIMPSE_GUARDED_BY(redirectsMutex_);
};

// A System V shared memory segment that the server writes images into, grown as needed. Use from
// one thread at a time.
class X11SharedMemory {
 public:
  explicit X11SharedMemory(xcb_connection_t* connection) : connection_(connection) {}
  ~X11SharedMemory() { release(); }
  X11SharedMemory(const X11SharedMemory&) = delete;
  X11SharedMemory& operator=(const X11SharedMemory&) = delete;

  // At least `bytes` large and attached by the server; false when the server cannot share it.
  bool ensure(std::size_t bytes);
  xcb_shm_seg_t segment() const { return segment_; }
  const std::uint8_t* data() const { return address_; }
  // Detaches and frees the segment; the next ensure() makes a new one.
  void release();

 private:
  xcb_connection_t* connection_;
  xcb_shm_seg_t segment_ = XCB_NONE;
  std::uint8_t* address_ = nullptr;
  std::size_t size_ = 0;
};

// Reads the client area of one window, with MIT-SHM where the server shares memory, else with
// GetImage. While part of the window is covered or off screen, the top-level window that holds
// it (under a reparenting window manager, the frame) is redirected and read through its named
// pixmap, so the hidden part keeps its pixels; a window in full view is read from the screen as
// it is, which spares the server composing each of its updates a second time. Damage tells
// whether the window changed since the last read. Use from one thread at a time.
class X11WindowReader {
 public:
  enum class Outcome { image, notViewable, gone, unsupported };

  // Where the window's pixels are, as locate() found them.
  struct Region {
    xcb_drawable_t drawable = XCB_NONE;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool alpha = false;
    xcb_visualid_t visual = XCB_NONE;
  };

  // `sharedMemory` may be shared with other readers used on the same thread; null: its own.
  X11WindowReader(std::shared_ptr<X11CaptureServer> server, xcb_window_t client,
                  std::shared_ptr<X11SharedMemory> sharedMemory = nullptr);
  ~X11WindowReader();
  X11WindowReader(const X11WindowReader&) = delete;
  X11WindowReader& operator=(const X11WindowReader&) = delete;

  // Reads the window into `image` (premultiplied BGRA, opaque unless the window has alpha),
  // reusing its memory.
  Outcome read(Image& image);
  // The first half of read(): finds the window's pixels without reading them.
  Outcome locate(Region& region);
  // The second half: reads `rowCount` rows of `region` from `firstRow` on into `band`, reusing
  // its memory. False when the window went meanwhile.
  bool readRows(const Region& region, int firstRow, int rowCount, Image& band);
  // The same without the copy: hands the rows to `use` where the server put them (without alpha
  // the fourth byte is padding), valid only during the call.
  bool withRows(const Region& region, int firstRow, int rowCount,
                const std::function<void(const ImageView&)>& use);
  // Reads the window fitted into width × height (as fitImage does) into `image`, reusing its
  // memory. A shrink by at most 2:1 is done by the server (RENDER, bilinear, which at 2:1 is
  // the 2 × 2 average), which then ships only the scaled pixels; otherwise the client scales
  // straight from the server's pixels, without a full-size copy.
  Outcome readFrame(int width, int height, Image& image);
  // True when the window was drawn to since the last call (always true without Damage).
  bool takeChange();
  // Finds the top-level window and redirects it; false when the window no longer exists.
  bool retarget();
  // A window that was partly hidden or off screen when it was redirected has to repaint what
  // the redirection exposed: waits (at most kRepaintLimit) until its drawing has settled.
  void awaitRepaintAfterRedirect();
  static constexpr std::chrono::milliseconds kRepaintLimit{400};
  // True once after the last read redirected the window: until the window repaints, its new
  // pixmap still shows what covered it.
  bool takeFreshRedirect() { return std::exchange(freshRedirect_, false); }

 private:
  struct Pixels;

  void releaseTarget();
  // locate() with the lineage found last; nothing when `check` finds that it changed.
  std::optional<Outcome> locateInLineage(Region& region, bool check);
  struct WindowQueries {
    xcb_window_t window;
    xcb_get_window_attributes_cookie_t attributes;
    xcb_get_geometry_cookie_t geometry;
  };
  std::vector<WindowQueries> queryWindows(const std::vector<xcb_window_t>& windows);
  bool hiddenInPart();
  // The same from the root's children and the top-level window's geometry (null: unknown).
  // `sent` are queries for the windows that were above it; sent again when others are.
  bool hiddenInPart(xcb_query_tree_reply_t* tree, const xcb_get_geometry_reply_t* topGeometry,
                    std::vector<WindowQueries> sent);
  // Redirects the top-level window when part of it is hidden, and ends that when it is not.
  void updateRedirection(bool hidden);
  bool readPixels(xcb_drawable_t drawable, int x, int y, int width, int height, Pixels& pixels);
  // The shared memory segment, at least `bytes` large; false when the server cannot share it.
  bool sharedMemoryFor(std::size_t bytes);
  bool scalesOnServer(const Region& region, int width, int height);
  // Has the server scale `region` to width × height into the shared memory segment; false when
  // the window went meanwhile.
  bool scaleOnServer(const Region& region, int width, int height);
  void releaseScaledPixmap();

  std::shared_ptr<X11CaptureServer> server_;
  xcb_connection_t* const connection_;
  const xcb_window_t client_;
  xcb_window_t top_ = XCB_NONE;
  xcb_damage_damage_t damage_ = XCB_NONE;
  xcb_pixmap_t pixmap_ = XCB_NONE;
  bool redirected_ = false;
  bool freshRedirect_ = false;
  // The client and its ancestors up to top_, as retarget() found them.
  std::vector<xcb_window_t> lineage_;
  // The root's children above top_ when last looked.
  std::vector<xcb_window_t> above_;

  // Written from the connection's event thread.
  struct DamageState {
    std::atomic<std::uint32_t> damage{XCB_NONE};
    std::atomic<bool> changed{true};
  };
  std::shared_ptr<DamageState> damageState_ = std::make_shared<DamageState>();
  int eventHandler_ = 0;

  std::shared_ptr<X11SharedMemory> sharedMemory_;
  bool sharedMemoryFailed_ = false;
  // The scaled frame: a pixmap on the shared memory segment, of this size.
  xcb_pixmap_t scaledPixmap_ = XCB_NONE;
  xcb_render_picture_t scaledPicture_ = XCB_NONE;
  xcb_shm_seg_t scaledSegment_ = XCB_NONE;
  int scaledWidth_ = 0;
  int scaledHeight_ = 0;
};

}  // namespace glimpse
