/*
 * Turns a payload into an envelope file and hands the outbox to the upload path. payloadOf merges
 * the base header with the caller's ext header and derives a file-name prefix from the content
 * keys present. buildPayload then streams the JSON through a zlib deflater, checks both size
 * limits, seals the compressed bytes through sealEnvelope, and writes the record under a
 * timestamped name that no other file has. The sealing results and the last sizes live on the
 * singleton and are touched on the work queue. A failure does not throw: the payload dictionary
 * comes back with an "exception" code.
 */
#include "analytics/envelope/lk_envelope_build.h"

#include <zlib.h>

#include <algorithm>

#include "analytics/common/lk_configure_cache.h"
#include "analytics/common/lk_file_utility.h"
#include "analytics/common/lk_imprint_property.h"
#include "analytics/common/lk_log_bridge.h"
#include "analytics/common/lk_utils.h"
#include "analytics/common/lk_work_queue.h"
#include "analytics/envelope/lk_build_payload.h"
#include "analytics/envelope/lk_envelope_crypto.h"
#include "analytics/envelope/lk_envelope_sub_folder.h"
#include "analytics/wire/lk_envelope.h"
#include "analytics/wire/lkt_codec.h"
#include "platform/foundation/json.h"
#include "platform/foundation/json_writer.h"
#include "platform/foundation/no_destructor.h"

namespace larkspur {

using platform::Bytes;
using platform::Value;

namespace {

constexpr int64_t kEnvelopeSpace = 0x1ffe00;  // 2096640 bytes for a payload's JSON
// Header size assumed by maxDataSpace when the base header serializes to nothing or "{}", so the
// budget is then 2096640 - 3500 = 2093140.
constexpr size_t kEmptyHeaderAllowance = 3500;

// Copies at most 16 digest bytes; a shorter digest leaves the remaining bytes zero.
std::array<uint8_t, 16> md5Of(const Bytes& bytes) {
  Bytes digest = LKUtils::md5DataWithData(bytes);
  std::array<uint8_t, 16> out{};
  std::copy_n(digest.begin(), std::min<size_t>(digest.size(), 16), out.begin());
  return out;
}

// An imprint "codex" of "1" forces encryption and "0" forbids it; any other value, or none, defers
// to the config cache's encryptEnabled flag.
bool shouldEncrypt() {
  auto codex = LKEnvelopeBuild::imprintProperty("codex");
  if (codex == "1") return true;
  return LKConfigureCache::sharedInstance().encryptEnabled() && codex != "0";
}

// Compresses the payload's JSON text as it is written (zlib, default level, the same stream
// compress2 makes), so that the text never exists whole. Past the payload limit it only counts.
class DeflatingSink : public platform::JsonSink {
 public:
  // When deflateInit fails, ready_ stays false, every deflatePending returns false, and finish
  // yields nothing, which buildPayload reports as a compression failure.
  DeflatingSink() { ready_ = deflateInit(&stream_, Z_DEFAULT_COMPRESSION) == Z_OK; }
  ~DeflatingSink() override {
    if (ready_) deflateEnd(&stream_);
  }
  DeflatingSink(const DeflatingSink&) = delete;
  DeflatingSink& operator=(const DeflatingSink&) = delete;

  // length_ counts every byte, even past the limit, so buildPayload can log the full JSON size;
  // bytes past the limit are dropped uncompressed. Text is buffered in pending_ and deflated in 64
  // KiB batches without flushing.
  void write(const char* data, size_t size) override {
    length_ += size;
    if (length_ > kLKMaxPayloadBytes) return;
    pending_.append(data, size);
    if (pending_.size() >= kChunk) deflatePending(Z_NO_FLUSH);
  }
  size_t length() const { return length_; }
  // Deflates what is still buffered with Z_FINISH and trims out_ to the bytes zlib produced; out_
  // is moved out, so the sink's output is gone afterwards.
  std::optional<Bytes> finish() {
    if (!deflatePending(Z_FINISH)) return std::nullopt;
    out_.resize(stream_.total_out);
    return std::move(out_);
  }

