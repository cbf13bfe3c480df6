/*
 * Starts the pattern window program on an X server and turns the line it prints into a window id.
 */
#include "harness_pattern.h"

namespace e2e {

std::string patternWindowPath() {
  return GLIMPSE_PATTERN_WINDOW;
}

std::uint32_t startPatternWindow(XServer& server, const std::string& title, int width, int height,
                                 int x, int y, const std::vector<std::string>& extra) {
  std::vector<std::string> argv{patternWindowPath(),
                                "--title",
                                title,
                                "--size",
                                std::to_string(width) + "x" + std::to_string(height),
                                "--position",
                                std::to_string(x) + "," + std::to_string(y)};
  // Extra options follow the ones built here; a width of 640 and height of 480 have already become
  // "640x480".
  argv.insert(argv.end(), extra.begin(), extra.end());
  ChildProcess& client = server.startClient(argv);
  // The client prints its window id once the window is mapped and painted.
  const std::optional<std::string> line = client.readLine(10s);
  if (!line)
    return 0;
  // Read as hexadecimal, with or without a prefix: "0x1a" and "1a" both give 26. Text that does
  // not start with a number makes stoul throw.
  return static_cast<std::uint32_t>(std::stoul(*line, nullptr, 16));
}

}  // namespace e2e
