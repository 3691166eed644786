#include "analytics/transport/lk_sl_network_work.h"

#include <algorithm>
#include <cctype>

#include "analytics/common/lk_collection_hosts.h"
#include "analytics/common/lk_configure_cache.h"
#include "analytics/common/lk_file_utility.h"
#include "analytics/common/lk_imprint_property.h"
#include "analytics/common/lk_log_bridge.h"
#include "analytics/common/lk_utils.h"
#include "platform/foundation/atomic_file.h"
#include "platform/foundation/no_destructor.h"

namespace larkspur {

namespace fs = std::filesystem;

namespace {

// Guards the outbox's trimming and listing, so a flush never lists a file a trim is removing and
// two writers never make room twice for the same space.
std::mutex& outboxMutex() {
  static std::mutex mutex;
  return mutex;
}

struct LimitsSlot {
  std::mutex mutex;
  LKSLOutboxLimits limits;
};
LimitsSlot& limitsSlot() {
  static platform::NoDestructor<LimitsSlot> slot;
  return *slot;
}

platform::HttpClient& channelClient() {
  static platform::NoDestructor<platform::HttpClient> client;
  return *client;
}

std::string lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

struct ParsedURL {
  std::string scheme;
  std::string host;  // lower case, without brackets or port
};

// "scheme://host[:port]/..." with nothing that could make a client read it another way: no user
// part, no spaces or control characters, a port of digits only.
std::optional<ParsedURL> parseURL(const std::string& text) {
  if (std::any_of(text.begin(), text.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u <= 0x20 || u == 0x7f || c == '\\';
      })) {
    return std::nullopt;
  }
  auto separator = text.find("://");
  if (separator == std::string::npos || separator == 0) return std::nullopt;
  ParsedURL url{lower(text.substr(0, separator)), ""};
  std::string rest = text.substr(separator + 3);
  std::string authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.empty() || authority.find('@') != std::string::npos) return std::nullopt;
  std::string port;
  if (authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string::npos) return std::nullopt;
    url.host = authority.substr(1, close - 1);
    std::string after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else {
    auto colon = authority.find(':');
    url.host = authority.substr(0, colon);
    if (colon != std::string::npos) port = authority.substr(colon + 1);
  }
  if (url.host.empty() ||
      !std::all_of(port.begin(), port.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
    return std::nullopt;
  }
  url.host = lower(url.host);
  return url;
}

// "host", "host:port" or "[v6]:port" of a collection host; the host alone.
std::optional<std::string> hostNameOf(const std::string& hostAndPort) {
  auto parsed = parseURL("https://" + hostAndPort);
  if (!parsed) return std::nullopt;
  return parsed->host;
}

// The host itself, or a name below it (never below an address).
bool withinDomain(const std::string& host, const std::string& domain) {
  if (host == domain) return true;
  bool address = domain.find(':') != std::string::npos || std::all_of(domain.begin(), domain.end(), [](char c) {
                   return std::isdigit(static_cast<unsigned char>(c)) || c == '.';
                 });
  return !address && host.size() > domain.size() + 1 && host.ends_with("." + domain);
}

// The imprint's host for the channel, when it is a host name and port and nothing more.
std::optional<std::string> imprintHost() {
  auto domain = imprintProperty("sl_domain_p");
  if (!domain || domain->empty()) return std::nullopt;
  bool plain = std::all_of(domain->begin(), domain->end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
  });
  if (!plain || !hostNameOf(*domain)) {
    LK_LOG(kLKLogFlagError, "common_slenvelope_error11", *domain);
    return std::nullopt;
  }
  return domain;
}

// A refusal that no later attempt can change: every 4xx but a timeout and "too many requests".
bool refusedForGood(const platform::HttpResponse& response) {
  return !response.error && response.status >= 400 && response.status < 500 && response.status != 408 &&
         response.status != 429;
}

uint64_t sizeOf(const fs::path& file) {
  std::error_code error;
  auto size = fs::file_size(file, error);
  return error ? 0 : size;
}

