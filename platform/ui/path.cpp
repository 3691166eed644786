/*
 * Stores path elements as recorded and derives geometry from them on demand. flatten turns moves,
 * lines, arcs and closes into polylines. length and trimmed both walk those polylines, and trimmed
 * cuts out the stretch between two fractions of the total length. interpolate blends two paths
 * element by element, and equality compares every field exactly. Nothing is cached, so each
 * measurement flattens the path again.
 */
#include "platform/ui/path.h"

#include <cmath>

namespace platform {
namespace {

double distance(Point a, Point b) { return std::hypot(b.x - a.x, b.y - a.y); }
Point lerp(Point a, Point b, double t) { return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t}; }
double lerp(double a, double b, double t) { return a + (b - a) * t; }

}  // namespace

// Non-arc elements carry zero arc fields and clockwise true, so == and interpolate compare them
// field for field.
void Path::moveTo(Point p) { elements_.push_back({Element::Kind::Move, p, {}, 0, 0, 0, true}); }
void Path::lineTo(Point p) { elements_.push_back({Element::Kind::Line, p, {}, 0, 0, 0, true}); }
void Path::addArc(Point center, double radius, double startAngle, double endAngle, bool clockwise) {
  elements_.push_back({Element::Kind::Arc, {}, center, radius, startAngle, endAngle, clockwise});
}
void Path::close() { elements_.push_back({Element::Kind::Close, {}, {}, 0, 0, 0, true}); }

bool Path::operator==(const Path& other) const {
  if (elements_.size() != other.elements_.size()) return false;
  for (size_t i = 0; i < elements_.size(); ++i) {
    const auto& a = elements_[i];
    const auto& b = other.elements_[i];
    // Every field is compared exactly, with no tolerance on coordinates or angles.
    if (a.kind != b.kind || !(a.point == b.point) || !(a.center == b.center) || a.radius != b.radius ||
        a.startAngle != b.startAngle || a.endAngle != b.endAngle || a.clockwise != b.clockwise) {
      return false;
    }
  }
  return true;
}

std::vector<std::vector<Point>> Path::flatten(double tolerance) const {
  std::vector<std::vector<Point>> lines;
  Point subpathStart;
  for (const auto& element : elements_) {
    switch (element.kind) {
      case Element::Kind::Move:
        // Each Move starts a new polyline and becomes the point that Close returns to.
        lines.push_back({element.point});
        subpathStart = element.point;
        break;
      case Element::Kind::Line:
        // A Line with no preceding Move starts a polyline at its own point, which gives a
        // zero-length first segment.
        if (lines.empty()) lines.push_back({element.point});
        lines.back().push_back(element.point);
        break;
      case Element::Kind::Arc: {
        double sweep = element.endAngle - element.startAngle;
        // Clockwise means increasing angle. From 3π/2 to 0 clockwise, the sweep -3π/2 becomes π/2.
        // From 0 to π/2 counterclockwise, it becomes -3π/2. A sweep of exactly 0 stays 0.
        if (element.clockwise && sweep < 0) sweep += 2 * M_PI;
        if (!element.clockwise && sweep > 0) sweep -= 2 * M_PI;
        // Enough segments that the chord strays less than the tolerance from the circle.
        double step = element.radius > tolerance ? 2 * std::acos(1 - tolerance / element.radius) : M_PI / 8;
        // The 1e-3 floor caps the segment count for huge radii. At least one segment is always
        // emitted, even for a zero sweep.
        int segments = std::max(1, static_cast<int>(std::ceil(std::fabs(sweep) / std::max(step, 1e-3))));
        Point first{element.center.x + element.radius * std::cos(element.startAngle),
                    element.center.y + element.radius * std::sin(element.startAngle)};
        // An arc with no earlier sub-path begins a new polyline at its start point.
        if (lines.empty()) lines.push_back({});
        lines.back().push_back(first);  // a line joins the current point to the arc's start
        for (int i = 1; i <= segments; ++i) {
          double angle = element.startAngle + sweep * i / segments;
          lines.back().push_back({element.center.x + element.radius * std::cos(angle),
                                  element.center.y + element.radius * std::sin(angle)});
        }
        break;
      }
      case Element::Kind::Close:
        // A Close before any element adds nothing.
        if (!lines.empty()) lines.back().push_back(subpathStart);
        break;
    }
  }
  return lines;
}

double Path::length() const {
  double total = 0;
  for (const auto& line : flatten()) {
    // Only segments within each polyline count. The jump made by a Move adds no length.
    for (size_t i = 1; i < line.size(); ++i) total += distance(line[i - 1], line[i]);
  }
  return total;
}

std::vector<std::vector<Point>> Path::trimmed(double start, double end) const {
  start = std::clamp(start, 0.0, 1.0);
  end = std::clamp(end, 0.0, 1.0);
  std::vector<std::vector<Point>> out;
  // Fractions are clamped to 0..1, and an equal or reversed range yields no pieces.
  if (end <= start) return out;
  auto lines = flatten();
  double total = length();
  // For a total of 100, start 0.25 and end 0.5 give from 25 and to 50.
  double from = start * total, to = end * total, walked = 0;
  for (const auto& line : lines) {
    std::vector<Point> piece;
    for (size_t i = 1; i < line.size(); ++i) {
      double segment = distance(line[i - 1], line[i]);
      double a = walked, b = walked + segment;
      walked = b;
      // walked advances before the skip so distances stay cumulative. Zero-length segments are
      // skipped, which avoids dividing by zero below.
      if (b < from || a > to || segment <= 0) continue;
      // For a segment spanning 20..40 with from 25 and to 50, p0 is at 0.25 along it and p1 is
      // clamped to its end.
      Point p0 = lerp(line[i - 1], line[i], std::max(0.0, (from - a) / segment));
      Point p1 = lerp(line[i - 1], line[i], std::min(1.0, (to - a) / segment));
      // Segments of a polyline are contiguous, so only the first kept segment adds its start point
      // and later ones add just their ends.
      if (piece.empty()) piece.push_back(p0);
      piece.push_back(p1);
    }
    // Each sub-path gives its own piece, and a sub-path with nothing in range adds none.
    if (piece.size() >= 2) out.push_back(std::move(piece));
  }
  return out;
}

Path Path::interpolate(const Path& from, const Path& to, double t) {
  // Different element counts, like any mismatched kind below, return `to` unchanged rather than a
  // partial blend.
  if (from.elements_.size() != to.elements_.size()) return to;
  Path out;
  for (size_t i = 0; i < from.elements_.size(); ++i) {
    const auto& a = from.elements_[i];
    const auto& b = to.elements_[i];
    if (a.kind != b.kind) return to;
    // Copying b first means kind and clockwise come from `to`, while the numeric fields are
    // blended.
    Element blended = b;
    blended.point = lerp(a.point, b.point, t);
    blended.center = lerp(a.center, b.center, t);
    blended.radius = lerp(a.radius, b.radius, t);
    blended.startAngle = lerp(a.startAngle, b.startAngle, t);
    blended.endAngle = lerp(a.endAngle, b.endAngle, t);
    out.elements_.push_back(blended);
  }
  return out;
}

}  // namespace platform
