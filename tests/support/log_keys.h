#pragma once
// Finds the library's log keys in a text: words shaped "<common|analytics>_<area>_<kind><number>"
// ("common_init_error1", "analytics_init_debug7"), for tests that list the keys a source uses or
// check that a log shows sentences instead of keys.

#include <set>
#include <string>
#include <string_view>

namespace testing_support {

std::set<std::string> logKeysIn(std::string_view text);

}  // namespace testing_support
