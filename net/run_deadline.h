// The time limit of a whole run (the command line's --max-time). The FTP
// client's own limits count silence only, so a server that sends a byte now
// and then keeps every wait alive; this one counts from the run's start.
// While a limit is in force no wait of the transport lasts past it: a
// connect (its look-up too), a reply, a data connection's bytes, an accept,
// a TLS handshake or a SOCKS reply is each cut to the time left, and a wait,
// a receive or a send once it has passed raises EIdRunTimeLimit, so that a
// run ends through the failures it already handles (a failed check, a
// failed row) instead of being killed. One limit per process, as the run is
// the process's; the window sets none, and without one nothing changes.
#pragma once

#include <chrono>
#include <cstdint>

#include "net/exceptions.h"

namespace net {

class EIdRunTimeLimit : public EIdException {
 public:
  EIdRunTimeLimit() : EIdException("The run's time limit has passed.") {}
};

class TIdRunDeadline {
 public:
  // In force from now for limit, until destroyed. Only one at a time.
  explicit TIdRunDeadline(std::chrono::milliseconds limit);
  ~TIdRunDeadline();
  TIdRunDeadline(const TIdRunDeadline&) = delete;
  TIdRunDeadline& operator=(const TIdRunDeadline&) = delete;

  // Whether the limit has cut the run off: a wait, receive or send raised
  // EIdRunTimeLimit.
  bool Reached() const;

  // For the transport. Whether a limit is in force.
  static bool InForce();
  // A wait's time-out in milliseconds cut to the time left: TimeoutInfinite
  // and any longer time-out become the time left; other negative values
  // (a poll) stay. Raises EIdRunTimeLimit when no time is left.
  static int32_t Bound(int32_t timeout);
  // After a wait of Bound(asked) that ended without what it waited for:
  // raises EIdRunTimeLimit when the limit cut the wait short (by the clock
  // it may end a little before the limit) or has passed meanwhile.
  static void RaiseIfCut(int32_t asked, int32_t bounded);
  // Raises EIdRunTimeLimit when the limit in force has passed.
  static void Check();
};

}  // namespace net
