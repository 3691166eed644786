#pragma once
// LKComFilterManager: the server's event filter. The imprint may carry a white list ("ekv_wl",
// only these event ids are recorded) and a black list ("ekv_bl", these never are), each with a
// version ("ekv_wl_ver", "ekv_bl_ver": the lower-case MD5 of the list text). A list lives in a
// file of its own under "filterConfig" in the private folder, and is loaded at start-up only
// when the file, the imprint's version and the stored setting of that version agree.
//
// An empty or undecodable list counts as no list, so a damaged white list never drops every
// event. List changes are applied in the order they arrive, on the thread that reads the server's
// answer.
//
// Threads: any thread. One lock guards the lists; event checks come from the callers' threads
// and take it shared.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "analytics/config/lk_com_filter.h"
#include "analytics/config/lk_imprint_observer_manager.h"

namespace larkspur {

enum class LKFilterType : int64_t {
  kWhiteListEvent = 1,
  kBlackListEvent = 2,
  kWhiteListPage = 4,
  kBlackListPage = 8,
};

class LKComFilterManager : public LKImprintObserverProtocol {
 public:
  // Made on first use: checks the stored lists and subscribes to the imprint's list keys.
  static LKComFilterManager& sharedInstance();

  // Whether an event id (a page name) is filtered: on the black list, not on a white list that
  // exists, or empty.
  static bool isFiterEventID(const std::string& eventId);
  static bool isFiterPageName(const std::string& pageName);
  // Level 3 checks the event lists, level 12 the page lists.
  bool isFilterValue(const std::string& name, int64_t level);
  // -2 for an empty name, -1 when the type has no list, 0 when the name is on it, 1 when not.
  int64_t doIsFilterValue(const std::string& name, int64_t type);

  static std::string filterStringFromFilterType(int64_t type);  // "WhiteListEvent", ... or "None"
  static std::filesystem::path filterConfigLarkspurDirectory();

  // The list text kept for a type ("" when none), and the list changes.
  std::string readFilterListValueWithFilterType(int64_t type);
  void writeFilterListValue(const std::string& text, int64_t type);
  void removeFilterListValueWithFilterType(int64_t type);

  // The start-up check of a list against its versions: -1 no version in the imprint, -2 no list
  // or no stored version, 0 all three agree (case does not matter), 1 they differ.
  static int64_t verifyFilterValue(const std::string& listText, const std::string& imprintMD5,
                                   const std::string& storedMD5);
  static std::string listVersion(const std::string& listText);  // lower-case MD5

  // Loads the stored lists that agree with their versions (done once when the manager is made).
  void initFilterConfigAndVerify();
  // Takes the lists the server sends under "ekv_wl" and "ekv_bl".
  void registerWhiteListAndBlackList();

  // A version key sent unset clears its list (file and setting included).
  void imprintObserveValueForImprintKey(const std::string& key, const std::optional<std::string>& newValue,
                                        const std::optional<std::string>& oldValue) override;

 private:
  LKComFilterManager() = default;
  struct ListKind {
    int64_t type;
    const char* fileName;    // also the imprint key of the list
    const char* versionKey;  // imprint key and setting of its version
  };
  static const ListKind kEventLists[2];
  static const ListKind* kindOfVersionKey(const std::string& key);

  // A list received from the server: kept, written to its file, its version stored.
  void receiveList(const ListKind& kind, const std::string& text);
  void clearList(const ListKind& kind);
  // Under the lock held exclusively.
  void setListLocked(int64_t type, const std::optional<std::string>& text);
  static std::unique_ptr<LKComFilter> makeFilter(int64_t type);

  std::shared_mutex mutex_;
  std::map<std::string, std::string> filterListDic_;
  std::map<std::string, std::unique_ptr<LKComFilter>> filterComFilterDic_;
  // Whether any list is loaded: lets the check of every event skip the lock when none is.
  std::atomic<bool> anyList_{false};
  // The answers for event ids already checked against the lists loaded now (hosts use few ids,
  // and a check hashes the id); emptied whenever a list changes.
  std::unordered_map<std::string, bool> eventDecisions_;
  static constexpr size_t kMaxDecisions = 4096;
  uint64_t listGeneration_ = 0;  // counts list changes
};

}  // namespace larkspur
