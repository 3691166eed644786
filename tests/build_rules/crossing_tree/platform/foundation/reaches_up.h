#pragma once
// A platform header that reaches up into the application: the check must name it.
#include "app/app_delegate.h"
#include "platform/foundation/value.h"
