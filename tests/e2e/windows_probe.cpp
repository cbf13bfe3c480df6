// Prints, as one JSON line, what the X11 windows and workspace adapters and the window discovery
// on top of them report for the display in DISPLAY. Used by windows_e2e_test.
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/x11/x11_windows.h"
#include "platform/x11/x11_workspace.h"
#include "snapshot/window_discovery.h"

namespace {

using nlohmann::json;
using namespace glimpse;

// Numbers stay doubles, so a reader of the output compares window numbers and process IDs as
// floating point. A value that is neither number nor text must be a dictionary, since std::get
// throws otherwise. Its entries are plain numbers or text, so one level of nesting is enough.
json toJson(const WindowValue& value) {
  if (const double* number = std::get_if<double>(&value))
    return *number;
  if (const std::string* text = std::get_if<std::string>(&value))
    return *text;
  json dictionary = json::object();
  for (const auto& [key, scalar] : std::get<WindowDictionary>(value)) {
    dictionary[key] = std::holds_alternative<double>(scalar) ? json(std::get<double>(scalar))
                                                             : json(std::get<std::string>(scalar));
  }
  return dictionary;
}

// Absent text becomes JSON null, so the key is present in the output either way.
json optionalText(const std::optional<std::string>& text) {
  return text ? json(*text) : json();
}

json application(const std::optional<RunningApplication>& app) {
  if (!app)
    return nullptr;
  // Each inner pair starts with a string, which makes nlohmann build an object here and not an
  // array of arrays.
  return {{"pid", app->processIdentifier},
          {"bundleIdentifier", optionalText(app->bundleIdentifier)},
          {"name", optionalText(app->localizedName)},
          {"location", optionalText(app->bundleLocation)},
          {"terminated", app->terminated}};
}

json failure(const GlimpseFailure& failure) {
  return {{"code", failure.code}, {"message", failure.message}};
}

}  // namespace

int main(int argc, char** argv) {
  const std::string excluded = argc > 1 ? argv[1] : "";
  std::shared_ptr<X11Connection> connection = X11Connection::open();
  if (!connection) {
    std::fprintf(stderr, "no X server\n");
    return 1;
  }
  // One settings object serves both adapters, so windows and workspace read the same published
  // scale and preferences.
  const std::shared_ptr<X11Settings> settings = X11Settings::make(connection);
  auto windows = std::make_shared<X11Windows>(connection, settings);
  auto workspace = X11Workspace::make(connection, settings);
  const WindowDiscovery discovery(*windows, *workspace);

  json out;
  json list = json::array();
  // With no list to read, onScreen is still written, as an empty array. Otherwise the adapter's
  // order is kept, and the tests rely on the first entry being the front window.
  if (const auto descriptions = windows->onScreenWindows()) {
    for (const WindowDescription& description : *descriptions) {
      json window = json::object();
      for (const auto& [key, value] : description)
        window[key] = toJson(value);
      list.push_back(window);
    }
  }
  out["onScreen"] = list;
  json displays = json::array();
  // value_or returns the vector by value, so the loop keeps it alive after the temporary it came
  // from is gone.
  for (const DisplayDescription& display :
       windows->activeDisplays().value_or(std::vector<DisplayDescription>{})) {
    displays.push_back({{"x", display.bounds.x},
                        {"y", display.bounds.y},
                        {"width", display.bounds.width},
                        {"height", display.bounds.height},
                        {"pixelsWide", display.pixelsWide}});
  }
  out["displays"] = displays;
  out["frontmost"] = application(workspace->frontmostApplication());
  out["reduceMotion"] = workspace->reduceMotion();

  const auto listing = discovery.listVisibleWindows(excluded);
  // Readers tell the outcomes apart by shape: an array of entries on success, an object with code
  // and message on failure. Neither failure here changes the exit status.
  if (listing.ok()) {
    json entries = json::array();
    for (const WindowListEntry& entry : *listing) {
      entries.push_back({{"windowId", entry.windowID},
                         {"appName", optionalText(entry.appName)},
                         {"bundleIdentifier", optionalText(entry.bundleIdentifier)},
                         {"windowTitle", optionalText(entry.windowTitle)},
                         {"appIconDataUrl", optionalText(entry.appIconDataURL)}});
    }
    out["listing"] = entries;
  } else {
    out["listing"] = failure(listing.failure());
  }
  const auto selected = discovery.selectFrontmostWindow(excluded);
  if (selected.ok()) {
    // Four bare numbers make bounds an array, in the order x, y, width, height. The scale is
    // worked out from the displays: 1600 pixels across 800 points gives 2.
    out["selected"] = {
        {"windowId", selected->windowID},
        {"bounds",
         {selected->bounds.x, selected->bounds.y, selected->bounds.width, selected->bounds.height}},
        {"sourceAppName", optionalText(selected->sourceAppName)},
        {"sourceWindowTitle", optionalText(selected->sourceWindowTitle)},
        {"hasIcon", selected->sourceAppIconDataURL.has_value()},
        {"backingScale", backingScale(*windows, selected->bounds)}};
  } else {
    out["selected"] = failure(selected.failure());
  }
  // Window titles can hold invalid UTF-8, on which the default handler would throw. Replacing
  // writes U+FFFD instead, and the indent of -1 keeps everything on one line.
  std::puts(out.dump(-1, ' ', false, json::error_handler_t::replace).c_str());
  return 0;
}
