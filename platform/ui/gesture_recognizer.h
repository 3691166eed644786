#pragma once
// Gesture recognisers: a pan follows a moving touch (began 1, changed 2, ended 3); a tap is a
// touch released close to where it began (recognised as ended 3). Each calls its targets on
// every state it reaches.

#include <functional>
#include <vector>

#include "platform/ui/geometry.h"

namespace platform {

class View;

enum class GestureState { Possible = 0, Began = 1, Changed = 2, Ended = 3, Cancelled = 4, Failed = 5 };

class GestureRecognizer {
 public:
  using Action = std::function<void(GestureRecognizer&)>;
  virtual ~GestureRecognizer() = default;

  void addTarget(Action action) { actions_.push_back(std::move(action)); }
  GestureState state() const { return state_; }
  View* view() const { return view_; }
  // The touch's location in `view`'s coordinates (null: the root's).
  Point locationInView(const View* view) const;

  // Touch events in root coordinates, from the window.
  virtual void touchBegan(Point rootPoint) = 0;
  virtual void touchMoved(Point rootPoint) = 0;
  virtual void touchEnded(Point rootPoint) = 0;
  void reset() { state_ = GestureState::Possible; }
  // True once the recogniser has claimed the touch (controls beneath then see it cancelled).
  bool recognized() const { return state_ == GestureState::Began || state_ == GestureState::Changed; }

  void attach(View* view) { view_ = view; }

 protected:
  void moveTo(GestureState state);
  Point location_;
  Point start_;

 private:
  View* view_ = nullptr;
  GestureState state_ = GestureState::Possible;
  std::vector<Action> actions_;
};

class PanGestureRecognizer : public GestureRecognizer {
 public:
  // Movement (points) before a pan begins.
  static constexpr double kHysteresis = 4;
  void touchBegan(Point rootPoint) override;
  void touchMoved(Point rootPoint) override;
  void touchEnded(Point rootPoint) override;
};

class TapGestureRecognizer : public GestureRecognizer {
 public:
  // How far a touch may wander and still be a tap.
  static constexpr double kSlop = 10;
  void touchBegan(Point rootPoint) override;
  void touchMoved(Point rootPoint) override;
  void touchEnded(Point rootPoint) override;

 private:
  bool wandered_ = false;
};

}  // namespace platform
