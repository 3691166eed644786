/*
 * Turns touch events given in root coordinates into gesture states for pan and tap recognisers.
 * Every state change goes through moveTo, which stores the state and then calls each registered
 * action. A touch sequence starts with touchBegan, which resets to Possible and records the start
 * point. touchEnded resets again after any final transition.
 */
#include "platform/ui/gesture_recognizer.h"

#include <cmath>

#include "platform/ui/view.h"

namespace platform {

Point GestureRecognizer::locationInView(const View* view) const {
  return view ? view->convertPointFromRoot(location_) : location_;
}

void GestureRecognizer::moveTo(GestureState state) {
  state_ = state;
  // The loop runs over a copy of actions_, so an action that calls addTarget during the callback
  // cannot invalidate the iteration.
  for (auto& action : std::vector<Action>(actions_)) action(*this);
}

void PanGestureRecognizer::touchBegan(Point rootPoint) {
  reset();
  start_ = location_ = rootPoint;
}

void PanGestureRecognizer::touchMoved(Point rootPoint) {
  location_ = rootPoint;
  if (state() == GestureState::Possible) {
    // With kHysteresis 4 and a start at (0,0), a move to (3,0) stays Possible. A move to (3,3) is
    // 4.24 away, so it reports Began, not Changed.
    if (std::hypot(rootPoint.x - start_.x, rootPoint.y - start_.y) < kHysteresis) return;
    moveTo(GestureState::Began);
    return;
  }
  if (state() == GestureState::Began || state() == GestureState::Changed) moveTo(GestureState::Changed);
}

void PanGestureRecognizer::touchEnded(Point rootPoint) {
  location_ = rootPoint;
  // Ended fires only for a pan that got past the hysteresis. The following reset means state()
  // reads Possible once the actions have returned.
  if (state() == GestureState::Began || state() == GestureState::Changed) moveTo(GestureState::Ended);
  reset();
}

void TapGestureRecognizer::touchBegan(Point rootPoint) {
  reset();
  wandered_ = false;
  start_ = location_ = rootPoint;
}

void TapGestureRecognizer::touchMoved(Point rootPoint) {
  location_ = rootPoint;
  // wandered_ never clears for the rest of the touch, even if the touch comes back. A distance of
  // exactly kSlop (10) is still a tap.
  if (std::hypot(rootPoint.x - start_.x, rootPoint.y - start_.y) > kSlop) wandered_ = true;
}

void TapGestureRecognizer::touchEnded(Point rootPoint) {
  location_ = rootPoint;
  // A tap goes straight from Possible to Ended without passing through Began.
  if (!wandered_) moveTo(GestureState::Ended);
  reset();
}

}  // namespace platform
