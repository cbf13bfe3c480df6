/*
 * Gives each listed Wayland object type an overload of destroyWaylandObject that ends it with the
 * library's own call. The pointer's type picks the overload at compile time, so the caller need
 * not name the call that fits.
 */
#include "platform/wayland/wayland_handle.h"

#include <wayland-client.h>

#include "layer-shell-client.h"
#include "relative-pointer-client.h"
#include "screencopy-client.h"
#include "virtual-keyboard-client.h"
#include "virtual-pointer-client.h"
#include "xdg-output-client.h"

namespace glimpse {

// The display is ended by disconnecting, which closes the socket; proxies made from it must be
// destroyed before that.
void destroyWaylandObject(wl_display* object) {
  wl_display_disconnect(object);
}

// Pastes the type's name: wl_buffer yields an overload that calls wl_buffer_destroy.
#define GLIMPSE_DESTROY_WAYLAND_OBJECT(kind) \
  void destroyWaylandObject(kind* object) {  \
    kind##_destroy(object);                  \
  }

// For wl_output, wl_pointer and wl_seat this frees the client's proxy without sending the
// protocol's release request.
GLIMPSE_DESTROY_WAYLAND_OBJECT(wl_buffer)
GLIMPSE_DESTROY_WAYLAND_OBJECT(wl_callback)
GLIMPSE_DESTROY_WAYLAND_OBJECT(wl_compositor)
GLIMPSE_DESTROY_WAYLAND_OBJECT(wl_output)
GLIMPSE_DESTROY_WAYLAND_OBJECT(wl_pointer)
GLIMPSE_DESTROY_WAYLAND_OBJECT(wl_registry)
GLIMPSE_DESTROY_WAYLAND_OBJECT(wl_seat)
GLIMPSE_DESTROY_WAYLAND_OBJECT(wl_shm)
GLIMPSE_DESTROY_WAYLAND_OBJECT(wl_subcompositor)
GLIMPSE_DESTROY_WAYLAND_OBJECT(wl_subsurface)
GLIMPSE_DESTROY_WAYLAND_OBJECT(wl_surface)
GLIMPSE_DESTROY_WAYLAND_OBJECT(zwlr_layer_shell_v1)
GLIMPSE_DESTROY_WAYLAND_OBJECT(zwlr_layer_surface_v1)
GLIMPSE_DESTROY_WAYLAND_OBJECT(zwlr_screencopy_frame_v1)
GLIMPSE_DESTROY_WAYLAND_OBJECT(zwlr_screencopy_manager_v1)
GLIMPSE_DESTROY_WAYLAND_OBJECT(zwlr_virtual_pointer_manager_v1)
GLIMPSE_DESTROY_WAYLAND_OBJECT(zwlr_virtual_pointer_v1)
GLIMPSE_DESTROY_WAYLAND_OBJECT(zwp_relative_pointer_manager_v1)
GLIMPSE_DESTROY_WAYLAND_OBJECT(zwp_relative_pointer_v1)
GLIMPSE_DESTROY_WAYLAND_OBJECT(zwp_virtual_keyboard_manager_v1)
GLIMPSE_DESTROY_WAYLAND_OBJECT(zwp_virtual_keyboard_v1)
GLIMPSE_DESTROY_WAYLAND_OBJECT(zxdg_output_manager_v1)
GLIMPSE_DESTROY_WAYLAND_OBJECT(zxdg_output_v1)

#undef GLIMPSE_DESTROY_WAYLAND_OBJECT

}  // namespace glimpse
