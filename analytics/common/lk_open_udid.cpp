/*
 * Produces a 40-hex-digit identifier shared across applications by reconciling three stores: this
 * application's defaults dictionary, 100 named pasteboard slots, and a process-wide cache.
 * valueWithError reads the defaults, surveys every slot to count how many slots hold each
 * identifier, adopts the majority value or generates one, then writes its dictionary into a free
 * slot and back to the defaults. The cache, guarded by a mutex, short-circuits later calls until
 * clearCache. setOptOut rewrites the opt-out date in both the defaults and the slot and then
 * clears the cache, so the next read recomputes.
 */
#include "analytics/common/lk_open_udid.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <utility>

#include "analytics/common/lk_utils.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/keyed_archive.h"
#include "platform/foundation/no_destructor.h"
#include "platform/foundation/user_defaults.h"
#include "platform/security/pasteboard.h"

namespace larkspur {

using platform::Pasteboard;
using platform::UserDefaults;
using platform::Value;

namespace {

constexpr const char* kDefaultsKey = "OpenUDID";
constexpr const char* kAppUIDKey = "OpenUDID_appUID";
constexpr const char* kTimestampKey = "OpenUDID_createdTS";
constexpr const char* kSlotKey = "OpenUDID_slot";
constexpr const char* kOptOutKey = "OpenUDID_optOutTS";
constexpr const char* kSlotPrefix = "org.OpenUDID.slot.";
constexpr const char* kPasteboardType = "org.OpenUDID";
constexpr int kSlotCount = 100;

// The mutex and the cached text are function-local statics, so they exist before first use from
// any thread; the empty text means nothing is cached.
std::mutex& cacheMutex() {
  static std::mutex mutex;
  return mutex;
}
std::string& cachedValue() {
  static platform::NoDestructor<std::string> value;
  return *value;
}

// One generator is shared by all callers and locked, because std::mt19937 is not safe to advance
// concurrently.
uint32_t randomWord() {
  static std::mutex mutex;
  static std::mt19937 generator(std::random_device{}());
  std::lock_guard lock(mutex);
  return generator();
}

// A random (version 4) UUID in its upper-case text form.
std::string newUuidText() {
  uint8_t bytes[16];
  // Each 32-bit word fills four bytes, lowest byte first.
  for (int i = 0; i < 16; i += 4) {
    uint32_t word = randomWord();
    for (int j = 0; j < 4; ++j) bytes[i + j] = static_cast<uint8_t>(word >> (8 * j));
  }
  // Sets the version nibble to 4 and the top two bits of byte 8 to 10, as RFC 4122 requires for
  // random UUIDs.
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3f) | 0x80);
  char text[40];
  // The 36 characters and the terminator fit the 40-byte buffer.
  std::snprintf(text, sizeof(text), "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return text;
}

// Either out-parameter may be null, and a null one is simply left unwritten.
void report(int* code, std::string* description, int value, std::string text) {
  if (code) *code = value;
  if (description) *description = std::move(text);
}

}  // namespace

std::string LKOpenUDID::_generateFreshOpenUDID() {
  auto digest = LKUtils::md5BytesWithString(newUuidText());
  char text[48];
  // Sixteen digest bytes give 32 hex digits, and the random word adds 8 more, for 40 digits in
  // total.
  std::snprintf(text, sizeof(text), "%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%08" PRIx32,
                digest[0], digest[1], digest[2], digest[3], digest[4], digest[5], digest[6], digest[7], digest[8],
                digest[9], digest[10], digest[11], digest[12], digest[13], digest[14], digest[15], randomWord());
  return text;
}

Value LKOpenUDID::_getDictFromPasteboard(const std::shared_ptr<Pasteboard>& pasteboard) {
  if (!pasteboard) return Value::object();
  auto data = pasteboard->dataForType(kPasteboardType);
  if (!data) return Value::object();
  // A missing pasteboard, missing data, or an archive that is not a dictionary all yield an empty
  // object, so callers can query it without checks.
  auto dict = platform::unarchivedObject(*data);
  return dict && dict->is_object() ? *dict : Value::object();
}

void LKOpenUDID::_setDictForPasteboard(const Value& dict, const std::shared_ptr<Pasteboard>& pasteboard) {
  if (!pasteboard) return;
  auto data = platform::archivedData(dict);
  // Nothing is written if archiving fails.
  if (data) pasteboard->setData(*data, kPasteboardType);
}

std::string LKOpenUDID::value() { return valueWithError(); }

namespace {

// What the shared slots say: the first free slot, this application's own (found by its unique
// id), how many slots hold each identifier, and the opt-out date a slot of ours may carry.
struct SlotSurvey {
  // The first slot that is absent or holds no identifier.
  std::optional<std::string> availableSlot;
  std::optional<std::string> mySlot;
  // Maps each identifier to the number of slots that hold it.
  std::map<std::string, int> votes;
  Value optedOutDate;
};

SlotSurvey surveySlots(const std::string& appUID, std::optional<std::string> mySlot, Value optedOutDate) {
  SlotSurvey survey{std::nullopt, std::move(mySlot), {}, std::move(optedOutDate)};
  for (int i = 0; i < kSlotCount; ++i) {
    std::string slotName = kSlotPrefix + std::to_string(i);
    // A slot that cannot be opened here counts as free.
    auto pasteboard = Pasteboard::withName(slotName, false);
    if (!pasteboard) {
      if (!survey.availableSlot) survey.availableSlot = slotName;
      continue;
    }
    Value dict = LKOpenUDID::_getDictFromPasteboard(pasteboard);
    auto slotId = platform::stringAt(dict, "OpenUDID");
    if (!slotId) {
      if (!survey.availableSlot) survey.availableSlot = slotName;
    } else {
      survey.votes[*slotId] += 1;
    }
    // A slot carrying this application's unique id becomes its own slot, replacing any slot name
    // read from the defaults.
    if (platform::stringAt(dict, kAppUIDKey) == appUID) {
      survey.mySlot = slotName;
      if (!survey.optedOutDate.is_null()) survey.optedOutDate = platform::memberOf(dict, kOptOutKey);
    }
  }
  return survey;
}

// The identifier most slots hold (the last of the most voted after an ascending sort).
std::optional<std::string> mostReliable(const std::map<std::string, int>& votes) {
  if (votes.empty()) return std::nullopt;
  std::vector<std::pair<std::string, int>> sorted(votes.begin(), votes.end());
  // Sorting is ascending by count, and map order breaks ties by identifier. For example, {a:2,
  // b:2, c:1} sorts to c, a, b, so the result is "b".
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  return sorted.back().first;
}

}  // namespace

