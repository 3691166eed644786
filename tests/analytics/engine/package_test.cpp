// The analytics package: stored records shaped into the JSON an envelope carries.

#include <gtest/gtest.h>

#include <tuple>

#include "analytics/common/lk_configure_cache.h"
#include "analytics/common/lk_utils.h"
#include "analytics/engine/lk_com_package.h"
#include "platform/foundation/clock.h"
#include "tests/analytics/library_fixture.h"

using namespace larkspur;
using platform::Value;

namespace {

// Adds nothing to LibraryTest's sandbox; every test here calls LKComPackage's static builders
// directly on the test thread.
class Package : public library_testing::LibraryTest {};

// Builds one stored row: the context is JSON text, not a nested value, so event("A", "e1") gives
// sessionId "A", context {"id":"e1"} and type "ekv".
Value event(const std::string& session, const std::string& id, const std::string& type = "ekv") {
  return Value{{"sessionId", session}, {"context", R"({"id":")" + id + R"("})"}, {"type", type}};
}

}  // namespace

TEST_F(Package, EventsAreGroupedPerSessionAndKind) {
  Value events =
      Value::array({event("A", "e1"), event("B", "e2"), event("A", "e3"), event("A", "g1", "gkv"),
                    event("A", "x", "other"), Value{{"sessionId", "B"}, {"context", "{broken"}, {"type", "ekv"}}});
  Value parts = LKComPackage::buildEvents(events);
  // The broken row leaves B with e2 alone; A's group comes before B's, and A keeps input order, e1
  // then e3, with g1 filed only under gkv.
  EXPECT_EQ(parts["ekv"].dump(), R"([{"A":[{"id":"e1"},{"id":"e3"}]},{"B":[{"id":"e2"}]}])");
  EXPECT_EQ(parts["gkv"].dump(), R"([{"A":[{"id":"g1"}]}])");
}

TEST_F(Package, SessionsFromEndRecords) {
  Value records = Value::array({
      Value{{"sessionId", "S1"},
            {"start_time", "1000"},
            {"end_time", "900"},
            {"page", R"([{"page_name":"a"}])"},
            {"autopage", R"([{"page_name":"b"},{"page_name":"c"}])"},
            {"rt", R"({"a":1})"},
            {"location", ""}},
      Value{{"sessionId", "S2"}, {"start_time", "1000"}, {"end_time", "4000"}, {"pp", R"({"plan":"pro"})"}},
  });
  // buildSessions answers an object whose sessions array holds one entry per row, here in row
  // order.
  Value sessions = LKComPackage::buildSessions(records)["sessions"];
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_FALSE(sessions[0].contains("duration"));  // ends before it starts
  EXPECT_EQ(sessions[0]["pages"].size(), 2u);      // the automatic pages win
  // $page_num counts the pages kept, here autopage's two rather than page's one.
  EXPECT_EQ(sessions[0]["$page_num"], 2);
  // The keys of the rt JSON text are merged into the session itself.
  EXPECT_EQ(sessions[0]["a"], 1);
  EXPECT_FALSE(sessions[0].contains("locations"));
  // 4000 - 1000 = 3000; S2 has no page fields, so its page count is 0.
  EXPECT_EQ(sessions[1]["duration"], 3000);
  EXPECT_EQ(sessions[1]["$page_num"], 0);
  // The pp text is parsed and stored under _$pp, and the row's sessionId becomes the session's id.
  EXPECT_EQ(sessions[1]["_$pp"], (Value{{"plan", "pro"}}));
  EXPECT_EQ(sessions[1]["id"], "S2");
}

TEST_F(Package, SessionStartsKeepTheirOwnStartTime) {
  Value starts =
      Value::array({Value{{"sessionId", "S"}, {"start_time", "77"}, {"property", R"({"start_time":"1","state_s":1})"}},
                    Value{{"sessionId", ""}, {"start_time", ""}, {"property", ""}}});
  // buildSessionStarts answers an optional; the all-empty row yields no session, so only S
  // remains.
  Value sessions = (*LKComPackage::buildSessionStarts(starts))["sessions"];
  ASSERT_EQ(sessions.size(), 1u);
  // The row's own start_time, 77, wins over the 1 inside its property text; the property's other
  // keys are merged in.
  EXPECT_EQ(sessions[0]["start_time"], "77");
  EXPECT_EQ(sessions[0]["state_s"], 1);
  EXPECT_FALSE(LKComPackage::buildSessionStarts(Value("not a list")));
}

TEST_F(Package, WholePackageAndItsHeader) {
  // The stored asecret text does not appear as it is: the header's secret is 32 characters long.
  LKConfigureCache::setObject(Value("s3cret"), "asecret");
  LKConfigureCache::setObject(Value("2"), "ekv_wl_ver");
  // The fifth argument lands in the body under active_user; the eighth is merged into the header,
  // giving st.
  auto package = LKComPackage::packageWithErrors(
      Value::array({Value{{"context", R"({"context":"crash"})"}}, Value{{"context", "{bad"}}}),
      Value::array({event("A", "e")}), Value::array(), Value::object(), Value{{"active_user", {{"puid", "u"}}}},
      Value(), Value::object(), Value{{"st", "1"}}, Value());
  ASSERT_TRUE(package);
  const Value& body = (*package)["content"]["analytics"];
  // Of the two error rows only the one whose context parses is kept.
  EXPECT_EQ(body["error"].size(), 1u);
  EXPECT_EQ(body["active_user"]["puid"], "u");
  const Value& header = (*package)["header"];
  EXPECT_EQ(header["sdk_version"], "7.1.0");
  EXPECT_EQ(header["pro_ver"], "1.0.0");
  EXPECT_EQ(header["st"], "1");
  EXPECT_EQ(header["$ekv_wl_ver"], "2");
  EXPECT_EQ(header["secret"].get<std::string>().size(), 32u);
  // A fresh sandbox stores no previous version, so the header reads "0" and writes the same "0".
  EXPECT_EQ(header["$pr_ve"], "0");
  EXPECT_EQ(LKConfigureCache::objectWithKey("LKAppPreVersion"), "0");
  // The date is generated again here, so both calls must fall on the same date.
  EXPECT_EQ(header["$ud_da"], LKComPackage::generateNewPreVersionDate());
}

