#pragma once
// LKEnvelopeSubFolder: the outbox's registered sub-folders and the most files each may keep.
// Threads: any thread; the table is guarded by its lock and handed out as a copy.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "platform/foundation/no_destructor.h"

namespace larkspur {

class LKEnvelopeSubFolder {
 public:
  static LKEnvelopeSubFolder& sharedInstance() {
    static platform::NoDestructor<LKEnvelopeSubFolder> instance;
    return *instance;
  }
  // An empty name is ignored; a name registered again takes the new limit.
  void setEnvelopeSubFolder(const std::string& name, uint64_t maxCount) {
    if (name.empty()) return;
    std::lock_guard lock(mutex_);
    folders_[name] = maxCount;
  }
  std::map<std::string, uint64_t> envelopeSubFolderDic() const {
    std::lock_guard lock(mutex_);
    return folders_;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, uint64_t> folders_;
};

}  // namespace larkspur
