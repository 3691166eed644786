// The remote-configuration store on a real SQLite file: each table's rule, texts that would
// break a statement built from values, and changes that fail half-way.

#include <gtest/gtest.h>

#include <fstream>

#include "analytics/remoteconfig/lk_remote_config_database.h"
#include "analytics/remoteconfig/lk_remote_config_store.h"
#include "tests/analytics/fake_log_manager.h"
#include "tests/analytics/library_fixture.h"
#include "tests/support/database_rows.h"

using namespace larkspur;
using platform::Value;
using testing_support::queryDatabase;
using testing_support::Rows;

namespace {

// Fixture for the remote-config tests: the store object is built on remoteConfig.db under root(),
// and the helpers below inspect or change that same file without going through the store.
class RemoteConfigStore : public library_testing::LibraryTest {
 protected:
  std::filesystem::path file() const { return root() / "remoteConfig.db"; }
  // Reads through queryDatabase rather than the store, so an assertion sees the rows and text
  // exactly as they sit in the file.
  Rows rows(const std::string& sql) const { return queryDatabase(file(), sql); }
  // Runs a statement on a connection of its own, as another program would.
  void outside(const std::string& sql) {
    // A second LKRemoteConfigDatabase on the same file; a failed ASSERT here returns only from
    // this helper, though the failure is still recorded for the test.
    LKRemoteConfigDatabase other(file().string());
    ASSERT_TRUE(other.open());
    ASSERT_TRUE(other.executeStatements(sql)) << other.lastErrorMessage();
  }
  // Makes the running application report another short version.
  void useVersion(const std::string& version) {
    // Each version gets its own folder, so switching back and forth between versions never
    // overwrites another version's Info.json.
    auto folder = root() / ("bundle-" + version);
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "Info.json") << R"({"identifier":"org.example.First","shortVersion":")" << version
                                        << R"(","buildVersion":"7"})";
    // From here on the store reads the version written above; for example, after useVersion("2.0")
    // defaults are saved to and read from the "2.0" row.
    platform::Bundle::setMainBundlePath(folder);
  }

  // Held in a unique_ptr so that ADamagedFileIsMadeAnew can destroy the store and build it again
  // on the same file.
  std::unique_ptr<LKRemoteConfigStore> store = std::make_unique<LKRemoteConfigStore>(file());
};

}  // namespace

// Trace: red and then blue are both saved under version 1.0, and the second save replaces the
// first; green goes into a new 2.0 row. Reads always follow the current version.
TEST_F(RemoteConfigStore, DefaultsKeepOneRowPerApplicationVersion) {
  EXPECT_TRUE(store->saveDefaultsConfig(Value{{"color", "red"}}));
  EXPECT_TRUE(store->saveDefaultsConfig(Value{{"color", "blue"}}));
  useVersion("2.0");
  EXPECT_TRUE(store->saveDefaultsConfig(Value{{"color", "green"}}));
  EXPECT_EQ(store->getDefaultsConfig(), (Value{{"color", "green"}}));
  useVersion("1.0");
  EXPECT_EQ(store->getDefaultsConfig(), (Value{{"color", "blue"}}));
  EXPECT_EQ(rows("SELECT appVersion, jsonStr FROM defaultsConfigTable ORDER BY appVersion"),
            (Rows{{"1.0", R"({"color":"blue"})"}, {"2.0", R"({"color":"green"})"}}));
  // A document that is not an object, here an array, is refused.
  EXPECT_FALSE(store->saveDefaultsConfig(Value::array()));
}

