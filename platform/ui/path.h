#pragma once
// Path: a line drawing made of moves, straight lines, circular arcs and closes, in points.
// Paths with the same kinds of elements can be blended point by point, which is how a path
// animation moves from one shape to another.

#include <vector>

#include "platform/ui/geometry.h"

namespace platform {

class Path {
 public:
  struct Element {
    enum class Kind { Move, Line, Arc, Close } kind;
    Point point;   // Move, Line
    Point center;  // Arc
    double radius = 0;
    double startAngle = 0;
    double endAngle = 0;
    bool clockwise = true;  // on screen (y down): increasing angle
  };

  void moveTo(Point p);
  void lineTo(Point p);
  void addArc(Point center, double radius, double startAngle, double endAngle, bool clockwise);
  void close();

  const std::vector<Element>& elements() const { return elements_; }
  bool empty() const { return elements_.empty(); }
  bool operator==(const Path&) const;

  // Polylines approximating the path (one per sub-path), for drawing and measuring.
  std::vector<std::vector<Point>> flatten(double tolerance = 0.02) const;
  double length() const;
  // The part of the path between the fractions `start` and `end` (0..1) of its length.
  std::vector<std::vector<Point>> trimmed(double start, double end) const;

  // `from` blended toward `to` by t (0..1); `to` itself when their element kinds differ.
  static Path interpolate(const Path& from, const Path& to, double t);

 private:
  std::vector<Element> elements_;
};

}  // namespace platform
