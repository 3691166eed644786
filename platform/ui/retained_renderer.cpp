#include "platform/ui/retained_renderer.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/view_painter.h"

namespace platform {
namespace {

// More boxes than this are painted as their bounding box: each box costs a clip rectangle.
constexpr size_t kMaxDamageBoxes = 8;
// Animations are looked at in steps of a display refresh, springs at most a quarter second ahead.
constexpr double kFrameStep = 1.0 / 60;
constexpr int kSpringLookahead = 15;
// A spring is drawn again once an edge of its view has moved this far (device pixels): smaller
// moves are not worth a frame.
constexpr double kVisibleMove = 0.25;

void digestPath(Digest& digest, const Path& path) {
  digest.add(static_cast<uint64_t>(path.elements().size()));
  for (const auto& element : path.elements()) {
    digest.add(static_cast<int>(element.kind)).add(element.point).add(element.center).add(element.radius);
    digest.add(element.startAngle).add(element.endAngle).add(element.clockwise);
  }
}

void digestLayer(Digest& digest, const Layer& layer, double now) {
  digest.add(layer.hidden).add(layer.frame).add(static_cast<uint64_t>(layer.sublayers().size()));
  if (const auto* shape = dynamic_cast<const ShapeLayer*>(&layer)) {
    digestPath(digest, shape->presentedPath(now));
    digest.add(shape->presentedStrokeStart(now)).add(shape->presentedStrokeEnd(now));
    digest.add(shape->strokeColor).add(shape->fillColor).add(shape->lineWidth);
    digest.add(static_cast<int>(shape->lineCap)).add(static_cast<int>(shape->lineJoin));
  }
  for (const auto& sublayer : layer.sublayers()) digestLayer(digest, *sublayer, now);
}

// Overlapping boxes become one; too many become their bounding box.
std::vector<PixelBox> merged(std::vector<PixelBox> boxes, const PixelBox& within) {
  for (auto& box : boxes) box = box.intersected(within);
  std::erase_if(boxes, [](const PixelBox& box) { return box.empty(); });
  for (bool again = true; again;) {
    again = false;
    for (size_t i = 0; i < boxes.size() && !again; ++i) {
      for (size_t j = i + 1; j < boxes.size(); ++j) {
        if (!boxes[i].intersects(boxes[j])) continue;
        boxes[i] = boxes[i].united(boxes[j]);
        boxes.erase(boxes.begin() + static_cast<std::ptrdiff_t>(j));
        again = true;
        break;
      }
    }
  }
  if (boxes.size() > kMaxDamageBoxes) {
    PixelBox all;
    for (const auto& box : boxes) all = all.united(box);
    boxes = {all};
  }
  return boxes;
}

}  // namespace

struct RetainedRenderer::Walk {
  double now = 0;
  std::vector<PixelBox> damage;
  std::optional<double> nextChange;
  void wake(double at) {
    if (!nextChange || at < *nextChange) nextChange = at;
  }
};

RetainedRenderer::RetainedRenderer(Size points, double scale)
    : width_(std::max(1, static_cast<int>(std::lround(points.width * scale)))),
      height_(std::max(1, static_cast<int>(std::lround(points.height * scale)))),
      scale_(scale),
      surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width_, height_)),
      scratchSurface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1)),
      scratch_(cairo_create(scratchSurface_)) {
  cairo_scale(scratch_, scale, scale);
}

RetainedRenderer::~RetainedRenderer() {
  cairo_destroy(scratch_);
  cairo_surface_destroy(scratchSurface_);
  cairo_surface_destroy(surface_);
}

const uint8_t* RetainedRenderer::pixels() const { return cairo_image_surface_get_data(surface_); }

int RetainedRenderer::stride() const { return cairo_image_surface_get_stride(surface_); }

RenderedFrame RetainedRenderer::frame() const { return copyFrame(surface_); }

PixelBox RetainedRenderer::deviceBox(const Rect& rect) {
  double xs[4] = {rect.x(), rect.maxX(), rect.maxX(), rect.x()}, ys[4] = {rect.y(), rect.y(), rect.maxY(), rect.maxY()};
  for (int i = 0; i < 4; ++i) cairo_user_to_device(scratch_, &xs[i], &ys[i]);
  return PixelBox::enclosing(*std::min_element(xs, xs + 4), *std::min_element(ys, ys + 4),
                             *std::max_element(xs, xs + 4), *std::max_element(ys, ys + 4), 1);
}

PixelBox RetainedRenderer::measure(View& view, double now) {
  PixelBox touched;
  CairoCanvas canvas(scratch_, scale_, &touched);
  canvas.fillRoundedRect(view.bounds(), view.cornerRadius, view.backgroundColor);
  view.drawContent(canvas);
  paintLayer(scratch_, canvas, view.layer(), now);
  canvas.strokeRoundedRect(view.bounds(), view.cornerRadius, view.borderWidth, view.borderColor);
  return touched;
}

namespace {

// How far (device pixels) the edges of a view of `halfSize` (half its size on the device at scale
// `from`) move when its scale goes from `from` to `to`.
double edgeMove(Size halfSize, Size from, Size to) {
  return std::max(halfSize.width * std::fabs(to.width / from.width - 1),
                  halfSize.height * std::fabs(to.height / from.height - 1));
}

}  // namespace

