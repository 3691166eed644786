/*
 * Static helpers the editor uses to inspect a movie: its truncated whole-second duration, whether
 * it can be cut at all, and whether a cut time repeats a boundary. They also build a clip's file
 * name from the movie's name and the clip's span, and clear the files an interrupted save left
 * behind.
 */
#include "app/video.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "app/localized.h"
#include "platform/foundation/atomic_file.h"
#include "platform/foundation/sandbox.h"
#include "platform/media/asset.h"
#include "platform/media/export_session.h"
#include "platform/media/photo_album.h"

int64_t Video::durationWithVideo(const std::string& url) {
  auto asset = platform::Asset::assetWithURL(url, false);
  auto duration = asset ? asset->duration() : platform::MediaTime{};
  // A zero timescale returns 0 instead of dividing by zero; integer division truncates, so value
  // 1090 at timescale 100 gives 10.
  if (duration.timescale == 0) return 0;
  return duration.value / duration.timescale;
}

namespace {

// "0m03.50s": whole minutes, then seconds with two decimals; "1h02m03.50s" with hours.
std::string span(double seconds, bool hours) {
  // Rounded once to whole hundredths, so every field comes from one integer and no field can read
  // 60. For example, 3725.004 s is 372500 hundredths, which gives "1h02m05.00s" with hours and
  // "62m05.00s" without. Negative times count as 0.
  auto hundredths = static_cast<long long>(std::llround(std::max(0.0, seconds) * 100));
  char text[64];
  if (hours) {
    std::snprintf(text, sizeof(text), "%lldh%02lldm%02lld.%02llds", hundredths / 360000, hundredths % 360000 / 6000,
                  hundredths % 6000 / 100, hundredths % 100);
  } else {
    std::snprintf(text, sizeof(text), "%lldm%02lld.%02llds", hundredths / 6000, hundredths % 6000 / 100,
                  hundredths % 100);
  }
  return text;
}

}  // namespace

std::string Video::clipName(const std::string& url, double start, double end, double movieSeconds) {
  std::string stem = std::filesystem::path(url).stem().string();
  if (stem.empty()) stem = "Clip";
  // Room is left for the span, a copy number (" 12") and the extension within 255 bytes.
  constexpr size_t kLongestStem = 180;
  if (stem.size() > kLongestStem) {
    size_t cut = kLongestStem;
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
    stem.resize(cut);
  }
  // The format is chosen by the movie's length, not the clip's, so all clips of one movie share
  // one format.
  bool hours = movieSeconds >= 3600;
  return stem + " " + span(start, hours) + "-" + span(end, hours);
}

void Video::removeLeftovers() {
  // The temporary folder holds only clips being made.
  platform::removeLeftoverFiles(platform::Sandbox::temporaryDirectory(), true);
  platform::PhotoAlbum::removeLeftovers();
}

std::optional<std::string> Video::whyCannotCut(const std::shared_ptr<platform::Asset>& asset) {
  if (!asset->hasVideo()) return localized("SoundOnly");
  auto types = platform::ExportSession(asset, platform::kExportPresetPassthrough).supportedFileTypes();
  // The failed type query carries a reason, which is appended to the localized message.
  if (!types) return localized("CannotCut") + " " + types.reason();
  return std::nullopt;
}

bool Video::repeatsBoundary(double seconds, double duration, const std::vector<float>& cuts) {
  // Cuts are widened from float before the comparison: 3.1f differs from the double 3.1 by about
  // 1e-7, well inside the tolerance, so it still matches.
  auto same = [seconds](double boundary) { return std::abs(seconds - boundary) < 1e-3; };
  return same(0) || same(duration) ||
         std::any_of(cuts.begin(), cuts.end(), [&](float cut) { return same(static_cast<double>(cut)); });
}
