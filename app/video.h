#pragma once
// Video: facts about a movie file for the editor.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/asset.h"

class Video {
 public:
  // The movie's duration in whole seconds, truncated (10 for a 10.9-second movie); 0 when the
  // file is not a movie.
  static int64_t durationWithVideo(const std::string& url);

  // A clip's name (without extension): the movie's name and the clip's span in minutes and
  // seconds to the hundredth, "Beach 0m03.50s-0m07.00s" for 3.5 s to 7 s of "Beach.mp4"; with
  // hours when the movie (`movieSeconds` long) lasts an hour or more, so a long movie's clips
  // sort by name ("Holiday 0h59m58.00s-1h00m05.00s"). Long movie names are shortened (at a
  // character boundary) so the file name stays within the file system's limit.
  static std::string clipName(const std::string& url, double start, double end, double movieSeconds);

  // Whether a cut at `seconds` would only repeat a boundary of a movie `duration` long: its start,
  // its end or one of `cuts` (within a millisecond: cut times pass through single precision). Such
  // a cut would make an empty clip, so it is not recorded.
  static bool repeatsBoundary(double seconds, double duration, const std::vector<float>& cuts);

  // Why a readable movie cannot be cut (nothing when it can): a file of sound only, or codecs that
  // neither a QuickTime movie nor an MP4 file can hold. Asked when a movie is opened, so the user
  // learns it before placing any cut.
  static std::optional<std::string> whyCannotCut(const std::shared_ptr<platform::Asset>& asset);

  // Removes what an earlier run ended in the middle of a save (killed, crashed) left behind: the
  // clips in the temporary folder and partial copies in the album. A save in progress in another
  // window keeps its files.
  static void removeLeftovers();
};