TEST_F(RemoteConfigStore, ConfigurationsMoveFromReadyToOneActiveRow) {
  // The two documents differ only in ts; the identifier is passed to the store separately, as 100
  // or 200.
  Value first{{"cc", Value::array()}, {"ts", 100}}, second{{"cc", Value::array()}, {"ts", 200}};
  // With nothing ready an activation changes nothing.
  EXPECT_EQ(store->updateRemoteConfigReadyToActiveWithIdentifier(), LKRemoteConfigStore::Activation::NothingReady);

  // The same identifier twice, then a newer document: one ready row, the newest.
  EXPECT_TRUE(store->saveRemoteConfig(first, 100, kLKRemoteConfigReady));
  // Saving the same identifier a second time still reports success but leaves a single row, as the
  // check on the next line shows.
  EXPECT_TRUE(store->saveRemoteConfig(first, 100, kLKRemoteConfigReady));
  EXPECT_TRUE(store->checkRemoteConfigWithIdentifier(100));
  EXPECT_TRUE(store->saveRemoteConfig(second, 200, kLKRemoteConfigReady));
  // The newer ready document replaced the 100 row. The identifier is stored as a real number
  // ("200.0"), ready status is stored as 1, and checkSum reads "200.000000" here.
  EXPECT_EQ(rows("SELECT identifier, activeType, checkSum FROM remoteConfigTable"),
            (Rows{{"200.0", "1", "200.000000"}}));
  EXPECT_EQ(store->getRemoteConfigWithActiveStatus(kLKRemoteConfigReady), second);

  // Activation changes the ready row's type from 1 to 2 in place; no second row appears.
  EXPECT_EQ(store->updateRemoteConfigReadyToActiveWithIdentifier(), LKRemoteConfigStore::Activation::Activated);
  EXPECT_EQ(rows("SELECT identifier, activeType FROM remoteConfigTable"), (Rows{{"200.0", "2"}}));
  EXPECT_EQ(store->getRemoteConfigUsingIdentifierWithActiveStatus(kLKRemoteConfigActive), second);

  // A ready document with the active one's identifier does not replace it before activation.
  EXPECT_TRUE(
      store->saveRemoteConfig(Value{{"cc", Value::array()}, {"ts", 200}, {"again", true}}, 200, kLKRemoteConfigReady));
  // A ready row may share the active row's identifier; until activation, the active document is
  // still the one returned.
  EXPECT_EQ(store->getRemoteConfigUsingIdentifierWithActiveStatus(kLKRemoteConfigActive), second);
  EXPECT_FALSE(store->checkRemoteConfigWithIdentifier(200));  // two rows carry it now
  // Activation replaces the old active row with the waiting one, so one row remains and it holds
  // the "again" document.
  EXPECT_EQ(store->updateRemoteConfigReadyToActiveWithIdentifier(), LKRemoteConfigStore::Activation::Activated);
  EXPECT_EQ(rows("SELECT identifier, activeType FROM remoteConfigTable"), (Rows{{"200.0", "2"}}));
  EXPECT_TRUE(store->getRemoteConfigUsingIdentifierWithActiveStatus(kLKRemoteConfigActive).contains("again"));

  // Stored as active at once (fetch and activate): it is the only row, whatever waited.
  EXPECT_TRUE(store->saveRemoteConfig(first, 100, kLKRemoteConfigReady));
  // Saving straight as active removes both the waiting ready row (100) and the previous active row
  // (200).
  EXPECT_TRUE(store->saveRemoteConfig(Value{{"cc", Value::array()}, {"ts", 300}}, 300, kLKRemoteConfigActive));
  EXPECT_EQ(rows("SELECT identifier, activeType FROM remoteConfigTable"), (Rows{{"300.0", "2"}}));
  EXPECT_EQ(store->updateRemoteConfigReadyToActiveWithIdentifier(), LKRemoteConfigStore::Activation::NothingReady);
  // Rows above show ready stored as 1 and active as 2; a status of 3 is neither, so the save is
  // refused.
  EXPECT_FALSE(store->saveRemoteConfig(first, 100, 3));
}

// A ready row belongs to the app version it was saved under, while the active row is returned
// whatever the version.
TEST_F(RemoteConfigStore, ReadyRowsAreOfTheirVersionAndTheActiveRowOfAny) {
  EXPECT_TRUE(store->saveRemoteConfig(Value{{"ts", 1}}, 1, kLKRemoteConfigActive));
  EXPECT_TRUE(store->saveRemoteConfig(Value{{"ts", 2}}, 2, kLKRemoteConfigReady));
  useVersion("2.0");
  // The ready row was saved under 1.0, so under 2.0 there is none and the read gives null.
  EXPECT_TRUE(store->getRemoteConfigWithActiveStatus(kLKRemoteConfigReady).is_null());
  EXPECT_EQ(store->getRemoteConfigUsingIdentifierWithActiveStatus(kLKRemoteConfigActive), (Value{{"ts", 1}}));
}

