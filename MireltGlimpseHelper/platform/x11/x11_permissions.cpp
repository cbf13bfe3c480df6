#include "platform/x11/x11_permissions.h"

#include <xcb/composite.h>
#include <xcb/xinput.h>
#include <xcb/xtest.h>

#include <cstdlib>
#include <initializer_list>

#include "platform/desktop_areas.h"

namespace glimpse {

namespace {

// The reply to `cookie`; a protocol error is freed here rather than left for the event pump.
template <auto replyFunction, typename Cookie>
auto replyTo(xcb_connection_t* connection, Cookie cookie) {
  xcb_generic_error_t* error = nullptr;
  auto reply = takeReply(replyFunction(connection, cookie, &error));
  std::free(error);
  return reply;
}

class X11Permissions : public PermissionsPlatform {
 public:
  explicit X11Permissions(std::shared_ptr<X11Connection> connection)
      : connection_(std::move(connection)) {
    // The three extensions are asked for together, so that the answers take one round trip.
    if (connection_->alive()) {
      for (xcb_extension_t* extension : {&xcb_test_id, &xcb_input_id, &xcb_composite_id})
        xcb_prefetch_extension_data(connection_->get(), extension);
    }
  }

  bool isGranted(GlimpsePermission permission) override {
    if (!connection_->alive())
      return false;
    switch (permission) {
      case GlimpsePermission::accessibility:
        return offersInputSynthesis();
      case GlimpsePermission::inputMonitoring:
        return offersInputListening();
      case GlimpsePermission::screenRecording:
        break;
    }
    return offersCompositeWindowImages() || rootImageIsReadable();
  }

  bool request(GlimpsePermission permission) override { return isGranted(permission); }

 private:
  // XTEST, with which the helper posts keyboard and pointer events.
  bool offersInputSynthesis() const {
    xcb_connection_t* connection = connection_->get();
    if (!connection_->extension(&xcb_test_id))
      return false;
    return replyTo<xcb_test_get_version_reply>(connection,
                                               xcb_test_get_version(connection, 2, 2)) != nullptr;
  }

  // XInput 2, whose raw events on the root window show all keyboard and pointer input.
  bool offersInputListening() const {
    xcb_connection_t* connection = connection_->get();
    if (!connection_->extension(&xcb_input_id))
      return false;
    const auto reply = replyTo<xcb_input_xi_query_version_reply>(
        connection, xcb_input_xi_query_version(connection, 2, 2));
    return reply && reply->major_version >= 2;
  }

  // Composite 0.2 or later names a window's off-screen pixmap, from which window images are read.
  bool offersCompositeWindowImages() const {
    xcb_connection_t* connection = connection_->get();
    if (!connection_->extension(&xcb_composite_id))
      return false;
    const auto reply = replyTo<xcb_composite_query_version_reply>(
        connection, xcb_composite_query_version(connection, 0, 4));
    return reply && (reply->major_version > 0 || reply->minor_version >= 2);
  }

  bool rootImageIsReadable() const {
    xcb_connection_t* connection = connection_->get();
    return replyTo<xcb_get_image_reply>(
               connection, xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, connection_->root(),
                                         0, 0, 1, 1, ~0u)) != nullptr;
  }

  std::shared_ptr<X11Connection> connection_;
};

}  // namespace

std::shared_ptr<PermissionsPlatform> makeX11Permissions(std::shared_ptr<X11Connection> connection) {
  return std::make_shared<X11Permissions>(std::move(connection));
}

std::shared_ptr<PermissionsPlatform> openX11Permissions() {
  std::shared_ptr<X11Connection> connection = X11Connection::open();
  return connection ? makeX11Permissions(std::move(connection)) : nullptr;
}

}  // namespace glimpse
