/*
 * Supplies the library's version text as a fixed literal.
 */
#include "analytics/api/larkspur.h"

namespace larkspur {

std::string libraryVersion() { return "0.1.0"; }

}  // namespace larkspur
