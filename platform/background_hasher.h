// BLAKE2b-512 of bytes that arrive in order, worked out on a thread of its
// own: the thread that receives a download only copies each piece into a
// chunk and goes on receiving while another core hashes the chunk before.
// The hash itself costs about a second of processor time per GiB, more than
// the rest of a download on a fast link, so on two cores this takes it off
// the transfer's path. Chunks are 256 KiB, at most four of them in flight:
// the memory is the same 1 MiB whatever the size of the file. Bytes that fill
// no whole chunk are hashed by Final on the caller's thread, so a small file
// starts no thread at all.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/crypto.h"

namespace platform {

class BackgroundHasher {
 public:
  BackgroundHasher();
  // Stops the thread without hashing what is left: an abandoned download
  // leaves no thread behind.
  ~BackgroundHasher();
  BackgroundHasher(const BackgroundHasher&) = delete;
  BackgroundHasher& operator=(const BackgroundHasher&) = delete;

  // Copies the bytes; the caller may reuse its buffer at once. Waits while
  // every chunk is in flight. Raises what the hash raised on its thread.
  void Update(const void* data, size_t count);
  // Waits until every byte fed has been hashed and gives the digest; the
  // hasher is then spent. Raises what the hash raised on its thread.
  Blake2b512Digest Final();

  static constexpr size_t kChunkSize = 256 * 1024;
  static constexpr size_t kChunks = 4;

 private:
  struct Chunk {
    std::unique_ptr<unsigned char[]> bytes;
    size_t size = 0;
  };
  // Hands the filled chunk over, starting the thread with the first one.
  void HandOver();
  void Run();
  // On the caller's thread: what the hash thread raised, if anything.
  void RaiseFailure();

  Blake2b512 hasher_;  // the thread's alone while it runs
  std::vector<Chunk> chunks_;
  Chunk* filling_ = nullptr;  // the caller's; null when it holds none

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Chunk*> full_;  // handed over, in order
  std::vector<Chunk*> free_;
  bool finishing_ = false;  // no more chunks will come: hash them all, then end
  bool stopping_ = false;   // end at once
  std::exception_ptr failure_;
  std::thread thread_;
};

}  // namespace platform
