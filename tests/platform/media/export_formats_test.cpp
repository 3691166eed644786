// Every common container and codec, made at test time by the ffmpeg program and cut at the same
// points: each clip shows exactly the source's frames of its span (first frame included) and
// carries the sound of its span, neither shifted nor cut short, so clips played one after another
// have no gap and no overlap; the thumbnails of the source are the frames on screen. A source whose codecs no QuickTime
// or MP4 file can hold is refused before anything is written; a damaged source gives a clip that claims only what it
// holds.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <ostream>

#include "platform/media/export_session.h"
#include "platform/media/image_generator.h"
#include "tests/support/movie_fixtures.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"

using namespace platform;
using media_testing::Movies;
using media_testing::movies;
namespace fs = std::filesystem;

namespace {

struct Format {
  const char* id;  // the test's name
  const char* name;
  fs::path Movies::*file;
  const char* fileType;  // what the clips are written as
};

void PrintTo(const Format& format, std::ostream* out) { *out << format.name; }

const Format kFormats[] = {
    {"MP4", "MP4: H.264 with B-frames, AAC", &Movies::mp4, kFileTypeQuickTimeMovie},
    {"QuickTime", "QuickTime: H.264 with B-frames, PCM", &Movies::mov, kFileTypeQuickTimeMovie},
    {"Matroska", "Matroska: H.264 with B-frames, AAC", &Movies::mkv, kFileTypeQuickTimeMovie},
    {"WebM", "WebM: VP9, Opus", &Movies::webm, kFileTypeMPEG4},
    {"MPEGTS", "MPEG-TS: open-GOP MPEG-2, MP2", &Movies::ts, kFileTypeQuickTimeMovie},
    {"AVI", "AVI: MPEG-4 part 2 with B-frames, MP3", &Movies::avi, kFileTypeQuickTimeMovie},
    {"MPEGPS", "MPEG-PS: open-GOP MPEG-2, MP2", &Movies::ps, kFileTypeQuickTimeMovie},
};

std::shared_ptr<ExportSession> exportRange(const fs::path& source, const fs::path& output, double start,
                                           double duration, const std::string& fileType) {
  auto session = std::make_shared<ExportSession>(Asset::assetWithURL(source.string()), kExportPresetPassthrough);
  session->outputURL = output.string();
  session->outputFileType = fileType;
  session->timeRange = {MediaTime::withSeconds(start, 1000000), MediaTime::withSeconds(duration, 1000000)};
  session->exportSynchronously();
  return session;
}

struct Match {
  int offset = 0;          // samples: the clip's sound comes from this much later in the source
  double correlation = 0;  // of the two stretches at that offset, -1 to 1
};

// Where `count` samples of `clip` from `at` lie in `source`, searched `range` samples either side
// of `expected`.
Match locate(const std::vector<float>& clip, long at, const std::vector<float>& source, long expected, int count,
             int range) {
  Match best{0, -2};
  if (at < 0 || at + count > static_cast<long>(clip.size())) return best;
  double clipEnergy = 0;
  for (int i = 0; i < count; ++i) clipEnergy += double(clip[size_t(at + i)]) * clip[size_t(at + i)];
  for (int d = -range; d <= range; ++d) {
    long from = expected + d;
    if (from < 0 || from + count > static_cast<long>(source.size())) continue;
    double product = 0, energy = 0;
    for (int i = 0; i < count; ++i) {
      double s = source[size_t(from + i)];
      product += clip[size_t(at + i)] * s;
      energy += s * s;
    }
    double correlation = clipEnergy > 0 && energy > 0 ? product / std::sqrt(clipEnergy * energy) : 0;
    if (correlation > best.correlation) best = {d, correlation};
  }
  return best;
}

class ExportFormats : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!movies()) GTEST_SKIP() << "the ffmpeg program could not make the test movies";
  }
  testing_support::TempDir dir;
};

// One container per test, so they run side by side.
class EveryContainer : public ::testing::TestWithParam<Format> {
 protected:
  void SetUp() override {
    if (!movies()) GTEST_SKIP() << "the ffmpeg program could not make the test movies";
  }
  testing_support::TempDir dir;
};

}  // namespace

