// The outbox side of LKEnvelopeBuild: parking payloads in "uc.db" before the zero state ends and
// packing them later, the internal-data content, and starting uploads of the outbox.

#include <mutex>

#include "analytics/common/lk_configure_cache.h"
#include "analytics/common/lk_file_utility.h"
#include "analytics/common/lk_log_bridge.h"
#include "analytics/common/lk_utils.h"
#include "analytics/common/lk_zero_state.h"
#include "analytics/device/lk_internal_util.h"
#include "analytics/envelope/lk_build_payload.h"
#include "analytics/envelope/lk_envelope_build.h"
#include "analytics/envelope/lk_envelope_sub_folder.h"
#include "analytics/store/lk_uc_db.h"
#include "platform/foundation/json.h"
#include "platform/foundation/no_destructor.h"

namespace larkspur {

using platform::Value;

namespace {

// The table in the shared LKUcDB store where payloads wait, one row each, until they can be packed
// into an envelope.
constexpr const char* kCacheTable = "__ct";

// The upload-operation factory, which any thread may set. The mutex guards the std::function
// itself, so it is never read while being replaced.
struct MakerSlot {
  std::mutex mutex;
  LKEnvelopeBuild::UploadOperationMaker maker;
};
// Built on first call (function-local static initialisation is thread-safe). NoDestructor keeps it
// usable during static destruction.
MakerSlot& makerSlot() {
  static platform::NoDestructor<MakerSlot> slot;
  return *slot;
}

// Returns a copy taken under the lock, so the caller can invoke it without holding the mutex. The
// copy is empty when no maker has been set.
LKEnvelopeBuild::UploadOperationMaker uploadOperationMaker() {
  auto& slot = makerSlot();
  std::lock_guard lock(slot.mutex);
  return slot.maker;
}

// Turns a stored JSON-text column back into a value. A non-string, an empty string or unparseable
// text all give null.
Value jsonOrNull(const Value& text) {
  auto parsed = platform::stringOf(text);
  if (!parsed || parsed->empty()) return Value();
  return platform::parseJson(*parsed).value_or(Value());
}

// A build that can never succeed: the same payload would fail the same way again.
bool permanentFailure(const Value& result) {
  // Reads the integer "exception" code. A result with no code, or a non-integer code, counts as
  // passing, so its row is kept.
  auto code = platform::integerOf(platform::memberOf(result, "exception"));
  return code && (*code == static_cast<int>(LKEnvelopeError::kNoJson) ||
                  *code == static_cast<int>(LKEnvelopeError::kPayloadTooLarge) ||
                  *code == static_cast<int>(LKEnvelopeError::kEnvelopeTooLarge));
}

}  // namespace

// Packs directly only when the zero state has ended and nothing is parked, so a new payload never
// overtakes older parked ones. Otherwise the payload is parked and loadCacheData tries to pack one
// stored row. The caller receives the parking answer, not an envelope result.
Value LKEnvelopeBuild::buildEnvelopeWithExtHeader(const Value& extHeader, Value content) {
  int64_t parked = LKUcDB::sharedInstance().rowCountInTable(kCacheTable);
  if (zeroStateEnded() && parked == 0) return buildEnvelopeWithHeader(extHeader, std::move(content));
  LK_LOG(kLKLogFlagDebug, "analytics_init_debug18", content, zeroStateEnded() ? "YES" : "NO", parked);
  Value result = insertToCacheTable(extHeader, content, std::nullopt);
  loadCacheData();
  return result;
}

// An empty sub-folder name returns an empty object and parks nothing. Otherwise the name is passed
// on as the parked row's type, which insertToCacheTable may replace with "t".
Value LKEnvelopeBuild::buildEnvelopeWithExtHeader(const Value& extHeader, Value content, const std::string& subFolder) {
  if (subFolder.empty()) return Value::object();
  int64_t parked = LKUcDB::sharedInstance().rowCountInTable(kCacheTable);
  if (zeroStateEnded() && parked == 0) return buildEnvelopeWithHeader(extHeader, std::move(content), subFolder);
  LK_LOG(kLKLogFlagDebug, "analytics_init_debug18", content, zeroStateEnded() ? "YES" : "NO", parked);
  Value result = insertToCacheTable(extHeader, content, subFolder);
  loadCacheData();
  return result;
}

// The row type is chosen in this order: the given type; "t" when the header's "st" is "1";
// otherwise scan the content keys. During the scan, the last matching key in the object's
// iteration order wins. For example, content holding both "analytics" and "push" ends as whichever
// of them is visited last.
Value LKEnvelopeBuild::insertToCacheTable(const Value& header, const Value& content,
                                          const std::optional<std::string>& type) {
  // A non-object header is replaced by an empty object, so the stored and returned "header" is
  // always an object.
  Value storedHeader = header.is_object() ? header : Value::object();
  std::string kind = type.value_or("");
  if (storedHeader.contains("st")) {
    if (platform::stringAt(storedHeader, "st") == "1") kind = "t";
    if (!storedHeader.contains("app_version")) storedHeader["app_version"] = LKUtils::appShortVersionString();
  }
  if (kind.empty() && content.is_object()) {
    for (const auto& [key, value] : content.items()) {
      if (key == "analytics") kind = "a";
      if (key == "dplus" || key == "share") kind = "s";
      if (key == "push") kind = "p";
      if (key == "inner") kind = "i";
    }
  }
  // The answer starts with the header. The content's top-level members are copied in after it, so
  // a content member named "header" would replace it. An "i" payload is never written, but it
  // still gets this answer.
  Value answer{{"header", storedHeader}};
  // A payload that could not be parked says so, and its rows stay where they are.
  if (kind != "i" && !LKUcDB::sharedInstance().insertToTable(kCacheTable, LKUtils::JSONFragment(content).value_or(""),
                                                             LKUtils::JSONFragment(storedHeader).value_or(""), kind)) {
    answer["exception"] = static_cast<int>(LKEnvelopeError::kWriteFailed);
    return answer;
  }
  if (content.is_object()) {
    for (const auto& [key, value] : content.items()) answer[key] = value;
  }
  return answer;
}

// Before the zero state ends, a row is packed only if isReadyBuild agrees; that check may itself
// start an upload. Afterwards a row is always attempted. Only the first row loaded is handled per
// call.
void LKEnvelopeBuild::loadCacheData() {
  if (!zeroStateEnded()) {
    bool ready = isReadyBuild();
    if (!ready) {
      LK_LOG(kLKLogFlagDebug, "analytics_init_debug20", "NO", "NO");
      return;
    }
  }
  Value rows = LKUcDB::sharedInstance().loadEtTable(kCacheTable);
  if (!rows.is_array() || rows.empty()) return;
  const Value& row = rows[0];
  Value content = jsonOrNull(platform::memberOf(row, "context"));
  Value header = jsonOrNull(platform::memberOf(row, "header"));
  // For an "i" row the stored content is not used: fresh internal data is gathered at packing
  // time.
  std::string type = platform::stringAt(row, "type").value_or("");
  LK_LOG(kLKLogFlagDebug, "analytics_init_debug19", type);
  if (type == "i") content = buildInternalData();
  // The row id is taken as text when stored as a string; otherwise the integer is rendered in
  // decimal, e.g. 42 becomes "42". A missing id gives "0".
  std::string rowId = platform::stringOf(platform::memberOf(row, "id"))
                          .value_or(std::to_string(platform::integerOf(platform::memberOf(row, "id")).value_or(0)));
  buildCacheData(header, content, type, rowId);
}

Value LKEnvelopeBuild::buildCacheData(const Value& header, const Value& content, const std::string& type,
                                      const std::string& rowId) {
  // Only type "t" is packed into the "sessionstart" sub-folder; every other type goes to the root
  // outbox. The build result is returned unchanged.
  Value result =
      type == "t" ? buildEnvelopeWithHeader(header, content, "sessionstart") : buildEnvelopeWithHeader(header, content);
  // A parked payload leaves the cache only once it is in the outbox, or when it can never be
  // packed; one that failed for a passing reason (a full disk) waits for the next try.
  if (!result.contains("exception")) {
    LKUcDB::sharedInstance().clearDataInTable(kCacheTable, rowId);
  } else if (permanentFailure(result)) {
    LK_LOG(kLKLogFlagError, "common_envelope_error11", rowId, platform::memberOf(result, "exception"));
    LKUcDB::sharedInstance().clearDataInTable(kCacheTable, rowId);
  }
  return result;
}

// Before the zero state ends, this returns {"inner": {}} and gathers nothing. Afterwards "by"
// holds a one-element battery array. Each optional value is added only when present, and "lbs"
// only when present and non-empty.
Value LKEnvelopeBuild::buildInternalData() {
  if (!zeroStateEnded()) return Value{{"inner", Value::object()}};
  Value inner{{"by", Value::array({LKUtils::batteryInfo()})}};
  auto put = [&](const char* key, const std::optional<Value>& value) {
    if (value) inner[key] = *value;
  };
  put("sd", LKInternalUtil::Value1());
  put("sinfo", LKInternalUtil::Value2());
  put("winfo", LKInternalUtil::Value3());
  put("mem", LKInternalUtil::Value4());
  if (auto location = LKInternalUtil::Value8(); location && !location->empty()) inner["lbs"] = *location;
  return Value{{"inner", std::move(inner)}};
}

// Returns false in three cases: an upload job is running, the access string is empty while
// eNetStatus reports 0, or envelopes already wait on disk. True only when none of these holds.
bool LKEnvelopeBuild::isReadyBuild() {
  if (jobRunning_) {
    LK_TRACE(kLKLogFlagDebug, "common_envelope_debug1");
    return false;
  }
  if (LKUtils::accessString().empty() && LKConfigureCache::sharedInstance().eNetStatus() == 0) {
    LK_TRACE(kLKLogFlagDebug, "common_envelope_debug2");
    return false;
  }
  bool waiting = !LKFileUtility::envelopeFiles().empty();
  // Once a waiting file has been found, the || short-circuits, so later sub-folders are not
  // listed.
  for (const auto& [folder, limit] : LKEnvelopeSubFolder::sharedInstance().envelopeSubFolderDic()) {
    waiting = waiting || !LKFileUtility::envelopeFilesWithSubFolder(folder).empty();
  }
  // Files already waiting get an upload started first; the new payload stays parked until the
  // outbox is empty.
  if (waiting) {
    LK_TRACE(kLKLogFlagDebug, "common_envelope_debug3");
    preparePerformLog();
    return false;
  }
  return true;
}

// Drops paths whose files no longer exist, then sorts by creation time. The trimming in the
// callers removes files from the front of this order.
void LKEnvelopeBuild::validateEnvelopeFiles(std::vector<std::filesystem::path>& paths) {
  std::erase_if(paths, [](const auto& path) { return !LKFileUtility::isExistAtPath(path); });
  LKFileUtility::sortFileWithCreatedTime(paths);
}

// For each registered sub-folder, files beyond its limit are deleted from disk, front first. For
// example, a limit of 3 with 5 files deletes the first two, and a limit of 0 deletes all. The
// combined list is not sorted across folders.
std::vector<std::filesystem::path> LKEnvelopeBuild::envelopeFilesForSubFolders() {
  std::vector<std::filesystem::path> all;
  for (const auto& [folder, limit] : LKEnvelopeSubFolder::sharedInstance().envelopeSubFolderDic()) {
    auto files = LKFileUtility::envelopeFilesWithSubFolder(folder);
    validateEnvelopeFiles(files);
    while (files.size() > limit) {
      LKFileUtility::removeFile(files.front());
      files.erase(files.begin());
    }
    all.insert(all.end(), files.begin(), files.end());
  }
  return all;
}

// Replaces the maker under the lock. An empty maker makes preparePerformLog return at once, so no
// uploads start.
void LKEnvelopeBuild::setUploadOperationMaker(UploadOperationMaker maker) {
  auto& slot = makerSlot();
  std::lock_guard lock(slot.mutex);
  slot.maker = std::move(maker);
}

// Without a maker nothing happens and the running flag is left untouched.
void LKEnvelopeBuild::preparePerformLog() {
  auto makeUpload = uploadOperationMaker();
  if (!makeUpload) return;
  // Only one upload is queued at a time; the flag is taken before anything else looks.
  if (jobRunning_.exchange(true)) return;
  auto root = LKFileUtility::envelopeFiles();
  validateEnvelopeFiles(root);
  auto nested = envelopeFilesForSubFolders();
  // The flag is released only on this path. Once an operation is queued it stays set, and this
  // method does not clear it.
  if (root.empty() && nested.empty()) {
    jobRunning_ = false;
    return;
  }
  // Root envelopes over kLKMaxRootEnvelopes are deleted from the front, one log entry each.
  // Sub-folder files were already trimmed to their own limits.
  while (root.size() > kLKMaxRootEnvelopes) {
    LK_LOG(kLKLogFlagWarning, "common_envelope_warn1", static_cast<int64_t>(kLKMaxRootEnvelopes),
           root.front().filename().string());
    LKFileUtility::removeFile(root.front());
    root.erase(root.begin());
  }
  // The merged list is sorted again so the upload receives root and sub-folder files in a single
  // creation-time order. The operation takes ownership of the list.
  root.insert(root.end(), nested.begin(), nested.end());
  LKFileUtility::sortFileWithCreatedTime(root);
  networkerQueue_.addOperation(makeUpload(std::move(root)));
}

}  // namespace larkspur