 private:
  static constexpr size_t kChunk = 64 * 1024;

  // Grows out_ whenever less than one chunk of room is free, points zlib past total_out and
  // deflates. With Z_NO_FLUSH it stops once all input is consumed; with Z_FINISH it loops until
  // Z_STREAM_END. Z_BUF_ERROR only means no progress this round, so the loop retries with more
  // room.
  bool deflatePending(int flush) {
    if (!ready_) return false;
    stream_.next_in = reinterpret_cast<Bytef*>(pending_.data());
    stream_.avail_in = static_cast<uInt>(pending_.size());
    for (;;) {
      // The first call has an empty out_, so it grows to max(0, 262144) = 262144 bytes; later
      // growth doubles the size.
      if (out_.size() - stream_.total_out < kChunk) out_.resize(std::max<size_t>(out_.size() * 2, 4 * kChunk));
      stream_.next_out = out_.data() + stream_.total_out;
      stream_.avail_out = static_cast<uInt>(out_.size() - stream_.total_out);
      int status = deflate(&stream_, flush);
      if (status == Z_STREAM_END) break;
      // Any other status returns false and disables the sink for later calls.
      if (status != Z_OK && status != Z_BUF_ERROR) return ready_ = false;
      if (flush == Z_NO_FLUSH && stream_.avail_in == 0) break;
    }
    // pending_ is cleared only after zlib has consumed it, because next_in points into its buffer
    // during the loop.
    pending_.clear();
    return true;
  }

