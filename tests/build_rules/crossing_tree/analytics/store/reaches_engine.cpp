// A record store that reaches up into the engine, and the ground floor up into the store: the
// check must name both.
#include "analytics/engine/statly_internal.h"
#include "analytics/store/lk_ua_db.h"
