#pragma once

#include "platform/application.h"

namespace glimpse {

// The helper as a simulated desktop application: counts the calls of the accessory policy.
class SimApplication : public ApplicationPlatform {
 public:
  void setAccessoryPolicy() override { ++accessoryPolicyCalls; }
  int accessoryPolicyCalls = 0;
};

}  // namespace glimpse
