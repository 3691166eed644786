// Media timing helper for bench/media_compare.sh:
//   media_bench export SOURCE OUTDIR B1 B2 ...   exports [0,B1), [B1,B2), ... and prints seconds
//   media_bench thumbs SOURCE COUNT WIDTH         makes COUNT thumbnails spread over the movie
// Each prints one line "seconds=<wall time> peak_rss_kb=<peak resident memory>".

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/media/export_session.h"
#include "platform/media/image_generator.h"

using namespace platform;

namespace {

// Peak resident memory covers the whole process so far, not just the timed work; on Linux
// getrusage reports it in kilobytes.
void report(std::chrono::steady_clock::time_point start) {
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("seconds=%.3f peak_rss_kb=%ld\n", seconds, usage.ru_maxrss);
}

}  // namespace

int main(int argc, char** argv) {
  // The thumbs mode needs one argument more, checked further down.
  if (argc < 4) {
    std::fprintf(stderr, "usage: media_bench export SOURCE OUTDIR B1 B2 ... | thumbs SOURCE COUNT WIDTH\n");
    return 2;
  }
  std::string mode = argv[1];
  auto asset = Asset::assetWithURL(argv[2]);
  auto start = std::chrono::steady_clock::now();
  if (mode == "export") {
    // This session only asks which file types a passthrough export offers; every clip uses the
    // first of them.
    auto types = ExportSession(asset, kExportPresetPassthrough).supportedFileTypes();
    if (!types) {
      std::fprintf(stderr, "export refused: %s\n", types.reason().c_str());
      return 1;
    }
    double from = 0;
    // Each boundary closes the clip the previous one opened: B1 = 4, B2 = 10 gives [0,4) as ours1
    // and [4,10) as ours2, each time range being a start and a duration at timescale 600.
    for (int i = 4; i < argc; ++i) {
      double to = std::atof(argv[i]);
      ExportSession session(asset, kExportPresetPassthrough);
      session.outputFileType = types->front();
      session.outputURL =
          std::string(argv[3]) + "/ours" + std::to_string(i - 3) + ExportSession::fileExtension(types->front());
      session.timeRange = {MediaTime::withSeconds(from, 600), MediaTime::withSeconds(to - from, 600)};
      session.exportSynchronously();
      // The first clip that does not complete stops the whole run with status 1 and no timing
      // line.
      if (session.status() != ExportStatus::Completed) {
        std::fprintf(stderr, "export failed: %s\n",
                     session.error() ? session.error()->localizedDescription.c_str() : "");
        return 1;
      }
      // A short clip is only reported; the run goes on.
      if (session.shortfall())
        std::fprintf(stderr, "clip %d is short: %s\n", i - 3, session.shortfall()->localizedDescription.c_str());
      from = to;
    }
  } else if (mode == "thumbs" && argc >= 5) {
    int count = std::atoi(argv[3]);
    ImageGenerator generator(asset);
    generator.maximumSize = {std::atof(argv[4]), 0};
    generator.appliesPreferredTrackTransform = true;
    double duration = asset->duration().seconds();
    for (int i = 0; i < count; ++i) {
      // Off the keyframes, as a strip of thumbnails usually is.
      if (!generator.copyImageAtTime(MediaTime::withSeconds(duration * (i + 0.35) / count, 600))) return 1;
    }
  } else {
    // An unknown mode, or thumbs with too few arguments, exits with 2 without printing anything.
    return 2;
  }
  report(start);
  return 0;
}
