// Path geometry: arcs, trimming and blending between paths.

#include <gtest/gtest.h>

#include <cmath>

#include "platform/ui/path.h"

using namespace platform;

TEST(PathGeometry, ArcsTrimsAndBlends) {
  Path arc;
  arc.moveTo({32, 32});
  // A half circle of radius 12 around (20, 32), from angle 0 to π, has length 12π.
  arc.addArc({20, 32}, 12, 0, M_PI, true);  // through the bottom point (20, 44)
  EXPECT_NEAR(arc.length(), M_PI * 12, 0.05);
  auto lines = arc.flatten();
  bool passesBottom = false;
  for (auto p : lines[0]) passesBottom = passesBottom || (std::fabs(p.x - 20) < 0.5 && std::fabs(p.y - 44) < 0.1);
  EXPECT_TRUE(passesBottom);
  Path line;
  line.moveTo({0, 0});
  line.lineTo({10, 0});
  // Trimming the 10-point line to its middle half leaves one piece from 2.5 to 7.5.
  auto half = line.trimmed(0.25, 0.75);
  ASSERT_EQ(half.size(), 1u);
  EXPECT_EQ(half[0].front(), (Point{2.5, 0}));
  EXPECT_EQ(half[0].back(), (Point{7.5, 0}));
  // Equal start and end fractions leave nothing.
  EXPECT_TRUE(line.trimmed(0.5, 0.5).empty());
  Path other;
  other.moveTo({0, 10});
  other.lineTo({10, 10});
  EXPECT_EQ(Path::interpolate(line, other, 0.5).elements()[0].point, (Point{0, 5}));
  // Blending the line halfway toward the parallel line at y = 10 moves it to y = 5; paths of
  // different shapes are not blended.
  EXPECT_EQ(Path::interpolate(line, arc, 0.5), arc);  // different shapes jump to the target
}