TEST_F(Package, VersionDatesCarryTheCalendarYear) {
  // Around 2025-12-30 every time zone's date lies in the first week of 2026; the date must still
  // say 2025.
  platform::ManualClock::install(1767096000);
  EXPECT_EQ(LKComPackage::generateNewPreVersionDate().substr(0, 8), "2025-12-");
  // EXPECT does not stop the test, so the manual clock is always removed before later tests run.
  platform::ManualClock::uninstall();
}

TEST_F(Package, NothingButProfileDataMakesNoPackage) {
  EXPECT_FALSE(LKComPackage::packageWithErrors(Value(), Value::array(), Value(), Value(),
                                               Value{{"active_user", {{"puid", "u"}}}}, Value(), Value(), Value(),
                                               Value()));
  // Without rows, the extra headers are merged into header and the analytics body is an empty
  // object.
  Value metadata = LKComPackage::packageMetadataWithExtHeadersData(Value{{"x", 1}});
  EXPECT_EQ(metadata["content"].dump(), R"({"analytics":{}})");
  EXPECT_EQ(metadata["header"]["x"], 1);
}

// A report sums the package's length as it adds rows instead of serialising the package again;
// the sum must be the serialised length after every row, whatever the rows hold.
TEST_F(Package, LengthsSummedRowByRowAreTheSerialisedLengths) {
  using Table = LKComPackageLength::Table;
  // Rows that do not parse, an empty context, nested and non-ASCII values, and slashes in session
  // names make skipped rows and escaping part of the sum.
  Value errors = Value::array({Value{{"context", R"({"context":"crash at a/b"})"}}, Value{{"context", "{bad"}},
                               Value{{"context", ""}}, Value{{"context", R"({"n":[1,2,{"x":"\u00e9"}]})"}}});
  Value events = Value::array({event("A", "e1"), event("B/2", "e2"), event("A", "e3"), event("A", "g1", "gkv"),
                               event("A", "x", "other"), event("C", "g2", "gkv"), event("B/2", "e\u6f22"),
                               Value{{"sessionId", "B"}, {"context", "{broken"}, {"type", "ekv"}}});
  Value sessions = Value::array(
      {Value{{"sessionId", "S1"}, {"start_time", "1000"}, {"end_time", "4000"}, {"page", R"([{"page_name":"a/b"}])"}},
       Value{{"sessionId", "S2"}, {"start_time", "5"}, {"end_time", "9"}}});
  struct Case {
    const char* name;
    // The same three values go to bodyExtras and to packageWithRows, so both start from the same
    // body.
    Value three, profile, experiment;
  } cases[] = {
      {"rows alone", Value::object(), Value::object(), Value::object()},
      {"with profile and experiment", Value::object(), Value{{"active_user", {{"puid", "u/1"}}}},
       Value{{"group_info", {{"g", 1}}}}},
      {"outside parties' data makes a body by itself", Value{{"lat", 1.5}}, Value{{"active_user", {{"puid", "u"}}}},
       Value::object()},
  };
  for (const auto& c : cases) {
    Value header = LKComPackage::buildHeaders();
    Value extras = LKComPackage::bodyExtras(c.three, c.profile, Value(), c.experiment);
    LKComPackageRows all = LKComPackage::parseRows(errors, events, sessions);
    LKComPackageRows taken;
    // The running length starts from the header and extras alone, before any row.
    LKComPackageLength length(header, extras);
    auto check = [&](const std::string& step) {
      auto package =
          LKComPackage::packageWithRows(taken, header, c.three, c.profile, Value(), c.experiment, Value(), Value());
      // Whenever packageWithRows makes no package the running length must read 0.
      size_t serialised = package ? LKUtils::JSONFragment(*package)->size() : 0;
      EXPECT_EQ(length.length(), serialised) << c.name << ", " << step;
    };
    check("no rows");
    // Sessions are filled first, then errors, then events; each tuple names a table, the list read
    // from and the list copied into.
    for (auto [table, from, to] : {std::tuple{Table::kSessions, &all.sessions, &taken.sessions},
                                   std::tuple{Table::kErrors, &all.errors, &taken.errors},
                                   std::tuple{Table::kEvents, &all.events, &taken.events}}) {
      for (size_t i = 0; i < from->size(); ++i) {
        const auto& row = (*from)[i];
        size_t rowLength = LKComPackageLength::rowLength(table, row);
        // lengthWith only predicts; it must match what add then makes the length.
        size_t predicted = length.lengthWith(table, row, rowLength);
        length.add(table, row, rowLength);
        EXPECT_EQ(predicted, length.length());
        to->push_back(row);
        check("row " + std::to_string(i) + " of table " + std::to_string(static_cast<int>(table)));
      }
    }
  }
}
