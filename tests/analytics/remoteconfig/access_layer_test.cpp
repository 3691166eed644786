/*
 * Tests the SQLite access layer behind remote configuration. Each test starts with a fresh
 * database file in a temporary folder, opened and given a four-column table "t" in SetUp. The
 * tests cover binding values by list, by name dictionary and by format, and reading columns by
 * name or index. They also cover the logged messages for misuse, commit and rollback through the
 * serial queue, busy retries and closing while a result set is open. Statement caching,
 * multi-statement execution, and the separate switches for tracing and error logging are covered
 * as well.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "analytics/remoteconfig/lk_remote_config_database.h"
#include "analytics/remoteconfig/lk_remote_config_database_queue.h"
#include "platform/foundation/log.h"
#include "tests/support/temp_dir.h"

using namespace larkspur;
using platform::LogCapture;
using platform::Value;

namespace {

// `dir` is declared before `db`, so the folder exists when `db` is built from path(). Swapping the
// two members would build `db` from a path whose folder is not there yet.
class AccessLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db.open());
    ASSERT_TRUE(db.executeUpdate("create table t (a integer, b text, c blob, d real)"));
  }
  std::string path() const { return (dir.path() / "rc.db").string(); }
  testing_support::TempDir dir;
  LKRemoteConfigDatabase db{path()};
};

}  // namespace

TEST_F(AccessLayer, BindsListsDictionariesAndEveryValueKind) {
  // One value of each kind in column order. The empty byte data is bound as a blob, which is why
  // it later reads back as non-NULL.
  EXPECT_TRUE(db.executeUpdate("insert into t values (?, ?, ?, ?)",
                               {42, "it's \"quoted\"", platform::dataValue(platform::Bytes{}), 2.5}));
  // Named ":a"-style parameters take their values from the dictionary keys. This inserts NULL,
  // true, text and an integer.
  EXPECT_TRUE(db.executeUpdateWithParameterDictionary("insert into t values (:a, :b, :c, :d)",
                                                      Value{{"a", nullptr}, {"b", true}, {"c", "text"}, {"d", 1}}));
  // %d, %@ and %f take their arguments in order. After three inserts the last row id is 3.
  EXPECT_TRUE(db.executeUpdateWithFormat("insert into t values (%d, %@, %@, %f)", {7, "fmt", nullptr, 0.5}));
  EXPECT_EQ(db.lastInsertRowId(), 3);

  auto rows = db.executeQuery("select * from t order by rowid");
  ASSERT_TRUE(rows);
  ASSERT_TRUE(rows->next());
  EXPECT_EQ(rows->intForColumn("A"), 42);  // names are matched without regard to case
  EXPECT_EQ(rows->stringForColumn("b"), "it's \"quoted\"");
  EXPECT_EQ(rows->dataForColumn("c"), platform::Bytes{});  // an empty data is not NULL
  EXPECT_FALSE(rows->columnIsNull("c"));
  EXPECT_DOUBLE_EQ(rows->doubleForColumn("d"), 2.5);
  ASSERT_TRUE(rows->next());
  EXPECT_TRUE(rows->columnIsNull("a"));
  EXPECT_EQ(rows->objectForColumn("b"), Value("1"));  // a text column keeps text
  EXPECT_EQ(rows->resultDictionary()["c"], "text");
  ASSERT_TRUE(rows->next());
  EXPECT_EQ(rows->stringForColumn("b"), "fmt");
  EXPECT_FALSE(rows->next());  // done closes the set
  EXPECT_EQ(db.openResultSetCount(), 0u);

  // Captures the log so the warning for an unknown column name can be checked.
  LogCapture log;
  auto again = db.executeQuery("select a from t");
  ASSERT_TRUE(again->next());
  // An unknown column name reads as 0 and logs a warning. An index past the last column gives an
  // empty value.
  EXPECT_EQ(again->intForColumn("missing"), 0);
  EXPECT_TRUE(log.contains("Warning: I could not find the column named 'missing'."));
  EXPECT_FALSE(again->objectForColumnIndex(5));
  // This set was not read to its end, so it is closed here by hand; reaching the end closes a set
  // on its own.
  again->close();
}

TEST_F(AccessLayer, MisuseIsRefusedWithItsMessage) {
  LogCapture log;
  EXPECT_FALSE(db.executeUpdate("insert into t (a, b, c) values (?, ?, ?)", {1, 2}));
  EXPECT_TRUE(log.contains("Error: the bind count (2) is not correct for the # of variables in the query (3)"));
  EXPECT_FALSE(db.executeQuery("select * from t where a = ? and b = ?", {1}));
  EXPECT_TRUE(log.contains("Error: the bind count is not correct for the # of variables (executeQuery)"));

  db.executeUpdate("insert into t (a) values (1)");
  LKRemoteConfigError error;
  // A statement that yields a row is not an update. It fails with SQLITE_ROW as the error code.
  EXPECT_FALSE(db.executeUpdate("select * from t", {}, &error));
  EXPECT_TRUE(log.contains("A executeUpdate is being called with a query string 'select * from t'"));
  EXPECT_EQ(error.code, SQLITE_ROW);

  // A syntax error logs SQLite's code 1, fills the error's domain and sets hadError.
  EXPECT_FALSE(db.executeUpdate("not sql at all", {}, &error));
  EXPECT_TRUE(log.contains("DB Error: 1"));
  EXPECT_EQ(error.domain, "LKRemoteConfigDatabase");
  EXPECT_TRUE(db.hadError());

  // A second instance on the same file that was never opened refuses every statement and logs that
  // it is not open.
  LKRemoteConfigDatabase closed(path());
  EXPECT_FALSE(closed.executeUpdate("select 1"));
  EXPECT_TRUE(log.contains("is not open."));
  EXPECT_EQ(db.busyRetryTimeout(), -1);
}

TEST_F(AccessLayer, TransactionsCommitAndRollBack) {
  // A rolled-back transaction and a committed one on the same file leave exactly one row, holding
  // 2.
  auto queue = LKRemoteConfigDatabaseQueue::databaseQueueWithPath(path());
  ASSERT_TRUE(queue);
  queue->inTransaction([](LKRemoteConfigDatabase& q, bool& rollback) {
    q.executeUpdate("insert into t (a) values (1)");
    rollback = true;
  });
  queue->inTransaction([](LKRemoteConfigDatabase& q, bool&) { q.executeUpdate("insert into t (a) values (2)"); });
  int64_t count = -1;
  queue->inDatabase([&](LKRemoteConfigDatabase& q) {
    auto rows = q.executeQuery("select a from t");
    count = 0;
    while (rows->next()) {
      EXPECT_EQ(rows->intForColumnIndex(0), 2);
      ++count;
    }
  });
  EXPECT_EQ(count, 1);
  // A path inside folders that do not exist cannot be opened, so no queue is returned.
  EXPECT_FALSE(LKRemoteConfigDatabaseQueue::databaseQueueWithPath((dir.path() / "no/such/dir/x.db").string()));
}

TEST_F(AccessLayer, ABusyDatabaseIsRetriedThenFails) {
  // While `holder` keeps its transaction open, `db`'s insert fails with SQLITE_BUSY after its
  // retries. Once `holder` commits, the same insert succeeds.
  LKRemoteConfigDatabase holder(path());
  ASSERT_TRUE(holder.open());
  ASSERT_TRUE(holder.beginTransaction());  // exclusive: every other writer waits
  LKRemoteConfigError error;
  EXPECT_FALSE(db.executeUpdate("insert into t (a) values (1)", {}, &error));
  EXPECT_EQ(error.code, SQLITE_BUSY);
  ASSERT_TRUE(holder.commit());
  EXPECT_TRUE(db.executeUpdate("insert into t (a) values (1)"));
}

TEST_F(AccessLayer, ClosingWithAnOpenResultSetClosesItFirst) {
  db.executeUpdate("insert into t (a) values (1)");
  db.executeUpdate("insert into t (a) values (2)");
  auto rows = db.executeQuery("select a from t");
  // Stepping once leaves the set open and counted. close() must close it before closing the
  // database.
  ASSERT_TRUE(rows->next());
  EXPECT_EQ(db.openResultSetCount(), 1u);
  EXPECT_TRUE(db.close());
  EXPECT_EQ(db.openResultSetCount(), 0u);
  EXPECT_FALSE(rows->next());  // detached: no crash, no row
}

TEST_F(AccessLayer, CachedStatementsAreReused) {
  // With caching on, the same SQL text reuses one statement, so three runs give a use count of 3.
  // Turning caching off drops the cache.
  db.setShouldCacheStatements(true);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(db.executeUpdate("insert into t (a) values (?)", {i}));
  auto cached = db.cachedStatementForQuery("insert into t (a) values (?)");
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->useCount, 3);
  EXPECT_EQ(cached->description(), "LKRemoteConfigStatement 3 hit(s) for query insert into t (a) values (?)");
  db.setShouldCacheStatements(false);
  EXPECT_FALSE(db.cachedStatementForQuery("insert into t (a) values (?)"));
}

TEST_F(AccessLayer, StatementsAndRowsThroughExec) {
  std::vector<std::string> seen;
  // The callback gets each row of the final select as text values, so 1 and 2 arrive as "1" and
  // "2". Returning 0 lets execution continue, as sqlite3_exec's callbacks do.
  EXPECT_TRUE(db.executeStatements("insert into t (a) values (1); insert into t (a) values (2); select a from t;",
                                   [&](const Value& row) {
                                     seen.push_back(row["a"]);
                                     return 0;
                                   }));
  EXPECT_EQ(seen, (std::vector<std::string>{"1", "2"}));
  LogCapture log;
  // Inserting into a table that does not exist fails the whole batch and logs the batch error.
  EXPECT_FALSE(db.executeStatements("insert into nowhere values (1)"));
  EXPECT_TRUE(log.contains("Error inserting batch:"));
  EXPECT_EQ(LKRemoteConfigDatabase::LKRemoteConfigDBVersion(), 0x275u);
}

using AccessLayerDeathTest = AccessLayer;

TEST_F(AccessLayerDeathTest, ReentrantQueueUseIsAProgrammingError) {
  // The threadsafe style runs the dying statement in a freshly started child process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto queue = LKRemoteConfigDatabaseQueue::databaseQueueWithPath(path());
  ASSERT_TRUE(queue);
  // Calling inDatabase from inside an inDatabase block on the same queue must abort with a message
  // containing "re-entrantly".
  EXPECT_DEATH(queue->inDatabase([&](LKRemoteConfigDatabase&) { queue->inDatabase([](LKRemoteConfigDatabase&) {}); }),
               "re-entrantly");
}

TEST_F(AccessLayer, TracingFollowsItsOwnSwitchAndFailuresTheirs) {
  struct Case {
    bool logsErrors, traceExecution;
  };
  // All four combinations show the switches are independent. traceExecution alone decides the
  // statement and bound-value trace, and logsErrors alone decides the "DB Error" line.
  for (Case c : {Case{false, true}, Case{true, false}, Case{false, false}, Case{true, true}}) {
    db.logsErrors = c.logsErrors;
    db.traceExecution = c.traceExecution;
    LogCapture log;
    EXPECT_TRUE(db.executeUpdate("insert into t (a) values (?)", {1}));
    EXPECT_FALSE(db.executeUpdate("not sql at all"));
    EXPECT_EQ(log.contains("executeUpdate: insert into t (a) values (?)"), c.traceExecution);
    EXPECT_EQ(log.contains("obj: 1"), c.traceExecution);
    EXPECT_EQ(log.contains("DB Error: 1"), c.logsErrors);
  }
}
