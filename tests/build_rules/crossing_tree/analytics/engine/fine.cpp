// Includes that stay within their layers pass.
#include "analytics/engine/statly_internal.h"
#include "platform/foundation/log.h"
#include <string>
