#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "dispatch/mutex.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_selection_owner.h"

namespace glimpse {

// One XSETTINGS value: an integer or a string (colours are not read).
using XSetting = std::variant<std::int32_t, std::string>;

// The setting `name` in an XSETTINGS blob (the _XSETTINGS_SETTINGS property); nothing when the
// blob does not hold it or is malformed.
std::optional<XSetting> xsettingValue(std::string_view blob, std::string_view name);

// The desktop's XSETTINGS, shared by the areas that read them (icons, reduced motion, colours,
// tool tips). Callable from any thread.
class X11Settings {
 public:
  static std::shared_ptr<X11Settings> make(std::shared_ptr<X11Connection> connection);

  // The blob that the screen's XSETTINGS manager publishes (the _XSETTINGS_SETTINGS property);
  // nothing when no manager runs. Read once, and again only after the manager changed it or
  // another manager took over.
  std::optional<std::string> blob();
  // The pixels per point that the desktop publishes (xsettingsScale of the blob, worked out when
  // the blob is read); 1 when no manager runs.
  double scale();

 private:
  explicit X11Settings(std::shared_ptr<X11Connection> connection);
  // Reads the blob again, and the scale from it, once the manager changed it or another took over.
  void refresh() GLIMPSE_REQUIRES(mutex_);

  std::shared_ptr<X11Connection> connection_;
  std::shared_ptr<X11SelectionOwner> manager_;
  Mutex mutex_;
  std::optional<std::uint64_t> readAt_ GLIMPSE_GUARDED_BY(mutex_);
  std::optional<std::string> blob_ GLIMPSE_GUARDED_BY(mutex_);
  double scale_ GLIMPSE_GUARDED_BY(mutex_) = 1.0;
};

// Whether the desktop's appearance is dark: its GTK theme prefers dark, or the theme's name
// says so ("Adwaita-dark").
bool xsettingsPreferDark(std::string_view blob);

// The pixels per point of a desktop, as GTK and Chromium read them: Gdk/WindowScalingFactor when
// it is set (a whole number), else Xft/DPI (in 1024ths of a dot per inch) over 96, else 1. A
// scale below 1 is taken as 1: a point is never smaller than a pixel. XSETTINGS publish one scale
// for the whole screen, whatever RandR says of each monitor.
double xsettingsScale(std::string_view blob);

}  // namespace glimpse