TEST_P(EveryContainer, IsCutFrameExactlyWithItsSound) {
  const Format& format = GetParam();
  {
    const fs::path& file = (*movies()).*format.file;
    if (file.empty()) GTEST_SKIP() << "no encoder for " << format.name << " on this machine";
    auto source = media_testing::shownFrameHashes(file);
    ASSERT_EQ(source.size(), 120u);
    auto asset = Asset::assetWithURL(file.string());
    auto types = ExportSession(asset, kExportPresetPassthrough).supportedFileTypes();
    ASSERT_TRUE(types) << types.reason();
    EXPECT_EQ(types->front(), format.fileType);

    auto times = media_testing::shownFrameTimes(file);
    ASSERT_EQ(times.size(), source.size());
    auto sound = media_testing::playedSound(file);
    ASSERT_GT(sound.rate, 0);
    double zero = media_testing::firstPictureTime(file);  // the timeline's zero in the file's clock
    // A keyframe, between keyframes, a frame's start, inside a frame, and the exact end.
    const double end = asset->duration().seconds();
    const std::vector<double> bounds = {0, 0.5, 1.3, 61.0 / 30, 2.51, end};
    std::vector<std::string> joined;
    int worst = 0;
    for (size_t k = 0; k + 1 < bounds.size(); ++k) {
      double start = bounds[k], span = bounds[k + 1] - bounds[k];
      bool last = k + 2 == bounds.size();
      SCOPED_TRACE("clip " + std::to_string(k + 1));
      auto output = dir.path() / (std::to_string(k) + ExportSession::fileExtension(types->front()));
      auto session = exportRange(file, output, start, span, types->front());
      ASSERT_EQ(session->status(), ExportStatus::Completed)
          << (session->error() ? session->error()->localizedDescription : "");
      EXPECT_FALSE(session->shortfall()) << session->shortfall()->localizedDescription;
      // The last clip ends with the source's content; a container's own duration may say a
      // little more (AVI's counts a sound frame that is not there).
      EXPECT_NEAR(session->exportedDuration().seconds(), span, last ? 0.07 : 0.001);

      // The picture: the source's frames of the span (the ffmpeg program shows a frame from the
      // first whose time is not before the start; Matroska's times are rounded to the
      // millisecond, so its frame 61 begins a third of a millisecond before 61/30 s).
      auto frames = media_testing::shownFrameHashes(output);
      ASSERT_FALSE(frames.empty());
      size_t first = 0;
      while (first < times.size() && times[first] - zero < start - 2e-6) ++first;  // printed to the microsecond
      ASSERT_LT(first, source.size());
      EXPECT_EQ(frames.front(), source[first]);
      joined.insert(joined.end(), frames.begin(), frames.end());

      // The sound: its track lasts the span, and every stretch of it (the first milliseconds
      // after the cut, the middle, the last before the next cut) is the source's sound of that
      // moment.
      auto clip = media_testing::playedSound(output);
      ASSERT_EQ(clip.rate, sound.rate);
      EXPECT_NEAR(clip.start, 0, 1e-6);
      double track = media_testing::soundTrackDuration(output);
      if (!last) {
        EXPECT_NEAR(track, span, 2.0 / clip.rate);
        EXPECT_GE(clip.samples.size() + 1, static_cast<size_t>(std::lround(span * clip.rate)));
      }
      const int window = clip.rate / 40;  // 25 ms
      double sourceEnd = sound.start + double(sound.samples.size()) / sound.rate - zero - start;
      for (double at : {0.0025, span / 2, std::min({track, span, sourceEnd}) - 0.0275}) {
        long inClip = std::lround(at * clip.rate);
        long inSource = std::lround((start + at + zero - sound.start) * sound.rate);
        auto match = locate(clip.samples, inClip, sound.samples, inSource, window, clip.rate / 40);
        // To the sample, Matroska's millisecond clock included: its sound frames lie back to back.
        EXPECT_LE(std::abs(match.offset), 1) << "at " << at << " s";
        EXPECT_GT(match.correlation, 0.9) << "at " << at << " s";
        worst = std::max(worst, std::abs(match.offset));
      }
    }
    EXPECT_EQ(joined, source);

    // Scrubbing the source: the thumbnail at a time is the frame on screen then, in every
    // container (MPEG-TS seeks by bytes and may land late; AVI keeps no presentation times).
    ImageGenerator generator(asset);
    for (double at : {0.0, 0.55, 1.3, 2.51, 3.9}) {
      size_t shown = 0;
      while (shown + 1 < times.size() && times[shown + 1] - zero <= at + 2e-6) ++shown;
      auto picture = generator.copyImageAtTime(MediaTime::withSeconds(at, 1000000));
      ASSERT_TRUE(picture) << at << " " << picture.reason();
      auto expected = media_testing::referenceFrame(file, static_cast<int>(shown), 320, 240);
      EXPECT_LT(media_testing::meanDifference((*picture)->pixels(), expected), 3.0) << "at " << at << " s";
    }
    std::printf(
        "[ sound    ] %s: largest offset from the source's sound at and between the cuts: %d samples "
        "(%.3f ms)\n",
        format.name, worst, 1000.0 * worst / sound.rate);
  }
}

