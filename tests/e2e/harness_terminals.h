#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "harness.h"

namespace e2e {

// A private X server with openbox and two xterms: "glimpse-e2e-blue" at (100, 100), 60 × 20
// characters, that paints nothing but one colour (background, text and cursor alike), and
// "glimpse-e2e-clicks" at (800, 400) that records the mouse clicks it receives.
class TerminalDesktop {
 public:
  static constexpr int kBlue[3] = {0x20, 0x40, 0x80};
  static constexpr char kBlueTitle[] = "glimpse-e2e-blue";

  TerminalDesktop();

  XServer server{true};
  std::uint32_t blueWindow = 0;
  std::uint32_t clicksWindow = 0;
  // What the clicks xterm received, as cat -v writes it (a click is "^[[M").
  std::string recordedClicks() const;

 private:
  TemporaryDirectory clicksDirectory_;
};

// A test suite on one TerminalDesktop, started before its first test and stopped after its last.
class TerminalDesktopTest : public testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;

  static TerminalDesktop* desktop;
  static XServer* server;
  static std::uint32_t blueWindow;
  static std::uint32_t clicksWindow;
};

}  // namespace e2e
