#pragma once
// LKUtils: the facts about device, application and network that envelopes carry, each gated by
// the field configuration (a switched-off fact reads as the empty text unless stated), and the
// shared utilities for text, JSON, Base64, MD5, AES, compression, component flags and calls by
// class and method name. Everything may be called from any thread; nothing throws.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/value.h"

namespace larkspur {

using platform::Bytes;
using platform::Value;

// The version an application without one is recorded and sent under.
inline constexpr const char* kLKStandInAppVersion = "0.0.0";

class LKUtils {
 public:
  // ---- facts ----
  // While one lives, the facts read on its thread skip the field configuration (the secondary
  // channel's header carries them whatever the server switched off).
  class UngatedFacts {
   public:
    UngatedFacts();
    ~UngatedFacts();
    UngatedFacts(const UngatedFacts&) = delete;
    UngatedFacts& operator=(const UngatedFacts&) = delete;
  };
  static std::string appkey();
  static std::string osString();
  static std::string osVersionString();
  static std::string countryString();
  static std::string languageString();
  static int64_t timezone();  // whole hours from GMT; 8 when the field is off
  static std::string timezoneString();
  static std::string dateString();  // today, "yyyy-MM-dd"
  static std::string deviceToken();
  static std::string utdid();
  static std::string openUDIDString();
  static std::string idfa();
  static std::string idfv();
  static std::string deviceMacAddressString();
  static std::string deviceModelString();
  static std::string resolutionString();
  static bool isDeviceJailBreak();
  static std::string deviceJailBreakString();
  static bool isPad();
  static Value batteryInfo();
  static int32_t accessStatus();  // 0 none, 1 WiFi (a LAN interface), 2 cellular (WWAN)
  static std::string accessString();
  static std::string accessSubType();
  static std::string carrierString();
  static std::string mccString();
  static std::string mncString();
  static std::string appPackageNameString();
  static std::string appDisplayNameString();
  static std::string realAppDisplayNameString();
  static std::string processName();
  static std::string appBundleVersionString();
  // The host's version (LKConfigure::setAppVersion), else the bundle's "shortVersion", else
  // kLKStandInAppVersion: rows are stored and sent under a version, so there always is one.
  static std::string appShortVersionString();
  // Logs, at error level, each application fact the host gave neither in code nor in its
  // bundle's Info.json: the identifier and the name (the program's name stands in) and the
  // version; each line names the stand-in and where to give the fact. Start-up calls it once.
  static void logMissingAppFacts();
  static std::optional<std::string> localIPString();  // nothing when the field is off

  // ---- utilities ----
  static int64_t UTCIntervalMS();
  static double durationNowWith1970TimeInterval(double seconds);
  static bool isDebugging() { return false; }
  static std::string md5(const std::string& text);  // 32 upper-case hexadecimal digits
  static Bytes md5BytesWithString(const std::string& text);
  static Bytes md5DataWithData(const Bytes& data);
  static std::string bytesToHexString(const Bytes& bytes, int64_t length);  // lower-case
  static std::string urlEncode(const std::string& text);
  static std::string urlDecode(const std::string& text);
  static std::optional<std::string> JSONFragment(const Value& value);
  static Value JSONValue(const std::string& text);  // null when not JSON
  static std::string encodeBase64(const Bytes& data);
  static Bytes decodeBase64(const std::string& text);  // characters outside the alphabet are skipped
  // AES-128-CBC/PKCS#7 with the library's fixed initialisation vector; the key is the first 16
  // bytes of the given text or data (zero-filled when shorter).
  static std::optional<Bytes> AES128EncryptData(const Bytes& data, const std::string& key);
  static std::optional<Bytes> AES128EncryptData(const Bytes& data, const Bytes& key);
  static std::optional<Bytes> AES128DecryptData(const Bytes& data, const std::string& key);
  static std::optional<Bytes> AES128DecryptData(const Bytes& data, const Bytes& key);
  static std::string getString(const std::string& text, int64_t bytesLength);
  static bool notEmptyString(const Value& value);
  static bool notEmptyString(const std::string& text);
  static bool isEmptyString(const Value& value) { return !notEmptyString(value); }
  static bool isEmptyString(const std::string& text) { return !notEmptyString(text); }
  static std::optional<Bytes> deflatedData(const Bytes& source);
  static std::optional<Bytes> deflatedText(std::string_view text);
  static std::optional<Bytes> deflatedDataPrefixedWith(const Bytes& prefix, int level, const Bytes& source);
  // zlib data back to its bytes; nothing when damaged or larger than `limit`.
  static std::optional<Bytes> inflatedData(const Bytes& source, size_t limit = 64 * 1024 * 1024);
  static void appendComponentFlag(const std::string& flag);
  static std::string componentFlags();

  // Calls by class and method name, through the class registry: nothing happens (and nothing is
  // answered) when the class or the method is missing.
  static std::optional<Value> performClass(const std::string& className, const std::string& method,
                                           const std::optional<Value>& object = std::nullopt);
  static std::optional<Value> invoke(const std::string& className, const std::string& selector,
                                     const std::vector<Value>& arguments = {});
  static bool loadSysFramework(const std::string& name);

  // The fixed initialisation vector of the library's AES routine.
  static const Bytes& aesInitialisationVector();
};

}  // namespace larkspur
