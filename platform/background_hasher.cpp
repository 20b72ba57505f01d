/*
 * Update copies bytes into a chunk taken from the free list, and HandOver queues each full chunk.
 * A worker thread hashes queued chunks from the front and returns them to the free list, all under
 * one mutex and one condition variable that wakes either side. Final drains the queue and joins
 * the thread before hashing the partial chunk, so the bytes are hashed in the order they were fed.
 */
#include "platform/background_hasher.h"

#include <algorithm>
#include <cstring>
#include <system_error>

namespace platform {

BackgroundHasher::BackgroundHasher() : chunks_(kChunks) {
  // chunks_ is never resized after this, so these pointers stay valid for the object's life.
  for (Chunk& chunk : chunks_) free_.push_back(&chunk);
}

BackgroundHasher::~BackgroundHasher() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void BackgroundHasher::Update(const void* data, size_t count) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (count > 0) {
    if (filling_ == nullptr) {
      std::unique_lock<std::mutex> lock(mutex_);
      // Also wakes on a failure, so a caller blocked with every chunk in flight is not left
      // waiting.
      changed_.wait(lock, [this] { return !free_.empty() || failure_; });
      if (failure_) {
        lock.unlock();
        RaiseFailure();
      }
      filling_ = free_.back();
      free_.pop_back();
      lock.unlock();
      // Allocated once, on first use: a small file needs one chunk.
      if (!filling_->bytes) filling_->bytes = std::make_unique<unsigned char[]>(kChunkSize);
      filling_->size = 0;
    }
    const size_t n = std::min(count, kChunkSize - filling_->size);
    std::memcpy(filling_->bytes.get() + filling_->size, bytes, n);
    filling_->size += n;
    bytes += n;
    count -= n;
    if (filling_->size == kChunkSize) HandOver();
  }
}

void BackgroundHasher::HandOver() {
  if (!thread_.joinable()) {
    try {
      thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
      // No thread to be had: the chunk is hashed here, as it would be
      // without one.
      hasher_.Update(filling_->bytes.get(), filling_->size);
      // The chunk stays with the caller, emptied, and is filled again.
      filling_->size = 0;
      return;
    }
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    full_.push_back(filling_);
  }
  filling_ = nullptr;
  changed_.notify_all();
}

void BackgroundHasher::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || !full_.empty() || finishing_; });
    // With stopping_ clear, an empty queue here means finishing_ is set and every chunk has been
    // hashed.
    if (stopping_ || full_.empty()) return;
    Chunk* chunk = full_.front();
    full_.pop_front();
    // After a failure the chunks are only given back: the digest is lost.
    const bool failed = failure_ != nullptr;
    lock.unlock();
    std::exception_ptr error;
    if (!failed) {
      try {
        hasher_.Update(chunk->bytes.get(), chunk->size);
      } catch (...) {
        error = std::current_exception();
      }
    }
    lock.lock();
    if (error) failure_ = error;
    free_.push_back(chunk);
    changed_.notify_all();
  }
}

void BackgroundHasher::RaiseFailure() {
  std::lock_guard<std::mutex> lock(mutex_);
  // failure_ is not cleared, so every later Update or Final raises it again.
  if (failure_) std::rethrow_exception(failure_);
}

Blake2b512Digest BackgroundHasher::Final() {
  if (thread_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      finishing_ = true;
    }
    changed_.notify_all();
    thread_.join();
    RaiseFailure();
  }
  // The last bytes, less than a chunk, after every whole chunk before them.
  if (filling_ != nullptr && filling_->size > 0) hasher_.Update(filling_->bytes.get(), filling_->size);
  filling_ = nullptr;
  return hasher_.Final();
}

}  // namespace platform
