#pragma once
// LKSLEnvelopeBuild: one send over the secondary channel, the channel for data that must not wait
// for the analytics cycle (the cached location at start-up, debug events). The payload becomes an
// envelope like the main path's (compressed, encrypted when the imprint's "slcodex" or the host's
// switch asks), written into the path's own folder under "stateless" and posted at once when a
// network is up; a later flush sends what is left. A new builder for every send, used on the
// caller's thread.
//
// The result is {"header": the merged header, the content's entries...}, plus "exception" with
// an LKEnvelopeError code when nothing was stored.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/value.h"

namespace larkspur {

// The path the cached location goes to at start-up.
inline constexpr const char* kLKLocationPath = "/lkpx_oplus_lbs";

class LKSLEnvelopeBuild {
 public:
  LKSLEnvelopeBuild();

  // Empties `header` and fills it with the channel's device header.
  void buildSLBaseheader(platform::Value& header);
  platform::Value buildEnvelopeWithHeader(const platform::Value& header, const platform::Value& content,
                                          const std::string& pathURL);
  std::optional<platform::Bytes> toEnvelopeWithEntity(const platform::Bytes& entity, int32_t rawLen, int32_t serNum);

  // The start-up send: the cached location, when the server allows it and one is cached, to
  // kLKLocationPath. Answers whether an envelope was stored.
  static bool sendLocationAtStartUp();
  // The name info of a payload: module codes and versions, then the application version.
  static std::string nameInfo(const platform::Value& header, const platform::Value& content);

 private:
  platform::Value header_ = platform::Value::object();
  std::array<uint8_t, 16> identityMD5_{};
  uint32_t timestamp_ = 0;
};

}  // namespace larkspur
