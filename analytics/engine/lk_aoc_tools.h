#pragma once
// Automatic page views: once set up, every view controller that appears or disappears is
// reported to the engine by its class name (type 513 when it appears, 263 when it leaves) while
// automatic page tracking is switched on. The system's own containers and overlays are not
// pages: names beginning with one of the filtered prefixes are dropped.

#include <optional>
#include <string>

namespace larkspur {

class LKAOCTools {
 public:
  // Installs the appearance observer, once per process; any thread.
  static void setupHook();
  // The class name, or nothing when it begins with a filtered prefix.
  static std::optional<std::string> blackPrefix(const std::string& className);
};

}  // namespace larkspur
