#include "platform/xdg/kwin_grant_entry.h"

#include <gtest/gtest.h>

namespace glimpse {
namespace {

// Exec names the program in double quotes, its special characters escaped twice (once for the
// command line, once for the entry's string value); a path that a line cannot carry, or that is
// relative, gets no entry.
TEST(KWinGrantEntry, NamesTheProgramQuotedAndTheProtocolsItGrants) {
  EXPECT_EQ(kwinGrantEntryText("/opt/Mirelt Glimpse/helper"),
            "[Desktop Entry]\nType=Application\nName=Mirelt Glimpse Helper\n"
            "Exec=\"/opt/Mirelt Glimpse/helper\"\nNoDisplay=true\n"
            "X-KDE-Wayland-Interfaces=org_kde_plasma_window_management,"
            "zkde_screencast_unstable_v1,org_kde_kwin_fake_input\n");
  const struct {
    const char* path;
    std::optional<std::string> exec;
  } cases[] = {
      {"/a\"b", "Exec=\"/a\\\\\"b\""},
      {"/a$b`c", "Exec=\"/a\\\\$b\\\\`c\""},
      {"/a\\b", "Exec=\"/a\\\\\\\\b\""},
      {"relative/helper", std::nullopt},
      {"/a\nX-KDE-Wayland-Interfaces=x", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::optional<std::string> text = kwinGrantEntryText(c.path);
    ASSERT_EQ(text.has_value(), c.exec.has_value());
    if (text) {
      EXPECT_NE(text->find("\n" + *c.exec + "\n"), std::string::npos) << *text;
    }
  }
}

}  // namespace
}  // namespace glimpse
