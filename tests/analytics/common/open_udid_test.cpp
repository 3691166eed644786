/*
 * Checks LKOpenUDID, which keeps a 40-character lowercase hex identifier in numbered persistent
 * pasteboards named "org.OpenUDID.slot.N", shared between applications. It also keeps a local copy
 * under "OpenUDID" in user defaults. useApp switches to another application, and writeSlot plants
 * a slot as another application would leave it. The identifier most slots agree on wins, while
 * opting out and a stored device id take precedence.
 */
#include <gtest/gtest.h>

#include "analytics/common/lk_configure_cache.h"
#include "analytics/common/lk_open_udid.h"
#include "analytics/common/lk_utils.h"
#include "platform/foundation/keyed_archive.h"
#include "platform/foundation/user_defaults.h"
#include "platform/security/pasteboard.h"
#include "tests/analytics/library_fixture.h"

using namespace larkspur;
using platform::Pasteboard;
using platform::Value;

namespace {

class OpenUDID : public library_testing::LibraryTest {
 protected:
  static std::string slot(int i) { return "org.OpenUDID.slot." + std::to_string(i); }

  // What another application left in a slot.
  static void writeSlot(int i, const std::string& identifier, const std::string& appUID) {
    // true creates the pasteboard if it is missing, while slotDict passes false and only reads.
    auto board = Pasteboard::withName(slot(i), true);
    board->setPersistent(true);
    LKOpenUDID::_setDictForPasteboard(Value{{"OpenUDID", identifier}, {"OpenUDID_appUID", appUID}}, board);
  }
  static Value slotDict(int i) { return LKOpenUDID::_getDictFromPasteboard(Pasteboard::withName(slot(i), false)); }
};

// A well-formed identifier is exactly 40 lowercase hex digits.
bool isOpenUdid(const std::string& text) {
  return text.size() == 40 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

TEST_F(OpenUDID, FirstRunMakesAFreshIdentifierAndTakesSlotZero) {
  int code = -1;
  std::string description;
  // On the first run no slot or local copy exists, so a fresh identifier is made and written to
  // slot 0 and to user defaults.
  std::string id = LKOpenUDID::valueWithError(&code, &description);
  EXPECT_TRUE(isOpenUdid(id)) << id;
  EXPECT_EQ(code, LKOpenUDID::kOpenUDIDErrorNone);
  EXPECT_EQ(description, "OpenUDID succesfully retrieved");
  EXPECT_EQ(slotDict(0)["OpenUDID"], id);
  Value local = platform::UserDefaults::standardUserDefaults().objectForKey("OpenUDID");
  EXPECT_EQ(local["OpenUDID"], id);
  EXPECT_EQ(local["OpenUDID_slot"], slot(0));
  EXPECT_TRUE(local.contains("OpenUDID_createdTS"));
  // The second call is answered from the in-process cache.
  EXPECT_EQ(LKOpenUDID::valueWithError(&code, &description), id);
  EXPECT_EQ(description, "OpenUDID in cache from first call");
}

TEST_F(OpenUDID, ASecondApplicationAdoptsTheSharedIdentifier) {
  std::string first = LKOpenUDID::value();
  useApp("org.example.Second");
  // Slot 0 already belongs to the first application, so the second one adopts that identifier and
  // takes slot 1.
  std::string second = LKOpenUDID::value();
  EXPECT_EQ(second, first);
  EXPECT_EQ(platform::UserDefaults::standardUserDefaults().objectForKey("OpenUDID")["OpenUDID_slot"], slot(1));
  EXPECT_EQ(slotDict(1)["OpenUDID"], first);
}

TEST_F(OpenUDID, TheMajorityDecidesAndALocalCopyThatDisagreesIsReported) {
  const std::string a(40, 'a'), b(40, 'b');
  // Three slots hold a and one holds b, so a wins by votes when there is no local copy.
  for (int i = 0; i < 3; ++i) writeSlot(i, a, "other-app-" + std::to_string(i));
  writeSlot(3, b, "yet-another");
  EXPECT_EQ(LKOpenUDID::value(), a);  // no local copy: the most votes win

  useApp("org.example.Holder");
  platform::UserDefaults::standardUserDefaults().setObject(Value{{"OpenUDID", b}, {"OpenUDID_appUID", "holder"}},
                                                           "OpenUDID");
  int code = -1;
  // A local copy that disagrees with the majority is returned anyway, and the error code reports
  // the identifier as compromised.
  EXPECT_EQ(LKOpenUDID::valueWithError(&code), b);
  EXPECT_EQ(code, LKOpenUDID::kOpenUDIDErrorCompromised);
}

TEST_F(OpenUDID, OptingOutReadsZerosUntilOptedBackIn) {
  std::string id = LKOpenUDID::value();
  LKOpenUDID::setOptOut(true);
  int code = -1;
  // While opted out, the value reads as 40 zeros with the opted-out code, and opting back in
  // restores the same identifier.
  EXPECT_EQ(LKOpenUDID::valueWithError(&code), std::string(40, '0'));
  EXPECT_EQ(code, LKOpenUDID::kOpenUDIDErrorOptedOut);
  LKOpenUDID::setOptOut(false);
  EXPECT_EQ(LKOpenUDID::valueWithError(&code), id);
  EXPECT_EQ(code, LKOpenUDID::kOpenUDIDErrorNone);
}

TEST_F(OpenUDID, UnreadableSlotsCountAsEmpty) {
  auto board = Pasteboard::withName(slot(0), true);
  board->setPersistent(true);
  // The bytes are not an archive, so slot 0 reads as empty and is the first one taken.
  board->setData(Bytes{1, 2, 3}, "org.OpenUDID");  // not an archive
  std::string id = LKOpenUDID::value();
  EXPECT_TRUE(isOpenUdid(id));
  EXPECT_EQ(slotDict(0)["OpenUDID"], id);  // the unreadable slot was the first available one
}

TEST_F(OpenUDID, TheStoredDeviceIdWinsOverThePasteboards) {
  LKConfigureCache::setObject(Value("stored-device-id"), "lkOidStr");
  EXPECT_EQ(LKUtils::openUDIDString(), "stored-device-id");
  // The stored device id is returned before any pasteboard is opened, so slot 0 is never created.
  EXPECT_FALSE(Pasteboard::withName(slot(0), false));  // the pasteboards were never touched
}
