#pragma once
// LKBuildPayload: what travels around a payload. The base header every payload starts with; the
// server's answer to an upload, checked and its imprint merged into the stored one (the parts of
// the library that watch imprint keys are told); the identifier-tracking record; and the
// experiment the imprint's "client_test" assigns. Called on the work queue and from the upload
// operation; the stored state lives in the settings store.

#include <mutex>
#include <optional>
#include <string>

#include "analytics/config/lk_filter_imprint.h"
#include "analytics/wire/lkt_id_tracking.h"
#include "analytics/wire/lkt_imprint.h"
#include "platform/foundation/value.h"

namespace larkspur {

class LKBuildPayload {
 public:
  static LKBuildPayload& sharedInstance();

  // Empties `header` and fills it; it stays empty until the server first answered.
  static void buildBaseheader(platform::Value& header);
  static std::string generateImprintChecksum(const LKTImprint& imprint);
  static bool validateImprintChecksum(const LKTImprint* imprint);
  // Merges `imprint` into the stored one and announces the changed keys.
  static void updateImprint(const LKTImprint& imprint);
  static std::optional<std::string> imprintWithData(const std::optional<platform::Bytes>& bytes,
                                                    const std::string& key);
  // YES when the server accepted the upload (resp_code 1). The first accepted answer whose
  // imprint carries "iscfg" or "cfgfd" ends the zero state.
  bool verifyResponseData(const platform::Bytes& data);

  void buildIdTracking();
  LKTIdTracking generateIdTracking();
  void saveIdTracking();
  // The secondary channel's record ("lkIDSLTracking").
  void buildSLIdTracking();
  LKTIdTracking generateSLIdTracking();

  static void configureExperimentWithString(const std::string& text);
  // A number in [0, 1) from five bytes of the installation signature starting at `index`.
  static double calcProbWithSigIndex(size_t index);

  static void setFilterImprintKey(const std::string& key, LKFilterImprint::Handler handler);
  static bool processFilterImprintKey(const std::string& key, const std::string& value);

  // The keychain's server-assigned device id, filled from the imprint's "lkid" when empty.
  static std::string keychainDeviceId();

 private:
  LKBuildPayload();
  // Brings `tracking` up to date with the current identifiers; answers whether it was read.
  void refreshTracking(LKTIdTracking& tracking, const std::string& settingKey, bool dropTestSnapshot);

  std::mutex mutex_;  // the tracking records; verification and header building may overlap
  LKTIdTracking idTracking_;
  LKTIdTracking slIdTracking_;
};

}  // namespace larkspur
