#pragma once
// The analytics library for host programs: include this one header.
//
//   larkspur::LKConfigure::initWithAppkey("your-key", "your-channel");
//   larkspur::Statly::event("purchase", "book");
//   larkspur::Statly::eventAttributes("search", {{"query", "lamps"}, {"results", 12}});
//
// LKConfigure starts and configures the library, Statly records, and the host hooks tell the
// library about the program's lifecycle and main loop (larkspur_host.h). Remote configuration
// has a header of its own, <larkspur/lk_remote_config.h>.

#include <string>

#include "larkspur_host.h"
#include "larkspur_value.h"
#include "lk_configure.h"
#include "statly.h"

namespace larkspur {

// The library's version text ("major.minor.patch").
std::string libraryVersion();

}  // namespace larkspur
