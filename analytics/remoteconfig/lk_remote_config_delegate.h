#pragma once
// LKRemoteConfigDelegate: what a host may hear of its remote configuration. Every method is
// optional. The status says what happened (below); `error` says why something failed; `userInfo`
// is null or {"trackId": the configuration's "ts"}. The notifications come on the main thread.
// A public header (needs nothing but the C++ library and nlohmann-json).
//
//   fetched    status 1 and the fetched document's trackId after a successful fetch
//   ready      status 1 when a fetched configuration waits to be activated (trackId -1 when it
//              has no "ts"); status 0 at start when none waits
//   activated  status 2 and the trackId of the configuration now active; status 0 when none is

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace larkspur {

class LKRemoteConfigDelegate {
 public:
  virtual ~LKRemoteConfigDelegate() = default;
  virtual void remoteConfigFetched(int64_t status, const std::optional<std::string>& error,
                                   const nlohmann::ordered_json& userInfo) {
    (void)status, (void)error, (void)userInfo;
  }
  virtual void remoteConfigReady(int64_t status, const std::optional<std::string>& error,
                                 const nlohmann::ordered_json& userInfo) {
    (void)status, (void)error, (void)userInfo;
  }
  virtual void remoteConfigActivated(int64_t status, const std::optional<std::string>& error,
                                     const nlohmann::ordered_json& userInfo) {
    (void)status, (void)error, (void)userInfo;
  }
};

}  // namespace larkspur
