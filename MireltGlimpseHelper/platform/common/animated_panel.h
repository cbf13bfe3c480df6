#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/panels.h"

namespace glimpse {

// Progress (0 to 1) of `timing` at the time fraction `t` (0 to 1): the cubic Bézier curves that
// the host's animations use.
double animationProgress(AnimationTiming timing, double t);

// The alpha of a panel and its animations, the same for every backend: while an animation runs,
// the alpha follows the timing curve and `repaint` is called for each frame, when the platform
// asks for the next one (requestAnimationFrame) or else on a 16 ms tick of the panel's queue;
// when the duration has passed the alpha is the target and `repaint` runs once more, however
// many frames the platform asked for. The completion runs once that last frame is on screen:
// when the platform has presented it (within 250 ms at most), or at once on a platform that
// gives no such signal, or when the panel was released in the meantime. A later animation or
// setAlpha takes the alpha over. A backend supplies the window and what `repaint` shows.
class AnimatedPanel : public Panel, public std::enable_shared_from_this<AnimatedPanel> {
 public:
  AnimatedPanel(double alpha, std::shared_ptr<Queue> queue);
  ~AnimatedPanel() override;

  double alpha() const override { return alpha_; }
  void setAlpha(double alpha) override;
  void animateAlpha(double target, Duration duration, AnimationTiming timing,
                    Task completion) override;

 protected:
  virtual void repaint() = 0;
  // For platforms that tell a client when to draw: runs `onFrame` once, on the panel's queue,
  // when the frame that the next repaint shows has been presented, and answers true; false when
  // the platform gives no such signal now.
  virtual bool requestAnimationFrame(Task onFrame) {
    (void)onFrame;
    return false;
  }
  const std::shared_ptr<Queue>& queue() const { return queue_; }

 private:
  // The alpha at this moment of the animation `generation`; false once it is over or replaced.
  using AnimationStep = std::function<bool(AnimatedPanel&)>;
  // One frame drawn when the platform asked for it, with the next one requested before it.
  void drawRequestedFrame(const std::shared_ptr<AnimationStep>& step);
  // Draws the final alpha and runs `completion` once that frame is on screen.
  void completeWithLastFrame(const Task& completion);

  std::shared_ptr<Queue> queue_;
  double alpha_;
  std::uint64_t generation_ = 0;
  TimerHandle ticker_;
};

}  // namespace glimpse
