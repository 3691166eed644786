#pragma once
// Envelopes with known numbers for the web page's tests, laid out around an anchor time A (an
// hour's start): two installations, four envelopes (one of them a session start) and one sent
// again. Relative to A they hold
//   events     purchase at A-1h (twice), A+1min and A-25h; search at A-2h; level_up (a game
//              event) at A+2min; share at A-5h (twice)          -> 8 events
//   sessions   60 s from A-1h, 120 s from A-2h, 30 s from A-3h, 10 s from A-24h-1s
//   pages      home 1.5 s, 2.5 s and 1 s; settings 0.7 s
//   errors     "crash one" at A-1s, "crash two" at A-2s
//   devices    A's envelopes made at A-10min and A-5min, B's at A-24h and A-5min
// kPageDataAnchor is a noon (2024-06-01 12:00 UTC), so that its day holds all of A-3h..A+2min.

#include <cstdint>
#include <string>
#include <vector>

#include "analytics/wire/lk_envelope.h"

namespace collector_test {

constexpr int64_t kPageDataAnchor = 1717243200000;

struct PageUpload {
  larkspur::LKEnvelope envelope;
  std::string codes;  // the module codes of its Content-Type
};

// In the order to send them; the last one is the first sent again.
std::vector<PageUpload> pageData(int64_t anchorMs);

// The installation signatures of the two devices.
std::string pageDeviceA();
std::string pageDeviceB();

}  // namespace collector_test
