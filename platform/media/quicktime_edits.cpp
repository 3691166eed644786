/*
 * Rewrites the shown durations of tracks in an already written QuickTime or MP4 file by patching
 * only its movie box. The top-level boxes are walked by their headers alone to find the movie box,
 * which is then read whole into memory. setShownDurations reads the movie timescale from the movie
 * header, then visits the track boxes in file order. For each track named in the map it rewrites
 * the edit list's media segments and the track header duration. The longest track duration becomes
 * the movie's, and the same number of bytes is written back at the same offset, so no other box
 * moves.
 */
#include "platform/media/quicktime_edits.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace platform {
namespace {

// Box fields are big-endian: the most significant byte comes first.
uint32_t read32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
uint64_t read64(const uint8_t* p) { return (uint64_t{read32(p)} << 32) | read32(p + 4); }
void write32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}
void write64(uint8_t* p, uint64_t v) {
  write32(p, static_cast<uint32_t>(v >> 32));
  write32(p + 4, static_cast<uint32_t>(v));
}

// offset is where the box header starts in the buffer, size covers header and payload, and header
// is 8 or 16 bytes.
struct Box {
  size_t offset;  // of the header, in the buffer
  size_t size;
  size_t header;
  std::string type;
};

// The child boxes of the payload [begin, end).
std::vector<Box> children(const std::vector<uint8_t>& data, size_t begin, size_t end) {
  std::vector<Box> boxes;
  size_t at = begin;
  // A 32-bit size of 1 means a 64-bit size follows the type; a size of 0 means the box runs to the
  // end of its parent. The walk stops at the first box that is smaller than its header or runs
  // past end, so a damaged tail yields the boxes before it, not a failure.
  while (at + 8 <= end) {
    uint64_t size = read32(&data[at]);
    size_t header = 8;
    if (size == 1) {
      if (at + 16 > end) break;
      size = read64(&data[at + 8]);
      header = 16;
    } else if (size == 0) {
      size = end - at;
    }
    if (size < header || at + size > end) break;
    boxes.push_back(
        {at, static_cast<size_t>(size), header, std::string(reinterpret_cast<const char*>(&data[at + 4]), 4)});
    at += static_cast<size_t>(size);
  }
  return boxes;
}

// The pointer points into the vector, so it is valid only while that vector lives.
const Box* find(const std::vector<Box>& boxes, const std::string& type) {
  for (const auto& box : boxes) {
    if (box.type == type) return &box;
  }
  return nullptr;
}

// The movie box as read from the file, and where it lies there.
struct MovieBox {
  uint64_t offset = 0;
  std::vector<uint8_t> bytes;
};

// Finds the movie box among the top-level boxes by their headers alone, and reads it.
Result<MovieBox> readMovieBox(std::fstream& stream) {
  uint64_t offset = 0, moovOffset = 0, moovSize = 0;
  stream.seekg(0, std::ios::end);
  uint64_t length = static_cast<uint64_t>(stream.tellg());
  // Only 16 header bytes are read per box, so large media boxes are passed over by seeking rather
  // than read.
  while (offset + 8 <= length) {
    uint8_t head[16];
    stream.seekg(static_cast<std::streamoff>(offset));
    stream.read(reinterpret_cast<char*>(head), 16);
    // A short read near the end of the file sets the fail state; clearing it lets the next seek
    // work.
    if (!stream) stream.clear();
    uint64_t size = read32(head);
    if (size == 1) size = read64(head + 8);
    if (size == 0) size = length - offset;
    if (size < 8) return Failure("the movie's boxes are damaged");
    if (std::string(reinterpret_cast<char*>(head + 4), 4) == "moov") {
      moovOffset = offset;
      moovSize = size;
      break;
    }
    offset += size;
  }
  // The box must fit in 64 MiB because it is held whole in memory; a file without a movie box
  // leaves moovSize at 0.
  if (moovSize == 0 || moovSize > (64u << 20)) return Failure("the movie has no usable movie box");
  MovieBox movie{moovOffset, std::vector<uint8_t>(moovSize)};
  stream.clear();
  stream.seekg(static_cast<std::streamoff>(moovOffset));
  stream.read(reinterpret_cast<char*>(movie.bytes.data()), static_cast<std::streamsize>(moovSize));
  if (!stream) return Failure("cannot read the movie box");
  return movie;
}

// Sets the media edits of one track's edit list so that it shows `shown` (movie timescale units)
// after its empty edits; answers the track's new duration.
Result<uint64_t> trimEditList(std::vector<uint8_t>& moov, const Box& elst, uint64_t shown) {
  // The elst payload holds a version byte, three flag bytes and a 32-bit entry count. Then come
  // entries of segment duration, media time and rate: 12 bytes each in version 0 and 20 in version
  // 1.
  uint8_t* e = &moov[elst.offset + elst.header];
  bool v1 = e[0] == 1;
  uint32_t count = read32(e + 4);
  size_t entrySize = v1 ? 20 : 12;
  if (elst.header + 8 + uint64_t{count} * entrySize > elst.size) return Failure("the edit list is damaged");
  // Empty edits (media time -1) delay the start; the media edit gets the rest.
  uint64_t delay = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* entry = e + 8 + i * entrySize;
    int64_t mediaTime = v1 ? static_cast<int64_t>(read64(entry + 8)) : static_cast<int32_t>(read32(entry + 4));
    uint64_t duration = v1 ? read64(entry) : read32(entry);
    if (mediaTime == -1) {
      delay += duration;
      continue;
    }
    // Every media edit gets the same segment. Example: shown 900 after an empty edit of 100 gives
    // segment 800 and duration 900. Shown 50 gives segment 0 and duration 100, because the delay
    // is kept.
    uint64_t segment = shown > delay ? shown - delay : 0;
    if (v1) {
      write64(entry, segment);
    } else {
      // Version 0 fields are 32-bit, so larger values saturate at UINT32_MAX.
      write32(entry, static_cast<uint32_t>(std::min<uint64_t>(segment, UINT32_MAX)));
    }
  }
  return std::max(shown, delay);
}

