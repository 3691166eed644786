#include "platform/ui/store_review.h"

#include <atomic>

#include "platform/foundation/log.h"

namespace platform {
namespace {
std::atomic<uint64_t> g_requests{0};
}  // namespace

void StoreReview::requestReview() {
  ++g_requests;
  // A diagnostic, not news for the user: it stays off standard error unless asked for.
  logf(LogLevel::Debug, "store review requested (no store on this desktop; nothing is shown)");
}

uint64_t StoreReview::requestCount() { return g_requests; }

}  // namespace platform
