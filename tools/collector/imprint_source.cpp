#include "tools/collector/imprint_source.h"

#include "analytics/wire/lkt_codec.h"
#include "analytics/wire/lkt_response.h"
#include "platform/foundation/atomic_file.h"
#include "platform/foundation/log.h"
#include "tools/collector/imprint_file.h"

namespace collector {

namespace {

constexpr int32_t kAccepted = 1;

platform::Bytes encodedResponse(const larkspur::LKTImprint& imprint) {
  return larkspur::encodeRecord(larkspur::LKTResponse::initWithResp_code(kAccepted, "accepted", imprint));
}

platform::Value readable(const larkspur::LKTImprint& imprint) {
  platform::Value properties = platform::Value::object();
  for (const auto& [key, entry] : imprint.property().value_or(larkspur::LKTDict<larkspur::LKTImprintValue>{})) {
    properties[key] = platform::Value{{"value", entry.value() ? platform::Value(*entry.value()) : platform::Value()},
                                      {"ts", entry.ts()},
                                      {"guid", entry.guid().value_or("")}};
  }
  return platform::Value{{"version", imprint.version()}, {"properties", properties}};
}

int64_t milliseconds(const timespec& time) { return static_cast<int64_t>(time.tv_sec) * 1000 + time.tv_nsec / 1000000; }

}  // namespace

bool ImprintSource::Stamp::operator==(const Stamp& other) const {
  return device == other.device && inode == other.inode && size == other.size &&
         modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
}

std::optional<ImprintSource::Stamp> ImprintSource::stampOf(const std::filesystem::path& file) {
  struct stat facts {};
  if (::stat(file.c_str(), &facts) != 0) return std::nullopt;
  return Stamp{facts.st_dev, facts.st_ino, facts.st_size, facts.st_mtim};
}

ImprintSource::ImprintSource(std::filesystem::path file) : file_(std::move(file)) {
  auto stamp = stampOf(file_);
  if (!stamp) throw ImprintFileError("cannot read " + file_.string());
  answers_ = load(*stamp);
  stamp_ = *stamp;
}

std::shared_ptr<const EncodedAnswers> ImprintSource::load(const Stamp& stamp) const {
  auto text = platform::readWholeFile(file_);
  if (!text) throw ImprintFileError("cannot read " + file_.string());
  ImprintAnswers imprints = parseImprintFile(*text, milliseconds(stamp.modified));
  platform::logf(platform::LogLevel::Info, "imprint from %s: version %d, %zu properties", file_.c_str(),
                 imprints.logs.version(), imprints.logs.property()->size());
  return std::make_shared<const EncodedAnswers>(
      EncodedAnswers{encodedResponse(imprints.logs), encodedResponse(imprints.config), readable(imprints.logs)});
}

std::shared_ptr<const EncodedAnswers> ImprintSource::current() {
  std::lock_guard lock(mutex_);
  auto stamp = stampOf(file_);
  if (stamp && !(*stamp == stamp_)) {
    // Whatever happens, this version of the file is not read again.
    stamp_ = *stamp;
    try {
      answers_ = load(*stamp);
    } catch (const ImprintFileError& error) {
      platform::logf(platform::LogLevel::Error, "imprint file %s not used, the last good imprint stays: %s",
                     file_.c_str(), error.what());
    }
  }
  return answers_;
}

}  // namespace collector
