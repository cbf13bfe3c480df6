#pragma once

#include "platform/application.h"

namespace glimpse {

// Counts the mode start-ups' requests for the accessory policy.
class SimApplication : public ApplicationPlatform {
 public:
  void setAccessoryPolicy() override { ++accessoryPolicyCalls; }
  int accessoryPolicyCalls = 0;
};

}  // namespace glimpse
