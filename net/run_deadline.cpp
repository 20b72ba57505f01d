#include "net/run_deadline.h"

#include <algorithm>
#include <atomic>
#include <limits>

#include "net/stack.h"

namespace net {
namespace {

using Clock = std::chrono::steady_clock;

// The end of the run in the steady clock's ticks; 0 for none. Read on every
// receive, so a plain atomic rather than a lock.
std::atomic<Clock::rep> g_end{0};
std::atomic<bool> g_reached{false};

[[noreturn]] void RaiseReached() {
  g_reached.store(true, std::memory_order_relaxed);
  throw EIdRunTimeLimit();
}

}  // namespace

TIdRunDeadline::TIdRunDeadline(std::chrono::milliseconds limit) {
  g_reached.store(false, std::memory_order_relaxed);
  // A tick past the start, so that even a limit of 0 is in force.
  const Clock::rep end = (Clock::now() + limit).time_since_epoch().count();
  g_end.store(end == 0 ? 1 : end, std::memory_order_relaxed);
}

TIdRunDeadline::~TIdRunDeadline() { g_end.store(0, std::memory_order_relaxed); }

bool TIdRunDeadline::Reached() const { return g_reached.load(std::memory_order_relaxed); }

bool TIdRunDeadline::InForce() { return g_end.load(std::memory_order_relaxed) != 0; }

int32_t TIdRunDeadline::Bound(int32_t timeout) {
  const Clock::rep end = g_end.load(std::memory_order_relaxed);
  if (end == 0) return timeout;
  const Clock::duration rest = Clock::duration(end) - Clock::now().time_since_epoch();
  if (rest <= Clock::duration::zero()) RaiseReached();
  // Rounded up: a wait that ends before the limit would only wait again.
  const int64_t left = std::chrono::ceil<std::chrono::milliseconds>(rest).count();
  if (timeout == TimeoutInfinite || timeout > left) return static_cast<int32_t>(std::min<int64_t>(left, std::numeric_limits<int32_t>::max()));
  return timeout;
}

void TIdRunDeadline::RaiseIfCut(int32_t asked, int32_t bounded) {
  if (bounded != asked && InForce()) RaiseReached();
  Check();
}

void TIdRunDeadline::Check() {
  const Clock::rep end = g_end.load(std::memory_order_relaxed);
  if (end != 0 && Clock::now().time_since_epoch().count() >= end) RaiseReached();
}

}  // namespace net
