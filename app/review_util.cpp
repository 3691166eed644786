#include "app/review_util.h"

#include "platform/foundation/clock.h"
#include "platform/foundation/user_defaults.h"
#include "platform/ui/store_review.h"

namespace {
constexpr double kFifteenDays = 1'296'000;
}  // namespace

void ReviewUtil::review() {
  auto& defaults = platform::UserDefaults::standardUserDefaults();
  double lastRequest = defaults.doubleForKey("kReviewNewTime");
  int64_t count = defaults.integerForKey("kCount");
  if (count < 1) {
    defaults.setInteger(1, "kCount");
    defaults.synchronize();
    return;
  }
  double now = platform::Clock::secondsSinceReferenceDate();
  // The platform check of the phone (a system new enough to have the prompt) always holds here.
  if (now - lastRequest > kFifteenDays) {
    platform::StoreReview::requestReview();
    defaults.setDouble(now, "kReviewNewTime");
    defaults.synchronize();
  }
}
