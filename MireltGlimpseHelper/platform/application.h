#pragma once

namespace glimpse {

// The helper as a desktop application.
class ApplicationPlatform {
 public:
  virtual ~ApplicationPlatform() = default;
  // Run without a task-bar entry or menu, and show panels without taking the focus.
  virtual void setAccessoryPolicy() = 0;
};

}  // namespace glimpse
