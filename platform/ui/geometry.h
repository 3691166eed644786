/*
 * Plain value types whose equality compares each member exactly, doubles included. Rect adds
 * accessors over its origin and size, and Color keeps its components as fractions, with a few
 * named constructors.
 */
#pragma once
// Points, sizes, rectangles, insets and colours of the user interface, in points (one point is
// `scale` pixels on the screen). y grows downwards.

#include <algorithm>

namespace platform {

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};

struct Rect {
  Point origin;
  Size size;

  Rect() = default;
  Rect(double x, double y, double width, double height) : origin{x, y}, size{width, height} {}

  double x() const { return origin.x; }
  double y() const { return origin.y; }
  double width() const { return size.width; }
  double height() const { return size.height; }
  double maxX() const { return origin.x + size.width; }
  double maxY() const { return origin.y + size.height; }
  // Half-open: Rect(0, 0, 10, 10) contains (0, 0) but not (10, 5) or (5, 10).
  bool contains(Point p) const { return p.x >= origin.x && p.y >= origin.y && p.x < maxX() && p.y < maxY(); }
  bool operator==(const Rect&) const = default;
};

struct EdgeInsets {
  double top = 0;
  double left = 0;
  double bottom = 0;
  double right = 0;
};

// A default Color is all zeros, which is clear.
struct Color {
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 0;

  static Color clear() { return {0, 0, 0, 0}; }
  static Color white(double alpha = 1) { return {1, 1, 1, alpha}; }
  static Color black(double alpha = 1) { return {0, 0, 0, alpha}; }
  static Color red_() { return {1, 0, 0, 1}; }
  static Color lightGray(double alpha = 1) { return {2.0 / 3, 2.0 / 3, 2.0 / 3, alpha}; }
  // From 0-255 components.
  static Color rgb(int r, int g, int b, double alpha = 1) { return {r / 255.0, g / 255.0, b / 255.0, alpha}; }
  Color withAlpha(double a) const { return {red, green, blue, a}; }
  // Any alpha at or below zero counts as clear, whatever the other components are.
  bool isClear() const { return alpha <= 0; }
  bool operator==(const Color&) const = default;
};

}  // namespace platform
