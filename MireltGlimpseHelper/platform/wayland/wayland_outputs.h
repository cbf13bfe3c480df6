#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/capture.h"
#include "platform/wayland/wayland_handle.h"

namespace glimpse {

class WaylandConnection;

// One output with its place in the layout (logical coordinates, top-left origin).
struct WaylandOutput {
  WaylandHandle<wl_output> output;
  WaylandHandle<zxdg_output_v1> xdgOutput;
  CaptureRect logical;
  // The size of the output's current mode in pixels; 0 × 0 until the compositor tells it.
  std::int32_t pixelWidth = 0;
  std::int32_t pixelHeight = 0;
};

// The outputs of a connection and where xdg-output places them.
class WaylandOutputs {
 public:
  // Binds every output; nothing when the compositor offers no xdg-output or does not answer.
  static std::unique_ptr<WaylandOutputs> bind(WaylandConnection& connection);
  WaylandOutputs(const WaylandOutputs&) = delete;
  WaylandOutputs& operator=(const WaylandOutputs&) = delete;

  // The output that shows most of `rect`; null when none shows any of it.
  const WaylandOutput* showingMost(const CaptureRect& rect) const;
  const std::vector<std::unique_ptr<WaylandOutput>>& all() const { return outputs_; }
  // The height of the primary output, by primaryScreen's rule (the output at the layout's
  // origin, else the first); 0 without outputs.
  double primaryHeight() const;

 private:
  WaylandOutputs() = default;

  WaylandHandle<zxdg_output_manager_v1> manager_;
  std::vector<std::unique_ptr<WaylandOutput>> outputs_;
};

}  // namespace glimpse
