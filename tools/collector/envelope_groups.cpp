/*
 * Runs grouped commits. add() queues an entry on waiting_ and sleeps on written_. Each writer
 * thread in run() takes up to largestGroup_ entries, writes them with the lock released, and then
 * either finishes them or, when a syncer exists, moves them to unsynced_. sync() then makes them
 * durable with one call and finishes them. The queues, the flags and each entry's done flag are
 * changed only under mutex_.
 */
#include "tools/collector/envelope_groups.h"

namespace collector {

// The syncer thread starts before any writer, so it exists before a writer can hand it a group.
EnvelopeGroups::EnvelopeGroups(Writer write, size_t largestGroup, size_t writers, Syncer makeDurable)
    : write_(std::move(write)), makeDurable_(std::move(makeDurable)), largestGroup_(largestGroup) {
  if (makeDurable_) syncer_ = std::thread([this] { sync(); });
  for (size_t writer = 0; writer < writers; ++writer) writers_.emplace_back([this, writer] { run(writer); });
}

// Shutdown runs in two stages. ending_ lets the writers drain waiting_ and exit. Only after every
// writer has joined does writersEnded_ let the syncer exit, so groups from the last writers are
// still made durable.
EnvelopeGroups::~EnvelopeGroups() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  arrived_.notify_all();
  for (auto& writer : writers_) writer.join();
  {
    std::lock_guard lock(mutex_);
    writersEnded_ = true;
  }
  writtenUnsynced_.notify_all();
  if (syncer_.joinable()) syncer_.join();
}

void EnvelopeGroups::finish(const std::vector<GroupEntry*>& group) {
  for (GroupEntry* entry : group) entry->done = true;
  written_.notify_all();
}

// One makeDurable_ call covers every group written since the last pass. A failure marks only the
// entries without a failure, so a writer's own reason is kept.
void EnvelopeGroups::sync() {
  std::unique_lock lock(mutex_);
  for (;;) {
    writtenUnsynced_.wait(lock, [&] { return writersEnded_ || !unsynced_.empty(); });
    if (unsynced_.empty()) return;
    std::vector<GroupEntry*> group = std::move(unsynced_);
    unsynced_.clear();
    lock.unlock();
    try {
      makeDurable_();
    } catch (const std::exception& error) {
      for (GroupEntry* entry : group) {
        if (!entry->failure) entry->failure = error.what();
      }
    }
    lock.lock();
    finish(group);
  }
}

// The entry lives on the caller's stack and the queues hold only its address. That address stays
// valid because add() returns only after finish() has set done under mutex_.
EnvelopeStore::Outcome EnvelopeGroups::add(const ReceivedEnvelope& received, std::any prepared) {
  GroupEntry entry;
  entry.received = &received;
  entry.prepared = std::move(prepared);
  std::unique_lock lock(mutex_);
  waiting_.push_back(&entry);
  arrived_.notify_one();
  written_.wait(lock, [&] { return entry.done; });
  if (entry.failure) throw StoreFailure(*entry.failure);
  return entry.outcome;
}

// With ending_ set a writer still drains and returns only once waiting_ is empty. Example: with
// largestGroup_ 3 and five entries waiting, one pass takes three and the next pass, or another
// writer, takes two.
void EnvelopeGroups::run(size_t writer) {
  std::unique_lock lock(mutex_);
  for (;;) {
    arrived_.wait(lock, [&] { return ending_ || !waiting_.empty(); });
    if (waiting_.empty()) return;
    std::vector<GroupEntry*> group;
    while (!waiting_.empty() && group.size() < largestGroup_) {
      group.push_back(waiting_.front());
      waiting_.pop_front();
    }
    lock.unlock();
    // The lock is released while writing so new envelopes can queue and other writers can take
    // groups meanwhile.
    try {
      write_(group, writer);
    } catch (const std::exception& error) {
      for (GroupEntry* entry : group) {
        if (!entry->failure) entry->failure = error.what();
      }
    }
    lock.lock();
    if (makeDurable_) {
      unsynced_.insert(unsynced_.end(), group.begin(), group.end());
      writtenUnsynced_.notify_one();
    } else {
      finish(group);
    }
  }
}

}  // namespace collector
