#pragma once
// The event lists an imprint carries under "ekv_wl" (white list) and "ekv_bl" (black list), in
// the texts the library reads, and the version that must travel beside each list.

#include <string>
#include <vector>

namespace collector {

// Base64 of the first four bytes of each event id's MD5, one after another.
std::string whiteListText(const std::vector<std::string>& eventIds);
// The event ids joined by U+0102.
std::string blackListText(const std::vector<std::string>& eventIds);
// The version the library checks its stored list against: the list text's lower-case MD5.
std::string listVersion(const std::string& listText);

}  // namespace collector
