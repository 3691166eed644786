/*
 * Keeps the encoded answers built from the imprint file and rebuilds them when the file's stamp
 * changes. The constructor loads the file once and lets its errors escape. current() compares the
 * stamp under the mutex on each call and replaces answers_ only when a load succeeds. Answers are
 * handed out as shared, immutable snapshots, so a caller keeps the one it got even after a reload.
 */
#include "tools/collector/imprint_source.h"

#include "analytics/wire/lkt_codec.h"
#include "analytics/wire/lkt_response.h"
#include "platform/foundation/atomic_file.h"
#include "platform/foundation/log.h"
#include "tools/collector/imprint_file.h"

namespace collector {

namespace {

// Every answer carries this response code with the text "accepted".
constexpr int32_t kAccepted = 1;

platform::Bytes encodedResponse(const larkspur::LKTImprint& imprint) {
  return larkspur::encodeRecord(larkspur::LKTResponse::initWithResp_code(kAccepted, "accepted", imprint));
}

// A value without text shows as null, and a missing guid shows as an empty text.
platform::Value readable(const larkspur::LKTImprint& imprint) {
  platform::Value properties = platform::Value::object();
  for (const auto& [key, entry] : imprint.property().value_or(larkspur::LKTDict<larkspur::LKTImprintValue>{})) {
    properties[key] = platform::Value{{"value", entry.value() ? platform::Value(*entry.value()) : platform::Value()},
                                      {"ts", entry.ts()},
                                      {"guid", entry.guid().value_or("")}};
  }
  return platform::Value{{"version", imprint.version()}, {"properties", properties}};
}

}  // namespace

ImprintSource::ImprintSource(std::filesystem::path file) : file_(std::move(file)) {
  // stamp_ is set only after load succeeds, so a file that fails to parse stops construction with
  // the parser's reason.
  auto stamp = FileStamp::of(file_);
  if (!stamp) throw ImprintFileError("cannot read " + file_.string());
  answers_ = load(*stamp);
  stamp_ = *stamp;
}

std::shared_ptr<const EncodedAnswers> ImprintSource::load(const FileStamp& stamp) const {
  auto text = platform::readWholeFile(file_);
  if (!text) throw ImprintFileError("cannot read " + file_.string());
  // The file's modification time stamps every value that names no "ts", so saving the file again
  // re-stamps those values.
  ImprintAnswers imprints = parseImprintFile(*text, stamp.modifiedMilliseconds());
  platform::logf(platform::LogLevel::Info, "imprint from %s: version %d, %zu properties", file_.c_str(),
                 imprints.logs.version(), imprints.logs.property()->size());
  return std::make_shared<const EncodedAnswers>(
      EncodedAnswers{encodedResponse(imprints.logs), encodedResponse(imprints.config), readable(imprints.logs)});
}

std::shared_ptr<const EncodedAnswers> ImprintSource::current() {
  std::lock_guard lock(mutex_);
  auto stamp = FileStamp::of(file_);
  // When the stamp cannot be taken, the file is treated as unchanged, the current answers stay,
  // and the next call tries again.
  if (stamp && !(*stamp == stamp_)) {
    // Whatever happens, this version of the file is not read again.
    stamp_ = *stamp;
    try {
      // A failed load leaves answers_ as it was. Because stamp_ was already updated, the error is
      // logged once per file version, not on every request.
      answers_ = load(*stamp);
    } catch (const ImprintFileError& error) {
      platform::logf(platform::LogLevel::Error, "imprint file %s not used, the last good imprint stays: %s",
                     file_.c_str(), error.what());
    }
  }
  // The pointer is copied under the lock, so the caller's snapshot cannot be swapped out from
  // under it.
  return answers_;
}

}  // namespace collector
