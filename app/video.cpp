#include "app/video.h"

#include "platform/media/asset.h"

int64_t Video::durationWithVideo(const std::string& url) {
  auto asset = platform::Asset::assetWithURL(url, false);
  auto duration = asset ? asset->duration() : platform::MediaTime{};
  if (duration.timescale == 0) return 0;
  return duration.value / duration.timescale;
}
