#include "platform/ui/display_window.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include "platform/dispatch/run_loop.h"
#include "platform/foundation/clock.h"
#include "platform/ui/application.h"
#include "platform/ui/connection_watcher.h"
#include "platform/ui/retained_renderer.h"

namespace platform {
namespace {

constexpr double kFrameInterval = 1.0 / 60;

// The display connection's file descriptor, where the video driver has one we can watch.
int connectionOf(SDL_Window* window) {
#if defined(SDL_VIDEO_DRIVER_X11)
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11) {
    return ConnectionNumber(info.info.x11.display);
  }
#endif
  (void)window;
  return -1;
}

}  // namespace

struct DisplayWindow::Backend {
  SDL_Window* window = nullptr;
  std::unique_ptr<RetainedRenderer> renderer;
  SDL_Surface* frame = nullptr;    // the renderer's pixels, seen by SDL
  SDL_Surface* shownOn = nullptr;  // the window surface the frame was last copied to
  std::unique_ptr<ConnectionWatcher> watcher;

  Backend(SDL_Window* sdlWindow, Size points, double scale) : window(sdlWindow) { makeFrame(points, scale); }
  ~Backend() {
    watcher.reset();
    if (frame) SDL_FreeSurface(frame);
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }

  // A renderer and a frame of `points` (the first, or after a resize); all of it is shown anew.
  void makeFrame(Size points, double scale) {
    if (frame) SDL_FreeSurface(frame);
    renderer = std::make_unique<RetainedRenderer>(points, scale);
    frame = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint8_t*>(renderer->pixels()), renderer->width(),
                                               renderer->height(), 32, renderer->stride(), SDL_PIXELFORMAT_ARGB8888);
    if (frame) SDL_SetSurfaceBlendMode(frame, SDL_BLENDMODE_NONE);
    shownOn = nullptr;
  }

  // Copies the boxes of the frame to the window and shows them; everything when the window's
  // surface is new (first use, or SDL made another).
  void present(std::vector<PixelBox> boxes) {
    SDL_Surface* target = SDL_GetWindowSurface(window);
    if (!target || !frame) return;
    if (target != shownOn) boxes = {PixelBox{0, 0, renderer->width(), renderer->height()}};
    shownOn = target;
    std::vector<SDL_Rect> rects;
    for (const auto& box : boxes) {
      SDL_Rect rect{box.left, box.top, box.width(), box.height()};
      SDL_Rect destination = rect;  // SDL_BlitSurface may clip it
      SDL_BlitSurface(frame, &rect, target, &destination);
      rects.push_back(rect);
    }
    SDL_UpdateWindowSurfaceRects(window, rects.data(), static_cast<int>(rects.size()));
  }
};

Result<std::unique_ptr<DisplayWindow>> DisplayWindow::open(Window& window, const std::string& title) {
  // Quit signals are the application's (QuitSignals): SDL's own handler would only queue an event
  // that nobody reads while the loop sleeps.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return Failure(std::string("cannot open a window: ") + SDL_GetError());
  // Drivers that draw nowhere a person can see do not count as a display.
  const char* driver = SDL_GetCurrentVideoDriver();
  std::string name = driver ? driver : "";
  if (name == "offscreen" || name == "dummy" || name == "evdev") {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return Failure("cannot open a window: no display (the only video driver is \"" + name + "\")");
  }
  // Twice the points when the display has room for it, else one pixel per point.
  SDL_DisplayMode mode{};
  double scale = 1;
  if (SDL_GetDesktopDisplayMode(0, &mode) == 0 && mode.h >= window.size().height * 2 + 100) scale = 2;
  int width = static_cast<int>(window.size().width * scale), height = static_cast<int>(window.size().height * scale);
  SDL_Window* sdlWindow = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                                           SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE);
  if (!sdlWindow) {
    std::string reason = std::string("cannot open a window: ") + SDL_GetError();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return Failure(reason);
  }
  // Copy frames to the window through the display's own shared-memory images: the alternative,
  // a texture, loads an OpenGL driver (tens of megabytes) only to ask whether it is fast.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  auto backend = std::make_unique<Backend>(sdlWindow, window.size(), scale);
  if (!backend->frame || !SDL_GetWindowSurface(sdlWindow)) {
    return Failure(std::string("cannot draw into the window: ") + SDL_GetError());
  }
  // Smaller than the phone's screen the layout would not fit.
  SDL_SetWindowMinimumSize(sdlWindow, width, height);
  SDL_EventState(SDL_DROPFILE, SDL_ENABLE);
  std::unique_ptr<DisplayWindow> display(new DisplayWindow(window, std::move(backend), scale));
  display->appTitle_ = display->shownTitle_ = title;
  Application::shared().becomeActive();
  return display;
}

