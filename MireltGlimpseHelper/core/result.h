#pragma once

#include <string>
#include <utility>
#include <variant>

namespace glimpse {

// The error value of the whole helper: a stable machine-readable code and one sentence for people.
struct GlimpseFailure {
  std::string code;
  std::string message;

  friend bool operator==(const GlimpseFailure&, const GlimpseFailure&) = default;
};

// A value or one GlimpseFailure. Errors are values: nothing in the helper throws across a
// component boundary.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  Result(GlimpseFailure failure)                 // NOLINT(google-explicit-constructor)
      : state_(std::move(failure)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const GlimpseFailure& failure() const { return std::get<1>(state_); }

 private:
  std::variant<T, GlimpseFailure> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(GlimpseFailure failure)  // NOLINT(google-explicit-constructor)
      : failure_(std::move(failure)), ok_(false) {}

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const GlimpseFailure& failure() const { return failure_; }

 private:
  GlimpseFailure failure_;
  bool ok_ = true;
};

}  // namespace glimpse