TEST_F(RemoteConfigStore, TextsThatWouldBreakAStatementAreStoredAsGiven) {
  // The text contains a quote, a closing parenthesis, a semicolon, a second statement and a
  // comment marker; pasting it into a statement would change that statement.
  const std::string hostile = "it's'); DROP TABLE remoteConfigTable; --";
  Value document{{"cc", {{{"k", hostile}, {"v", hostile}}}}, {"ts", 7}};
  EXPECT_TRUE(store->saveDefaultsConfig(Value{{hostile, hostile}}));
  EXPECT_TRUE(store->saveRemoteConfig(document, 7, kLKRemoteConfigActive));
  // Arguments, as the exposure test below shows: model, reportId, identifier, lastSuccessTime,
  // getConfigTime and reportInterval.
  EXPECT_TRUE(store->saveABRemoteConfigWithModel(Value{{"k", hostile}}, "7_" + hostile, 7, 0, 1, 60));
  EXPECT_TRUE(store->saveFailedABRemoteConfigWithReportJson(hostile, "7_" + hostile));

  EXPECT_EQ(store->getDefaultsConfig(), (Value{{hostile, hostile}}));
  EXPECT_EQ(store->getRemoteConfigUsingIdentifierWithActiveStatus(kLKRemoteConfigActive), document);
  // Finding the row by the full reportId shows the text was stored unchanged.
  EXPECT_TRUE(store->checkABRemoteConfigWithTableName(kLKABConfigTable, "7_" + hostile));
  ASSERT_EQ(store->getFailedABRemoteConfig().size(), 1u);
  EXPECT_EQ(store->getFailedABRemoteConfig()[0].reportJson, hostile);
  // Only the store's own tables are ever named in a statement.
  EXPECT_FALSE(store->checkABRemoteConfigWithTableName("abConfigTable; DROP TABLE abConfigTable", "x"));
  // sqlite_master exists in every SQLite file, yet nothing is read from it, so table names are
  // checked against the store's own list.
  EXPECT_TRUE(store->getABConfigFromTableName("sqlite_master").empty());
}

