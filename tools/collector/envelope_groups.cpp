#include "tools/collector/envelope_groups.h"

namespace collector {

EnvelopeGroups::EnvelopeGroups(Writer write, size_t largestGroup)
    : write_(std::move(write)), largestGroup_(largestGroup), writer_([this] { run(); }) {}

EnvelopeGroups::~EnvelopeGroups() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  arrived_.notify_all();
  writer_.join();
}

EnvelopeStore::Outcome EnvelopeGroups::add(const ReceivedEnvelope& received) {
  GroupEntry entry;
  entry.received = &received;
  std::unique_lock lock(mutex_);
  waiting_.push_back(&entry);
  arrived_.notify_one();
  written_.wait(lock, [&] { return entry.done; });
  if (entry.failure) throw StoreFailure(*entry.failure);
  return entry.outcome;
}

void EnvelopeGroups::run() {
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
    try {
      write_(group);
    } catch (const std::exception& error) {
      for (GroupEntry* entry : group) {
        if (!entry->failure) entry->failure = error.what();
      }
    }
    lock.lock();
    for (GroupEntry* entry : group) entry->done = true;
    written_.notify_all();
  }
}

}  // namespace collector