void drop(const fs::path& file, const char* reason) {
  if (LKFileUtility::removeFile(file))
    LK_LOG(kLKLogFlagWarning, "common_slenvelope_warn1", file.filename().string(), reason);
}

void trimLocked(size_t incomingFiles, uint64_t incomingBytes) {
  LKSLOutboxLimits limits = LKSLNetworkWork::outboxLimits();
  auto files = LKFileUtility::statelessEnvelopeFile();
  LKFileUtility::sortFileWithCreatedTime(files);
  int64_t now = LKUtils::UTCIntervalMS();
  std::vector<fs::path> kept;
  uint64_t bytes = 0;
  for (const auto& file : files) {
    auto written = LKFileUtility::envelopeTime(file);
    if (written && now - *written > limits.maxAgeMS) {
      drop(file, "older than the outbox keeps");
      continue;
    }
    kept.push_back(file);
    bytes += sizeOf(file);
  }
  for (size_t i = 0; i < kept.size(); ++i) {
    size_t count = kept.size() - i;
    if (count + incomingFiles <= limits.maxFiles && bytes + incomingBytes <= limits.maxBytes) break;
    bytes -= std::min(bytes, sizeOf(kept[i]));
    drop(kept[i], count + incomingFiles > limits.maxFiles ? "more files than the outbox keeps"
                                                          : "more bytes than the outbox keeps");
  }
}

}  // namespace

void LKSLNetworkWork::setOutboxLimits(const LKSLOutboxLimits& limits) {
  auto& slot = limitsSlot();
  std::lock_guard lock(slot.mutex);
  slot.limits = limits;
}

LKSLOutboxLimits LKSLNetworkWork::outboxLimits() {
  auto& slot = limitsSlot();
  std::lock_guard lock(slot.mutex);
  return slot.limits;
}

void LKSLNetworkWork::trimOutbox(size_t incomingFiles, uint64_t incomingBytes) {
  std::lock_guard lock(outboxMutex());
  trimLocked(incomingFiles, incomingBytes);
}

std::optional<fs::path> LKSLNetworkWork::storeEnvelope(const platform::Bytes& envelope, const std::string& info,
                                                       int64_t milliseconds, const std::string& pathURL) {
  std::lock_guard lock(outboxMutex());
  trimLocked(1, envelope.size());
  // Two sends in one millisecond would share a name: take the next free one.
  for (int attempt = 0; attempt < 1000; ++attempt, ++milliseconds) {
    fs::path path = LKFileUtility::generateEnvelopeNamePrefixPathURL(info, milliseconds, pathURL);
    if (LKFileUtility::isExistAtPath(path)) continue;
    // Written under a hidden temporary name and linked into place: a flush never sees it half made.
    if (LKFileUtility::saveData(envelope, path)) return path;
    if (!LKFileUtility::isExistAtPath(path)) return std::nullopt;
  }
  return std::nullopt;
}

void LKSLNetworkWork::queueFiles(std::vector<fs::path> files) {
  if (files.empty()) return;
  auto work = std::make_shared<LKSLNetworkWork>();
  work->setEnvelopeFilePaths(std::move(files));
  LKConfigureCache::sharedInstance().slnetworkerQueue().addOperation(std::move(work));
}

void LKSLNetworkWork::flush() {
  std::vector<fs::path> files;
  {
    std::lock_guard lock(outboxMutex());
    // What a writer that was killed mid-write left behind (hidden, so never sent nor trimmed).
    for (const auto& folder : LKFileUtility::itemsInAbsDir(LKFileUtility::larkspurStatelessDirectory())) {
      platform::removeLeftoverFiles(folder, false);
    }
    trimLocked(0, 0);
    files = LKFileUtility::statelessEnvelopeFile();
  }
  LKFileUtility::sortFileWithCreatedTime(files);
  queueFiles(std::move(files));
}

void LKSLNetworkWork::installFlushHandler() {
  LKConfigureCache::setStatelessFlushHandler([] { flush(); });
}

void LKSLNetworkWork::setEnvelopeFilePaths(std::vector<fs::path> paths) {
  std::lock_guard lock(mutex_);
  envelopeFilePaths_ = std::move(paths);
}

