// Includes that stay within their layers pass: the engine's own folder, the folders below it in
// the library's order, and the platform.
#include "analytics/common/lk_log_bridge.h"
#include "analytics/engine/statly_internal.h"
#include "analytics/transport/lk_work_dispatch.h"
#include "platform/foundation/log.h"
#include <string>
