#pragma once
// Canvas: what views draw their content with, in their own coordinates (points). The renderer
// provides it; views never see the drawing library underneath.

#include <string>
#include <vector>

#include "platform/ui/geometry.h"
#include "platform/ui/image.h"
#include "platform/ui/layer.h"

namespace platform {

struct Font {
  double size = 17;
  bool bold = false;
  static Font systemFont(double size) { return {size, false}; }
  static Font boldSystemFont(double size) { return {size, true}; }
};

enum class TextAlignment { Left, Center, Right };

class Canvas {
 public:
  virtual ~Canvas() = default;
  // Pixels per point of what is drawn into (a view may align pictures to whole pixels).
  virtual double pixelScale() const = 0;
  virtual void fillRoundedRect(const Rect& rect, double radius, const Color& color) = 0;
  virtual void strokeRoundedRect(const Rect& rect, double radius, double width, const Color& color) = 0;
  virtual void drawImage(const Image& image, const Rect& rect) = 0;
  // Text laid out in one line inside `rect`, vertically centred.
  virtual void drawText(const std::string& text, const Font& font, const Color& color, TextAlignment alignment,
                        const Rect& rect) = 0;
  virtual Size measureText(const std::string& text, const Font& font) = 0;
  virtual void strokePolylines(const std::vector<std::vector<Point>>& lines, double width, const Color& color,
                               LineCap cap, LineJoin join) = 0;
  virtual void fillPolylines(const std::vector<std::vector<Point>>& lines, const Color& color) = 0;
};

}  // namespace platform
