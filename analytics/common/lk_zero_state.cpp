/*
 * Stores the end of the zero state in the configure cache; only the exact string "YES" under the
 * key counts as ended, and a missing or other value does not.
 */
#include "analytics/common/lk_zero_state.h"

#include "analytics/common/lk_configure_cache.h"

namespace larkspur {

namespace {
constexpr const char* kZeroKey = "lkZeroKey";
}  // namespace

bool zeroStateEnded() { return platform::stringOf(LKConfigureCache::objectWithKey(kZeroKey)) == "YES"; }

void markZeroStateEnded() { LKConfigureCache::setObject(platform::Value("YES"), kZeroKey); }

}  // namespace larkspur
