#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/panels.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/xsettings.h"

namespace glimpse {

// One RandR monitor (or the whole root window when RandR lists none), in root coordinates.
struct X11Monitor {
  // The monitor's name atom: stable while the server runs.
  std::uint32_t displayID = 0;
  CaptureRect bounds;
};
std::vector<X11Monitor> listMonitors(X11Connection& connection);

// The y of the flip between root coordinates (top-left origin) and the panels' bottom-left-origin
// coordinates: the bottom edge of the monitor at the root origin, else the root's height.
double primaryTopEdge(const std::vector<X11Monitor>& monitors, const xcb_screen_t& screen);

struct X11PanelShared;

// Panels on X11: override-redirect windows (never managed, never focused), ARGB when a
// compositor runs, else on the root visual over a copy of what lies beneath; an empty input
// shape lets clicks through; cairo paints the content. Frames, screens and pointer positions are
// in the host's points, each the desktop's scale (its settings) in root pixels.
class X11Panels : public PanelsPlatform {
 public:
  // Where the desktop's accent colour is read, once, when it is first asked for.
  using AccentColorSource = std::function<std::optional<PanelColor>()>;

  X11Panels(std::shared_ptr<X11Connection> connection, std::shared_ptr<X11Settings> settings,
            AccentColorSource accentColorSource = {});

  std::vector<PanelScreen> screens() override;
  SystemColors systemColors() override;
  CaptureRect displayBounds(std::uint32_t displayID) override;
  PanelSize measureText(const std::string& text, const PanelTextStyle& style) override;
  std::optional<PanelColor> accentColor() override;
  std::shared_ptr<Panel> createPanel(const PanelConfiguration& configuration,
                                     std::shared_ptr<Queue> queue) override;

 private:
  std::shared_ptr<const X11PanelShared> shared_;
  AccentColorSource accentColorSource_;
  std::once_flag accentColorRead_;
  std::optional<PanelColor> accentColor_;
};

}  // namespace glimpse
