// The identifier-tracking part of LKBuildPayload: the last value of each device identifier and
// the journal of its changes since the last accepted upload.

#include <array>

#include "analytics/common/lk_configure_cache.h"
#include "analytics/common/lk_log_bridge.h"
#include "analytics/common/lk_utils.h"
#include "analytics/common/lk_zero_state.h"
#include "analytics/device/lk_internal_util.h"
#include "analytics/envelope/lk_build_payload.h"
#include "analytics/wire/lkt_codec.h"

namespace larkspur {

using platform::Value;

namespace {

constexpr int64_t kMaxValuesPerIdentifier = 19;  // after the twentieth value a name is no longer tracked
constexpr const char* kZeroVendorId = "00000000-0000-0000-0000-000000000000";

// The tracked identifiers, in the order they are looked at.
std::vector<std::pair<std::string, std::string>> currentIdentifiers() {
  std::string vendor = LKUtils::idfv();
  // The all-zero vendor identifier is cleared, so the empty-value rules below apply to it.
  if (vendor == kZeroVendorId) vendor.clear();
  return {{"mc", LKUtils::deviceMacAddressString()},
          {"idfa", LKUtils::idfa()},
          {"idfv", vendor},
          {"oid", LKUtils::openUDIDString()},
          {"utdid", LKUtils::utdid()},
          {"uop", platform::stringOf(LKConfigureCache::objectWithKey("lk_uop_mac")).value_or("")},
          {"hostname", LKInternalUtil::Value7()},
          {"kid", LKBuildPayload::keychainDeviceId()}};
}

// The setting holding a name's value count, e.g. "mc" gives "lkmcVersionNum".
std::string versionKey(const std::string& name) { return "lk" + name + "VersionNum"; }

// A missing or zero count reads as 1, so an identifier's first value counts as 1.
int64_t valueCount(const std::string& name) {
  int64_t count = platform::integerOf(LKConfigureCache::objectWithKey(versionKey(name))).value_or(0);
  return count == 0 ? 1 : count;
}

int64_t nowMS() { return LKUtils::UTCIntervalMS(); }

// If encoding fails, the error is logged and the stored setting keeps its previous bytes.
void store(const LKTIdTracking& tracking, const std::string& settingKey) {
  try {
    LKConfigureCache::setObject(platform::dataValue(encodeRecord(tracking)), settingKey);
  } catch (const LKTException& error) {
    LK_LOG(kLKLogFlagError, "Exception occurred: %@, %@", error.name(), error.reason());
  }
}

// Each non-empty identifier gets a version-1 snapshot and a journal entry with no old value. Each
// call to nowMS is separate, so the time stamps may differ slightly.
LKTIdTracking freshTracking() {
  LKTIdTracking tracking;
  LKTDict<LKTIdSnapshot> snapshots;
  std::vector<LKTIdJournal> journals;
  for (const auto& [name, value] : currentIdentifiers()) {
    if (value.empty()) continue;
    snapshots[name] = LKTIdSnapshot::initWithIdentity(value, nowMS(), 1);
    journals.push_back(LKTIdJournal::initWithDomain(name, std::nullopt, value, nowMS()));
  }
  tracking.setSnapshots(std::move(snapshots));
  tracking.setJournals(std::move(journals));
  return tracking;
}

}  // namespace

// With no stored bytes a fresh record is built. Otherwise the record is reset before decoding, so
// a failed decode leaves whatever was read before the error. The journals are rebuilt from this
// pass's changes only.
void LKBuildPayload::refreshTracking(LKTIdTracking& tracking, const std::string& settingKey, bool dropTestSnapshot) {
  auto bytes = platform::bytesOf(LKConfigureCache::objectWithKey(settingKey));
  if (!bytes || bytes->empty()) {
    tracking = freshTracking();
  } else {
    tracking = LKTIdTracking();
    try {
      decodeRecord(*bytes, tracking);
    } catch (const LKTException& error) {
      LK_LOG(kLKLogFlagError, "Exception occurred: %@, %@", error.name(), error.reason());
    }
    auto snapshots = tracking.snapshots().value_or(LKTDict<LKTIdSnapshot>{});
    std::vector<LKTIdJournal> journals;
    if (dropTestSnapshot) snapshots.erase("lktt0");
    for (const auto& [name, value] : currentIdentifiers()) {
      int64_t count = valueCount(name);
      // A name past the limit is skipped entirely; even an empty value does not remove its
      // snapshot.
      if (count > kMaxValuesPerIdentifier) continue;
      auto snapshot = snapshots.find(name);
      if (value.empty()) {
        if (snapshot != snapshots.end()) snapshots.erase(snapshot);
        continue;
      }
      // A name not seen before starts at the stored count without raising it. A changed value
      // raises both the snapshot version and the count. Example: a count of 19 with a change
      // stores 20, and from then on 20 > 19 skips the name.
      if (snapshot == snapshots.end()) {
        snapshots[name] = LKTIdSnapshot::initWithIdentity(value, nowMS(), static_cast<int32_t>(count));
        journals.push_back(LKTIdJournal::initWithDomain(name, std::nullopt, value, nowMS()));
      } else if (snapshot->second.identity() != value) {
        journals.push_back(LKTIdJournal::initWithDomain(name, snapshot->second.identity(), value, nowMS()));
        snapshot->second.setIdentity(value);
        snapshot->second.setVersion(snapshot->second.version() + 1);
        snapshot->second.setTs(nowMS());
        LKConfigureCache::setObject(Value(count + 1), versionKey(name));
      }
    }
    tracking.setSnapshots(std::move(snapshots));
    tracking.setJournals(std::move(journals));
  }
  // The checksum is always set to the fixed text "checksum", and the record is stored on every
  // refresh.
  tracking.setChecksum(std::string("checksum"));
  store(tracking, settingKey);
}

// Does nothing until the zero state ends. Holds mutex_ so it cannot interleave with
// saveIdTracking. The "lktt0" snapshot is dropped here but kept by buildSLIdTracking.
void LKBuildPayload::buildIdTracking() {
  if (!zeroStateEnded()) return;
  std::lock_guard lock(mutex_);
  refreshTracking(idTracking_, "lkIDTracking", true);
}

// Built from the current identifiers without reading or changing the stored record or idTracking_.
LKTIdTracking LKBuildPayload::generateIdTracking() { return freshTracking(); }

// Stores the snapshots with the journals emptied. With no snapshots nothing is written, and the
// setting keeps its previous bytes.
void LKBuildPayload::saveIdTracking() {
  std::lock_guard lock(mutex_);
  if (!idTracking_.snapshots() || idTracking_.snapshots()->empty()) return;
  idTracking_.setJournals(std::vector<LKTIdJournal>{});
  store(idTracking_, "lkIDTracking");
}

// Unlike buildIdTracking, this has no zero-state check.
void LKBuildPayload::buildSLIdTracking() {
  std::lock_guard lock(mutex_);
  refreshTracking(slIdTracking_, "lkIDSLTracking", false);
}

LKTIdTracking LKBuildPayload::generateSLIdTracking() { return freshTracking(); }

}  // namespace larkspur
