// Layer animations and springs in virtual time: what is shown at a chosen moment, delegates.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch/run_loop.h"
#include "platform/foundation/clock.h"
#include "platform/ui/controls.h"
#include "platform/ui/layer.h"
#include "platform/ui/spring_animation.h"

using namespace platform;

namespace {

class AnimationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ManualClock::install();
    shape = std::make_shared<ShapeLayer>();
    shape->path.moveTo({0, 0});
    shape->path.lineTo({10, 0});
  }
  void TearDown() override {
    RunLoop::main().runUntilIdle();
    ManualClock::uninstall();
  }
  // Builds an animation of the strokeEnd key with linear pacing from `from` to `to`; it is not
  // attached to any layer yet.
  std::shared_ptr<BasicAnimation> strokeEnd(double from, double to, double duration) {
    auto animation = std::make_shared<BasicAnimation>("strokeEnd");
    animation->fromValue = from;
    animation->toValue = to;
    animation->duration = duration;
    return animation;
  }
  // Reads the value shown at the current virtual time, which can differ from the model's
  // strokeEnd.
  double shownStrokeEnd() { return shape->presentedStrokeEnd(Clock::monotonicSeconds()); }
  std::shared_ptr<ShapeLayer> shape;
};

// Logs "start" and then "stop" for a finished animation or "cut" for an interrupted one, each
// followed by the animation's "animationName" value.
class Recorder : public AnimationDelegate {
 public:
  void animationDidStart(BasicAnimation& a) override {
    events.push_back("start " + a.valueForKey("animationName").get<std::string>());
  }
  void animationDidStop(BasicAnimation& a, bool finished) override {
    events.push_back(std::string(finished ? "stop " : "cut ") + a.valueForKey("animationName").get<std::string>());
  }
  std::vector<std::string> events;
};

}  // namespace

TEST_F(AnimationTest, PresentationValuesAtChosenTimes) {
  auto animation = strokeEnd(0, 1, 0.5);
  animation->fillModeForwards = true;
  animation->removedOnCompletion = false;
  shape->strokeEnd = 0;
  shape->addAnimation(animation);
  // At the moment it is added the animation shows its from value.
  EXPECT_DOUBLE_EQ(shownStrokeEnd(), 0);
  ManualClock::advance(0.25);
  EXPECT_DOUBLE_EQ(shownStrokeEnd(), 0.5);  // half-way through, linear pacing
  ManualClock::advance(1);
  EXPECT_DOUBLE_EQ(shownStrokeEnd(), 1);  // fill mode forwards keeps the end value
  EXPECT_DOUBLE_EQ(shape->strokeEnd, 0);  // the model is untouched

  auto plain = strokeEnd(1, 0.2, 0.5);  // removed on completion: the model shows again
  shape->addAnimation(plain);
  ManualClock::advance(0.25);
  // The new animation runs from 1 to 0.2 and is half-way through: 1 + (0.2 − 1) × 0.5 = 0.6.
  EXPECT_DOUBLE_EQ(shownStrokeEnd(), 0.6);
  ManualClock::advance(0.5);
  // By now 0.75 s have passed and the plain animation has been removed, so the held one is shown
  // again.
  EXPECT_DOUBLE_EQ(shownStrokeEnd(), 1);  // back to what the earlier held animation shows
}

TEST_F(AnimationTest, APathAnimationWithoutValuesRunsFromWhatWasShownToTheModel) {
  Path shown = shape->path;
  Path next;
  next.moveTo({0, 10});
  next.lineTo({20, 10});
  shape->path = next;
  auto animation = std::make_shared<BasicAnimation>("path");
  animation->duration = 0.15;
  // What was shown is the old model path (no animation yet): the layer records it when added.
  shape->path = shown;
  // This animation has a different key, so it leaves the path's presentation value to the model.
  shape->addAnimation(std::make_shared<BasicAnimation>("strokeStart"));  // unrelated key
  shape->path = next;
  // No path animation is running, so the presented path is the model, which is already `next`.
  auto before = shape->presentationValue("path");
  shape->addAnimation(animation);
  EXPECT_EQ(std::get<Path>(animation->resolvedTo), next);
  // Without from and to values, the animation takes its start from what was shown just before it
  // was added and its end from the model.
  EXPECT_EQ(std::get<Path>(animation->resolvedFrom), std::get<Path>(*before));
  ManualClock::advance(0.075);
  Path middle = shape->presentedPath(Clock::monotonicSeconds());
  EXPECT_EQ(middle.elements()[1].point, (Point{20, 10}));  // from equals the new model here
}

TEST_F(AnimationTest, DelegateHearsStartAndStopInVirtualTime) {
  auto recorder = std::make_shared<Recorder>();
  auto animation = strokeEnd(0, 1, 0.5);
  animation->setValue("Triangle", "animationName");
  animation->delegate = recorder;
  shape->addAnimation(animation);
  // The start call is delivered through the main run loop, so it arrives only once the loop runs.
  RunLoop::main().runUntilIdle();
  EXPECT_EQ(recorder->events, (std::vector<std::string>{"start Triangle"}));
  RunLoop::main().runFor(0.49);
  EXPECT_EQ(recorder->events.size(), 1u);
  // 0.49 + 0.02 crosses the 0.5 s duration, so the finished stop arrives.
  RunLoop::main().runFor(0.02);
  EXPECT_EQ(recorder->events, (std::vector<std::string>{"start Triangle", "stop Triangle"}));
}

TEST(SpringAnimation, TheBreathingButtonSwellsAndShrinksForEver) {
  ManualClock::install();
  auto button = View::make<Button>(Rect{0, 0, 100, 100});
  auto spring = std::make_shared<SpringAnimation>();
  spring->toValue = {1.01, 1.01};
  // These spring settings swell the scale to 1.01, overshooting a little; each leg lasts
  // legDuration().
  spring->springSpeed = 0;
  spring->springBounciness = 60;
  spring->autoreverses = true;
  spring->repeatForever = true;
  button->addSpringAnimation(spring, "scaleXY");
  EXPECT_EQ(button->springAnimationForKey("scaleXY"), spring);
  double start = Clock::monotonicSeconds(), leg = spring->legDuration();
  double highest = 0, lowest = 2;
  // Four legs are sampled every 0.01 s to find the highest and lowest scale shown.
  for (double t = 0; t < 4 * leg; t += 0.01) {
    double shown = button->presentationScale(start + t).width;
    highest = std::max(highest, shown);
    lowest = std::min(lowest, shown);
  }
  EXPECT_GT(highest, 1.009);  // reaches the swollen size (and overshoots a little)
  EXPECT_LT(highest, 1.02);
  EXPECT_LT(lowest, 1.001);  // and comes back, leg after leg
  // After two legs, one out and one back, the scale is 1 again; after an odd number, such as 101,
  // it is at the swollen 1.01.
  EXPECT_NEAR(button->presentationScale(start + 2 * leg).width, 1.0, 1e-3);
  EXPECT_NEAR(button->presentationScale(start + 101 * leg).width, 1.01, 1e-3);  // still going
  EXPECT_EQ(button->scale, (Size{1, 1}));                                       // the model stays
  ManualClock::uninstall();
}