TEST_F(RemoteConfigStore, AChangeThatFailsHalfWayKeepsWhatWasThere) {
  // Captures log lines so that log.logged can check the message at the end.
  library_testing::FakeLogManager log(true, true);
  ASSERT_TRUE(store->saveDefaultsConfig(Value{{"color", "red"}}));
  ASSERT_TRUE(store->saveRemoteConfig(Value{{"ts", 1}}, 1, kLKRemoteConfigActive));
  ASSERT_TRUE(store->saveRemoteConfig(Value{{"ts", 2}}, 2, kLKRemoteConfigReady));
  ASSERT_TRUE(store->saveFailedABRemoteConfigWithReportJson("[1]", "1_color"));
  // Every insert and update is refused from now on; the deletes before them succeed.
  for (const char* table : {"defaultsConfigTable", "remoteConfigTable", "abConfigFailedTable"}) {
    // Triggers added through a second connection make every insert into these tables abort.
    // Because the deletes that come first still succeed, a save that deleted and then failed to
    // insert would lose the old rows unless both steps are undone together.
    outside(std::string("CREATE TRIGGER refuse_") + table + " BEFORE INSERT ON " + table +
            " BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  }
  // Blocks updates as well, so the ready-to-active change fails too.
  outside("CREATE TRIGGER refuse_update BEFORE UPDATE ON remoteConfigTable BEGIN SELECT RAISE(ABORT, 'refused'); END;");

  EXPECT_FALSE(store->saveDefaultsConfig(Value{{"color", "blue"}}));
  EXPECT_FALSE(store->saveRemoteConfig(Value{{"ts", 3}}, 3, kLKRemoteConfigReady));
  EXPECT_FALSE(store->saveRemoteConfig(Value{{"ts", 4}}, 4, kLKRemoteConfigActive));
  // Reported as Failed rather than NothingReady, because a ready row does exist.
  EXPECT_EQ(store->updateRemoteConfigReadyToActiveWithIdentifier(), LKRemoteConfigStore::Activation::Failed);
  EXPECT_FALSE(store->saveFailedABRemoteConfigWithReportJson("[2]", "1_color"));

  EXPECT_EQ(store->getDefaultsConfig(), (Value{{"color", "red"}}));
  // Both rows are untouched: 1 is still active (2) and 2 is still ready (1).
  EXPECT_EQ(rows("SELECT identifier, activeType FROM remoteConfigTable ORDER BY identifier"),
            (Rows{{"1.0", "2"}, {"2.0", "1"}}));
  EXPECT_EQ(rows("SELECT reportJson FROM abConfigFailedTable"), (Rows{{"[1]"}}));
  // The defaults failure is also logged, and the message says nothing was kept.
  EXPECT_TRUE(log.logged("LKRemoteConfigStore: could not save the defaults; nothing of it was kept"));
}

TEST_F(RemoteConfigStore, ExposureRowsAreInsertedThenUpdated) {
  Value model{{"e", 12}, {"g", 3}, {"k", "color"}, {"v", "red"}};
  // The first save inserts a row. The second save with the same reportId updates that row in
  // place, moving lastSuccessTime from 0 to 5000 and getConfigTime from 1000 to 6000.
  EXPECT_TRUE(store->saveABRemoteConfigWithModel(model, "1234_color", 1234.5, 0, 1000, 60));
  EXPECT_TRUE(store->saveABRemoteConfigWithModel(model, "1234_color", 1234.5, 5000, 6000, 60));
  // Columns that are never passed read -1.0, and appVersion reads "1.0".
  EXPECT_EQ(rows("SELECT reportId, identifier, model, lastSuccessTime, lastSuccessTimeCount, lastFailTime, "
                 "lastFailTimeCount, getConfigTime, reportInterval, appVersion FROM abConfigTable"),
            (Rows{{"1234_color", "1234.5", R"({"e":12,"g":3,"k":"color","v":"red"})", "5000.0", "-1.0", "-1.0", "-1.0",
                   "6000.0", "60.0", "1.0"}}));
  // A model that is not an object is refused, and so is an empty reportId.
  EXPECT_FALSE(store->saveABRemoteConfigWithModel(Value("not a model"), "1_x", 1, 0, 0, 60));
  EXPECT_FALSE(store->saveABRemoteConfigWithModel(model, "", 1, 0, 0, 60));

  EXPECT_TRUE(store->deleteABRemoteConfigWithTableName(kLKABConfigTable, {"1234_color"}));
  EXPECT_TRUE(store->getABRemoteConfig().empty());
}

TEST_F(RemoteConfigStore, OneReportWaitsPerReportIdAndOnlyTheRowsSentAreDeleted) {
  EXPECT_TRUE(store->saveFailedABRemoteConfigWithReportJson(R"([{"key":"a","clientTs":1}])", "1_a"));
  // A second report for "1_a" replaces the first, so two rows wait: "1_a" and "1_b".
  EXPECT_TRUE(store->saveFailedABRemoteConfigWithReportJson(R"([{"key":"a","clientTs":2}])", "1_a"));
  EXPECT_TRUE(store->saveFailedABRemoteConfigWithReportJson(R"([{"key":"b"}])", "1_b"));
  auto waiting = store->getFailedABRemoteConfig();
  ASSERT_EQ(waiting.size(), 2u);
  EXPECT_EQ(waiting[0].reportJson, R"([{"key":"a","clientTs":2}])");
  // A report kept while the first two were being sent stays.
  EXPECT_TRUE(store->saveFailedABRemoteConfigWithReportJson(R"([{"key":"c"}])", "1_c"));
  // Deletion goes by the rowIds that were read, so "1_c", saved after that read, survives.
  EXPECT_TRUE(store->deleteFailedABRemoteConfig({waiting[0].rowId, waiting[1].rowId}));
  EXPECT_EQ(rows("SELECT reportId FROM abConfigFailedTable"), (Rows{{"1_c"}}));
}

TEST_F(RemoteConfigStore, ADamagedFileIsMadeAnew) {
  // Destroys the store before its file is overwritten.
  store.reset();
  // 4096 bytes of 'x': a file that is not an SQLite database.
  std::ofstream(file(), std::ios::binary | std::ios::trunc) << std::string(4096, 'x');
  library_testing::FakeLogManager log(true, true);
  // Opening the damaged file logs the path, and the store then works on a new file straight away.
  store = std::make_unique<LKRemoteConfigStore>(file());
  EXPECT_TRUE(log.logged("LKRemoteConfigStore: " + file().string() + " is damaged (SQLite code 26)"));
  EXPECT_TRUE(store->saveDefaultsConfig(Value{{"color", "red"}}));
  EXPECT_EQ(store->getDefaultsConfig(), (Value{{"color", "red"}}));

  // Damaged while open: reads answer nothing and the log says why.
  std::ofstream(file(), std::ios::binary | std::ios::trunc) << std::string(4096, 'y');
  // Overwritten while open: the read gives an empty Value and the reason is logged.
  EXPECT_EQ(store->getDefaultsConfig(), Value());
  EXPECT_TRUE(log.logged("LKRemoteConfigStore: could not read the defaults"));
}
