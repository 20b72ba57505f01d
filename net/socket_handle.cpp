/*
 * Implements each socket operation by forwarding to Stack() and keeping is_open_, socket_id_ and
 * the cached local and remote addresses in step with it. Allocate, Accept and Adopt open the
 * handle. ShutAndClose clears is_open_ before closing, so a repeated call does nothing.
 * ForgetSocket drops the descriptor without closing it. WaitReadable first bounds the time-out by
 * the run's limit. WaitReadableFor then cuts the wait into slices for the keep-responsive
 * component and checks is_open_ around each slice.
 */
#include "net/socket_handle.h"

#include <algorithm>

#include "net/anti_freeze.h"
#include "net/exceptions.h"
#include "net/run_deadline.h"

namespace net {

// Starts with no socket and empty local and remote addresses.
TIdSocketHandle::TIdSocketHandle() { ForgetSocket(true); }

void TIdSocketHandle::Allocate(int type, int protocol) {
  // Closing first means a handle reused for a new connection does not keep its previous descriptor
  // open.
  ShutAndClose();
  socket_id_ = Stack().CreateSocket(type, protocol);
  is_open_ = true;
}

void TIdSocketHandle::SetRemote(const std::string& ip, int32_t port) {
  remote_ip_ = ip;
  remote_port_ = port;
}

bool TIdSocketHandle::BindOnce() {
  // When CheckSocketResult reports the listed error, BindOnce gives false so BindLocal can try
  // another port. On success RefreshLocal records the address and port the system actually bound.
  if (Stack().CheckSocketResult(Stack().BindLocal(socket_id_, Id_PF_INET4, IP, Port), {10048})) return false;
  RefreshLocal();
  return true;
}

void TIdSocketHandle::BindLocal() {
  if (Port == 0 && ClientPortMin != 0 && ClientPortMax != 0) {
    if (ClientPortMin > ClientPortMax) throw EIdInvalidPortRange(ClientPortMin, ClientPortMax);
    // Tries from the top down: a range of 5000 to 5002 tries 5002, 5001, then 5000. After a failed
    // pass Port is left at ClientPortMin when the exception is raised.
    for (int32_t port = ClientPortMax; port >= ClientPortMin; --port) {
      Port = port;
      if (BindOnce()) return;
    }
    throw EIdCanNotBindPortInRange(ClientPortMin, ClientPortMax);
  }
  // With a fixed Port or no range there is a single attempt, and any refusal becomes
  // EIdCouldNotBindSocket.
  if (!BindOnce()) throw EIdCouldNotBindSocket();
}

int TIdSocketHandle::Connect(int family) {
  const int result = Stack().Connect(socket_id_, family, remote_ip_, remote_port_);
  // Addresses are refreshed only on success. A result of -1 leaves them as they were for the
  // caller's check.
  if (result != -1) {
    RefreshLocal();
    RefreshPeer();
  }
  return result;
}

void TIdSocketHandle::ListenOn(int queue_length) { Stack().CheckSocketResult(Stack().ListenOn(socket_id_, queue_length)); }

bool TIdSocketHandle::Accept(TIdStackSocketHandle listening) {
  // The previous socket is forgotten, not closed, and the reset stays in place when the accept
  // fails.
  ForgetSocket(true);
  std::string ip;
  int32_t port = 0;
  const TIdStackSocketHandle s = Stack().Accept(listening, ip, port);
  if (Stack().CheckSocketResult(s, {10004, 10038})) return false;
  socket_id_ = s;
  is_open_ = true;
  RefreshLocal();
  RefreshPeer();
  return true;
}

void TIdSocketHandle::Adopt(TIdStackSocketHandle accepted) {
  ForgetSocket(true);
  socket_id_ = accepted;
  is_open_ = true;
  RefreshLocal();
  RefreshPeer();
}

bool TIdSocketHandle::SelectReadable(int32_t timeout) { return Stack().WaitReadable(socket_id_, timeout) == 1; }

bool TIdSocketHandle::WaitReadable(int32_t timeout) {
  // Within the run's time limit: a wait that it cut off raises instead of
  // telling a time-out that the caller would take for its own.
  const int32_t bounded = TIdRunDeadline::Bound(timeout);
  const bool readable = WaitReadableFor(bounded);
  // Only an unreadable result can mean the limit cut the wait short.
  if (!readable) TIdRunDeadline::RaiseIfCut(timeout, bounded);
  return readable;
}

bool TIdSocketHandle::WaitReadableFor(int32_t timeout) {
  // One wait and the keep-responsive hook after it. The component may run
  // handlers that close this socket; a closed socket is never readable.
  auto wait_once = [this](int32_t t) {
    if (!is_open_) throw EIdConnClosedGracefully();
    const bool readable = SelectReadable(t);
    TIdAntiFreezeBase::KeepResponsive(!readable);
    if (!is_open_) throw EIdConnClosedGracefully();
    return readable;
  };

  if (!is_open_) throw EIdConnClosedGracefully();
  if (TIdAntiFreezeBase::AntiFreezeInUse()) {
    // A slice below 1 ms would never bring a finite wait to its end.
    const int32_t slice = std::max<int32_t>(ActiveAntiFreeze()->IdleTimeOut, 1);
    if (timeout == TimeoutInfinite) {
      // Ends only with true or with an exception from wait_once, such as a close made by a
      // handler.
      while (!wait_once(slice)) {
      }
      return true;
    }
    if (timeout > slice) {
      // The remainder first, then whole slices: 600 with 250 is 100, 250, 250.
      int32_t first = timeout % slice;
      if (first == 0) first = slice;
      if (wait_once(first)) return true;
      for (int32_t left = timeout - first; left > 0; left -= slice) {
        if (wait_once(slice)) return true;
      }
      return false;
    }
  }
  // Reached without the component, or when the time-out fits in one slice: a single wait of the
  // whole time-out.
  return wait_once(timeout);
}

int TIdSocketHandle::SendBytes(const void* buffer, int32_t length, int flags) {
  return Stack().SendBytes(socket_id_, buffer, length, flags);
}

int TIdSocketHandle::ReceiveBytes(void* buffer, int32_t length, int flags) {
  return Stack().ReceiveBytes(socket_id_, buffer, length, flags);
}

void TIdSocketHandle::WidenReceiveWindow(int32_t bytes) {
  if (is_open_) Stack().WidenReceiveWindow(socket_id_, bytes);
}

void TIdSocketHandle::SetOption(int level, int option, const void* value, int length) {
  Stack().CheckSocketResult(Stack().SetOption(socket_id_, level, option, value, length));
}

void TIdSocketHandle::ShutAndClose() {
  if (!is_open_) return;
  // Cleared before the stack calls, so a close reentered from them returns at once.
  is_open_ = false;
  Stack().Shutdown(socket_id_, Id_SD_Send);
  Stack().ShutAndClose(socket_id_);
}

void TIdSocketHandle::ForgetSocket(bool reset_local) {
  is_open_ = false;
  socket_id_ = Id_INVALID_SOCKET;
  if (reset_local) {
    IP.clear();
    Port = 0;
  }
  remote_ip_.clear();
  remote_port_ = 0;
}

void TIdSocketHandle::RefreshLocal() {
  int family = 0;
  Stack().GetSockName(socket_id_, family, IP, Port);
}

void TIdSocketHandle::RefreshPeer() {
  int family = 0;
  Stack().GetPeerName(socket_id_, family, remote_ip_, remote_port_);
}

void TIdSocketHandle::CopyValuesFrom(const TIdSocketHandle& source) {
  IP = source.IP;
  Port = source.Port;
  remote_ip_ = source.remote_ip_;
  remote_port_ = source.remote_port_;
}

}  // namespace net
