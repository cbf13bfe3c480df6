#pragma once

#include <memory>

namespace glimpse {

// Owns one object of a C library (a Wayland proxy, a PipeWire stream, XCB's key symbols) and
// ends it through `Destroy` exactly once: when the handle is reset, assigned another handle or
// destroyed; an empty handle ends nothing. It reads as the object's pointer, so the library's
// calls take the handle as they are, and a class that holds several ends them in the reverse
// order of their declaration.
template <typename Object, typename Destroy>
class OwnedHandle {
 public:
  OwnedHandle() = default;
  explicit OwnedHandle(Object* object) : owned_(object) {}

  // Ends the object held, if any, and holds `object` from now on.
  void reset(Object* object = nullptr) { owned_.reset(object); }
  Object* get() const { return owned_.get(); }
  operator Object*() const { return owned_.get(); }

 private:
  std::unique_ptr<Object, Destroy> owned_;
};

// The `Destroy` of a library whose end function has external linkage.
template <auto destroy>
struct DestroyWith {
  template <typename Object>
  void operator()(Object* object) const {
    destroy(object);
  }
};

}  // namespace glimpse
