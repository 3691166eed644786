#include "app/video.h"

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "platform/foundation/atomic_file.h"
#include "platform/foundation/sandbox.h"
#include "platform/media/asset.h"
#include "platform/media/photo_album.h"

int64_t Video::durationWithVideo(const std::string& url) {
  auto asset = platform::Asset::assetWithURL(url, false);
  auto duration = asset ? asset->duration() : platform::MediaTime{};
  if (duration.timescale == 0) return 0;
  return duration.value / duration.timescale;
}

namespace {

// "0m03.50s": whole minutes, then seconds with two decimals.
std::string span(double seconds) {
  auto hundredths = static_cast<long long>(std::llround(std::max(0.0, seconds) * 100));
  char text[48];
  std::snprintf(text, sizeof(text), "%lldm%02lld.%02llds", hundredths / 6000, hundredths % 6000 / 100,
                hundredths % 100);
  return text;
}

}  // namespace

std::string Video::clipName(const std::string& url, double start, double end) {
  std::string stem = std::filesystem::path(url).stem().string();
  if (stem.empty()) stem = "Clip";
  // Room is left for the span, a copy number (" 12") and the extension within 255 bytes.
  constexpr size_t kLongestStem = 180;
  if (stem.size() > kLongestStem) {
    size_t cut = kLongestStem;
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
    stem.resize(cut);
  }
  return stem + " " + span(start) + "-" + span(end);
}

void Video::removeLeftovers() {
  // The temporary folder holds only clips being made.
  platform::removeLeftoverFiles(platform::Sandbox::temporaryDirectory(), true);
  platform::PhotoAlbum::removeLeftovers();
}
