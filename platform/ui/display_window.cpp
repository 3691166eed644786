#include "platform/ui/display_window.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/dispatch/run_loop.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/log.h"
#include "platform/ui/application.h"

namespace platform {
namespace {

SDL_Window* asWindow(void* p) { return static_cast<SDL_Window*>(p); }
SDL_Renderer* asRenderer(void* p) { return static_cast<SDL_Renderer*>(p); }
SDL_Texture* asTexture(void* p) { return static_cast<SDL_Texture*>(p); }

bool treeNeedsDrawing(View& view, double now) {
  if (view.needsDisplay() || view.needsLayout() || view.layer().hasRunningAnimation(now)) return true;
  for (const auto& sublayer : view.layer().sublayers()) {
    if (sublayer->hasRunningAnimation(now)) return true;
  }
  for (const auto& subview : view.subviews()) {
    if (treeNeedsDrawing(*subview, now)) return true;
  }
  return false;
}

}  // namespace

std::unique_ptr<DisplayWindow> DisplayWindow::open(Window& window, const std::string& title, std::string* error) {
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    if (error) *error = std::string("cannot open a window: ") + SDL_GetError();
    return nullptr;
  }
  // Drivers that draw nowhere a person can see do not count as a display.
  const char* driver = SDL_GetCurrentVideoDriver();
  std::string name = driver ? driver : "";
  if (name == "offscreen" || name == "dummy" || name == "evdev") {
    if (error) *error = "cannot open a window: no display (the only video driver is \"" + name + "\")";
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return nullptr;
  }
  // Twice the points when the display has room for it, else one pixel per point.
  SDL_DisplayMode mode{};
  double scale = 1;
  if (SDL_GetDesktopDisplayMode(0, &mode) == 0 && mode.h >= window.size().height * 2 + 100) scale = 2;
  int width = static_cast<int>(window.size().width * scale), height = static_cast<int>(window.size().height * scale);
  SDL_Window* sdlWindow =
      SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height, SDL_WINDOW_SHOWN);
  if (!sdlWindow) {
    if (error) *error = std::string("cannot open a window: ") + SDL_GetError();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return nullptr;
  }
  SDL_Renderer* renderer = SDL_CreateRenderer(sdlWindow, -1, SDL_RENDERER_PRESENTVSYNC);
  if (!renderer) renderer = SDL_CreateRenderer(sdlWindow, -1, SDL_RENDERER_SOFTWARE);
  if (!renderer) {
    if (error) *error = std::string("cannot draw into the window: ") + SDL_GetError();
    SDL_DestroyWindow(sdlWindow);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return nullptr;
  }
  SDL_EventState(SDL_DROPFILE, SDL_ENABLE);
  std::unique_ptr<DisplayWindow> display(new DisplayWindow(window, sdlWindow, renderer, scale));
  Application::shared().becomeActive();
  return display;
}

DisplayWindow::DisplayWindow(Window& window, void* sdlWindow, void* renderer, double scale)
    : window_(window), sdlWindow_(sdlWindow), renderer_(renderer), scale_(scale) {
  DisplayWindow* self = this;
  timer_ = Timer::create(1.0 / 60, true, [self](Timer&) { self->pump(); });
  RunLoop::main().addTimer(timer_, kRunLoopCommonModes);
}

DisplayWindow::~DisplayWindow() {
  if (timer_) timer_->invalidate();
  if (texture_) SDL_DestroyTexture(asTexture(texture_));
  SDL_DestroyRenderer(asRenderer(renderer_));
  SDL_DestroyWindow(asWindow(sdlWindow_));
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

void DisplayWindow::pump() {
  SDL_Event event;
  while (SDL_PollEvent(&event)) {
    dirty_ = true;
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
          keyHandler_({name, (event.key.keysym.mod & KMOD_CTRL) != 0});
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
        break;
      case SDL_QUIT:
        Application::shared().terminate();
        RunLoop::main().stop();
        break;
      default:
        break;
    }
  }
  if (needsRedraw()) redraw();
}

bool DisplayWindow::needsRedraw() {
  double now = Clock::monotonicSeconds();
  // Property writes do not all mark views, so an idle window still refreshes now and then.
  return dirty_ || treeNeedsDrawing(*window_.rootView(), now) || now - lastDraw_ > 0.25;
}

void DisplayWindow::redraw() {
  RenderedFrame frame = Renderer::render(*window_.rootView(), window_.size(), scale_);
  if (!texture_) {
    texture_ = SDL_CreateTexture(asRenderer(renderer_), SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                 frame.width, frame.height);
  }
  if (texture_) {
    SDL_UpdateTexture(asTexture(texture_), nullptr, frame.pixels.data(), frame.width * 4);
    SDL_RenderClear(asRenderer(renderer_));
    SDL_RenderCopy(asRenderer(renderer_), asTexture(texture_), nullptr, nullptr);
    SDL_RenderPresent(asRenderer(renderer_));
  }
  dirty_ = false;
  lastDraw_ = Clock::monotonicSeconds();
}

RenderedFrame DisplayWindow::screenshot() {
  RenderedFrame frame;
  SDL_GetRendererOutputSize(asRenderer(renderer_), &frame.width, &frame.height);
  frame.pixels.resize(static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height));
  // Read what is on screen: draw the current frame again first, since presenting may have
  // discarded the back buffer.
  redraw();
  SDL_RenderCopy(asRenderer(renderer_), asTexture(texture_), nullptr, nullptr);
  SDL_RenderReadPixels(asRenderer(renderer_), nullptr, SDL_PIXELFORMAT_ARGB8888, frame.pixels.data(), frame.width * 4);
  return frame;
}

}  // namespace platform