// A view with a running spring keeps the scale last shown until the spring has moved it a
// visible amount, so sub-pixel steps cost no frames; `halfSize` is as for edgeMove.
Size RetainedRenderer::springScale(const View& view, const Record& record, bool known, Size halfSize, Walk& walk) {
  Size exact = view.presentationScale(walk.now);
  if (!view.hasRunningSpring(walk.now)) return exact;
  Size shown = exact;
  if (known && record.springing && edgeMove(halfSize, record.shownScale, exact) < kVisibleMove) {
    shown = record.shownScale;
  }
  // The next frame is due when the spring has moved visibly from what is shown, or stops.
  double due = walk.now + kSpringLookahead * kFrameStep;
  for (int step = 1; step <= kSpringLookahead; ++step) {
    double at = walk.now + step * kFrameStep;
    if (!view.hasRunningSpring(at) || edgeMove(halfSize, shown, view.presentationScale(at)) >= kVisibleMove) {
      due = at;
      break;
    }
  }
  walk.wake(due);
  return shown;
}

// Compares the view with its record, adds what changed to the damage, and goes on with its
// subviews; answers the pixels the view and its subviews cover.
PixelBox RetainedRenderer::visit(View& view, uint64_t context, int index, const PixelBox& clip, Walk& walk) {
  if (view.hidden || view.alpha <= 0) return {};
  Record& record = records_[&view];  // element references survive rehashing
  bool known = record.pass != 0;
  bool sameView = record.owned ? record.view.lock().get() == &view : view.weak_from_this().expired();
  known = known && sameView;

  cairo_matrix_t outer;
  cairo_get_matrix(scratch_, &outer);
  Size halfSize{view.bounds().width() * std::hypot(outer.xx, outer.yx) / 2,
                view.bounds().height() * std::hypot(outer.xy, outer.yy) / 2};
  Size scale = springScale(view, record, known, halfSize, walk);
  if (view.hasRunningLayerAnimation(walk.now)) walk.wake(walk.now + kFrameStep);
  cairo_save(scratch_);
  if (!enterView(scratch_, view, scale)) {
    cairo_restore(scratch_);
    return {};
  }
  // Where and how the view stands: this moves its subviews' pixels too.
  cairo_matrix_t m;
  cairo_get_matrix(scratch_, &m);
  Digest place;
  place.add(context).add(index).add(m.xx).add(m.yx).add(m.xy).add(m.yy).add(m.x0).add(m.y0);
  place.add(view.alpha).add(view.bounds().size).add(view.clipsToBounds).add(view.cornerRadius);
  Digest look = place;
  look.add(view.backgroundColor).add(view.borderWidth).add(view.borderColor);
  digestLayer(look, view.layer(), walk.now);
  view.digestContent(look);

  PixelBox ownClip = view.clipsToBounds ? clip.intersected(deviceBox(view.bounds())) : clip;
  if (!known || record.digest != look.value() || view.needsDisplay()) {
    if (record.pass != 0) walk.damage.push_back(record.ink);
    record.view = view.weak_from_this();
    record.owned = !record.view.expired();
    record.digest = look.value();
    record.ink = measure(view, walk.now).intersected(ownClip);
    walk.damage.push_back(record.ink);
    view.clearNeedsDisplay();
  }
  record.pass = pass_;
  record.shownScale = scale;
  record.springing = view.hasRunningSpring(walk.now);

  PixelBox subtree = record.ink;
  const auto subviews = view.subviews();  // a copy: drawing code must not change the tree, but be safe
  for (size_t i = 0; i < subviews.size(); ++i) {
    subtree = subtree.united(visit(*subviews[i], place.value(), static_cast<int>(i), ownClip, walk));
  }
  record.subtree = subtree;
  cairo_restore(scratch_);
  return subtree;
}

std::vector<PixelBox> RetainedRenderer::update(View& root, double now) {
  root.layoutIfNeeded();
  ++pass_;
  Walk walk;
  walk.now = now;
  PixelBox whole{0, 0, width_, height_};
  visit(root, 0, 0, whole, walk);
  for (auto it = records_.begin(); it != records_.end();) {
    if (it->second.pass == pass_) {
      ++it;
      continue;
    }
    walk.damage.push_back(it->second.ink);  // gone, hidden or moved out of the tree
    it = records_.erase(it);
  }
  nextChange_ = walk.nextChange;
  if (everything_) walk.damage = {whole};
  everything_ = false;
  auto damage = merged(std::move(walk.damage), whole);
  if (!damage.empty()) paint(root, now, damage);
  return damage;
}

// Paints only subtrees that meet the damage, each view at the scale the walk chose.
class RetainedRenderer::Policy : public PaintPolicy {
 public:
  Policy(const RetainedRenderer& renderer, const std::vector<PixelBox>& damage)
      : renderer_(renderer), damage_(damage) {}
  bool paints(const View& view) const override {
    auto found = renderer_.records_.find(&view);
    if (found == renderer_.records_.end()) return true;
    const PixelBox& covered = found->second.subtree;
    return std::any_of(damage_.begin(), damage_.end(), [&](const PixelBox& box) { return box.intersects(covered); });
  }
  Size scaleOf(const View& view, double now) const override {
    auto found = renderer_.records_.find(&view);
    return found == renderer_.records_.end() ? view.presentationScale(now) : found->second.shownScale;
  }

 private:
  const RetainedRenderer& renderer_;
  const std::vector<PixelBox>& damage_;
};

void RetainedRenderer::paint(View& root, double now, const std::vector<PixelBox>& damage) {
  cairo_t* cr = cairo_create(surface_);
  for (const auto& box : damage) cairo_rectangle(cr, box.left, box.top, box.width(), box.height());
  cairo_clip(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  cairo_scale(cr, scale_, scale_);
  CairoCanvas canvas(cr, scale_);
  Policy policy(*this, damage);
  paintView(cr, canvas, root, now, &policy);
  cairo_destroy(cr);
  cairo_surface_flush(surface_);
}

}  // namespace platform
