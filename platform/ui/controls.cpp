/*
 * Turns touches into state and actions. The touch methods move a Control between tracking and
 * highlighted, and state() folds enabled and highlighted into one value. Button looks up its
 * title, colour and images by that value both when drawing and when digesting, so the two must
 * read the same things. Label and ImageView draw and digest their public fields.
 */
#include "platform/ui/controls.h"

#include <algorithm>

namespace platform {

// ---- Control ----

void Control::addTarget(Action action, unsigned events) {
  // Empty functions are not stored. events is a bit mask, so an action added for touch down and
  // touch up inside (65) runs on both.
  if (action) actions_.emplace_back(events, std::move(action));
}

void Control::sendActionsForControlEvents(unsigned events) {
  auto keep = shared_from_this();  // an action may remove the control
  // Iterates over a copy, so actions that are added or removed by a running action do not disturb
  // this pass.
  for (auto& [mask, action] : std::vector<std::pair<unsigned, Action>>(actions_)) {
    if (mask & events) action(*this);
  }
}

void Control::setEnabled(bool enabled) {
  enabled_ = enabled;
  // A touch in progress is dropped, so releasing it sends nothing.
  if (!enabled) highlighted_ = tracking_ = false;
  setNeedsDisplay();
}

unsigned Control::state() const {
  // Disabled outranks highlighted, and the result is always exactly one state, never a combination
  // of them.
  if (!enabled_) return kControlStateDisabled;
  return highlighted_ ? kControlStateHighlighted : kControlStateNormal;
}

void Control::touchBegan(Point) {
  if (!enabled_) return;
  tracking_ = highlighted_ = true;
  setNeedsDisplay();
  sendActionsForControlEvents(kControlEventTouchDown);
}

void Control::touchMoved(Point rootPoint) {
  if (!tracking_) return;
  bool inside = pointInside(convertPointFromRoot(rootPoint));
  if (inside != highlighted_) {
    highlighted_ = inside;
    setNeedsDisplay();
  }
}

void Control::touchEnded(Point rootPoint) {
  if (!tracking_) return;
  // Cleared before the actions run, so they see an idle control. A release outside the control
  // only removes the highlight.
  tracking_ = highlighted_ = false;
  setNeedsDisplay();
  if (enabled_ && pointInside(convertPointFromRoot(rootPoint))) sendActionsForControlEvents(kControlEventTouchUpInside);
}

void Control::touchCancelled() {
  tracking_ = highlighted_ = false;
  setNeedsDisplay();
}

// ---- Button ----

template <typename T>
const T* Button::lookup(const std::map<unsigned, T>& table, unsigned state) {
  auto found = table.find(state);
  // Falls back to the normal state: a highlighted button with only a normal title shows that
  // title. If neither is set, the result is null.
  if (found == table.end()) found = table.find(kControlStateNormal);
  return found == table.end() ? nullptr : &found->second;
}

void Button::setTitle(const std::string& title, unsigned state) {
  titles_[state] = title;
  setNeedsDisplay();
}
std::optional<std::string> Button::titleForState(unsigned state) const {
  const auto* title = lookup(titles_, state);
  return title ? std::optional<std::string>(*title) : std::nullopt;
}
void Button::setTitleColor(const Color& color, unsigned state) {
  titleColors_[state] = color;
  setNeedsDisplay();
}
Color Button::titleColorForState(unsigned state) const {
  const auto* color = lookup(titleColors_, state);
  return color ? *color : Color::white();
}
void Button::setImage(std::shared_ptr<Image> image, unsigned state) {
  images_[state] = std::move(image);
  setNeedsDisplay();
}
std::shared_ptr<Image> Button::imageForState(unsigned state) const {
  const auto* image = lookup(images_, state);
  return image ? *image : nullptr;
}
void Button::setBackgroundImage(std::shared_ptr<Image> image, unsigned state) {
  backgrounds_[state] = std::move(image);
  setNeedsDisplay();
}
std::shared_ptr<Image> Button::backgroundImageForState(unsigned state) const {
  const auto* image = lookup(backgrounds_, state);
  return image ? *image : nullptr;
}

void Button::drawContent(Canvas& canvas) {
  unsigned current = state();
  if (auto background = backgroundImageForState(current)) canvas.drawImage(*background, bounds());
  auto image = imageForState(current);
  auto title = titleForState(current);
  double imageWidth = image ? image->size().width : 0;
  double textWidth = title ? canvas.measureText(*title, titleFont).width : 0;
  // The image and title are centred together. With a width of 200, an image of 20 and text of 60,
  // x is 60, so the image starts at 60 and the text at 80.
  double x = (bounds().width() - imageWidth - textWidth) / 2;
  if (image) {
    Size size = image->size();
    canvas.drawImage(*image, {x, (bounds().height() - size.height) / 2, size.width, size.height});
  }
  if (title) {
    canvas.drawText(*title, titleFont, titleColorForState(current), TextAlignment::Left,
                    {x + imageWidth, 0, textWidth + 1, bounds().height()});
  }
}

void Button::digestContent(Digest& digest) const {
  unsigned current = state();
  auto title = titleForState(current);
  // Whether there is a title is fed in, so that no title and an empty title give different
  // digests. Images count by their identity.
  digest.add(backgroundImageForState(current).get()).add(imageForState(current).get()).add(title.has_value());
  if (title) digest.add(*title).add(titleColorForState(current));
  digest.add(titleFont.size).add(titleFont.bold);
}

// ---- Label ----

void Label::drawContent(Canvas& canvas) {
  if (!text.empty()) canvas.drawText(text, font, textColor, textAlignment, bounds());
}

void Label::digestContent(Digest& digest) const {
  digest.add(text).add(font.size).add(font.bold).add(textColor).add(static_cast<int>(textAlignment));
}

// ---- ImageView ----

ImageView::ImageView(std::shared_ptr<Image> image_, Rect frame) : View(frame), image(std::move(image_)) {
  userInteractionEnabled = false;
}

void ImageView::drawContent(Canvas& canvas) {
  if (!image) return;
  Rect target = bounds();
  Size size = image->size();
  if (contentMode != ContentMode::ScaleToFill && size.width > 0 && size.height > 0) {
    // Fit takes the smaller scale and fill the larger, centred either way. With bounds of 100x50
    // and an image of 200x200, the scales are 0.5 and 0.25, so fit draws 50x50 at (25, 0) and fill
    // draws 100x100 at (0, -25). An image of zero size is stretched over the bounds.
    double sx = target.width() / size.width, sy = target.height() / size.height;
    double s = contentMode == ContentMode::ScaleAspectFit ? std::min(sx, sy) : std::max(sx, sy);
    double w = size.width * s, h = size.height * s;
    target = {(bounds().width() - w) / 2, (bounds().height() - h) / 2, w, h};
  }
  canvas.drawImage(*image, target);
}

void ImageView::digestContent(Digest& digest) const { digest.add(image.get()).add(static_cast<int>(contentMode)); }

}  // namespace platform