INSTANTIATE_TEST_SUITE_P(ExportFormats, EveryContainer, ::testing::ValuesIn(kFormats),
                         [](const ::testing::TestParamInfo<Format>& param) { return std::string(param.param.id); });

TEST_F(ExportFormats, CodecsNoFileCanHoldAreRefusedBeforeAnythingIsWritten) {
  const auto& m = *movies();
  if (m.vp8Vorbis.empty() || m.webm.empty()) GTEST_SKIP() << "no VP8, VP9, Vorbis or Opus encoder here";
  auto vorbis = Asset::assetWithURL(m.vp8Vorbis.string());
  ASSERT_TRUE(vorbis->isReadable());  // it plays; it cannot be copied
  auto types = ExportSession(vorbis, kExportPresetPassthrough).supportedFileTypes();
  ASSERT_FALSE(types);
  EXPECT_EQ(types.reason(),
            "its video codec vp8 and its sound codec vorbis cannot be copied into a QuickTime movie or an MP4 file");
  for (const char* type : {kFileTypeQuickTimeMovie, kFileTypeMPEG4}) {
    auto output = dir.path() / (std::string("vorbis") + ExportSession::fileExtension(type));
    auto session = exportRange(m.vp8Vorbis, output, 1, 1, type);
    EXPECT_EQ(session->status(), ExportStatus::Failed) << type;
    ASSERT_TRUE(session->error()) << type;
    EXPECT_NE(session->error()->localizedDescription.find("cannot be copied into"), std::string::npos)
        << session->error()->localizedDescription;
    EXPECT_FALSE(fs::exists(output)) << type;
  }
  // Opus goes into an MP4 file, not into a QuickTime movie: asked for one, the export says so.
  auto session = exportRange(m.webm, dir.path() / "opus.mov", 1, 1, kFileTypeQuickTimeMovie);
  EXPECT_EQ(session->status(), ExportStatus::Failed);
  ASSERT_TRUE(session->error());
  EXPECT_NE(session->error()->localizedDescription.find("an MP4 file can hold them"), std::string::npos)
      << session->error()->localizedDescription;
  EXPECT_FALSE(fs::exists(dir.path() / "opus.mov"));
}

// The streams of a file as ffprobe lists them: "type codec language" for each.
std::vector<std::string> streamsOf(const fs::path& file) {
  auto run = testing_support::runProgram({"ffprobe", "-v", "error", "-show_entries",
                                          "stream=codec_type,codec_name:stream_tags=language", "-of", "csv=p=0", file});
  std::vector<std::string> streams;
  for (auto line : testing_support::linesOf(run.out)) {
    line.erase(line.find_last_not_of(", ") + 1);
    if (line.empty()) continue;
    std::replace(line.begin(), line.end(), ',', ' ');
    streams.push_back(line);
  }
  return streams;
}

// Every sound track goes into the clip with its language, and the subtitles as QuickTime text,
// each cue cut to the clip's span; a track the file cannot hold is named, not dropped silently.
TEST_F(ExportFormats, EveryTrackIsKeptWithItsLanguage) {
  const auto& m = *movies();
  if (m.tracks.empty()) GTEST_SKIP() << "no AC-3 or SubRip encoder here";
  auto output = dir.path() / "tracks.mov";
  auto session = exportRange(m.tracks, output, 1.0, 2.0, kFileTypeQuickTimeMovie);
  ASSERT_EQ(session->status(), ExportStatus::Completed)
      << (session->error() ? session->error()->localizedDescription : "");
  EXPECT_TRUE(session->leftOut().empty()) << session->leftOut().front();
  EXPECT_EQ(streamsOf(output),
            (std::vector<std::string>{"h264 video", "aac audio eng", "ac3 audio fra", "mov_text subtitle eng"}));
  auto cues = testing_support::runProgram({"ffmpeg", "-v", "error", "-i", output, "-map", "0:s", "-f", "srt", "-"});
  EXPECT_EQ(cues.out, "1\n00:00:00,000 --> 00:00:00,500\nOne\n\n2\n00:00:01,000 --> 00:00:02,000\nTwo\n\n");
  for (const char* track : {"a:0", "a:1"}) {
    auto duration = testing_support::runProgram({"ffprobe", "-v", "error", "-select_streams", track, "-show_entries",
                                                 "stream=duration", "-of", "csv=p=0", output});
    EXPECT_NEAR(std::atof(duration.out.c_str()), 2.0, 0.002) << track;
  }

  // A third sound track in Vorbis, which a QuickTime movie cannot hold: the rest is kept.
  if (m.vp8Vorbis.empty()) return;
  auto withVorbis = dir.path() / "vorbis.mkv";
  ASSERT_TRUE(media_testing::ffmpeg({"-i", m.tracks, "-i", m.vp8Vorbis, "-map", "0", "-map", "1:a", "-c", "copy",
                                     "-metadata:s:a:2", "language=deu", withVorbis}));
  auto kept = exportRange(withVorbis, dir.path() / "kept.mov", 1.0, 2.0, kFileTypeQuickTimeMovie);
  ASSERT_EQ(kept->status(), ExportStatus::Completed);
  EXPECT_EQ(kept->leftOut(),
            std::vector<std::string>{"sound track 3 (deu, vorbis): a QuickTime movie cannot hold its codec"});
  EXPECT_EQ(streamsOf(dir.path() / "kept.mov").size(), 4u);
}

