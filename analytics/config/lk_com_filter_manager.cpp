/*
 * The process-wide filter manager loads the event white and black lists from disk at start-up and
 * keeps only those whose MD5 matches both the imprint version and the stored version. New lists
 * arrive through filter imprint callbacks and are saved with their version; an empty list, or a
 * removed version key, clears the list, its file and its version. All list state sits behind
 * mutex_, and setListLocked must be called with it held exclusively. Event decisions are cached
 * per id, and any list change empties that cache and bumps a generation counter.
 */
#include "analytics/config/lk_com_filter_manager.h"

#include <cctype>
#include <mutex>

#include "analytics/common/lk_configure_cache.h"
#include "analytics/common/lk_file_utility.h"
#include "analytics/common/lk_imprint_property.h"
#include "analytics/common/lk_log_bridge.h"
#include "analytics/common/lk_utils.h"
#include "analytics/config/lk_filter_imprint.h"
#include "platform/foundation/atomic_file.h"
#include "platform/foundation/no_destructor.h"

namespace fs = std::filesystem;

namespace larkspur {

const LKComFilterManager::ListKind LKComFilterManager::kEventLists[2] = {
    {static_cast<int64_t>(LKFilterType::kWhiteListEvent), "ekv_wl", "ekv_wl_ver"},
    {static_cast<int64_t>(LKFilterType::kBlackListEvent), "ekv_bl", "ekv_bl_ver"},
};

// Answers which event list a version key belongs to, or null for any other key.
const LKComFilterManager::ListKind* LKComFilterManager::kindOfVersionKey(const std::string& key) {
  for (const auto& kind : kEventLists) {
    if (key == kind.versionKey) return &kind;
  }
  return nullptr;
}

LKComFilterManager& LKComFilterManager::sharedInstance() {
  // The manager lives for the process; the imprint observers hold it through a shared pointer
  // that never deletes it.
  static platform::NoDestructor<std::shared_ptr<LKComFilterManager>> instance([] {
    // The no-op deleter leaves the manager alive for the process. Lists are loaded from disk
    // before the update callbacks and version observers are registered.
    std::shared_ptr<LKComFilterManager> manager(new LKComFilterManager(), [](LKComFilterManager*) {});
    manager->initFilterConfigAndVerify();
    manager->registerWhiteListAndBlackList();
    for (const auto& kind : kEventLists) {
      LKImprintObserverManager::sharedInstance().registerImprintKey(kind.versionKey, manager);
    }
    return manager;
  }());
  return **instance;
}

bool LKComFilterManager::isFiterEventID(const std::string& eventId) {
  auto& manager = sharedInstance();
  // An empty id counts as filtered, and with no list at all nothing is filtered; both are answered
  // without the lock.
  if (eventId.empty()) return true;
  if (!manager.anyList_.load(std::memory_order_acquire)) return false;
  uint64_t generation = 0;
  {
    std::shared_lock lock(manager.mutex_);
    if (auto found = manager.eventDecisions_.find(eventId); found != manager.eventDecisions_.end()) {
      return found->second;
    }
    generation = manager.listGeneration_;
  }
  // Computed without the lock held. The generation read earlier tells whether a list changed
  // before the result is stored.
  bool filtered = manager.isFilterValue(eventId, 3);
  std::unique_lock lock(manager.mutex_);
  // Kept only when no list changed meanwhile.
  if (manager.listGeneration_ == generation) {
    // The cache is emptied whole once it reaches kMaxDecisions entries.
    if (manager.eventDecisions_.size() >= kMaxDecisions) manager.eventDecisions_.clear();
    manager.eventDecisions_.emplace(eventId, filtered);
  }
  return filtered;
}

bool LKComFilterManager::isFiterPageName(const std::string& pageName) {
  return sharedInstance().isFilterValue(pageName, 12);
}

bool LKComFilterManager::isFilterValue(const std::string& name, int64_t level) {
  if (name.empty()) return true;
  if (!anyList_.load(std::memory_order_acquire)) return false;
  int64_t whiteType = 0, blackType = 0;
  // Level 3 selects the event lists and level 12 the page lists.
  if (level == 3) {
    whiteType = static_cast<int64_t>(LKFilterType::kWhiteListEvent);
    blackType = static_cast<int64_t>(LKFilterType::kBlackListEvent);
  } else if (level == 12) {
    whiteType = static_cast<int64_t>(LKFilterType::kWhiteListPage);
    blackType = static_cast<int64_t>(LKFilterType::kBlackListPage);
  }
  int64_t white = doIsFilterValue(name, whiteType);
  int64_t black = doIsFilterValue(name, blackType);
  // A name is filtered when the black list holds it or the white list lacks it. For example, an id
  // on the white list with no black list gives white 0 and black -1, so it is kept.
  return black == 0 || black == -2 || white == 1 || white == -2;
}

int64_t LKComFilterManager::doIsFilterValue(const std::string& name, int64_t type) {
  // Results: -2 for an empty name, -1 when there is no usable list, 0 for a member, 1 for a
  // non-member.
  if (name.empty()) return -2;
  std::string typeName = filterStringFromFilterType(type);
  std::shared_lock lock(mutex_);
  auto filter = filterComFilterDic_.find(typeName);
  // A list counts only when both its text and its filter object are present.
  if (!filterListDic_.count(typeName) || filter == filterComFilterDic_.end()) return -1;
  const auto& matcher = filter->second->realWhiteListEventFilter();
  // A list with no member (empty, or not decodable) is no list: a white list like that would
  // otherwise drop every event.
  if (!matcher || matcher->empty()) return -1;
  return matcher->isFilterValue(name) ? 0 : 1;
}

std::string LKComFilterManager::filterStringFromFilterType(int64_t type) {
  switch (static_cast<LKFilterType>(type)) {
    case LKFilterType::kWhiteListEvent:
      return "WhiteListEvent";
    case LKFilterType::kBlackListEvent:
      return "BlackListEvent";
    case LKFilterType::kWhiteListPage:
      return "WhiteListPage";
    case LKFilterType::kBlackListPage:
      return "BlackListPage";
  }
  return "None";
}

fs::path LKComFilterManager::filterConfigLarkspurDirectory() { return LKFileUtility::privateSubfolder("filterConfig"); }

std::unique_ptr<LKComFilter> LKComFilterManager::makeFilter(int64_t type) {
  switch (static_cast<LKFilterType>(type)) {
    case LKFilterType::kWhiteListEvent:
      return std::make_unique<LKComWhiteListEventFilter>();
    case LKFilterType::kBlackListEvent:
      return std::make_unique<LKComBlackListEventFilter>();
    case LKFilterType::kWhiteListPage:
      return std::make_unique<LKComWhiteListPageFilter>();
    case LKFilterType::kBlackListPage:
      return std::make_unique<LKComBlackListPageFilter>();
  }
  return nullptr;
}

// The caller holds mutex_ exclusively. An absent text removes the list; otherwise the filter is
// created on first use and rebuilt only when the text differs.
void LKComFilterManager::setListLocked(int64_t type, const std::optional<std::string>& text) {
  std::string typeName = filterStringFromFilterType(type);
  if (!text) {
    filterListDic_.erase(typeName);
    filterComFilterDic_.erase(typeName);
  } else {
    filterListDic_[typeName] = *text;
    auto& filter = filterComFilterDic_[typeName];
    if (!filter) filter = makeFilter(type);
    if (filter) filter->setFilterSource(*text);
  }
  // Every change refreshes the any-list flag, drops cached decisions and advances the generation,
  // so isFiterEventID does not store a decision computed against the old lists.
  anyList_.store(!filterListDic_.empty(), std::memory_order_release);
  eventDecisions_.clear();
  ++listGeneration_;
}

std::string LKComFilterManager::readFilterListValueWithFilterType(int64_t type) {
  std::shared_lock lock(mutex_);
  auto found = filterListDic_.find(filterStringFromFilterType(type));
  return found == filterListDic_.end() ? std::string() : found->second;
}

void LKComFilterManager::writeFilterListValue(const std::string& text, int64_t type) {
  std::unique_lock lock(mutex_);
  setListLocked(type, text);
}

void LKComFilterManager::removeFilterListValueWithFilterType(int64_t type) {
  std::unique_lock lock(mutex_);
  setListLocked(type, std::nullopt);
}

std::string LKComFilterManager::listVersion(const std::string& listText) {
  // The version is 32 lower-case hex digits of the text's MD5.
  return LKUtils::bytesToHexString(LKUtils::md5BytesWithString(listText), 16);
}

int64_t LKComFilterManager::verifyFilterValue(const std::string& listText, const std::string& imprintMD5,
                                              const std::string& storedMD5) {
  // Results: -1 with no imprint version, -2 for an empty file or no stored version, 0 when both
  // versions match, 1 otherwise. Versions are compared case-insensitively, so "AB…" matches "ab…".
  if (imprintMD5.empty()) return -1;
  if (listText.empty() || storedMD5.empty()) return -2;
  auto lower = [](std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  std::string version = listVersion(listText);
  return version == lower(imprintMD5) && version == lower(storedMD5) ? 0 : 1;
}

void LKComFilterManager::initFilterConfigAndVerify() {
  for (const auto& kind : kEventLists) {
    // A missing or unreadable file reads as "", which verifyFilterValue answers with -2.
    std::string listText = platform::readWholeFile(filterConfigLarkspurDirectory() / kind.fileName).value_or("");
    std::string imprintVersion = imprintProperty(kind.versionKey).value_or("");
    std::string storedVersion = platform::stringOf(LKConfigureCache::objectWithKey(kind.versionKey)).value_or("");
    switch (verifyFilterValue(listText, imprintVersion, storedVersion)) {
      case 0: {
        std::unique_lock lock(mutex_);
        setListLocked(kind.type, listText);
        break;
      }
      case -1:
        // Without an imprint version, the stored version is removed as well.
        LKConfigureCache::removeObjectForKey(kind.versionKey);
        break;
      default:
        // The file does not match what the server last sent: it stays unloaded until the
        // server sends the list again.
        LK_LOG(kLKLogFlagDebug, "analytics_filter_debug1", kind.fileName);
        // Writing an empty stored version makes the next start-up answer -2 until a new list has
        // been received.
        LKConfigureCache::setObject(platform::Value(""), kind.versionKey);
        break;
    }
  }
}

void LKComFilterManager::registerWhiteListAndBlackList() {
  for (const auto& kind : kEventLists) {
    const ListKind* listKind = &kind;
    LKFilterImprint::sharedInstance().setFilterImprintKey(
        kind.fileName, [listKind](const std::string& key, const std::string& value, const platform::Value& error) {
          // A call with an empty key or a non-null error changes nothing.
          if (key.empty() || !error.is_null()) return;
          sharedInstance().receiveList(*listKind, value);
        });
  }
}

void LKComFilterManager::receiveList(const ListKind& kind, const std::string& text) {
  // An empty list is a withdrawn one: nothing of it stays behind.
  if (text.empty()) {
    clearList(kind);
    return;
  }
  std::unique_lock lock(mutex_);
  setListLocked(kind.type, text);
  // Written with the lock held, so a clear that comes after cannot land before this write.
  platform::writeFileAtomically(filterConfigLarkspurDirectory() / kind.fileName, text, 0600);
  // The stored version is that of the text just written, so the next start-up's verification can
  // match it against the imprint.
  LKConfigureCache::setObject(platform::Value(listVersion(text)), kind.versionKey);
  LK_LOG(kLKLogFlagDebug, "analytics_filter_debug2", kind.fileName, static_cast<int64_t>(text.size()));
}

void LKComFilterManager::clearList(const ListKind& kind) {
  std::unique_lock lock(mutex_);
  setListLocked(kind.type, std::nullopt);
  // The file and stored version go under the same lock as the in-memory list.
  LKFileUtility::removeFile(filterConfigLarkspurDirectory() / kind.fileName);
  LKConfigureCache::removeObjectForKey(kind.versionKey);
  LK_LOG(kLKLogFlagDebug, "analytics_filter_debug3", kind.fileName);
}

void LKComFilterManager::imprintObserveValueForImprintKey(const std::string& key,
                                                          const std::optional<std::string>& newValue,
                                                          const std::optional<std::string>& oldValue) {
  (void)oldValue;
  const ListKind* kind = kindOfVersionKey(key);
  // Cleared here, in order with the lists that arrive on this same thread, rather than later
  // on another queue where it could remove a list that came after it.
  if (kind && !newValue) clearList(*kind);
}

}  // namespace larkspur
