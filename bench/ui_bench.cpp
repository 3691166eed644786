// Drawing a phone-sized screen (375 x 667 points at scale 2) of 20 views: buttons with titles,
// labels, rounded and bordered views, images and a stroked shape. A full render, and the retained
// renderer's frames when nothing changed, when one label's text changed and when one button is
// scaled (as a breathing button is).

#include <benchmark/benchmark.h>

#include "platform/ui/controls.h"
#include "platform/ui/headless_screen.h"
#include "platform/ui/retained_renderer.h"

using namespace platform;

namespace {

// Builds a 100 x 70 checkerboard of 10-pixel squares. A pixel takes the first colour when x/10 +
// y/10 is odd, so pixel (15, 3) gives 1 + 0 = 1 and takes the first colour, while pixel (25, 3)
// gives 2 and takes the second.
std::shared_ptr<Image> checkerImage() {
  std::vector<uint32_t> pixels(100 * 70);
  for (int y = 0; y < 70; ++y) {
    for (int x = 0; x < 100; ++x)
      pixels[static_cast<size_t>(y * 100 + x)] = ((x / 10 + y / 10) % 2) ? 0xff3080c0u : 0xffe0e0e0u;
  }
  return std::make_shared<Image>(100, 70, 2, std::move(pixels));
}

// Adds exactly 20 subviews in a fixed order: buttons at indices 0–5, labels at 6–11, thumbnails at
// 12–17, the track at 18 and the play view at 19. The retained-frame changes below reach views by
// these indices, so reordering this function changes what they alter.
void buildScreen(View& root) {
  root.backgroundColor = Color::black();
  auto image = checkerImage();
  for (int i = 0; i < 6; ++i) {
    // The buttons form a grid of three columns and two rows. For i = 4 the origin is x = 20 + 120
    // * 1 = 140 and y = 420 + 90 * 1 = 510.
    auto button = View::make<Button>(Rect{20.0 + 120 * (i % 3), 420.0 + 90 * (i / 3), 100, 80});
    button->setTitle("Button " + std::to_string(i), kControlStateNormal);
    button->setTitleColor(Color::black(), kControlStateNormal);
    button->backgroundColor = Color::white();
    // A radius of 40 is half the 80-point height, and clipping is turned on together with it.
    button->cornerRadius = 40;
    button->clipsToBounds = true;
    root.addSubview(button);
  }
  for (int i = 0; i < 6; ++i) {
    auto label = View::make<Label>(Rect{15, 20.0 + 30 * i, 300, 25});
    label->text = "00:0" + std::to_string(i) + " / 01:30";
    label->textColor = Color::white();
    label->font = Font::systemFont(12);
    root.addSubview(label);
  }
  for (int i = 0; i < 6; ++i) {
    // All six thumbnails share one image. Their x origins step by 59 from 10, so together they
    // cover 10 to 364, which lies within the 355-wide track added next (10 to 365).
    auto thumbnail = View::make<ImageView>(image, Rect{10.0 + 59 * i, 350, 59, 70});
    root.addSubview(thumbnail);
  }
  auto track = View::make<View>(Rect{10, 350, 355, 70});
  track->borderWidth = 0.5;
  track->borderColor = Color::lightGray(0.8);
  track->cornerRadius = 5;
  root.addSubview(track);
  auto play = View::make<View>(Rect{167, 215, 40, 40});
  // The triangle path is given in the play view's 40 x 40 coordinates. It is stroked only, because
  // the fill is clear.
  auto triangle = std::make_shared<ShapeLayer>();
  triangle->path.moveTo({8, 8});
  triangle->path.lineTo({8, 0});
  triangle->path.lineTo({40, 20});
  triangle->path.lineTo({8, 40});
  triangle->path.close();
  triangle->strokeColor = Color::white();
  triangle->fillColor = Color::clear();
  triangle->lineWidth = 8;
  triangle->lineCap = LineCap::Round;
  play->layer().addSublayer(triangle);
  root.addSubview(play);
}

void BM_RenderPhoneFrame20Views(benchmark::State& state) {
  HeadlessScreen screen({375, 667}, 2);
  buildScreen(*screen.rootView());
  for (auto _ : state) benchmark::DoNotOptimize(screen.render());
  // 750 x 1334 is the 375 x 667 point size at scale 2.
  state.SetLabel(std::to_string(screen.rootView()->subviews().size()) + " views, 750x1334 pixels");
}
BENCHMARK(BM_RenderPhoneFrame20Views)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// `change` alters the screen before each retained frame (i counts the frames).
template <typename Change>
void retainedFrames(benchmark::State& state, Change change) {
  HeadlessScreen screen({375, 667}, 2);
  buildScreen(*screen.rootView());
  RetainedRenderer renderer({375, 667}, 2);
  // This first update renders everything and sets up the retained state before timing starts, so
  // each timed frame measures only what the change redraws.
  renderer.update(*screen.rootView(), 0);
  long long pixels = 0;
  int i = 0;
  for (auto _ : state) {
    change(*screen.rootView(), ++i);
    // The counter below averages the summed box areas over the iterations, which gives the redrawn
    // pixels per frame; an unchanged frame should return no boxes.
    for (const auto& box : renderer.update(*screen.rootView(), 0)) pixels += box.area();
  }
  state.counters["pixels/frame"] = static_cast<double>(pixels) / static_cast<double>(state.iterations());
}

void BM_RetainedFrameUnchanged(benchmark::State& state) {
  retainedFrames(state, [](View&, int) {});
}
BENCHMARK(BM_RetainedFrameUnchanged)->Unit(benchmark::kMicrosecond);

void BM_RetainedFrameOneLabel(benchmark::State& state) {
  retainedFrames(state, [](View& root, int i) {
    // Index 6 is the first label added by buildScreen.
    auto& label = static_cast<Label&>(*root.subviews()[6]);
    // i % 50 keeps the seconds between 10 and 59, so the text always changes and stays two digits
    // wide.
    label.text = "00:" + std::to_string(10 + i % 50) + " / 01:30";
  });
}
BENCHMARK(BM_RetainedFrameOneLabel)->Unit(benchmark::kMicrosecond);

void BM_RetainedFrameScaledButton(benchmark::State& state) {
  retainedFrames(state, [](View& root, int i) {
    double s = 1 + 0.01 * (i % 30) / 30;
    // Index 0 is the first button. The scale cycles from 1 to 1 + 0.01 * 29 / 30, about 1.0097;
    // for example, i = 15 gives 1.005.
    root.subviews()[0]->scale = {s, s};
  });
}
BENCHMARK(BM_RetainedFrameScaledButton)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
