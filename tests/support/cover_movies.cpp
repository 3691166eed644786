#include "tests/support/cover_movies.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "platform/foundation/atomic_file.h"
#include "tests/support/movie_fixtures.h"

namespace media_testing {
namespace fs = std::filesystem;

namespace {

struct Box {
  size_t offset;
  size_t size;
  std::string type;
};

// The boxes of an ISO file laid end to end in [begin, end) (32-bit sizes only: test files are small).
std::vector<Box> boxesIn(const std::string& data, size_t begin, size_t end) {
  std::vector<Box> boxes;
  for (size_t at = begin; at + 8 <= end;) {
    auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(data[at + i])); };
    size_t size = (byte(0) << 24) | (byte(1) << 16) | (byte(2) << 8) | byte(3);
    if (size < 8 || at + size > end) break;
    boxes.push_back({at, size, data.substr(at + 4, 4)});
    at += size;
  }
  return boxes;
}

// Moves the first `box` inside the top-level box `parent` to just before the parent's first
// `before` box. The parent keeps its length, so the offsets the file holds stay right.
bool moveBoxBefore(const fs::path& file, const std::string& parent, const std::string& box, const std::string& before) {
  std::string data = platform::readWholeFile(file).value_or("");
  auto top = boxesIn(data, 0, data.size());
  auto outer = std::find_if(top.begin(), top.end(), [&](const Box& b) { return b.type == parent; });
  if (outer == top.end()) return false;
  auto inner = boxesIn(data, outer->offset + 8, outer->offset + outer->size);
  auto moved = std::find_if(inner.begin(), inner.end(), [&](const Box& b) { return b.type == box; });
  auto place = std::find_if(inner.begin(), inner.end(), [&](const Box& b) { return b.type == before; });
  if (moved == inner.end() || place == inner.end() || moved < place) return false;
  auto start = data.begin() + static_cast<std::ptrdiff_t>(place->offset);
  auto from = data.begin() + static_cast<std::ptrdiff_t>(moved->offset);
  std::rotate(start, from, from + static_cast<std::ptrdiff_t>(moved->size));
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << data;
  return static_cast<bool>(out.flush());
}

}  // namespace

std::optional<fs::path> makeCoverMovie(CoverLayout layout, const fs::path& movie, const fs::path& dir) {
  fs::path cover = dir / "cover.png";
  if (!ffmpeg({"-f", "lavfi", "-i", "color=c=red:size=160x120", "-frames:v", "1", cover})) return std::nullopt;
  fs::path made;
  bool ok = false;
  switch (layout) {
    case CoverLayout::ListedFirst: {
      made = dir / "listed-first.mp4";
      fs::path commentary = dir / "commentary.m4a";  // the movie's own sound has another pitch
      ok = ffmpeg({"-f", "lavfi", "-i", "sine=frequency=300:sample_rate=16000", "-t", "3", "-c:a", "aac", commentary});
      // The cover, the commentary (no longer the default sound), the movie's picture and sound.
      ok = ok && ffmpeg({"-i", movie, "-i", cover, "-i", commentary, "-map", "1", "-map", "2", "-map", "0", "-c",
                         "copy", "-disposition:v:0", "attached_pic", "-disposition:a:0", "0", made});
      ok = ok && moveBoxBefore(made, "moov", "udta", "trak");
      break;
    }
    case CoverLayout::FirstTrack:
      made = dir / "first-track.mkv";
      ok = ffmpeg({"-i", movie, "-i", cover, "-map", "1:v", "-map", "0:v", "-map", "0:a", "-c", "copy",
                   "-disposition:v:0", "attached_pic", made});
      break;
    case CoverLayout::RankedAboveThePicture:
      made = dir / "ranked-above.mkv";
      ok = ffmpeg({"-i", movie, "-attach", cover, "-metadata:s:t", "mimetype=image/png", "-map", "0:v", "-map", "0:a",
                   "-c", "copy", "-disposition:v:0", "hearing_impaired", "-disposition:a:0", "default", "-default_mode",
                   "passthrough", made});
      break;
  }
  if (!ok) return std::nullopt;
  return made;
}

}  // namespace media_testing
