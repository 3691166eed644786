/*
 * Keeps one process-wide progress overlay in a HudState reached through hud(), so every static
 * ProgressHUD call reads and changes the same settings and views. The first showWithStatus builds
 * a mask view holding a rounded box with a label and a spinner ring. Every later show reuses those
 * views and lays the box out again from the current style, mask type, sizes and cancel action.
 * Dismissing only detaches the mask from the root view, so status() still answers the last text
 * while hidden. A generation counter ties each delayed dismiss to the show it followed.
 */
#include "platform/ui/progress_hud.h"

#include <cmath>

#include "platform/dispatch/dispatch_queue.h"
#include "platform/foundation/no_destructor.h"

namespace platform {
namespace {

// Style, mask type, minimum size and corner radius are read at each showWithStatus, and the
// dismiss interval at each dismissWithDelay. The view pointers stay null until the first show and
// are then kept.
struct HudState {
  ProgressHUDStyle style = ProgressHUDStyle::Light;
  ProgressHUDMaskType maskType = ProgressHUDMaskType::None;
  double maximumDismissInterval = 5;
  Size minimumSize{0, 0};
  double cornerRadius = 14;
  double maxWindowLevel = 0;
  std::shared_ptr<View> mask;
  std::shared_ptr<View> box;
  std::shared_ptr<Label> label;
  std::shared_ptr<Button> cancel;  // while a cancel action is set
  std::string cancelTitle;
  std::function<void()> onCancel;
  uint64_t generation = 0;  // a newer show cancels an earlier pending dismiss
};

HudState& hud() {
  static NoDestructor<HudState> state;
  return *state;
}

// The spinner: an open ring drawn as a shape layer.
std::shared_ptr<ShapeLayer> spinner(Point center, Color color) {
  auto ring = std::make_shared<ShapeLayer>();
  // The path starts at the arc's own first point, angle 0 on the radius-14 circle, so the path
  // begins exactly where the arc does.
  ring->path.moveTo({center.x + 14, center.y});
  ring->path.addArc(center, 14, 0, 1.5 * M_PI, true);
  ring->strokeColor = color;
  ring->fillColor = Color::clear();
  ring->lineWidth = 2;
  ring->lineCap = LineCap::Round;
  return ring;
}

}  // namespace

void ProgressHUD::setDefaultStyle(ProgressHUDStyle style) { hud().style = style; }
void ProgressHUD::setDefaultMaskType(ProgressHUDMaskType type) { hud().maskType = type; }
void ProgressHUD::setMaximumDismissTimeInterval(double seconds) { hud().maximumDismissInterval = seconds; }
void ProgressHUD::setMinimumSize(Size size) { hud().minimumSize = size; }
void ProgressHUD::setCornerRadius(double radius) { hud().cornerRadius = radius; }
void ProgressHUD::setMaxSupportedWindowLevel(double level) { hud().maxWindowLevel = level; }
double ProgressHUD::maxSupportedWindowLevel() { return hud().maxWindowLevel; }

void ProgressHUD::showWithStatus(const std::string& status) {
  auto& state = hud();
  // Without a key window the call does nothing and the generation is not bumped, so a pending
  // delayed dismiss still fires.
  Window* window = Window::keyWindow();
  if (!window) return;
  ++state.generation;
  auto& root = window->rootView();
  // Built only once; each later show reuses these views and only updates their look and frames.
  if (!state.mask) {
    state.mask = View::make<View>(root->bounds());
    state.box = View::make<View>();
    state.label = View::make<Label>();
    state.box->addSubview(state.label);
    state.mask->addSubview(state.box);
    // The mask covers the window whatever its size, and the box stays in its middle.
    state.mask->fillsSuperview = true;
    // Recenters the box whenever the mask lays out, for example after the window resizes: a 300 x
    // 200 mask and a 120 x 100 box give an origin of (90, 50).
    state.mask->setLayoutObserver([] {
      auto& current = hud();
      Rect bounds = current.mask->bounds(), frame = current.box->frame();
      current.box->setFrame({(bounds.width() - frame.width()) / 2, (bounds.height() - frame.height()) / 2,
                             frame.width(), frame.height()});
    });
  }
  bool dark = state.style == ProgressHUDStyle::Dark;
  // A detached mask is not laid out by the root, so its frame is brought up to date here.
  state.mask->setFrame(root->bounds());
  state.mask->backgroundColor = state.maskType == ProgressHUDMaskType::Black ? Color::black(0.5) : Color::clear();
  // With no mask the overlay lets touches through to the screen beneath.
  state.mask->userInteractionEnabled = state.maskType != ProgressHUDMaskType::None;
  state.label->text = status;
  state.label->font = Font::systemFont(15);
  state.label->textColor = dark ? Color::white() : Color::black();
  state.label->textAlignment = TextAlignment::Center;
  // Width grows by 8.5 points a character plus 15 points on each side. Seven characters give 89.5,
  // so 120 stands; twenty give 200.
  double width = std::max(state.minimumSize.width, 120.0), height = std::max(state.minimumSize.height, 100.0);
  width = std::max(width, 15.0 * 2 + 8.5 * static_cast<double>(status.size()));
  // A cancel action adds a 40-point row under the status. At 100 points the box becomes 140 high,
  // with the button at y 96; the label stays at y 62 either way.
  double buttonRow = state.onCancel ? 40 : 0;
  height += buttonRow;
  // Centred here as well as in the layout observer, because setting the box's frame does not run
  // the mask's layout.
  state.box->setFrame({(root->bounds().width() - width) / 2, (root->bounds().height() - height) / 2, width, height});
  state.box->backgroundColor = dark ? Color::black(0.85) : Color::white(0.95);
  state.box->cornerRadius = state.cornerRadius;
  state.box->clipsToBounds = true;
  state.box->userInteractionEnabled = true;
  state.label->setFrame({8, height - buttonRow - 38, width - 16, 22});
  if (state.onCancel) {
    if (!state.cancel) {
      state.cancel = View::make<Button>();
      state.cancel->titleFont = Font::systemFont(15);
      // The target reads hud().onCancel at tap time, so a later change of action needs no new
      // target.
      state.cancel->addTarget(
          [](Control&) {
            // Copied before the call, so the action may call setCancelAction, which replaces
            // onCancel, without destroying the function that is running.
            if (auto action = hud().onCancel) action();
          },
          kControlEventTouchUpInside);
      state.box->addSubview(state.cancel);
    }
    state.cancel->setTitle(state.cancelTitle, kControlStateNormal);
    state.cancel->setTitleColor(dark ? Color::white() : Color{0, 0.48, 1, 1}, kControlStateNormal);
    state.cancel->setFrame({8, height - buttonRow - 4, width - 16, 36});
  } else if (state.cancel) {
    state.cancel->removeFromSuperview();
    state.cancel.reset();
  }
  auto& layer = state.box->layer();
  // The box keeps its layers between shows, so the ring is added only when the box has none.
  if (layer.sublayers().empty()) layer.addSublayer(spinner({width / 2, 38}, dark ? Color::white() : Color::black()));
  // Attached only when not already under this root. It is brought to the front again so it stays
  // above views added since.
  if (state.mask->superview() != root.get()) root->addSubview(state.mask);
  root->bringSubviewToFront(state.mask);
}

void ProgressHUD::dismissWithDelay(double delay) {
  auto& state = hud();
  // The generation at call time decides whether the scheduled take-down still applies.
  uint64_t generation = state.generation;
  auto takeDown = [generation] {
    auto& current = hud();
    // A show after the call changed the generation, so a stale take-down returns without touching
    // the overlay.
    if (current.generation != generation || !current.mask) return;
    current.mask->removeFromSuperview();
  };
  // A delay longer than the overlay may stay is cut to the maximum.
  double wait = std::min(std::max(delay, 0.0), std::max(state.maximumDismissInterval, 0.0));
  // A zero wait runs synchronously, so isVisible is already false when dismiss() returns.
  if (wait <= 0) {
    takeDown();
  } else {
    DispatchQueue::main()->after(wait, takeDown);
  }
}

void ProgressHUD::setCancelAction(const std::string& title, std::function<void()> action) {
  auto& state = hud();
  state.cancelTitle = title;
  // An empty title drops the action even when one is given.
  state.onCancel = title.empty() ? nullptr : std::move(action);
  // Showing again also bumps the generation, so a pending delayed dismiss no longer applies. A
  // hidden overlay waits for the next show.
  if (isVisible()) showWithStatus(status());
}

// Null while hidden, even though the button may still be kept in the state.
std::shared_ptr<Button> ProgressHUD::cancelButton() { return isVisible() ? hud().cancel : nullptr; }

// Visible means the mask is attached to some view; this does not check which window.
bool ProgressHUD::isVisible() { return hud().mask && hud().mask->superview() != nullptr; }
// Answers the last shown text even after a dismiss, and an empty string before the first show.
std::string ProgressHUD::status() { return hud().label ? hud().label->text : ""; }
std::shared_ptr<View> ProgressHUD::box() { return isVisible() ? hud().box : nullptr; }

}  // namespace platform
