/*
 * Serializes every use of one SQLite connection through a private serial dispatch queue. The
 * factory builds the object and opens the connection on the calling thread, and it returns nullptr
 * when that open fails. Later calls go through runOnQueue, which waits synchronously for the work
 * to finish and aborts when called from the queue's own thread. database() reopens the connection
 * with the stored flags and VFS whenever it was closed or dropped, so inDatabase and the
 * transaction methods still work after close(). Destruction releases the connection on the queue,
 * after any work already queued there.
 */
#include "analytics/remoteconfig/lk_remote_config_database_queue.h"

#include <cstdlib>

#include "platform/foundation/log.h"

namespace larkspur {

namespace {
// The queue-specific key whose value, on a queue's own thread, is that queue object.
const int kQueueKey = 0;
}  // namespace

LKRemoteConfigDatabaseQueue::LKRemoteConfigDatabaseQueue(std::string path, int flags, std::optional<std::string> vfs)
    : path_(std::move(path)),
      openFlags_(flags),
      vfs_(std::move(vfs)),
      db_(std::make_unique<LKRemoteConfigDatabase>(path_)),
      queue_(platform::DispatchQueue::serial("LKRemoteConfigdb")) {
  // Tags the queue with this object so that runOnQueue can tell, through currentSpecific, that it
  // is already running on it.
  queue_->setSpecific(&kQueueKey, this);
}

LKRemoteConfigDatabaseQueue::~LKRemoteConfigDatabaseQueue() {
  // Releasing the connection inside a synchronous block lets any work still queued finish with it
  // first.
  queue_->sync([this] { db_.reset(); });
}

std::shared_ptr<LKRemoteConfigDatabaseQueue> LKRemoteConfigDatabaseQueue::databaseQueueWithPath(
    const std::string& path, int flags, std::optional<std::string> vfs) {
  auto queue = std::make_shared<LKRemoteConfigDatabaseQueue>(path, flags, vfs);
  // The open happens here, on the calling thread, so a failed open yields nullptr instead of an
  // object with a closed connection; the constructor has already kept the flags and VFS for later
  // reopening.
  if (!queue->db_->openWithFlags(flags, vfs)) {
    platform::logMessage(platform::LogLevel::Error, "Could not create database queue for path " + path);
    return nullptr;
  }
  return queue;
}

void LKRemoteConfigDatabaseQueue::runOnQueue(const std::function<void()>& work) {
  // A synchronous dispatch onto the serial queue from its own thread would wait for itself
  // forever, so re-entry ends the process instead.
  if (platform::DispatchQueue::currentSpecific(&kQueueKey) == this) {
    platform::logError(
        "LKRemoteConfigDatabaseQueue: inDatabase: was called re-entrantly on the same queue, "
        "which would deadlock");
    std::abort();
  }
  queue_->sync(work);
}

LKRemoteConfigDatabase* LKRemoteConfigDatabaseQueue::database() {
  // After close() the connection is gone, so a fresh one is made for the same path and opened with
  // the flags given at construction.
  if (!db_) db_ = std::make_unique<LKRemoteConfigDatabase>(path_);
  if (!db_->isOpen() && !db_->openWithFlags(openFlags_, vfs_)) {
    platform::logMessage(platform::LogLevel::Error,
                         "LKRemoteConfigDatabaseQueue could not reopen database for path " + path_);
    // A connection that will not open is dropped, so the next call tries again from scratch and
    // the block is skipped.
    db_.reset();
    return nullptr;
  }
  return db_.get();
}

void LKRemoteConfigDatabaseQueue::inDatabase(const std::function<void(LKRemoteConfigDatabase&)>& block) {
  runOnQueue([&] {
    auto* db = database();
    if (!db) return;
    block(*db);
    // The block has already returned, so the only response to a result set it left open is this
    // warning.
    if (db->openResultSetCount() > 0) {
      platform::logWarning(
          "Warning: there is at least one open result set around after performing "
          "[LKRemoteConfigDatabaseQueue inDatabase:]");
    }
  });
}

bool LKRemoteConfigDatabaseQueue::beginTransaction(bool deferred,
                                                   const std::function<void(LKRemoteConfigDatabase&, bool&)>& block) {
  bool committed = false;
  runOnQueue([&] {
    auto* db = database();
    if (!db) return;
    // Without the transaction the block's statements would each commit alone, and a failure
    // half-way would keep the first half: nothing runs then.
    if (!deferred && !db->beginTransaction()) return;
    bool rollback = false;
    block(*db, rollback);
    // If the block sets rollback, the commit is skipped, rollback runs and false is returned; if
    // the commit itself fails, rollback also runs.
    if (!rollback && db->commit()) {
      committed = true;
      return;
    }
    db->rollback();
  });
  return committed;
}

bool LKRemoteConfigDatabaseQueue::inTransaction(const std::function<void(LKRemoteConfigDatabase&, bool&)>& block) {
  return beginTransaction(false, block);
}

void LKRemoteConfigDatabaseQueue::close() {
  // Closing on the queue keeps it from interleaving with a running block; database() reopens the
  // connection on the next use.
  runOnQueue([this] {
    if (db_) db_->close();
    db_.reset();
  });
}

}  // namespace larkspur
