#pragma once
// The analytics library's version. The public interface grows here.

#include <string>

namespace larkspur {

// The library's version text ("major.minor.patch").
std::string libraryVersion();

// True once the library's load-time registration has run in this process.
bool loadRegistrationRan();

}  // namespace larkspur
