/*
 * Tests LKUaDB and LKUcDB on real files. They cover the tables and WAL mode created on first open;
 * the key and encrypted canary kept in LKConfigureCache; values stored encrypted or as Base64;
 * emptying of the encrypted tables when the canary no longer decrypts; migration of an old schema;
 * filtering of loads and clears by version and session; session-end run time by engine state; and
 * recovery from corrupt, locked or unopenable files. StoreTest installs a FakeContext whose fields
 * each test sets, and rawRows/rawExec look at the files directly.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>

#include "analytics/common/lk_configure_cache.h"
#include "analytics/common/lk_utils.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/log.h"
#include "platform/foundation/utf8.h"
#include "tests/analytics/store/store_fixture.h"
#include "tests/support/program_run.h"

using namespace larkspur;
using platform::Value;
using store_testing::rawExec;
using store_testing::rawRows;

namespace {

class UaDB : public store_testing::StoreTest {
 protected:
  std::vector<std::string> columns(const std::string& table) {
    std::vector<std::string> names;
    for (const auto& row : rawRows(uaPath(), "pragma table_info('" + table + "')")) names.push_back(row[1]);
    return names;
  }
};

using Columns = std::vector<std::string>;

}  // namespace

TEST_F(UaDB, FirstOpenCreatesTablesKeyAndCanary) {
  LKUaDB db(uaPath());
  ASSERT_NE(db.dbhandle(), nullptr);
  EXPECT_EQ(columns("__sd"), (Columns{"id", "__ii", "__a", "__b", "__c", "__d", "__e", "__f", "__g", "__ve", "__sve",
                                      "__h", "__sp", "__pp", "__rt"}));
  EXPECT_EQ(columns("__et"), (Columns{"id", "__i", "__e", "__s", "__t", "__ve", "__sve"}));
  EXPECT_EQ(columns("__er"), (Columns{"id", "__i", "__a", "__t", "__ve", "__sve"}));
  EXPECT_EQ(columns("__st"),
            (Columns{"id", "__ii", "__a", "__b", "__c", "__d", "__e", "__f", "__g", "__ve", "__sve", "__h"}));
  // The first open switches the file to WAL journal mode.
  EXPECT_EQ(rawRows(uaPath(), "PRAGMA journal_mode")[0][0], "wal");

  // The store key is the device identifier, and the canary stored next to it decrypts to the fixed
  // text; the key is 16 bytes long.
  std::string deviceId = LKUtils::openUDIDString();
  EXPECT_EQ(LKConfigureCache::objectWithKey("lkDBKey"), deviceId);
  auto canary = platform::stringOf(LKConfigureCache::objectWithKey("lkAESMsg"));
  ASSERT_TRUE(canary);
  EXPECT_EQ(LKStoreFile::AESDecryptData(*canary), "larkspur+");
  EXPECT_EQ(LKStoreFile::getAESKey().size(), 16u);
}

TEST_F(UaDB, StoreKeyMirrorsTheIdentifiersDigits) {
  // Maps an identifier to a 16-character key; identifiers shorter than 9 characters give an empty
  // key.
  EXPECT_EQ(LKStoreFile::keyForIdentifier("x1234abcd0zzz"), "9876abcddcba6789");
  EXPECT_EQ(LKStoreFile::keyForIdentifier("a05a0a0a0"), "05a0a0a00a0a0a50");
  EXPECT_EQ(LKStoreFile::keyForIdentifier("12345678"), "");  // fewer than 9 characters
}

TEST_F(UaDB, ValuesAreStoredEncryptedAndReadBackExactly) {
  LKUaDB db(uaPath());
  // Covers quotes, a statement separator, an SQL comment, control bytes and non-ASCII text, padded
  // to over 100000 bytes to exercise length.
  const std::string awkward =
      "quote ' double \" semicolon; -- DROP TABLE __et; \x01\x7f é😀 " + std::string(100000, 'x');
  // Arguments: session id, event id, context and type.
  db.insertEventToErTable("sid'1", "event\"id", awkward, "2");
  db.insertErrorToErTable("sid'1", awkward);
  auto events = db.loadEtTable("sid'1");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["context"], awkward);
  EXPECT_EQ(events[0]["type"], "2");
  EXPECT_EQ(events[0]["sessionId"], "sid'1");
  EXPECT_EQ(db.loadErTable("sid'1")[0]["context"], awkward);

  auto stored = rawRows(uaPath(), "SELECT __i, __e, __s, __t, __ve, __sve FROM __et");
  ASSERT_EQ(stored.size(), 1u);
  // In the raw file the session id is plain text, the event id decrypts with the store's key, and
  // the context column holds Base64.
  EXPECT_EQ(stored[0][0], "sid'1");  // plain
  EXPECT_EQ(LKStoreFile::AESDecryptData(stored[0][1]), "event\"id");
  // Decoding and then encoding again gives the same text, which shows the column holds valid
  // Base64.
  EXPECT_EQ(LKUtils::encodeBase64(LKUtils::decodeBase64(stored[0][2])), stored[0][2]);  // Base64 text
  EXPECT_EQ(stored[0][4], "1.0");
  EXPECT_EQ(stored[0][5], "7.1.0");
  // Error rows read "1" in __t.
  EXPECT_EQ(rawRows(uaPath(), "SELECT __t FROM __er")[0][0], "1");
}

TEST_F(UaDB, AChangedKeyEmptiesTheEncryptedTablesButKeepsSessionStarts) {
  {
    LKUaDB db(uaPath());
    db.insertEventToErTable("s", "e", "body", "1");
    db.insertErrorToErTable("s", "crash");
    db.insertSessionToSdTable("s", "1000");
    db.insertSessionToStTable("s", "1000", "prop");
  }
  // With the canary gone, the next open treats the key as changed.
  LKConfigureCache::removeObjectForKey("lkAESMsg");
  LKUaDB reopened(uaPath());
  EXPECT_EQ(reopened.rowCountInTable("__et"), 0);
  EXPECT_EQ(reopened.rowCountInTable("__er"), 0);
  EXPECT_EQ(reopened.rowCountInTable("__sd"), 0);
  // Only __st keeps its row; __et, __er and __sd are emptied.
  EXPECT_EQ(reopened.rowCountInTable("__st"), 1);
  // A new canary is written on that open.
  EXPECT_EQ(LKStoreFile::AESDecryptData(*platform::stringOf(LKConfigureCache::objectWithKey("lkAESMsg"))), "larkspur+");

  // An intact canary keeps everything.
  reopened.insertEventToErTable("s", "e", "body", "1");
  // With the canary intact, the third open keeps the row.
  LKUaDB third(uaPath());
  EXPECT_EQ(third.rowCountInTable("__et"), 1);
}

// A stored value that decrypts under the store's key with valid padding, into bytes that are not
// text: what a value written under another key sometimes looks like.
std::string noiseWithValidPadding() {
  // Searches random 32-byte blocks, with a fixed seed of 7 so runs repeat, for one that decrypts
  // with valid padding into non-empty bytes that are not UTF-8. Returns "" if 200000 attempts find
  // none, which the test asserts against.
  std::string key = LKStoreFile::getAESKey();
  std::mt19937 random(7);
  for (int attempt = 0; attempt < 200000; ++attempt) {
    platform::Bytes cipher(32);
    for (auto& byte : cipher) byte = static_cast<uint8_t>(random());
    auto plain = LKUtils::AES128DecryptData(cipher, key);
    if (plain && !plain->empty() && !platform::utf8::isValid(std::string(plain->begin(), plain->end()))) {
      return LKUtils::encodeBase64(cipher);
    }
  }
  return "";
}

TEST_F(UaDB, NoiseUnderTheWrongKeyReadsAsEmptyAndFailsTheKeyCheck) {
  {
    LKUaDB db(uaPath());
    db.insertEventToErTable("s", "e", "body", "1");
  }
  std::string noise = noiseWithValidPadding();
  ASSERT_FALSE(noise.empty());
  // Such noise decrypts to an empty string rather than to raw bytes.
  EXPECT_EQ(LKStoreFile::AESDecryptData(noise), "");

  // A canary that decrypts to noise is not the canary: the encrypted tables are emptied.
  LKConfigureCache::removeObjectForKey("lkDBKey");
  // With lkDBKey removed and a noise canary in place, the open finds no valid canary.
  LKConfigureCache::setObject(Value(noise), "lkAESMsg");
  LKUaDB reopened(uaPath());
  EXPECT_EQ(reopened.rowCountInTable("__et"), 0);
  EXPECT_EQ(LKStoreFile::AESDecryptData(*platform::stringOf(LKConfigureCache::objectWithKey("lkAESMsg"))), "larkspur+");

  // A row holding noise loads as empty text, never as bytes that break JSON.
  reopened.insertEventToErTable("s", "e", "body", "1");
  // Writes the noise straight into the context column, without going through the store.
  rawExec(uaPath(), "UPDATE __et SET __s = '" + noise + "'");
  auto rows = reopened.loadEtTable("s");
  ASSERT_EQ(rows.size(), 1u);
  // The loaded row still serializes to JSON.
  EXPECT_TRUE(LKUtils::JSONFragment(Value::array({rows[0]})).has_value());
}

TEST_F(UaDB, AnOldSchemaGainsTheNewColumnsAndKeepsItsRows) {
  rawExec(uaPath(),
          "CREATE TABLE __sd (id INTEGER, __ii TEXT, __a TEXT, __b TEXT, __c TEXT, __d TEXT, __e TEXT, __f TEXT, __g "
          "TEXT, PRIMARY KEY (id));"
          "CREATE TABLE __et (id INTEGER, __i TEXT, __e TEXT, __s TEXT, __t TEXT, PRIMARY KEY (id));"
          "CREATE TABLE __er (id INTEGER, __i TEXT, __a TEXT, __t TEXT, PRIMARY KEY (id));"
          "INSERT INTO __sd (__ii, __e, __f) VALUES ('old', '1', '2');"
          "INSERT INTO __et (__i) VALUES ('old');");
  // The old rows were written under the current key.
  LKConfigureCache::setObject(Value(LKUtils::openUDIDString()), "lkDBKey");
  // The canary is encrypted under the current key, so the old rows are not emptied.
  LKConfigureCache::setObject(Value(*LKStoreFile::AESEncryptData("larkspur+")), "lkAESMsg");
  LKUaDB db(uaPath());
  ASSERT_NE(db.dbhandle(), nullptr);
  EXPECT_EQ(columns("__sd"), (Columns{"id", "__ii", "__a", "__b", "__c", "__d", "__e", "__f", "__g", "__ve", "__sve",
                                      "__h", "__sp", "__pp", "__rt"}));
  EXPECT_EQ(columns("__et"), (Columns{"id", "__i", "__e", "__s", "__t", "__ve", "__sve"}));
  EXPECT_EQ(columns("__er"), (Columns{"id", "__i", "__a", "__t", "__ve", "__sve"}));
  EXPECT_EQ(db.rowCountInTable("__sd"), 1);
  EXPECT_EQ(db.rowCountInTable("__et"), 1);
  // The old row's __f value ('2') is read back as end_time.
  EXPECT_EQ(db.loadSdTable("old")[0]["end_time"], "2");
}

TEST_F(UaDB, LoadFormsFilterByVersionSessionAndFinish) {
  LKUaDB db(uaPath());
  db.insertSessionToSdTable("open", "100");
  db.insertSessionToSdTable("done", "200");
  db.insertSessionEndToSdTable("done", "300");
  db.insertPageToSdTable("open", "page-text");
  db.insertEventToErTable("done", "e1", "b1", "1");
  db.insertEventToErTable("open", "e2", "b2", "1");
  // A row with version 0.9 that sets only __i.
  rawExec(uaPath(), "INSERT INTO __et (__i, __ve) VALUES ('other', '0.9')");

  // An empty version matches nothing, "1.0" matches the two store rows, and a session narrows that
  // to one; loadEtTable("") returns all three rows whatever their version.
  EXPECT_TRUE(db.loadEtTableWithVersion("").empty());
  EXPECT_EQ(db.loadEtTableWithVersion("1.0").size(), 2u);
  EXPECT_EQ(db.loadEtTableWithVersion("1.0", "open").size(), 1u);
  EXPECT_EQ(db.loadEtTable("").size(), 3u);
  // The missing context reads as an empty string.
  EXPECT_EQ(db.loadEtTableWithVersion("0.9")[0]["context"], "");  // a missing value reads empty

  // Only the ended session is returned: start 200 and end 300; the open session never appears.
  auto finished = db.loadSdTable("");
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0]["sessionId"], "done");
  EXPECT_EQ(finished[0]["start_time"], "200");
  EXPECT_EQ(finished[0]["end_time"], "300");
  EXPECT_TRUE(db.loadSdTable("open").empty());
  EXPECT_EQ(db.loadSdTableWithVersion("1.0").size(), 1u);
  EXPECT_TRUE(db.loadSdTableWithVersion("1.0", "open").empty());
  auto page = db.loadPageTable("open");
  ASSERT_EQ(page.size(), 1u);
  EXPECT_EQ(page[0]["page"], "page-text");
  EXPECT_EQ(db.loadSdIdTable(), "open");
  EXPECT_EQ(db.rowSdCountInTable("__sd", ""), 1);
  EXPECT_EQ(db.rowSdCountInTable("__sd", "open"), 1);

  // A start with an empty session id is ignored, so __st holds one row.
  db.insertSessionToStTable("", "1", "ignored");
  db.insertSessionToStTable("st1", "500", "property-text");
  auto starts = db.loadStTableWithVersion("1.0", "st1");
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0]["property"], "property-text");
  EXPECT_EQ(starts[0]["start_time"], "500");
  EXPECT_EQ(db.rowCountInTable("__st"), 1);
}

TEST_F(UaDB, SessionEndRecordsPropertiesAndRunTimeByState) {
  LKUaDB db(uaPath());
  struct Case {
    int64_t state;
    const char* runTime;
  } cases[] = {{4, R"({"start_time_f":1000,"duration_f":4000,"is_state":1})"},
               {3, R"({"is_state":2})"},
               {0, R"({"is_state":0})"}};
  context->launch = 1000.7;
  context->super = Value{{"plan", "pro"}};
  for (const auto& c : cases) {
    context->state = c.state;
    std::string sid = "s" + std::to_string(c.state);
    db.insertSessionToSdTable(sid, "900");
    db.insertSessionEndToSdTable(sid, "5000");
    auto row = db.loadSdTableWithVersion("1.0", sid);
    ASSERT_EQ(row.size(), 1u) << c.state;
    EXPECT_EQ(row[0]["rt"], c.runTime) << c.state;
    EXPECT_EQ(row[0]["sp"], R"({"plan":"pro"})");
    // Preset properties were left as an empty object, so the column stays empty.
    EXPECT_EQ(row[0]["pp"], "");  // no preset properties: the column stays empty
  }
  // Ending a session that never started adds no row, so the count stays 3.
  db.insertSessionEndToSdTable("never-started", "1");
  EXPECT_EQ(db.rowCountInTable("__sd"), 3);
}

TEST_F(UaDB, PageForAnUnknownSessionFirstCreatesTheCurrentSession) {
  LKUaDB db(uaPath());
  context->sessionId = "engine-session";
  // A page for an unknown session first creates a row under the engine's current session id, with
  // a positive start time.
  db.insertPageToSdTable("unknown", "p");
  auto rows = rawRows(uaPath(), "SELECT __ii, __e FROM __sd");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "engine-session");
  EXPECT_GT(std::stoll(rows[0][1]), 0);
}

TEST_F(UaDB, ClearingRules) {
  LKUaDB db(uaPath());
  context->sessionId = "current";
  db.insertSessionToSdTable("current", "1");
  db.insertSessionToSdTable("old-open", "1");
  db.insertSessionToSdTable("old-done", "1");
  db.insertSessionEndToSdTable("old-done", "2");
  // With an empty session argument, every session except the engine's current one is removed,
  // ended or not.
  db.clearSdDataInTable("__sd", "");
  auto left = rawRows(uaPath(), "SELECT __ii FROM __sd");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0][0], "current");
  db.clearAllSdDataInTable("__sd");
  EXPECT_EQ(db.rowCountInTable("__sd"), 0);

  db.insertEventToErTable("a", "e", "b", "1");
  db.insertEventToErTable("b", "e", "b", "1");
  // A row with a NULL version.
  rawExec(uaPath(), "INSERT INTO __et (__i, __ve) VALUES ('c', NULL)");
  // With session "a" given, only a's row goes: 3 rows become 2.
  db.clearDataInTableWithVersion("__et", "1.0", "a");
  EXPECT_EQ(db.rowCountInTable("__et"), 2);
  // Clearing by version also removes the row that has no version.
  db.clearDataInTableWithVersion("__et", "1.0");
  EXPECT_EQ(db.rowCountInTable("__et"), 0);          // the version's rows and those without one
  // A name that is not a table is refused; __sd still has all 15 columns.
  db.clearDataInTable("__et; DROP TABLE __sd", "");  // not a table: refused
  EXPECT_EQ(columns("__sd").size(), 15u);
}

TEST_F(UaDB, ACorruptFileIsReplacedAndWorkGoesOn) {
  {
    LKUaDB db(uaPath());
    db.insertEventToErTable("s", "e", "b", "1");
  }
  // The WAL and shm files are removed too, so only the garbage main file is left.
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(uaPath().string() + suffix);
  std::ofstream(uaPath(), std::ios::binary) << std::string(8192, '\x5a');
  // Opening replaces the corrupt file, and the later insert and load behave as on a new store.
  LKUaDB db(uaPath());
  db.insertEventToErTable("s", "e", "after", "1");
  auto events = db.loadEtTable("s");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["context"], "after");
}

TEST_F(UaDB, ALockHeldByAnotherProcessIsWaitedForThenReported) {
  LKUaDB db(uaPath());
  ASSERT_NE(db.dbhandle(), nullptr);
  // The pipe makes the parent wait until the child holds its exclusive lock.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    sqlite3* other = nullptr;
    sqlite3_open(uaPath().c_str(), &other);
    // The child holds an exclusive lock for 4 seconds, longer than the store waits.
    sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
    [[maybe_unused]] ssize_t n = ::write(ready[1], "x", 1);
    ::sleep(4);  // longer than the store waits
    ::_exit(0);
  }
  char byte;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  // Ends with the row count of 1 below, which shows this insert never landed.
  db.insertEventToErTable("s", "e", "b", "1");  // waits, then fails without crashing
  int status = 0;
  ::waitpid(child, &status, 0);
  db.insertEventToErTable("s", "e", "b", "1");  // the lock is gone: this one lands
  EXPECT_EQ(db.rowCountInTable("__et"), 1);
  ::close(ready[0]);
  ::close(ready[1]);
}

TEST_F(UaDB, TheSqliteProgramSeesTheColumnLayout) {
  LKUaDB db(uaPath());
  db.insertEventToErTable("s", "e", "b", "1");
  auto run = testing_support::runProgram({"sqlite3", uaPath().string(), "pragma table_info(__et)"});
  // A status of -1 means the program could not be run, so the test is skipped.
  if (run.status == -1) GTEST_SKIP() << "the sqlite3 program is not installed";
  ASSERT_EQ(run.status, 0) << run.err;
  // Expected layout: id is an INTEGER primary key and every other column is TEXT.
  EXPECT_EQ(run.out,
            "0|id|INTEGER|0||1\n1|__i|TEXT|0||0\n2|__e|TEXT|0||0\n3|__s|TEXT|0||0\n4|__t|TEXT|0||0\n"
            "5|__ve|TEXT|0||0\n6|__sve|TEXT|0||0\n");
}

TEST_F(UaDB, UcDbHandsOutTheOldestRowFirst) {
  LKUcDB db(ucPath());
  // The clock is fixed, and __s is stored in milliseconds: 1700000000 seconds becomes
  // "1700000000000".
  platform::ManualClock::install(1'700'000'000);
  db.insertToTable("__ct", R"({"analytics":{}})", R"({"st":"1"})", "t");
  platform::ManualClock::advance(1);
  db.insertToTable("__ct", "second", "h2", "a");
  platform::ManualClock::uninstall();
  // Only one row is handed out: the one with the smallest __s.
  auto oldest = db.loadEtTable("__ct");
  ASSERT_EQ(oldest.size(), 1u);
  EXPECT_EQ(oldest[0]["context"], R"({"analytics":{}})");
  EXPECT_EQ(oldest[0]["header"], R"({"st":"1"})");
  EXPECT_EQ(oldest[0]["type"], "t");
  std::string id = oldest[0]["id"];
  // The id is integer text, with no leading zeros or decimals.
  EXPECT_EQ(id, std::to_string(std::stoll(id)));
  EXPECT_EQ(rawRows(ucPath(), "SELECT __s FROM __ct ORDER BY __s")[0][0], "1700000000000");
  // Clearing by id removes that row only; clearing with "" then empties the table.
  db.clearDataInTable("__ct", id);
  EXPECT_EQ(db.loadEtTable("__ct")[0]["context"], "second");
  EXPECT_EQ(db.rowCountInTable("__ct"), 1);
  db.clearDataInTable("__ct", "");
  EXPECT_EQ(db.rowCountInTable("__ct"), 0);
}

// A store that cannot be opened for a passing reason (here: no file descriptor left) keeps its
// file and its rows; only a file that is no database is made anew.
TEST_F(UaDB, AFileThatCannotBeOpenedForNowIsKept) {
  auto file = root() / "kept.db";
  rawExec(file, "CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('row');");
  pid_t child = ::fork();
  if (child == 0) {
    // Every descriptor below the first free one is in use; allow no more.
    int lowestFree = ::dup(0);
    ::close(lowestFree);
    // dup(0) returns the lowest free descriptor. Closing it and setting the limit to that number
    // leaves no descriptor free; for example, if 0 to 5 are in use, dup gives 6 and a limit of 6
    // allows only 0 to 5.
    rlimit limit{static_cast<rlim_t>(lowestFree), static_cast<rlim_t>(lowestFree)};
    ::setrlimit(RLIMIT_NOFILE, &limit);
    LKStoreFile store(file, nullptr);
    bool opened = store.dbhandle() != nullptr;
    ::_exit(opened ? 2 : std::filesystem::exists(file) ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  // Exit codes: 0 means the file was kept, 1 means it was deleted, and 2 means it opened after
  // all.
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the file was deleted, 2: it opened after all";
  // The row written before the failed open is still there.
  EXPECT_EQ(rawRows(file, "SELECT v FROM t"), (std::vector<Columns>{{"row"}}));
}
