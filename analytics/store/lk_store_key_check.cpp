/*
 * Keeps stored values readable: a saved key plus a canary that decrypts back to kLKStoreCanaryText
 * means nothing to do; otherwise the encrypted tables may be emptied, and the key and a freshly
 * encrypted canary are saved again.
 */
#include "analytics/common/lk_configure_cache.h"
#include "analytics/common/lk_log_bridge.h"
#include "analytics/common/lk_utils.h"
#include "analytics/store/lk_ua_db.h"

namespace larkspur {

void lkStoreKeyCheck(const std::function<void()>& emptyEncryptedTables) {
  std::string storedKey = platform::stringOf(LKConfigureCache::objectWithKey("lkDBKey")).value_or("");
  std::string canary =
      LKStoreFile::AESDecryptData(platform::stringOf(LKConfigureCache::objectWithKey("lkAESMsg")).value_or(""));
  if (!storedKey.empty() && canary == kLKStoreCanaryText) return;
  // Emptying happens when a key was saved but the canary no longer matches, or when the canary
  // decrypts to nothing; with no saved key and a non-empty, mismatched canary, rows are kept.
  if (!storedKey.empty() || canary.empty()) emptyEncryptedTables();
  LKConfigureCache::setObject(platform::Value(LKUtils::openUDIDString()), "lkDBKey");
  if (auto fresh = LKStoreFile::AESEncryptData(kLKStoreCanaryText)) {
    LKConfigureCache::setObject(platform::Value(*fresh), "lkAESMsg");
  }
}

}  // namespace larkspur
