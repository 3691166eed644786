#pragma once
#include "analytics/store/lk_ua_db.h"
#include "analytics/wire/lkt_codec.h"
