#include "platform/wayland/wayland_outputs.h"

#include <wayland-client.h>

#include <algorithm>

#include "platform/wayland/wayland_connection.h"
#include "xdg-output-client.h"

namespace glimpse {

namespace {

void onPosition(void* data, zxdg_output_v1*, std::int32_t x, std::int32_t y) {
  auto& output = *static_cast<WaylandOutput*>(data);
  output.logical.x = x;
  output.logical.y = y;
}
void onSize(void* data, zxdg_output_v1*, std::int32_t width, std::int32_t height) {
  auto& output = *static_cast<WaylandOutput*>(data);
  output.logical.width = width;
  output.logical.height = height;
}
void onDone(void*, zxdg_output_v1*) {}
void onText(void*, zxdg_output_v1*, const char*) {}

constexpr zxdg_output_v1_listener kListener{onPosition, onSize, onDone, onText, onText};

void onGeometry(void*, wl_output*, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                std::int32_t, const char*, const char*, std::int32_t) {}
void onMode(void* data, wl_output*, std::uint32_t flags, std::int32_t width, std::int32_t height,
            std::int32_t) {
  if (!(flags & WL_OUTPUT_MODE_CURRENT))
    return;
  auto& output = *static_cast<WaylandOutput*>(data);
  output.pixelWidth = width;
  output.pixelHeight = height;
}
void onOutputDone(void*, wl_output*) {}
void onScale(void*, wl_output*, std::int32_t) {}
void onOutputText(void*, wl_output*, const char*) {}

constexpr wl_output_listener kOutputListener{onGeometry, onMode,       onOutputDone,
                                             onScale,    onOutputText, onOutputText};

const CaptureRect& logicalBounds(const std::unique_ptr<WaylandOutput>& output) {
  return output->logical;
}

}  // namespace

std::unique_ptr<WaylandOutputs> WaylandOutputs::bind(WaylandConnection& connection) {
  std::unique_ptr<WaylandOutputs> outputs(new WaylandOutputs());
  outputs->manager_.reset(
      connection.bind<zxdg_output_manager_v1>(zxdg_output_manager_v1_interface, 2));
  if (!outputs->manager_)
    return nullptr;
  for (const WaylandConnection::Global& global : connection.globals()) {
    if (global.interface != wl_output_interface.name)
      continue;
    auto output = std::make_unique<WaylandOutput>();
    output->output.reset(static_cast<wl_output*>(wl_registry_bind(
        connection.registry(), global.name, &wl_output_interface, std::min(global.version, 3u))));
    output->xdgOutput.reset(
        zxdg_output_manager_v1_get_xdg_output(outputs->manager_, output->output));
    wl_output_add_listener(output->output, &kOutputListener, output.get());
    zxdg_output_v1_add_listener(output->xdgOutput, &kListener, output.get());
    outputs->outputs_.push_back(std::move(output));
  }
  if (!connection.roundtrip())
    return nullptr;
  return outputs;
}

const WaylandOutput* WaylandOutputs::showingMost(const CaptureRect& rect) const {
  const auto best = displayShowingMost(outputs_, rect, logicalBounds);
  return best == outputs_.end() ? nullptr : best->get();
}

double WaylandOutputs::primaryHeight() const {
  const auto primary = primaryDisplay(outputs_, logicalBounds);
  return primary == outputs_.end() ? 0 : (*primary)->logical.height;
}

}  // namespace glimpse
