#pragma once

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "dispatch/queue.h"

namespace glimpse {

template <class Signature>
class OnceCallback;

// A callback that runs at most once, for completions that must run exactly once: it can be
// moved, never copied, and running it (as an rvalue, `std::move(callback)(arguments...)`)
// consumes it, so a second run is an empty callback instead of a second completion. What the
// callback holds is released as soon as it has run.
template <class R, class... Args>
class OnceCallback<R(Args...)> {
 public:
  OnceCallback() = default;
  template <class Body>
  requires(!std::is_same_v<std::remove_cvref_t<Body>, OnceCallback> &&
           std::is_invocable_r_v<R, std::decay_t<Body>&&, Args...>)
      OnceCallback(Body&& body)  // NOLINT(google-explicit-constructor): stands in for a lambda
      : body_(std::make_unique<Holder<std::decay_t<Body>>>(std::forward<Body>(body))) {}
  OnceCallback(OnceCallback&&) noexcept = default;
  OnceCallback& operator=(OnceCallback&&) noexcept = default;

  // False once it has run (or when it was never given a body).
  explicit operator bool() const { return body_ != nullptr; }

  // Runs the callback and leaves it empty. Running an empty callback is the caller's fault, a
  // completion run twice, and aborts rather than passing unseen.
  R operator()(Args... arguments) && {
    if (!body_) {
      std::fputs("[mirelt-glimpse-helper] A once-only callback was run twice.\n", stderr);
      std::abort();
    }
    const std::unique_ptr<Base> body = std::move(body_);
    return body->run(std::forward<Args>(arguments)...);
  }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual R run(Args&&... arguments) = 0;
  };
  template <class Body>
  struct Holder final : Base {
    explicit Holder(Body&& body) : body(std::move(body)) {}
    explicit Holder(const Body& body) : body(body) {}
    R run(Args&&... arguments) override {
      return std::invoke(std::move(body), std::forward<Args>(arguments)...);
    }
    Body body;
  };

  std::unique_ptr<Base> body_;
};

// A queue task that runs `body`, which may hold once-callbacks and so be move-only: a queue's
// task is copyable, so the body rides in a shared cell. The task is run once, as queues do.
template <class Body>
Task onceTask(Body body) {
  return [cell = std::make_shared<Body>(std::move(body))] { std::invoke(std::move(*cell)); };
}

}  // namespace glimpse