std::string LKOpenUDID::valueWithError(int* code, std::string* description) {
  {
    std::lock_guard lock(cacheMutex());
    // The lock is released before the slow survey, and is taken again only to store the result.
    if (!cachedValue().empty()) {
      report(code, description, kOpenUDIDErrorNone, "OpenUDID in cache from first call");
      return cachedValue();
    }
  }
  auto& defaults = UserDefaults::standardUserDefaults();
  std::string appUID = platform::stringOf(defaults.objectForKey(kAppUIDKey)).value_or("");
  // A fresh unique id is stored only when a new defaults dictionary is created below.
  if (appUID.empty()) appUID = newUuidText();

  Value local = defaults.objectForKey(kDefaultsKey);
  bool haveLocal = local.is_object();
  std::optional<std::string> openUDID, mySlot;
  Value optedOutDate;
  if (haveLocal) {
    openUDID = platform::stringAt(local, "OpenUDID");
    mySlot = platform::stringAt(local, kSlotKey);
    optedOutDate = platform::memberOf(local, kOptOutKey);
  }

  // The slots may name this application's slot, or carry its opt-out, where the defaults do not.
  const SlotSurvey survey = surveySlots(appUID, std::move(mySlot), std::move(optedOutDate));
  // An opt-out date from either the defaults or a slot makes this read opted out.
  bool optedOut = !survey.optedOutDate.is_null();

  std::optional<std::string> reliable = mostReliable(survey.votes);
  bool saveLocal = false, compromised = false;
  if (!openUDID) {
    // A first run adopts the majority identifier from the slots, and generates one only when no
    // slot holds any.
    openUDID = reliable ? *reliable : _generateFreshOpenUDID();
    if (!haveLocal) {
      local = Value{{"OpenUDID", *openUDID}, {kAppUIDKey, appUID}};
      if (optedOut) {
        local[kOptOutKey] = survey.optedOutDate;
      } else {
        local[kTimestampKey] = platform::Clock::secondsSince1970();
      }
      haveLocal = saveLocal = true;
    }
  } else if (reliable && *reliable != *openUDID) {
    compromised = true;
  }

  // Claims the free slot only when this application has no slot yet, or when its slot is that same
  // free one.
  if (survey.availableSlot && (!survey.mySlot || *survey.availableSlot == *survey.mySlot)) {
    auto pasteboard = Pasteboard::withName(*survey.availableSlot, true);
    if (pasteboard) {
      pasteboard->setPersistent(true);
      if (haveLocal) {
        local[kSlotKey] = *survey.availableSlot;
        saveLocal = true;
        if (openUDID) _setDictForPasteboard(local, pasteboard);
      }
    }
  }
  // The defaults are written only when a dictionary was created or a slot was recorded.
  if (haveLocal && saveLocal) defaults.setObject(local, kDefaultsKey);

  std::lock_guard lock(cacheMutex());
  if (optedOut) {
    // An opted-out application caches and returns forty '0' characters instead of its identifier.
    cachedValue() = std::string(40, '0');
    report(code, description, kOpenUDIDErrorOptedOut,
           "Application with unique id " + appUID + " is opted-out from OpenUDID as of " + survey.optedOutDate.dump());
    return cachedValue();
  }
  cachedValue() = *openUDID;
  if (compromised) {
    report(code, description, kOpenUDIDErrorCompromised,
           "Found a discrepancy between stored OpenUDID (reliable) and redundant copies; one of the apps on the "
           "device is most likely corrupting the OpenUDID protocol");
  } else {
    report(code, description, kOpenUDIDErrorNone, "OpenUDID succesfully retrieved");
  }
  return cachedValue();
}

void LKOpenUDID::setOptOut(bool optOut) {
  // The first value() call creates the defaults dictionary if none exists, so the opt-out has
  // somewhere to be stored.
  value();  // makes sure the local dictionary exists
  auto& defaults = UserDefaults::standardUserDefaults();
  Value local = defaults.objectForKey(kDefaultsKey);
  if (!local.is_object()) local = Value::object();
  if (optOut) {
    local[kOptOutKey] = platform::Clock::secondsSince1970();
  } else {
    local.erase(kOptOutKey);
  }
  defaults.setObject(local, kDefaultsKey);
  // The slot copy is where the next read re-reads the opt-out date from, so it must agree.
  if (auto slot = platform::stringAt(local, kSlotKey)) {
    if (auto pasteboard = Pasteboard::withName(*slot, false)) _setDictForPasteboard(local, pasteboard);
  }
  // Clearing the cache makes the next value() recompute and apply the new opt-out state.
  clearCache();
}

void LKOpenUDID::clearCache() {
  std::lock_guard lock(cacheMutex());
  cachedValue().clear();
}

}  // namespace larkspur
