#pragma once
// DisplayWindow: a Window shown in a real desktop window (SDL2). The mouse acts as a finger
// (press, drag, release), keys and dropped files go to handlers, focus and minimising drive the
// Application's lifecycle, and quitting terminates it. It pumps events and redraws from a timer
// on the main run loop, drawing only when something changed or an animation runs.

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/renderer.h"
#include "platform/ui/window.h"

namespace platform {

struct KeyEvent {
  std::string key;  // the key's name in lower case: "space", "c", "z", "s", "escape", ...
  bool control = false;
};

class DisplayWindow {
 public:
  // Opens the window; nothing, with a one-line reason in `error`, when there is no display.
  static std::unique_ptr<DisplayWindow> open(Window& window, const std::string& title, std::string* error);
  ~DisplayWindow();
  DisplayWindow(const DisplayWindow&) = delete;
  DisplayWindow& operator=(const DisplayWindow&) = delete;

  void setKeyHandler(std::function<void(const KeyEvent&)> handler) { keyHandler_ = std::move(handler); }
  void setDropHandler(std::function<void(const std::string& path)> handler) { dropHandler_ = std::move(handler); }

  // Handles waiting events and redraws when needed; the run-loop timer calls this.
  void pump();
  void redraw();
  double scale() const { return scale_; }
  // What the window shows now, read back from the screen.
  RenderedFrame screenshot();

 private:
  DisplayWindow(Window& window, void* sdlWindow, void* renderer, double scale);
  bool needsRedraw();

  Window& window_;
  void* sdlWindow_;
  void* renderer_;
  void* texture_ = nullptr;
  double scale_;
  bool dirty_ = true;
  double lastDraw_ = 0;
  bool pressed_ = false;
  std::shared_ptr<class Timer> timer_;
  std::function<void(const KeyEvent&)> keyHandler_;
  std::function<void(const std::string&)> dropHandler_;
};

}  // namespace platform
