/*
 * Runs one upload of the outbox and keeps its bookkeeping. main reverses the builder's
 * oldest-first list so the newest file comes first, and re-reads that list after every file.
 * postDataWithFile tries each URL from uploadURLs in turn. postDataToServer builds the request
 * with setupRequest, sends it on the shared client and sorts the answer into accepted, refused or
 * failed. Accepted and set-aside files leave envelopeFilePaths_, and main reads that list to
 * decide what comes next. Refusal counts live in a process-wide table keyed by file name. Settings
 * changes collect in pending_ until flushSettings writes them.
 */
#include "analytics/transport/lk_network_work.h"

#include <algorithm>
#include <atomic>
#include <map>

#include "analytics/common/lk_collection_hosts.h"
#include "analytics/common/lk_config_manager.h"
#include "analytics/common/lk_configure_cache.h"
#include "analytics/common/lk_file_utility.h"
#include "analytics/common/lk_log_bridge.h"
#include "analytics/common/lk_utils.h"
#include "analytics/common/lk_zero_state.h"
#include "analytics/envelope/lk_build_payload.h"
#include "analytics/envelope/lk_envelope_build.h"
#include "analytics/transport/lk_work_dispatch.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/no_destructor.h"

namespace larkspur {

using platform::Value;

namespace {

// One client for all runs, so a run's requests share a connection to the collector.
platform::HttpClient& uploadClient() {
  static platform::NoDestructor<platform::HttpClient> client;
  return *client;
}

// Atomic so that setRequestTimeouts on any thread and setupRequest on the upload queue can touch
// them at the same time.
std::atomic<double> g_connectTimeout{10};
std::atomic<double> g_totalTimeout{60};

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  // The next search starts after the inserted text, so a replacement is never searched again:
  // replaceAll("a==1&=i==2", "==", "/") gives "a/1&=i/2".
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// A substring match on each code, so "a" also matches "ta": a session-start file counts as
// analytics too, which is why postDataToServer tests for the session start first.
bool hasCode(const std::filesystem::path& path, const std::string& code) {
  auto codes = LKNetworkWork::moduleCodes(LKFileUtility::envelopeNameInfo(path));
  return std::any_of(codes.begin(), codes.end(),
                     [&](const std::string& c) { return c.find(code) != std::string::npos; });
}

std::string fieldOrEmpty(const char* field, std::string value) {
  // The value is always computed but blanked when the config manager rejects the field, so the
  // header keeps its slash positions.
  return LKConfigManager::isValidField(field) ? value : "";
}

// A collector answers these without a Thrift answer when it could not take the file as it is
// (malformed, too big, an encoding it does not read); sending the same bytes again cannot help.
bool refusedForGood(const platform::HttpResponse& response) {
  // Called only after the Thrift cases in postDataToServer. A transport error is ruled out first,
  // so a failed connection is never taken for a refusal.
  return !response.error && (response.status == 400 || response.status == 413 || response.status == 415);
}

// How often each outbox file was refused for good, by name, for this process's life.
struct Refusals {
  std::mutex mutex;
  // Keyed by file name alone, so a file of the same name in another folder shares the count.
  std::map<std::string, int> counts;
};
Refusals& refusals() {
  static platform::NoDestructor<Refusals> table;
  return *table;
}

}  // namespace

// Only requests built after this call see the new values.
void LKNetworkWork::setRequestTimeouts(double connect, double total) {
  g_connectTimeout = connect;
  g_totalTimeout = total;
}

std::filesystem::path LKNetworkWork::refusedFolder() { return LKFileUtility::privateSubfolder("refused"); }

// Gives 0 both for a file never refused and for one already set aside, because the entry is erased
// at the threshold.
int LKNetworkWork::refusalsOf(const std::filesystem::path& path) {
  auto& table = refusals();
  std::lock_guard lock(table.mutex);
  auto found = table.counts.find(path.filename().string());
  return found == table.counts.end() ? 0 : found->second;
}

void LKNetworkWork::forget(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  std::erase(envelopeFilePaths_, path);
}

// With kLKRefusalsBeforeSetAside at 3, the first and second refusals return false and leave the
// file on disk. The third removes its count, moves the file and trims the folder.
bool LKNetworkWork::noteRefusal(const std::filesystem::path& path) {
  // Out of this run either way, so the files behind it still go.
  forget(path);
  int count = 0;
  {
    auto& table = refusals();
    std::lock_guard lock(table.mutex);
    count = ++table.counts[path.filename().string()];
    if (count >= kLKRefusalsBeforeSetAside) table.counts.erase(path.filename().string());
  }
  if (count < kLKRefusalsBeforeSetAside) return false;
  auto folder = refusedFolder();
  std::error_code error;
  std::filesystem::rename(path, folder / path.filename(), error);
  // When the move fails, the file is deleted so that it cannot come back into the outbox.
  if (error) LKFileUtility::removeFile(path);
  LK_LOG(kLKLogFlagError, "common_envelope_error12", path.filename().string(), count, folder.string());
  auto kept = LKFileUtility::itemsInDir(folder, kLKEnvelopeSuffix);
  LKFileUtility::sortFileWithCreatedTime(kept);
  // Removes the first size − kLKRefusedFilesKept entries of the sorted list. With 23 files it
  // removes indices 2, 1 and 0 and leaves 20.
  for (size_t extra = kept.size() > kLKRefusedFilesKept ? kept.size() - kLKRefusedFilesKept : 0; extra > 0; --extra) {
    LKFileUtility::removeFile(kept[extra - 1]);
  }
  std::lock_guard lock(mutex_);
  // A set-aside file that was the last in the list empties the outbox just as an upload does.
  if (envelopeFilePaths_.empty()) emptiedByUpload_ = true;
  return true;
}

void LKNetworkWork::setEnvelopeFilePaths(std::vector<std::filesystem::path> paths) {
  std::lock_guard lock(mutex_);
  envelopeFilePaths_ = std::move(paths);
}

std::vector<std::filesystem::path> LKNetworkWork::envelopeFilePaths() const {
  std::lock_guard lock(mutex_);
  // Returns a copy, so main can hold its own list while forget and postDataToServer erase from the
  // member.
  return envelopeFilePaths_;
}

// Takes the text before the first "&&", splits it on "&=" and keeps what comes before "==" in each
// entry. Entries without "==" are skipped, and an empty info gives no codes. Example:
// "p==1.0&&2.0" gives "p".
std::vector<std::string> LKNetworkWork::moduleCodes(const std::string& info) {
  std::vector<std::string> codes;
  std::string modules = info.substr(0, info.find("&&"));
  size_t start = 0;
  while (start <= modules.size() && !modules.empty()) {
    size_t end = modules.find("&=", start);
    std::string entry = modules.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (auto equals = entry.find("=="); equals != std::string::npos) codes.push_back(entry.substr(0, equals));
    if (end == std::string::npos) break;
    start = end + 2;
  }
  return codes;
}

bool LKNetworkWork::isAnalyticsBusiness(const std::filesystem::path& path) { return hasCode(path, "a"); }

bool LKNetworkWork::isAnalyticsSessionBeginBusiness(const std::filesystem::path& path) { return hasCode(path, "ta"); }

std::vector<std::string> LKNetworkWork::uploadURLs(const std::filesystem::path& path) {
  auto hosts = LKCollectionHosts::current();
  // With no primary host the list is empty, and postDataWithFile then reports the file as failed
  // so it waits.
  if (hosts.primary.empty()) return {};
  auto url = [](const std::string& host, const char* route) { return "https://" + host + route; };
  // A name containing "z==" goes to the "/zcfg" route on both hosts, and neither the imprint
  // domains nor the experiment key change it.
  if (path.filename().string().find("z==") != std::string::npos) {
    return {url(hosts.primary, "/zcfg"), url(hosts.backup, "/zcfg")};
  }
  std::string primary = url(hosts.primary, "/unify_logs"), backup = url(hosts.backup, "/unify_logs");
  if (auto domain = LKEnvelopeBuild::imprintProperty("domain_p"); domain && !domain->empty()) {
    primary = url(*domain, "/unify_logs");
  }
  if (auto domain = LKEnvelopeBuild::imprintProperty("domain_s"); domain && !domain->empty()) {
    backup = url(*domain, "/unify_logs");
  }
  Value order = LKConfigureCache::objectWithKey("lkExperimentDOM");
  // Only a stored false puts the backup first. A missing key keeps the order, and so does a value
  // that is not a boolean, through value_or(true).
  if (!order.is_null() && !platform::boolOf(order).value_or(true)) return {backup, primary};
  return {primary, backup};
}

// The counters are added to the stored totals, while the times and duration replace them.
// Resetting since restarts the one-second window that postDataToServer checks.
void LKNetworkWork::flushSettings() {
  if (pending_.lastSessionStartPost)
    LKConfigureCache::setObject(Value(*pending_.lastSessionStartPost), "lkSBLastPostInterval");
  if (pending_.lastPost) LKConfigureCache::setObject(Value(*pending_.lastPost), "lastPostInterval");
  if (pending_.successful) LKConfigureCache::accumulateCount(pending_.successful, "lkSuccessfulRequests");
  if (pending_.failed) LKConfigureCache::accumulateCount(pending_.failed, "lkFailedRequests");
  if (pending_.spent) LKConfigureCache::setObject(Value(*pending_.spent), "lkLastRequestSpentMS");
  pending_ = {};
  pending_.since = platform::Clock::monotonicSeconds();
}

void LKNetworkWork::main() {
  // While running_ is true, postDataToServer holds its settings in pending_ instead of writing
  // them.
  running_ = true;
  pending_.since = platform::Clock::monotonicSeconds();
  auto paths = envelopeFilePaths();
  size_t count = paths.size();
  // The reversed list is stored back, so the front of every re-read is the newest file still
  // waiting.
  std::reverse(paths.begin(), paths.end());
  setEnvelopeFilePaths(paths);
  // failed also covers a refused file kept for another try, so no collect event follows a run that
  // leaves one behind.
  bool failed = false, keptRefused = false;
  while (!paths.empty() && !isCancelled()) {
    auto path = paths.front();
    LK_TRACE(kLKLogFlagDebug, "common_envelope_debug5", path.filename().string());
    // A kFailed file stays in the list and on disk, and the break leaves it and every older file
    // for the next run.
    LKPostOutcome outcome = postDataWithFile(path);
    if (outcome == LKPostOutcome::kFailed) {
      LK_TRACE(kLKLogFlagError, "common_envelope_error7", path.filename().string());
      failed = true;
      break;
    }
    if (outcome == LKPostOutcome::kRefused) {
      // A file refused but not yet set aside is tried again at the next run, not at once, and
      // the outbox is not empty while it waits.
      if (!noteRefusal(path)) failed = keptRefused = true;
    } else {
      LK_TRACE(kLKLogFlagDebug, "common_envelope_debug6", path.filename().string());
    }
    paths = envelopeFilePaths();
  }
  // Cleared before the final write, so a request after the run writes its settings at once.
  running_ = false;
  flushSettings();
  // The builder is free again before anyone hears that the outbox is empty.
  LKEnvelopeBuild::sharedInstance().setJobRunning(false);
  if (emptiedByUpload_ && !keptRefused) LKWorkDispatch::sendEvent(Value(), kLKTypeOutboxEmptied, nullptr);
  // Only a run that had files and ended without failure asks the dispatcher for a new collection.
  if (count > 0 && !failed) LKWorkDispatch::sendEvent(Value{{"lkIdleFrom", "lkNetwork"}}, kLKTypeCollect, nullptr);
}

// With hosts [primary, backup]: refused then refused gives kRefused; refused then failed gives
// kFailed; failed then accepted gives kAccepted. An empty URL list gives kFailed.
LKPostOutcome LKNetworkWork::postDataWithFile(const std::filesystem::path& path) {
  auto urls = uploadURLs(path);
  if (urls.empty()) LK_TRACE(kLKLogFlagError, "common_envelope_error10", "no collection host is configured");
  bool refused = false, failed = urls.empty();
  for (const auto& url : urls) {
    LKPostOutcome outcome = postDataToServer(url, path);
    if (outcome == LKPostOutcome::kAccepted) return outcome;
    (outcome == LKPostOutcome::kRefused ? refused : failed) = true;
  }
  return refused && !failed ? LKPostOutcome::kRefused : LKPostOutcome::kFailed;
}

platform::HttpRequest LKNetworkWork::setupRequest(const std::string& url, const std::string& info) const {
  platform::HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.connectTimeout = g_connectTimeout;
  request.totalTimeout = g_totalTimeout;
  request.extraCAFile = LKCollectionHosts::current().caFile;
  auto codes = moduleCodes(info);
  if (codes.empty()) LK_LOG(kLKLogFlagWarning, "WARNING, file's name no be format:%@", info);
  // The module codes are concatenated, so codes "a" and "i" give "ut/ai".
  std::string contentType = "ut/";
  for (const auto& code : codes) contentType += code;
  // The order turns "a==7.1.0&=i==1.2.0&&1.0" into "a/7.1.0 i/1.2.0 1.0". Only the display name is
  // URL-encoded, and the appkey is sent as its MD5, preferring the cached appkey.
  std::string sdk = replaceAll(replaceAll(replaceAll(info, "==", "/"), "&=", " "), "&&", " ");
  sdk += "/iOS/" + LKUtils::urlEncode(fieldOrEmpty("header_display_name", LKUtils::appDisplayNameString())) + "/" +
         fieldOrEmpty("header_device_model", LKUtils::deviceModelString()) + "/" +
         fieldOrEmpty("header_os_version", LKUtils::osVersionString()) + " " +
         LKUtils::md5(LKConfigureCache::sharedInstance().appkey().value_or(LKUtils::appkey()));
  request.headers = {
      {"Msg-Type", "envelope/json"},
      {"Content-Type", contentType},
      {"X-Larkspur-Sdk", sdk},
      {"X-Larkspur-UTC", std::to_string(static_cast<int64_t>(platform::Clock::millisecondsSince1970()))}};
  return request;
}

LKPostOutcome LKNetworkWork::postDataToServer(const std::string& url, const std::filesystem::path& path) {
  std::string info = LKFileUtility::envelopeNameInfo(path);
  auto body = LKFileUtility::readData(path);
  if (!body) {
    // The file went away (pruned or delivered by an earlier run): nothing left to send.
    forget(path);
    // Reported as accepted so that no other host is tried and main moves on.
    return LKPostOutcome::kAccepted;
  }
  platform::HttpRequest request = setupRequest(url, info);
  request.body = std::move(*body);
  // Monotonic times around the send. At 344, 0.25 s becomes 250 ms, and anything under 1 ms leaves
  // the last stored duration as it was.
  double start = platform::Clock::monotonicSeconds();
  platform::HttpResponse response = uploadClient().send(request);
  double end = platform::Clock::monotonicSeconds();

  // Wall-clock seconds, stored as the time of the last post.
  double nowSeconds = platform::Clock::secondsSince1970();
  if (isAnalyticsSessionBeginBusiness(path)) {
    pending_.lastSessionStartPost = nowSeconds;
  } else if (isAnalyticsBusiness(path)) {
    pending_.lastPost = nowSeconds;
  }

  // The content type must equal "application/thrift" exactly, so a value carrying parameters
  // counts as not well formed.
  bool wellFormed = !response.body.empty() && response.header("Content-Type") == "application/thrift";
  LKPostOutcome outcome = LKPostOutcome::kFailed;
  bool succeeded = false;
  if (wellFormed && response.status == 200) {
    // Reading the zero state before and after the check means the two events fire only on the
    // answer during which it ended.
    bool zeroStateWasEnded = zeroStateEnded();
    bool verified = LKBuildPayload::sharedInstance().verifyResponseData(response.body);
    if (!zeroStateWasEnded && zeroStateEnded()) {
      // The installation's first acknowledgement: the internal data and the zero state's
      // session start can be built now.
      LKWorkDispatch::sendEvent(Value(), kLKTypeInternalData, nullptr);
      LKWorkDispatch::sendEvent(Value(), kLKTypeZeroSessionStart, nullptr);
    }
    if (verified) {
      LK_LOG(kLKLogFlagDebug, "common_envelope_debug7", path.filename().string());
      succeeded = true;
    } else {
      LK_LOG(kLKLogFlagError, "common_envelope_error8", path.filename().string());
    }
    // A 200 Thrift answer means the host took the file, so it is deleted even when the check
    // fails; only the counters record that failure.
    LKFileUtility::removeFile(path);
    std::lock_guard lock(mutex_);
    std::erase(envelopeFilePaths_, path);
    if (envelopeFilePaths_.empty()) emptiedByUpload_ = true;
    outcome = LKPostOutcome::kAccepted;
  } else if (wellFormed) {
    LK_TRACE(kLKLogFlagError, "common_envelope_error9", response.status);
  } else if (refusedForGood(response)) {
    LK_TRACE(kLKLogFlagError, "common_envelope_error9", response.status);
    outcome = LKPostOutcome::kRefused;
  } else if (response.error) {
    // Any other answer without Thrift, such as a 500, stays kFailed.
    LK_TRACE(kLKLogFlagError, "common_envelope_error10", *response.error);
  }
  // Counts each attempt on a host, not each file.
  ++(succeeded ? pending_.successful : pending_.failed);
  auto spent = static_cast<int64_t>((end - start) * 1000);
  if (spent >= 1) pending_.spent = spent;
  // Outside a run every request writes at once. Inside a run the settings are written when at
  // least a second has passed since the last write.
  if (!running_ || end - pending_.since >= 1) flushSettings();
  return outcome;
}

}  // namespace larkspur