// Trims track number `number` when it is in `seconds`; answers its (new) duration.
Result<uint64_t> trimTrack(std::vector<uint8_t>& moov, const Box& trak, int number, uint32_t timescale,
                           const std::map<int, double>& seconds) {
  auto parts = children(moov, trak.offset + trak.header, trak.offset + trak.size);
  const Box* tkhd = find(parts, "tkhd");
  const Box* mdia = find(parts, "mdia");
  const Box* edts = find(parts, "edts");
  // A track lacking a header or media box is passed over and counts as duration 0 for the movie.
  if (!tkhd || !mdia) return uint64_t{0};
  uint8_t* tkhdData = &moov[tkhd->offset + tkhd->header];
  bool tkhdV1 = tkhdData[0] == 1;
  // The duration follows version/flags, two times, the track id and a reserved field. That puts it
  // at byte 20 in version 0, and at 28 in version 1, where the times are 64-bit.
  size_t durationAt = tkhdV1 ? 28 : 20;
  auto media = children(moov, mdia->offset + mdia->header, mdia->offset + mdia->size);
  const Box* hdlr = find(media, "hdlr");
  // The handler type follows version/flags and a pre-defined field; it serves only to name the
  // track in failure messages.
  std::string handler = hdlr && hdlr->size >= hdlr->header + 12
                            ? std::string(reinterpret_cast<const char*>(&moov[hdlr->offset + hdlr->header + 8]), 4)
                            : std::string();
  uint64_t trackDuration = tkhdV1 ? read64(tkhdData + durationAt) : read32(tkhdData + durationAt);
  auto wanted = seconds.find(number);
  // Tracks not in the map still report their duration, so the movie header takes the longest of
  // all tracks.
  if (wanted == seconds.end()) return trackDuration;

  if (!edts) return Failure("the " + handler + " track has no edit list to trim");
  auto edits = children(moov, edts->offset + edts->header, edts->offset + edts->size);
  const Box* elst = find(edits, "elst");
  if (!elst) return Failure("the " + handler + " track has no edit list to trim");
  // Example: 2.5 seconds at timescale 600 gives 1500 units; negative seconds become 0.
  auto shown = static_cast<uint64_t>(std::llround(std::max(0.0, wanted->second) * timescale));
  auto trimmed = trimEditList(moov, *elst, shown);
  if (!trimmed) return trimmed;
  if (tkhdV1) {
    write64(tkhdData + durationAt, *trimmed);
  } else {
    write32(tkhdData + durationAt, static_cast<uint32_t>(std::min<uint64_t>(*trimmed, UINT32_MAX)));
  }
  return *trimmed;
}

}  // namespace

Result<void> setShownDurations(const std::filesystem::path& file, const std::map<int, double>& seconds) {
  std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
  if (!stream) return Failure("cannot open the written movie");
  auto movie = readMovieBox(stream);
  if (!movie) return movie.error();
  std::vector<uint8_t>& moov = movie->bytes;

  // The movie box's children begin after its own 8-byte header.
  auto top = children(moov, 8, moov.size());
  const Box* mvhd = find(top, "mvhd");
  if (!mvhd) return Failure("the movie has no movie header");
  uint8_t* mvhdData = &moov[mvhd->offset + mvhd->header];
  bool mvhdV1 = mvhdData[0] == 1;
  // The timescale follows version/flags and two times: at byte 12 in version 0, 20 in version 1.
  // The duration follows it at byte 16 or 24.
  uint32_t timescale = read32(mvhdData + (mvhdV1 ? 20 : 12));
  if (timescale == 0) return Failure("the movie header has no timescale");

  uint64_t longest = 0;
  int number = 0;
  for (const auto& trak : top) {
    if (trak.type != "trak") continue;
    // Track numbers count trak boxes in file order from 0, matching the keys of `seconds`.
    auto duration = trimTrack(moov, trak, number++, timescale, seconds);
    if (!duration) return duration.error();
    longest = std::max(longest, *duration);
  }
  if (mvhdV1) {
    write64(mvhdData + 24, longest);
  } else {
    write32(mvhdData + 16, static_cast<uint32_t>(std::min<uint64_t>(longest, UINT32_MAX)));
  }
  // Sizes are unchanged, so writing the buffer back over the old box leaves every other offset in
  // the file valid.
  stream.seekp(static_cast<std::streamoff>(movie->offset));
  stream.write(reinterpret_cast<const char*>(moov.data()), static_cast<std::streamsize>(moov.size()));
  stream.flush();
  if (!stream) return Failure("cannot write the trimmed movie box");
  return {};
}

}  // namespace platform
