#pragma once
// The movie the application benchmarks open: $SNIPREEL_BENCH_MOVIE, else a 1280x720, 12-second
// H.264 + AAC sample made once with the ffmpeg program in the temporary folder.

#include <cstdlib>
#include <filesystem>
#include <string>

// The movie's path; empty when the ffmpeg program fails.
inline std::string benchMovie() {
  if (const char* movie = std::getenv("SNIPREEL_BENCH_MOVIE")) return movie;
  std::filesystem::path sample = std::filesystem::temp_directory_path() / "snipreel-bench-sample.mp4";
  if (!std::filesystem::exists(sample)) {
    std::string command =
        "ffmpeg -y -hide_banner -loglevel error -f lavfi -i 'testsrc2=size=1280x720:rate=30' "
        "-f lavfi -i 'sine=frequency=440' -t 12 -c:v libx264 -preset veryfast -g 60 -pix_fmt yuv420p "
        "-c:a aac '" +
        sample.string() + "'";
    if (std::system(command.c_str()) != 0) return "";
  }
  return sample.string();
}