// Sources cut off part-way: a clip ends where the intact part ends, picture and sound together,
// shows only whole source frames and says why; a clip that would hold nothing is not made.
TEST_F(ExportFormats, ACutOffSourceGivesAClipOfItsIntactPartOrNone) {
  const auto& m = *movies();
  struct Case {
    const char* name;
    fs::path Movies::*file;
    fs::path Movies::*intact;  // the same movie whole
    double start, end;         // an end of 0: the source's announced end
    bool made;
    const char* says;
  } cases[] = {
      // Half of the file's bytes are gone; its index (at the front) still promises three seconds.
      {"an MP4 file cut off inside the range", &Movies::truncated, &Movies::h264, 0.5, 3, true,
       "the source is cut off at "},
      {"an MP4 file cut off before the range", &Movies::truncated, &Movies::h264, 2.5, 3, false,
       "the source is cut off at "},
      {"an MPEG-TS file cut off inside a packet", &Movies::cutTs, &Movies::ts, 1, 0, true,
       "the source is cut off in the middle of a packet at "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path& file = m.*c.file;
    if (file.empty()) continue;  // no encoder for it here
    auto asset = Asset::assetWithURL(file.string());
    ASSERT_TRUE(asset->isReadable());
    double end = c.end > 0 ? c.end : asset->duration().seconds();
    auto output = dir.path() / (std::string(c.name) + ".mov");
    auto session = exportRange(file, output, c.start, end - c.start, kFileTypeQuickTimeMovie);
    if (!c.made) {
      EXPECT_EQ(session->status(), ExportStatus::Failed);
      ASSERT_TRUE(session->error());
      EXPECT_EQ(session->error()->code, static_cast<int>(ExportErrorCode::NothingInRange));
      EXPECT_NE(session->error()->localizedDescription.find(c.says), std::string::npos)
          << session->error()->localizedDescription;
      EXPECT_NE(session->error()->localizedDescription.find("before the clip's start (2.50 s)"), std::string::npos)
          << session->error()->localizedDescription;
      EXPECT_FALSE(fs::exists(output));
      continue;
    }
    ASSERT_EQ(session->status(), ExportStatus::Completed)
        << (session->error() ? session->error()->localizedDescription : "");
    ASSERT_TRUE(session->shortfall());
    std::string said = session->shortfall()->localizedDescription;
    EXPECT_EQ(said.rfind(c.says, 0), 0u) << said;
    EXPECT_NE(said.find("so the clip ends there"), std::string::npos) << said;
    double exported = session->exportedDuration().seconds();
    EXPECT_GT(exported, 0.3);
    EXPECT_LT(exported, end - c.start - 0.1);

    // Every frame shown is a whole source frame, in order from the cut; none is missing, repeated
    // or half decoded.
    auto frames = media_testing::shownFrameHashes(output);
    auto whole = media_testing::shownFrameHashes(m.*c.intact);
    auto first = static_cast<long>(std::lround(c.start * 30));
    ASSERT_FALSE(frames.empty());
    ASSERT_LE(first + long(frames.size()), long(whole.size()));
    EXPECT_EQ(frames, std::vector<std::string>(whole.begin() + first, whole.begin() + first + long(frames.size())));
    // The clip claims no more than it holds, and its sound ends with its picture.
    auto clip = Asset::assetWithURL(output.string(), true);
    EXPECT_LE(clip->duration().seconds(), double(frames.size()) / 30 + 0.034);
    EXPECT_NEAR(clip->duration().seconds(), exported, 0.034);
    EXPECT_NEAR(media_testing::soundTrackDuration(output), exported, 0.001);
  }
}
