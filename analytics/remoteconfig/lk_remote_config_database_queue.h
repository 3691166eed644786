#pragma once
// LKRemoteConfigDatabaseQueue: a serial queue that owns one connection. Any thread may call it:
// every block runs on the queue, one at a time, while the caller waits, so the connection is
// only ever used from there.

#include <sqlite3.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "analytics/remoteconfig/lk_remote_config_database.h"
#include "platform/dispatch/dispatch_queue.h"

namespace larkspur {

class LKRemoteConfigDatabaseQueue {
 public:
  // Nothing (logged) when the connection cannot be opened.
  static std::shared_ptr<LKRemoteConfigDatabaseQueue> databaseQueueWithPath(
      const std::string& path, int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
      std::optional<std::string> vfs = std::nullopt);
  ~LKRemoteConfigDatabaseQueue();

  // Runs `block` on the queue and waits for it. Calling it from a block already on this queue
  // is a programming error that stops the process.
  void inDatabase(const std::function<void(LKRemoteConfigDatabase&)>& block);
  // Begins an exclusive transaction, runs `block`, then rolls back when it set the flag, else
  // commits. Answers whether the block's work was committed: NO when the transaction could not
  // begin (the block does not run), when the block asked to roll back, or when the commit failed
  // (then everything is rolled back).
  bool inTransaction(const std::function<void(LKRemoteConfigDatabase&, bool& rollback)>& block);
  // With `deferred` the begin statement is skipped (the caller's own transaction, or none).
  bool beginTransaction(bool deferred, const std::function<void(LKRemoteConfigDatabase&, bool& rollback)>& block);
  void close();

  const std::string& path() const { return path_; }

  LKRemoteConfigDatabaseQueue(std::string path, int flags, std::optional<std::string> vfs);

 private:
  LKRemoteConfigDatabase* database();
  void runOnQueue(const std::function<void()>& work);

  std::string path_;
  int openFlags_;
  std::optional<std::string> vfs_;
  std::unique_ptr<LKRemoteConfigDatabase> db_;
  std::shared_ptr<platform::DispatchQueue> queue_;
};

}  // namespace larkspur
