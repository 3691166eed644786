// The application may use the library's public interface, not its insides.
#include "analytics/api/larkspur.h"
#include "analytics/store/lk_ua_db.h"
