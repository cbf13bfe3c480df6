#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/testing/emitted_events.h"
#include "dispatch/virtual_scheduler.h"
#include "platform/sim/sim_events.h"
#include "platform/sim/sim_panels.h"
#include "platform/sim/sim_workspace.h"
#include "shield/activation_shield_controller.h"

namespace glimpse {

// Test support: a shield controller (not started) on a simulated desktop with one 1920 × 1080
// display, on virtual time.
struct SimShieldDesktop {
  SimShieldDesktop() { panels.addDisplay(1, {0, 0, 1920, 1080}); }

  // Each event written since the last call in short: "ID STATE [REASON]" for a shield event,
  // "error MESSAGE [id=ID]" for an error.
  std::vector<std::string> replies() {
    std::vector<std::string> lines;
    for (const nlohmann::json& event : recorder.take()) {
      EXPECT_TRUE(event["capturedAt"].is_string()) << event.dump();
      if (event["type"] == "error") {
        EXPECT_EQ(event["code"], "invalid_request");
        EXPECT_FALSE(event.contains("requestId"));
        lines.push_back("error " + event.value("message", "") +
                        (event.contains("id") ? " id=" + event.value("id", "") : ""));
        continue;
      }
      EXPECT_EQ(event["type"], "shield");
      EXPECT_EQ(event.contains("reason"), event["state"] != "engaged") << event.dump();
      lines.push_back(event.value("id", "") + " " + event.value("state", "") +
                      (event.contains("reason") ? " " + event.value("reason", "") : ""));
    }
    return lines;
  }

  VirtualScheduler scheduler;
  EmittedEvents recorder;
  SimPanels panels;
  SimWorkspace workspace;
  SimEvents events;
  std::shared_ptr<ActivationShieldController> controller =
      std::make_shared<ActivationShieldController>(
          recorder.emitter(),
          ActivationShieldController::Options{
              .seam = {.panels = panels, .workspace = workspace, .events = events},
              .mainQueue = scheduler.mainQueue()});
};

}  // namespace glimpse
