/*
 * Stores bytes in a single growing heap block. The simple buffer moves the remaining bytes to the
 * front on every drop. The managed buffer only advances offset_ and moves bytes in Pack, which
 * DropBytes runs once the offset reaches PackThreshold. DropBytes and ConsumeBytes report the
 * count through OnBytesRemoved.
 */
#include "net/buffers.h"

#include <algorithm>
#include <cstring>

#include "net/exceptions.h"

namespace net {

void TIdSimpleBuffer::Reserve(size_t total) {
  if (total <= capacity_) return;
  // Grows at least twofold: capacity 100 with 150 needed becomes 200, and from 0 it becomes
  // exactly total.
  const size_t capacity = std::max(total, capacity_ * 2);
  std::unique_ptr<char[]> grown(new char[capacity]);
  if (size_ > 0) std::memcpy(grown.get(), data_.get(), size_);
  data_ = std::move(grown);
  capacity_ = capacity;
}

void TIdSimpleBuffer::Append(const void* bytes, size_t count) {
  if (count == 0) return;
  std::memcpy(AppendSpace(count), bytes, count);
  Commit(count);
}

// size_ is the physical end, so in a managed buffer the consumed bytes still in front count
// against capacity. The pointer stays valid until the next growth.
char* TIdSimpleBuffer::AppendSpace(size_t count) {
  Reserve(size_ + count);
  return data_.get() + size_;
}

// Copies through the virtual Memory, so a managed buffer yields bytes from its offset.
std::string TIdSimpleBuffer::TakeBytes(int32_t count) {
  if (count < 0 || count > Size()) throw EIdNotEnoughDataInBuffer();
  std::string bytes(Memory(), static_cast<size_t>(count));
  DropBytes(count);
  return bytes;
}

void TIdSimpleBuffer::NotifyRemoved(int32_t count) {
  if (OnBytesRemoved) OnBytesRemoved(this, count);
}

void TIdSimpleBuffer::DropBytes(int32_t count) {
  if (count < 0 || count > Size()) throw EIdNotEnoughDataInBuffer();
  const size_t n = static_cast<size_t>(count);
  if (n < size_) std::memmove(data_.get(), data_.get() + n, size_ - n);
  size_ -= n;
  NotifyRemoved(count);
}

void TIdManagedBuffer::Consume(int32_t count) {
  if (count < 0 || count > Size()) throw EIdNotEnoughDataInBuffer();
  // Taking all the bytes resets both counters, so the next append starts at the physical start
  // with no move.
  if (count == Size()) {
    size_ = 0;
    offset_ = 0;
  } else {
    offset_ += static_cast<size_t>(count);
  }
}

void TIdManagedBuffer::DropBytes(int32_t count) {
  Consume(count);
  // Example: consumes that bring the offset to 40000 trigger a pack here; NotifyRemoved runs after
  // the pack.
  if (offset_ >= static_cast<size_t>(PackThreshold)) Pack();
  NotifyRemoved(count);
}

void TIdManagedBuffer::ConsumeBytes(int32_t count) {
  Consume(count);
  NotifyRemoved(count);
}

void TIdManagedBuffer::Pack() {
  if (offset_ == 0) return;
  std::memmove(data_.get(), data_.get() + offset_, size_ - offset_);
  size_ -= offset_;
  offset_ = 0;
}

void TIdManagedBuffer::EmptyBuffer() {
  size_ = 0;
  offset_ = 0;
}

}  // namespace net
