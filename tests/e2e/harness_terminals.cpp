/*
 * Sets up one X desktop with two known windows and shares it among a suite's tests through static
 * members.
 */
#include "harness_terminals.h"

namespace e2e {

TerminalDesktop::TerminalDesktop() {
  // #204080 spells out kBlue, {0x20, 0x40, 0x80}, so the two must change together.
  server.startClient({"xterm", "-geometry", "60x20+100+100", "-bg", "#204080", "-fg", "#204080",
                      "-cr", "#204080", "-T", kBlueTitle});
  blueWindow = server.waitForWindow(kBlueTitle);
  clicksWindow = server.startClickRecorder("glimpse-e2e-clicks", "40x15+800+400",
                                           clicksDirectory_.path() + "/clicks");
}

std::string TerminalDesktop::recordedClicks() const {
  return server.shell("cat " + clicksDirectory_.path() + "/clicks");
}

TerminalDesktop* TerminalDesktopTest::desktop = nullptr;
XServer* TerminalDesktopTest::server = nullptr;
std::uint32_t TerminalDesktopTest::blueWindow = 0;
std::uint32_t TerminalDesktopTest::clicksWindow = 0;

void TerminalDesktopTest::SetUpTestSuite() {
  desktop = new TerminalDesktop();
  server = &desktop->server;
  blueWindow = desktop->blueWindow;
  clicksWindow = desktop->clicksWindow;
}

// server points into the desktop object, so it is cleared before that object is deleted.
void TerminalDesktopTest::TearDownTestSuite() {
  server = nullptr;
  delete desktop;
  desktop = nullptr;
}

// A zero id stops each test here, before it acts on a window that does not exist.
void TerminalDesktopTest::SetUp() {
  ASSERT_NE(blueWindow, 0u);
  ASSERT_NE(clicksWindow, 0u);
}

}  // namespace e2e
