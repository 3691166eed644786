/*
 * Drives a Window that has no display: it renders the root view at scale_ and injects touch
 * sequences. The size constructor owns its window through owned_. The other constructor only
 * borrows the window and leaves owned_ null.
 */
#include "platform/ui/headless_screen.h"

namespace platform {

HeadlessScreen::HeadlessScreen(Size size, double scale)
    : owned_(std::make_unique<Window>(size)), window_(owned_.get()), scale_(scale) {}

HeadlessScreen::HeadlessScreen(Window& window, double scale) : window_(&window), scale_(scale) {}

RenderedFrame HeadlessScreen::render() { return Renderer::render(*window_->rootView(), window_->size(), scale_); }

Bytes HeadlessScreen::renderPng() { return Renderer::encodePng(render()); }

void HeadlessScreen::tap(Point point) {
  // A tap sends no move, so a pan recogniser under the point never leaves Possible.
  window_->touchDown(point);
  window_->touchUp(point);
}

void HeadlessScreen::pan(const std::vector<Point>& points) {
  if (points.empty()) return;
  window_->touchDown(points.front());
  for (size_t i = 1; i < points.size(); ++i) window_->touchMove(points[i]);
  // A single point gives a press and a release at that point with no move.
  window_->touchUp(points.back());
}

}  // namespace platform
