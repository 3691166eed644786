// Load-time registration: runs from a static initialiser when the library is loaded, before the
// host's main(). It announces the library's components; until those exist it only records that
// it ran.

#include <atomic>

#include "analytics/api/larkspur.h"

namespace larkspur {
namespace {

std::atomic<bool> g_registered{false};

struct LoadRegistration {
  LoadRegistration() { g_registered = true; }
};
const LoadRegistration g_loadRegistration;

}  // namespace

bool loadRegistrationRan() { return g_registered; }

}  // namespace larkspur
