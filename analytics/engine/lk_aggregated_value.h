#pragma once
// LKAggregatedValue: a running aggregate of an event's values and times, with the last eight
// distinct labels it was seen with.

#include <cstdint>
#include <string>
#include <vector>

namespace larkspur {

class LKAggregatedValue {
 public:
  LKAggregatedValue() { labels.reserve(10); }

  // Replaces the labels by the "!"-separated parts of `text` (none for an empty text).
  void setLabelsWithString(const char* text);
  // Moves an equal label to the end, or appends a new one; keeps the newest eight.
  void addLabels(const std::string& label);

  int64_t valueSum = 0;
  int64_t tsSum = 0;
  int32_t count = 0;
  int32_t twNum = 0;
  std::vector<std::string> labels;
};

}  // namespace larkspur
