#pragma once
// Movies made with the ffmpeg program at test time, once per test program, in a temporary
// folder; and reference frames decoded by the same program.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace media_testing {

struct Movies {
  std::filesystem::path h264;       // 320x240, 30 fps, 3 s, B-frames, AAC; hue turns every frame
  std::filesystem::path hevc;       // the same picture as HEVC with B-frames, AAC (empty when no encoder)
  std::filesystem::path vfr;        // H.264 at a variable frame rate, no sound
  std::filesystem::path rotated;    // the same, marked to be shown turned a quarter
  std::filesystem::path audioOnly;  // AAC, 2 s
  std::filesystem::path truncated;  // the first half of h264's bytes, index first
  std::filesystem::path notAMovie;  // text
  std::filesystem::path longer;     // 320x240, 30 fps, 10.6 s, B-frames, AAC; hue turns slowly

  // The same 4-second picture as h264 (a new hue every frame, 30 fps) with a warbling tone at
  // 48 kHz (its pitch swings fast and never repeats, so any shift of the sound shows; a tone, not
  // noise, because AAC's and Opus's decoders fill noise from a generator of their own), in the
  // common containers and codecs. A field is empty when this machine's ffmpeg program lacks its
  // encoder.
  std::filesystem::path mp4;        // H.264 with B-frames + AAC
  std::filesystem::path mov;        // H.264 with B-frames + 16-bit PCM, QuickTime
  std::filesystem::path mkv;        // H.264 with B-frames + AAC, Matroska (millisecond clock)
  std::filesystem::path webm;       // VP9 + Opus: an MP4 file holds them, a QuickTime movie not
  std::filesystem::path ts;         // open-GOP MPEG-2 with B-frames + MPEG audio layer 2, MPEG-TS
  std::filesystem::path avi;        // MPEG-4 part 2 with B-frames + MP3, AVI (no presentation times)
  std::filesystem::path vp8Vorbis;  // WebM with VP8 + Vorbis: no QuickTime or MP4 file players read holds either
  std::filesystem::path ps;         // open-GOP MPEG-2 with B-frames + MPEG audio layer 2, MPEG-PS (.mpg)
  // H.264 + AAC (eng) + AC-3 (fra) + SubRip subtitles (eng: "One" 0.5-1.5 s, "Two" 2-3.5 s),
  // Matroska, 4 s; empty when this machine's ffmpeg program lacks an encoder.
  std::filesystem::path tracks;
  std::filesystem::path cutTs;  // ts cut off at 70% of its bytes, inside a 188-byte packet
};

// The MD5 of every video frame a player shows (the ffmpeg program applies edit lists).
std::vector<std::string> shownFrameHashes(const std::filesystem::path& file);

// The sound of `file` as the ffmpeg program plays it (edit lists applied), mixed to one channel
// at its own rate; and the time of its first sample, in the file's own clock.
struct PlayedSound {
  std::vector<float> samples;
  int rate = 0;
  double start = 0;
};
PlayedSound playedSound(const std::filesystem::path& file);

// The presentation time (the file's own clock) of the first picture the ffmpeg program shows, and
// of every picture.
double firstPictureTime(const std::filesystem::path& file);
std::vector<double> shownFrameTimes(const std::filesystem::path& file);

// The duration the file's sound track announces (its edit list), in seconds.
double soundTrackDuration(const std::filesystem::path& file);

// Nothing when the ffmpeg program is missing or fails.
const std::optional<Movies>& movies();

// Runs the ffmpeg program (overwriting its output) to make a file; true when it did.
bool ffmpeg(const std::vector<std::string>& arguments);

// Frame `index` (presentation order) of `file` as BGRA pixels at its stored size.
std::vector<uint32_t> referenceFrame(const std::filesystem::path& file, int index, int width, int height);

// Mean absolute difference of the colour channels of two equal-sized pictures.
double meanDifference(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b);

}  // namespace media_testing
