// A folder the order does not name may include nothing of the library's but itself.
#include "analytics/common/lk_log_bridge.h"
#include "analytics/newfolder/unplaced.h"