std::vector<fs::path> LKSLNetworkWork::envelopeFilePaths() const {
  std::lock_guard lock(mutex_);
  return envelopeFilePaths_;
}

void LKSLNetworkWork::forget(const fs::path& path) {
  std::lock_guard lock(mutex_);
  std::erase(envelopeFilePaths_, path);
}

void LKSLNetworkWork::main() {
  for (auto paths = envelopeFilePaths(); !paths.empty() && !isCancelled(); paths = envelopeFilePaths()) {
    const fs::path path = paths.front();
    if (!LKFileUtility::isExistAtPath(path)) {
      // Delivered by an earlier run, or trimmed: nothing left to send.
      forget(path);
      continue;
    }
    LK_TRACE(kLKLogFlagDebug, "common_slenvelope_debug2", path.filename().string());
    LKPostOutcome outcome = postDataWithFile(path);
    if (outcome == LKPostOutcome::kFailed) {
      LK_TRACE(kLKLogFlagError, "common_slenvelope_error7", path.filename().string());
      break;
    }
    forget(path);
    if (outcome == LKPostOutcome::kAccepted)
      LK_TRACE(kLKLogFlagDebug, "common_slenvelope_debug3", path.filename().string());
  }
}

std::optional<std::string> LKSLNetworkWork::uploadURL(const fs::path& file) {
  auto pathURL = LKFileUtility::statelessPathOfDir(file.parent_path().filename().string());
  if (!pathURL || pathURL->empty()) return std::nullopt;
  auto hosts = LKCollectionHosts::current();
  if (pathURL->find("://") != std::string::npos) {
    // A whole URL: only to the collection service itself, and only over TLS unless it is this
    // machine.
    auto url = parseURL(*pathURL);
    auto domain = hostNameOf(hosts.primary);
    bool secure =
        url && (url->scheme == "https" || (url->scheme == "http" && LKCollectionHosts::isLoopbackHost(url->host)));
    if (secure && domain && withinDomain(url->host, *domain)) return *pathURL;
    return std::nullopt;
  }
  std::string host = imprintHost().value_or(hosts.primary);
  if (host.empty()) return std::nullopt;
  std::string base = "https://" + host;
  return pathURL->front() == '/' ? base + *pathURL : base + "/" + *pathURL;
}

LKPostOutcome LKSLNetworkWork::postDataWithFile(const fs::path& path) {
  auto url = uploadURL(path);
  if (url) return postDataToServer(*url, path);
  if (LKCollectionHosts::current().primary.empty() && !imprintHost()) {
    LK_TRACE(kLKLogFlagError, "common_slenvelope_error9", 0);
    return LKPostOutcome::kFailed;  // waits for a host
  }
  // Its folder names no path this channel may post to: it can never leave.
  LKFileUtility::removeFile(path);
  LK_LOG(kLKLogFlagError, "common_slenvelope_error10", path.filename().string(), 0);
  return LKPostOutcome::kRefused;
}

LKPostOutcome LKSLNetworkWork::postDataToServer(const std::string& url, const fs::path& path) {
  auto body = LKFileUtility::readData(path);
  if (!body) return LKPostOutcome::kAccepted;  // gone meanwhile: nothing left to send
  platform::HttpRequest request = LKNetworkWork().setupRequest(url, LKFileUtility::envelopeNameInfo(path));
  request.body = std::move(*body);
  platform::HttpResponse response = channelClient().send(request);
  if (!response.error && response.status == 200) {
    LK_LOG(kLKLogFlagDebug, "common_slenvelope_debug4", path.filename().string());
    LKFileUtility::removeFile(path);
    return LKPostOutcome::kAccepted;
  }
  if (refusedForGood(response)) {
    LKFileUtility::removeFile(path);
    LK_LOG(kLKLogFlagError, "common_slenvelope_error10", path.filename().string(), response.status);
    return LKPostOutcome::kRefused;
  }
  LK_LOG(kLKLogFlagError, "common_slenvelope_error9", response.error ? 0 : response.status);
  return LKPostOutcome::kFailed;
}

}  // namespace larkspur
