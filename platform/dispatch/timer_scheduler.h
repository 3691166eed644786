#pragma once
// Deadlines in monotonic Clock time for delayed blocks and timer sources. With the real clock a
// scheduler thread fires them; with the manual clock they fire on the thread that moves the
// clock, before the move returns, so a test that advances time finds the blocks already queued.
// Internal to the dispatch layer.

#include <cstdint>
#include <functional>
#include <optional>

namespace platform::detail {

// Calls `fire` (which should only hand work to a queue) once the deadline has passed.
// Answers an id for cancel().
uint64_t scheduleAt(double monotonicDeadline, std::function<void()> fire);
void cancelScheduled(uint64_t id);

// The earliest pending deadline, if any (the run loop steps virtual time through these).
std::optional<double> nextScheduledDeadline();

}  // namespace platform::detail
