// Draws the application's images (buttons, the split marker) at twice their point size and
// writes them as "<name>@2x.png" into the folder given. The build runs it, so the pictures
// are made from this code and never checked in.

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "app/color_util.h"
#include "platform/ui/renderer.h"
#include "platform/ui/view.h"

using platform::Color;
using platform::Path;
using platform::Point;
using platform::ShapeLayer;
using platform::Size;
using platform::View;

namespace {

// Round caps and joins soften the open strokes, such as the scissor blades and the undo bow, as
// well as the corners of filled shapes.
std::shared_ptr<ShapeLayer> shape(const Path& path, Color stroke, Color fill, double width) {
  auto layer = std::make_shared<ShapeLayer>();
  layer->path = path;
  layer->strokeColor = stroke;
  layer->fillColor = fill;
  layer->lineWidth = width;
  layer->lineCap = platform::LineCap::Round;
  layer->lineJoin = platform::LineJoin::Round;
  return layer;
}

// Traces the top edge, then each corner as a quarter arc; r must stay within half of w and h. For
// example, roundedRect(2, 8, 20, 16, 3) runs its top edge from x 5 to 19.
Path roundedRect(double x, double y, double w, double h, double r) {
  Path path;
  path.moveTo({x + r, y});
  path.lineTo({x + w - r, y});
  path.addArc({x + w - r, y + r}, r, -M_PI / 2, 0, true);
  path.lineTo({x + w, y + h - r});
  path.addArc({x + w - r, y + h - r}, r, 0, M_PI / 2, true);
  path.lineTo({x + r, y + h});
  path.addArc({x + r, y + h - r}, r, M_PI / 2, M_PI, true);
  path.lineTo({x, y + r});
  path.addArc({x + r, y + r}, r, M_PI, 1.5 * M_PI, true);
  path.close();
  return path;
}

// A film camera: a rounded body and a lens cone, filled.
void drawVideo(View& canvas) {
  Color white = Color::white();
  // The body spans x 2 to 22. The lens cone starts at x 23, 4 points tall (y 14 to 18), and widens
  // to 12 points tall (y 10 to 22) at x 30.
  canvas.layer().addSublayer(shape(roundedRect(2, 8, 20, 16, 3), white, white, 1));
  Path lens;
  lens.moveTo({23, 14});
  lens.lineTo({30, 10});
  lens.lineTo({30, 22});
  lens.lineTo({23, 18});
  lens.close();
  canvas.layer().addSublayer(shape(lens, white, white, 1));
}

// A curved arrow turning back to the left.
void drawUndo(View& canvas, Color color) {
  Path bow;
  bow.moveTo({14, 8});
  bow.addArc({20, 21}, 11, -M_PI / 2 - 0.55, M_PI / 2 - 0.25, true);
  // The bow gets a clear fill so it stays an open stroke, 3 points wide; the arrow head is a
  // filled triangle drawn on top of it.
  canvas.layer().addSublayer(shape(bow, color, Color::clear(), 3));
  Path head;
  head.moveTo({8, 12});
  head.lineTo({16, 4});
  head.lineTo({17, 15});
  head.close();
  canvas.layer().addSublayer(shape(head, color, color, 1.5));
}

// Scissors: two finger rings and two crossing blades.
void drawCut(View& canvas) {
  Color black = Color::black();
  // There are two rings of radius 5, centred at (13, 30) and (27, 30). Each moveTo lands on its
  // arc's start point at angle 0, so no stray line joins the rings.
  for (double x : {13.0, 27.0}) {
    Path ring;
    ring.moveTo({x + 5, 30});
    ring.addArc({x, 30}, 5, 0, 2 * M_PI, true);
    canvas.layer().addSublayer(shape(ring, black, Color::clear(), 2.5));
  }
  Path blades;
  // Each blade is its own subpath, begun by moveTo. The blades mirror each other about x 20 and
  // cross at about (20, 19.3).
  blades.moveTo({16, 26});
  blades.lineTo({28, 6});
  blades.moveTo({24, 26});
  blades.lineTo({12, 6});
  canvas.layer().addSublayer(shape(blades, black, Color::clear(), 3));
}

void drawSaveFace(View& canvas, Color color) {
  // The stroke and fill share one colour, so each save face is a single flat rounded shape
  // covering the whole 315×50 image.
  canvas.layer().addSublayer(shape(roundedRect(0, 0, 315, 50, 8), color, color, 0));
}

// The split marker: a bright bar with darker edges, stretched to the strip's height.
void drawSplit(View& canvas) {
  Color edge = Color::rgb(120, 90, 0);
  Color bar = Color::rgb(255, 214, 10);
  // The half-point offset keeps the 1-point edge inside the image: 0.5 + 4 + 0.5 = 5 wide and 0.5
  // + 69 + 0.5 = 70 tall.
  canvas.layer().addSublayer(shape(roundedRect(0.5, 0.5, 4, 69, 1.5), edge, bar, 1));
}

bool writeImage(const std::filesystem::path& folder, const std::string& name, Size size,
                const std::function<void(View&)>& draw) {
  // The canvas is laid out in points and rendered at scale 2, so the 32×32 video image becomes
  // 64×64 pixels, matching the @2x name.
  auto canvas = View::make<View>(platform::Rect{0, 0, size.width, size.height});
  draw(*canvas);
  auto png = platform::Renderer::encodePng(platform::Renderer::render(*canvas, size, 2));
  std::ofstream out(folder / (name + "@2x.png"), std::ios::binary);
  out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  // A file that cannot be opened leaves the stream failed through the write, so that case returns
  // false.
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  // Exactly one argument, the output folder, is accepted. Wrong usage exits with 2, while a failed
  // write exits with 1.
  if (argc != 2) {
    std::fprintf(stderr, "usage: snipreel-artwork FOLDER\n");
    return 2;
  }
  std::filesystem::path folder = argv[1];
  std::error_code error;
  // The error is not checked here; a folder that cannot be made shows up as the first write
  // failing.
  std::filesystem::create_directories(folder, error);
  Color accent = ColorUtil::mainColor();
  // The pressed save face is the accent darkened to 80% on each channel, so green 0.2 becomes
  // 0.16.
  Color pressed{accent.red * 0.8, accent.green * 0.8, accent.blue * 0.8, 1};
  // The && chain stops at the first image that fails, so the images after it are not written.
  bool ok = writeImage(folder, "video", {32, 32}, drawVideo) &&
            writeImage(folder, "undo", {40, 40}, [](View& v) { drawUndo(v, Color::black()); }) &&
            writeImage(folder, "undo_disable", {40, 40}, [](View& v) { drawUndo(v, Color::lightGray()); }) &&
            writeImage(folder, "cut", {40, 40}, drawCut) &&
            writeImage(folder, "save_normal", {315, 50}, [&](View& v) { drawSaveFace(v, accent); }) &&
            writeImage(folder, "save_hl", {315, 50}, [&](View& v) { drawSaveFace(v, pressed); }) &&
            writeImage(folder, "save_disable", {315, 50}, [](View& v) { drawSaveFace(v, Color::white(0.2)); }) &&
            writeImage(folder, "split", {5, 70}, drawSplit);
  if (!ok) {
    std::fprintf(stderr, "snipreel-artwork: cannot write into %s\n", folder.c_str());
    return 1;
  }
  return 0;
}
