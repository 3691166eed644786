#pragma once
// Grouped commits for an envelope store: request threads call add(), which waits; a writer
// thread takes every envelope waiting (up to a bound), has the store write them as one group
// (one transaction, one batch of inserts), and then lets each add() return with its own
// outcome. So the cost of making a write durable is shared by all the envelopes that arrived
// while the previous group was written, and an envelope is still answered only after its group
// is durable. A store whose groups may be written side by side (a database server) can have
// several writer threads; each takes the envelopes waiting when it is free.
//
// A store can also split "written" from "durable": its writer commits without waiting for the
// disk, and `makeDurable` (on a thread of its own, once for every group written since it last
// ran) waits for the disk before those groups are answered. The writer meanwhile goes on with
// the next group, so writing and syncing overlap.

#include <any>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tools/collector/envelope_store.h"

namespace collector {

struct GroupEntry {
  const ReceivedEnvelope* received = nullptr;
  std::any prepared;  // what the store made of it before it joined a group, if anything
  EnvelopeStore::Outcome outcome = EnvelopeStore::Outcome::Stored;
  std::optional<std::string> failure;  // why it was not stored; add() throws StoreFailure with it
  bool done = false;
};

class EnvelopeGroups {
 public:
  // `write` stores a group, setting each entry's outcome or failure; it runs on the writer
  // threads only, each writing one group at a time; `writer` says which (0 to writers - 1).
  using Writer = std::function<void(const std::vector<GroupEntry*>& group, size_t writer)>;

  // `makeDurable` throws (StoreFailure) when the disk could not take what was written.
  using Syncer = std::function<void()>;

  EnvelopeGroups(Writer write, size_t largestGroup, size_t writers = 1, Syncer makeDurable = {});
  // Writes what still waits, then ends the writer thread.
  ~EnvelopeGroups();
  EnvelopeGroups(const EnvelopeGroups&) = delete;
  EnvelopeGroups& operator=(const EnvelopeGroups&) = delete;

  // Waits until the envelope's group is written; `prepared` is handed to the writer with it.
  EnvelopeStore::Outcome add(const ReceivedEnvelope& received, std::any prepared = {});

 private:
  void run(size_t writer);
  void sync();
  void finish(const std::vector<GroupEntry*>& group);

  Writer write_;
  Syncer makeDurable_;
  size_t largestGroup_;
  std::mutex mutex_;
  std::condition_variable arrived_, written_;
  std::deque<GroupEntry*> waiting_;
  std::vector<GroupEntry*> unsynced_;  // written, not yet durable
  std::condition_variable writtenUnsynced_;
  bool ending_ = false, writersEnded_ = false;
  std::vector<std::thread> writers_;
  std::thread syncer_;
};

}  // namespace collector
