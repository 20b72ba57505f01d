#include "net/write_behind.h"

#include "platform/stream.h"

namespace net {

void TIdWriteBehind::Add(const char* bytes, size_t count) {
  if (size_ > 0 && start_ + size_ != bytes) Flush();
  if (size_ == 0) start_ = bytes;
  size_ += count;
}

void TIdWriteBehind::Flush() {
  if (size_ == 0) return;
  // Forgotten first: a write that fails is not tried again on the way out.
  const char* start = start_;
  const size_t size = size_;
  start_ = nullptr;
  size_ = 0;
  stream_.Write(start, size);
}

}  // namespace net
