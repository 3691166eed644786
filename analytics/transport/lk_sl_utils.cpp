/*
 * Each secondary-channel fact is the LKUtils function of the same name, called while an
 * LKUtils::UngatedFacts object is alive. That scope object is made for that one call alone and
 * ends when the call returns. The result is handed back unchanged, so the two sets of facts differ
 * only in whether the scope was in place.
 */
#include "analytics/transport/lk_sl_utils.h"

#include <cstdint>

#include "analytics/common/lk_utils.h"

namespace larkspur {

namespace {

// Takes any callable with no arguments and returns whatever it returns, so timezone yields int64_t
// through the same helper that yields strings for the others.
template <typename Fact>
auto ungated(Fact fact) {
  // Made before the fact runs and destroyed only after the return value exists, so the scope
  // covers the whole of the fact's work and nothing after it.
  LKUtils::UngatedFacts scope;
  return fact();
}

}  // namespace

std::string LKSLUtils::idfv() { return ungated(LKUtils::idfv); }
std::string LKSLUtils::openUDIDString() { return ungated(LKUtils::openUDIDString); }
std::string LKSLUtils::deviceModelString() { return ungated(LKUtils::deviceModelString); }
std::string LKSLUtils::osString() { return ungated(LKUtils::osString); }
std::string LKSLUtils::osVersionString() { return ungated(LKUtils::osVersionString); }
std::string LKSLUtils::deviceJailBreakString() { return ungated(LKUtils::deviceJailBreakString); }
std::string LKSLUtils::resolutionString() { return ungated(LKUtils::resolutionString); }
std::string LKSLUtils::deviceMacAddressString() { return ungated(LKUtils::deviceMacAddressString); }
std::string LKSLUtils::appPackageNameString() { return ungated(LKUtils::appPackageNameString); }
std::string LKSLUtils::appShortVersionString() { return ungated(LKUtils::appShortVersionString); }
std::string LKSLUtils::appBundleVersionString() { return ungated(LKUtils::appBundleVersionString); }
std::string LKSLUtils::accessString() { return ungated(LKUtils::accessString); }
std::string LKSLUtils::accessSubType() { return ungated(LKUtils::accessSubType); }
int64_t LKSLUtils::timezone() { return ungated(LKUtils::timezone); }
std::string LKSLUtils::languageString() { return ungated(LKUtils::languageString); }
std::string LKSLUtils::countryString() { return ungated(LKUtils::countryString); }
std::string LKSLUtils::appDisplayNameString() { return ungated(LKUtils::appDisplayNameString); }

}  // namespace larkspur
