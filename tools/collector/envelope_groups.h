#pragma once
// Grouped commits for an envelope store: request threads call add(), which waits; one writer
// thread takes every envelope waiting (up to a bound), has the store write them as one group
// (one transaction, one batch of inserts), and then lets each add() return with its own
// outcome. So the cost of making a write durable is shared by all the envelopes that arrived
// while the previous group was written, and an envelope is still answered only after its group
// is durable.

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
  EnvelopeStore::Outcome outcome = EnvelopeStore::Outcome::Stored;
  std::optional<std::string> failure;  // why it was not stored; add() throws StoreFailure with it
  bool done = false;
};

class EnvelopeGroups {
 public:
  // `write` stores a group, setting each entry's outcome or failure; it runs on the writer
  // thread only, one group at a time.
  using Writer = std::function<void(const std::vector<GroupEntry*>& group)>;

  EnvelopeGroups(Writer write, size_t largestGroup);
  // Writes what still waits, then ends the writer thread.
  ~EnvelopeGroups();
  EnvelopeGroups(const EnvelopeGroups&) = delete;
  EnvelopeGroups& operator=(const EnvelopeGroups&) = delete;

  EnvelopeStore::Outcome add(const ReceivedEnvelope& received);

 private:
  void run();

  Writer write_;
  size_t largestGroup_;
  std::mutex mutex_;
  std::condition_variable arrived_, written_;
  std::deque<GroupEntry*> waiting_;
  bool ending_ = false;
  std::thread writer_;
};

}  // namespace collector
