#pragma once
// DisplayWindow: a Window shown in a real desktop window (SDL2). The mouse acts as a finger
// (press, drag, release), keys and dropped files go to handlers, focus and minimising drive the
// Application's lifecycle, and quitting terminates it. The window can be resized (not below the
// phone's screen): the Window takes the new size in points and its views are laid out anew; its
// title bar shows the Window's title.
//
// It costs nothing while nothing happens: the main run loop sleeps until the display sends
// input, a timer or block is due, or an animation needs its next frame (at most 60 a second).
// Before the loop sleeps the window repaints only the regions whose views changed (see
// RetainedRenderer) and copies just those to the screen.

#include <functional>
#include <memory>
#include <string>

#include "platform/foundation/result.h"
#include "platform/ui/renderer.h"
#include "platform/ui/window.h"

namespace platform {

struct KeyEvent {
  std::string key;  // the key's name in lower case: "space", "c", "z", "s", "escape", "left", ...
  bool control = false;
  bool shift = false;
};

class DisplayWindow {
 public:
  // Opens the window, or says in one line why not (no display). Main thread only, as is every
  // call of this class.
  static Result<std::unique_ptr<DisplayWindow>> open(Window& window, const std::string& title);
  ~DisplayWindow();
  DisplayWindow(const DisplayWindow&) = delete;
  DisplayWindow& operator=(const DisplayWindow&) = delete;

  void setKeyHandler(std::function<void(const KeyEvent&)> handler) { keyHandler_ = std::move(handler); }
  void setDropHandler(std::function<void(const std::string& path)> handler) { dropHandler_ = std::move(handler); }

  double scale() const { return scale_; }
  // What the window shows, once what changed is drawn.
  RenderedFrame screenshot();
  // Frames drawn so far (each repaints only what changed).
  uint64_t framesDrawn() const { return framesDrawn_; }

 private:
  struct Backend;
  DisplayWindow(Window& window, std::unique_ptr<Backend> backend, double scale);
  // Handles the events SDL holds.
  void handleEvents();
  void beforeWaiting();
  void displayIfNeeded();
  void scheduleFrame(double at);
  void resized(int pixelWidth, int pixelHeight);

  Window& window_;
  std::unique_ptr<Backend> backend_;
  double scale_;
  bool pressed_ = false;
  double nextFrameAllowed_ = 0;
  uint64_t framesDrawn_ = 0;
  uint64_t observer_ = 0;
  std::shared_ptr<class Timer> frameTimer_;
  std::shared_ptr<class Timer> pollTimer_;  // only where the display connection cannot be watched
  std::function<void(const KeyEvent&)> keyHandler_;
  std::function<void(const std::string&)> dropHandler_;
  std::string appTitle_;    // the title when the Window has none
  std::string shownTitle_;  // what the title bar says now
};

}  // namespace platform
