// The blocks of a receive that have been reported but not yet written, kept
// where they lie in the receive buffer and written to the stream in one
// call: a receive of 256 KiB becomes one write instead of 32. Blocks are
// still reported one by one, and whatever ends the reading, every block
// reported reaches the stream before the reading returns, and none that was
// not.
#pragma once

#include <cstddef>

namespace platform {
class Stream;
}

namespace net {

class TIdWriteBehind {
 public:
  explicit TIdWriteBehind(platform::Stream& stream) : stream_(stream) {}
  TIdWriteBehind(const TIdWriteBehind&) = delete;
  TIdWriteBehind& operator=(const TIdWriteBehind&) = delete;

  // A block that is to be written; the bytes must stay in place until the
  // next Flush. One that does not follow the ones kept writes those first.
  void Add(const char* bytes, size_t count);
  // Writes what is kept; before anything moves the bytes.
  void Flush();

 private:
  platform::Stream& stream_;
  const char* start_ = nullptr;
  size_t size_ = 0;
};

}  // namespace net
