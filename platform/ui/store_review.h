#pragma once
// StoreReview: the request to show a rating prompt. The desktop has no store to rate in, so a
// request is written to the log and counted; tests read the count.

#include <cstdint>

namespace platform {

class StoreReview {
 public:
  static void requestReview();
  static uint64_t requestCount();
};

}  // namespace platform