DisplayWindow::DisplayWindow(Window& window, std::unique_ptr<Backend> backend, double scale)
    : window_(window), backend_(std::move(backend)), scale_(scale) {
  DisplayWindow* self = this;  // the observer and timers go before the window does
  observer_ = RunLoop::main().addWaitObserver([self] { self->beforeWaiting(); });
  int fd = connectionOf(backend_->window);
  if (fd >= 0) {
    backend_->watcher = std::make_unique<ConnectionWatcher>(fd, [self] { self->handleEvents(); });
  } else {
    pollTimer_ = Timer::create(kFrameInterval, true, [self](Timer&) { self->handleEvents(); });
    RunLoop::main().addTimer(pollTimer_, kRunLoopCommonModes);
  }
  RunLoop::main().wakeUp();  // the first frame is drawn before the loop first sleeps
}

DisplayWindow::~DisplayWindow() {
  RunLoop::main().removeWaitObserver(observer_);
  if (frameTimer_) frameTimer_->invalidate();
  if (pollTimer_) pollTimer_->invalidate();
}

void DisplayWindow::handleEvents() {
  SDL_Event event;
  while (SDL_PollEvent(&event)) {
    switch (event.type) {
      case SDL_MOUSEBUTTONDOWN:
        if (event.button.button == SDL_BUTTON_LEFT) {
          pressed_ = true;
          window_.touchDown({event.button.x / scale_, event.button.y / scale_});
        }
        break;
      case SDL_MOUSEMOTION:
        if (pressed_) window_.touchMove({event.motion.x / scale_, event.motion.y / scale_});
        break;
      case SDL_MOUSEBUTTONUP:
        if (event.button.button == SDL_BUTTON_LEFT && pressed_) {
          pressed_ = false;
          window_.touchUp({event.button.x / scale_, event.button.y / scale_});
        }
        break;
      case SDL_KEYDOWN:
        if (keyHandler_) {
          std::string name = SDL_GetKeyName(event.key.keysym.sym);
          std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
          keyHandler_({name, (event.key.keysym.mod & KMOD_CTRL) != 0, (event.key.keysym.mod & KMOD_SHIFT) != 0});
        }
        break;
      case SDL_DROPFILE:
        if (event.drop.file) {
          std::string path = event.drop.file;
          SDL_free(event.drop.file);
          if (dropHandler_) dropHandler_(path);
        }
        break;
      case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) Application::shared().becomeActive();
        if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST || event.window.event == SDL_WINDOWEVENT_MINIMIZED) {
          Application::shared().resignActive();
        }
        if (event.window.event == SDL_WINDOWEVENT_EXPOSED) backend_->shownOn = nullptr;  // show it all again
        if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) resized(event.window.data1, event.window.data2);
        break;
      case SDL_QUIT:
        Application::shared().terminate();
        RunLoop::main().stop();
        break;
      default:
        break;
    }
  }
}

void DisplayWindow::resized(int pixelWidth, int pixelHeight) {
  // Never below the phone's screen: a window manager may not honour the minimum size.
  Size points{std::max(kPhoneScreenSize.width, pixelWidth / scale_),
              std::max(kPhoneScreenSize.height, pixelHeight / scale_)};
  if (points == window_.size()) return;
  window_.setSize(points);
  backend_->makeFrame(points, scale_);
  nextFrameAllowed_ = 0;
  RunLoop::main().wakeUp();
}

void DisplayWindow::beforeWaiting() {
  handleEvents();
  std::string title = window_.title().empty() ? appTitle_ : window_.title();
  if (title != shownTitle_) {
    SDL_SetWindowTitle(backend_->window, title.c_str());
    shownTitle_ = title;
  }
  displayIfNeeded();
  // Input read while drawing is handled, and drawn, on the loop's next turn.
  SDL_PumpEvents();
  if (SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT)) RunLoop::main().wakeUp();
}

void DisplayWindow::displayIfNeeded() {
  double now = Clock::monotonicSeconds();
  if (now < nextFrameAllowed_) {
    scheduleFrame(nextFrameAllowed_);  // at most one frame per display refresh
    return;
  }
  auto damage = backend_->renderer->update(*window_.rootView(), now);
  if (!damage.empty() || !backend_->shownOn) {
    backend_->present(std::move(damage));
    ++framesDrawn_;
    nextFrameAllowed_ = now + kFrameInterval;
  }
  if (auto next = backend_->renderer->nextChange()) scheduleFrame(std::max(*next, nextFrameAllowed_));
}

void DisplayWindow::scheduleFrame(double at) {
  // A timer still to come, no later than `at`, will do (not the one firing now).
  if (frameTimer_ && frameTimer_->isValid() && frameTimer_->fireDate() <= at &&
      frameTimer_->fireDate() > Clock::monotonicSeconds()) {
    return;
  }
  if (frameTimer_) frameTimer_->invalidate();
  DisplayWindow* self = this;
  frameTimer_ = Timer::create(kFrameInterval, false, [self](Timer&) { self->displayIfNeeded(); });
  frameTimer_->setFireDate(at);  // exactly: a later date would count as not yet scheduled
  RunLoop::main().addTimer(frameTimer_, kRunLoopCommonModes);
}

RenderedFrame DisplayWindow::screenshot() {
  nextFrameAllowed_ = 0;
  displayIfNeeded();
  return backend_->renderer->frame();
}

}  // namespace platform
