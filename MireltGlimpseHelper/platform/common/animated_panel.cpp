#include "platform/common/animated_panel.h"

#include <chrono>

#include "dispatch/bind.h"

namespace glimpse {

namespace {

using namespace std::chrono_literals;

constexpr Duration kAnimationFrameInterval = 16ms;
// The longest wait for the presentation of an animation's last frame: a compositor sends none
// for a surface that no output shows.
constexpr Duration kLastFrameDeadline = 250ms;

// Progress of a cubic Bézier timing curve from (0, 0) to (1, 1) with control points (x1, y1) and
// (x2, y2) at time fraction `t`.
double bezierProgress(double x1, double y1, double x2, double y2, double t) {
  auto coordinate = [](double p1, double p2, double s) {
    return 3 * (1 - s) * (1 - s) * s * p1 + 3 * (1 - s) * s * s * p2 + s * s * s;
  };
  double low = 0, high = 1, s = t;
  for (int i = 0; i < 40; ++i) {  // bisection on x(s) = t; x is monotonic for these curves
    s = (low + high) / 2;
    (coordinate(x1, x2, s) < t ? low : high) = s;
  }
  return coordinate(y1, y2, s);
}

}  // namespace

double animationProgress(AnimationTiming timing, double t) {
  switch (timing) {
    case AnimationTiming::linear:
      return t;
    case AnimationTiming::easeIn:
      return bezierProgress(0.42, 0, 1, 1, t);
    case AnimationTiming::easeOut:
      return bezierProgress(0, 0, 0.58, 1, t);
    case AnimationTiming::easeInEaseOut:
      return bezierProgress(0.42, 0, 0.58, 1, t);
  }
  return t;
}

AnimatedPanel::AnimatedPanel(double alpha, std::shared_ptr<Queue> queue)
    : queue_(std::move(queue)), alpha_(alpha) {}

AnimatedPanel::~AnimatedPanel() {
  ticker_.cancel();
}

void AnimatedPanel::setAlpha(double alpha) {
  ticker_.cancel();
  ++generation_;
  alpha_ = alpha;
  repaint();
}

void AnimatedPanel::animateAlpha(double target, Duration duration, AnimationTiming timing,
                                 Task completion) {
  ticker_.cancel();
  const std::uint64_t generation = ++generation_;
  const double from = alpha_;
  const TimePoint start = queue_->now();
  auto step = std::make_shared<AnimationStep>([=](AnimatedPanel& panel) {
    if (panel.generation_ != generation)
      return false;
    const double t = std::chrono::duration<double>(panel.queue_->now() - start) /
                     std::chrono::duration<double>(duration);
    if (t >= 1)
      return false;  // the completion sets the final value
    panel.alpha_ = from + (target - from) * animationProgress(timing, t);
    return true;
  });
  // The first frame shows the starting alpha; the platform then paces the next ones.
  if (!requestAnimationFrame(bindWeak(
          weak_from_this(), [step](AnimatedPanel& panel) { panel.drawRequestedFrame(step); }))) {
    ticker_ = queue_->every(kAnimationFrameInterval, kAnimationFrameInterval,
                            bindWeak(weak_from_this(), [step](AnimatedPanel& panel) {
                              if ((*step)(panel))
                                panel.repaint();
                            }));
  } else {
    repaint();
  }
  std::weak_ptr<AnimatedPanel> weak = weak_from_this();
  queue_->after(duration, [weak, generation, target, completion = std::move(completion)] {
    auto panel = weak.lock();
    if (!panel || panel->generation_ != generation) {
      completion();  // runs also when the panel is gone or another animation took over
      return;
    }
    panel->ticker_.cancel();
    panel->alpha_ = target;
    panel->completeWithLastFrame(completion);
  });
}

void AnimatedPanel::completeWithLastFrame(const Task& completion) {
  auto pending = std::make_shared<Task>(completion);
  const Task completeOnce = [pending] {
    if (*pending)
      std::exchange(*pending, nullptr)();
  };
  // Asked before the repaint, so that the request goes with the frame it shows.
  const bool paced = requestAnimationFrame(completeOnce);
  repaint();
  if (paced) {
    queue_->after(kLastFrameDeadline, completeOnce);
  } else {
    completeOnce();
  }
}

void AnimatedPanel::drawRequestedFrame(const std::shared_ptr<AnimationStep>& step) {
  if (!(*step)(*this))
    return;
  // Asked before the repaint, so that the request goes with the frame it shows.
  requestAnimationFrame(
      bindWeak(weak_from_this(), [step](AnimatedPanel& panel) { panel.drawRequestedFrame(step); }));
  repaint();
}

}  // namespace glimpse