  z_stream stream_{};
  bool ready_ = false;
  size_t length_ = 0;
  std::string pending_;
  Bytes out_;
};

}  // namespace

LKEnvelopeBuild& LKEnvelopeBuild::sharedInstance() {
  // Lives for the process: uploads in flight refer to it.
  static platform::NoDestructor<LKEnvelopeBuild> instance([] { return LKEnvelopeBuild(); });
  return *instance;
}

// The networker queue runs one operation at a time. identityMD5_ is the digest of idfv followed by
// the OpenUDID text. A stored "lkDefcon" that does not parse as an integer sets defcon to 0; with
// none stored it keeps its initial 0.
LKEnvelopeBuild::LKEnvelopeBuild() {
  networkerQueue_.setName("larkspur.networker");
  networkerQueue_.setMaxConcurrentOperationCount(1);
  std::string identity = LKUtils::idfv() + LKUtils::openUDIDString();
  identityMD5_ = md5Of(Bytes(identity.begin(), identity.end()));
  if (auto level = platform::stringOf(LKConfigureCache::objectWithKey("lkDefcon"))) {
    try {
      defcon_ = std::stoi(*level);
    } catch (const std::exception&) {
      defcon_ = 0;
    }
  }
}

std::optional<std::string> LKEnvelopeBuild::imprintProperty(const std::string& key) {
  return larkspur::imprintProperty(key);
}

// Only an integer value of exactly 1 counts.
bool LKEnvelopeBuild::isIntegratedTestModel() { return imprintIntegerProperty("integrated_test") == 1; }

void LKEnvelopeBuild::setEnvelopeSubFolder(const std::string& name, uint64_t maxCount) {
  LKEnvelopeSubFolder::sharedInstance().setEnvelopeSubFolder(name, maxCount);
}

// A base header whose JSON is 900 bytes leaves 2096640 - 900 = 2095740 bytes for content.
int64_t LKEnvelopeBuild::maxDataSpace() {
  Value header;
  LKBuildPayload::buildBaseheader(header);
  std::string text = LKUtils::JSONFragment(header).value_or("");
  size_t length = text.empty() || text == "{}" ? kEmptyHeaderAllowance : text.size();
  return kEnvelopeSpace - static_cast<int64_t>(length);
}

// Ext header entries overwrite base header keys of the same name; an ext header that is not an
// object is ignored.
Value LKEnvelopeBuild::mergedHeader(const Value& extHeader) {
  Value header;
  LKBuildPayload::buildBaseheader(header);
  if (extHeader.is_object()) {
    for (const auto& [key, value] : extHeader.items()) header[key] = value;
  }
  return header;
}

// Letters and segments follow the content's iteration order, with "t" first when "st" is "1". With
// "analytics" and "push", p_sdk_v "2.0", sdk_version "9.1" and app_version "1.0", the result is
// "p==2.0&=a==9.1&&1.0". With no letters, a trailing "&=" becomes "&&", so "push" alone gives
// "p==2.0&&1.0".
std::string LKEnvelopeBuild::namePrefix(const Value& extHeader, const Value& content, const Value& header) const {
  std::string letters, prefix;
  if (platform::stringAt(extHeader, "st") == "1") letters += "t";
  auto headerText = [&](const char* key) { return platform::stringAt(header, key).value_or(""); };
  if (content.is_object()) {
    for (const auto& [key, value] : content.items()) {
      if (key == "analytics") letters += "a";
      if (key == "dplus") letters += "d";
      if (key == "push") prefix += "p==" + headerText("p_sdk_v") + "&=";
      if (key == "share") prefix += "s==" + headerText("s_sdk_v") + "&=";
      if (key == "inner") prefix += "i==1.2.0&=";
    }
  }
  if (!letters.empty()) {
    prefix += letters + "==" + headerText("sdk_version") + "&&";
  } else if (prefix.size() >= 2 && prefix.compare(prefix.size() - 2, 2, "&=") == 0) {
    prefix.back() = '&';
  }
  return prefix + LKUtils::urlEncode(headerText("app_version"));
}

// The prefix is computed before content entries are moved into the result after "header"; a
// content key named "header" replaces the merged header.
std::pair<Value, std::string> LKEnvelopeBuild::payloadOf(const Value& extHeader, Value&& content) {
  Value header = mergedHeader(extHeader);
  std::string prefix = namePrefix(extHeader, content, header);
  Value result = Value::object();
  result["header"] = std::move(header);
  if (content.is_object()) {
    for (auto& [key, value] : content.items()) result[key] = std::move(value);
  }
  return {std::move(result), std::move(prefix)};
}

Value LKEnvelopeBuild::buildEnvelopeWithHeader(const Value& extHeader, Value content) {
  auto [result, prefix] = payloadOf(extHeader, std::move(content));
  return buildPayload(std::move(result), prefix, std::nullopt);
}

Value LKEnvelopeBuild::buildEnvelopeWithHeader(const Value& extHeader, Value content, const std::string& subFolder) {
  // An empty sub folder builds nothing and returns an empty object without an "exception" code.
  if (subFolder.empty()) return Value::object();
  auto [result, prefix] = payloadOf(extHeader, std::move(content));
  return buildPayload(std::move(result), prefix, subFolder);
}

Value LKEnvelopeBuild::buildZeroEnvelopeWithExtHeader(const Value& header) {
  std::string prefix = "z==7.1.0&&" + LKUtils::urlEncode(platform::stringAt(header, "app_version").value_or(""));
  // A zero envelope carries only the header, under a fixed prefix; a header that is not an object
  // becomes an empty one.
  return buildPayload(Value{{"header", header.is_object() ? header : Value::object()}}, prefix, std::nullopt);
}

// The serial is read from the "lkSerialNum" counter before any check, so a failed build still uses
// one. fail logs the key, stamps the error code into result and returns a copy of it.
Value LKEnvelopeBuild::buildPayload(Value result, const std::string& prefix,
                                    const std::optional<std::string>& subFolder) {
  LK_ASSERT_ON_WORK_QUEUE();
  auto serial = static_cast<int32_t>(LKConfigureCache::counterThenIncWithKey("lkSerialNum"));
  LK_TRACE(kLKLogFlagDebug, "common_envelope_debug8", prefix);
  LK_TRACE(kLKLogFlagDebug, "common_envelope_debug9", serial);
  auto fail = [&](LKEnvelopeError code, const char* key, std::vector<Value> arguments = {}) {
    LKLogBridge::logMessage(kLKComponentCommon, kLKLogFlagError, __FILE__, __func__, __LINE__, key, arguments);
    result["exception"] = static_cast<int32_t>(code);
    return result;
  };

  // The JSON text goes straight into the compressor; it is never held whole.
  DeflatingSink json;
  // Reset first, so every stage that is never reached reports 0.
  lastSizes_ = {};
  if (!platform::writeJsonText(result, json)) return fail(LKEnvelopeError::kNoJson, "common_envelope_error1");
  lastSizes_.json = json.length();
  // The sink counted past the limit, so the logged length is the full JSON size, not where writing
  // stopped.
  if (json.length() > kLKMaxPayloadBytes) {
    return fail(LKEnvelopeError::kPayloadTooLarge, "common_envelope_error2", {static_cast<int64_t>(json.length())});
  }
  auto compressed = json.finish();
  if (!compressed) return fail(LKEnvelopeError::kCompressionFailed, "common_envelope_error3");
  int64_t now = LKUtils::UTCIntervalMS();
  // timestamp_ must be set before sealing, because toEnvelopeWithEntity reads it; the millisecond
  // value also names the file.
  timestamp_ = static_cast<uint32_t>(now / 1000);
  auto envelope = toEnvelopeWithEntity(*compressed, static_cast<int32_t>(json.length()), serial);
  if (!envelope) return fail(LKEnvelopeError::kEncodingFailed, "common_envelope_error4");
  lastSizes_.envelope = envelope->size();
  // Too large an envelope is refused before anything is written.
  if (envelope->size() > kLKMaxEnvelopeBytes) {
    return fail(LKEnvelopeError::kEnvelopeTooLarge, "common_envelope_error6", {static_cast<int64_t>(envelope->size())});
  }

  // Two envelopes built in one millisecond would share a name: take the next free one.
  std::optional<std::filesystem::path> path;
  // Each attempt moves the name time forward 1 ms, for up to 1000 attempts; when the name
  // generator returns no path, the loop stops and the build is reported as a write failure.
  for (int attempt = 0; attempt < 1000; ++attempt, ++now) {
    path = subFolder ? LKFileUtility::generateEnvelopeNamePrefix(prefix, now, *subFolder)
                     : LKFileUtility::generateEnvelopeNamePrefix(prefix, now);
    if (!path || !LKFileUtility::isExistAtPath(*path)) break;
  }
  if (!path || !LKFileUtility::saveData(*envelope, *path))
    return fail(LKEnvelopeError::kWriteFailed, "common_envelope_error5");
  LK_TRACE(kLKLogFlagDebug, "common_envelope_debug4", path->filename().string());
  // An upload is only started when no job is running and the network status is nonzero.
  if (!jobRunning_ && LKConfigureCache::sharedInstance().eNetStatus() != 0) preparePerformLog();
  return result;
}

std::optional<Bytes> LKEnvelopeBuild::toEnvelopeWithEntity(const Bytes& entity, int32_t rawLen, int32_t serNum) {
  // The seal gets the identity digest, the current timestamp_, the "lkSignature" settings key and
  // the encryption choice. On success, the entity digest, guid and signature are kept on the
  // instance.
  auto sealed = sealEnvelope(entity, rawLen, serNum, {identityMD5_, timestamp_, "lkSignature", shouldEncrypt()});
  if (!sealed) return std::nullopt;
  entityMD5_ = sealed->entityMD5;
  guid_ = sealed->guid;
  signature_ = std::move(sealed->signature);
  return std::move(sealed->bytes);
}

}  // namespace larkspur
