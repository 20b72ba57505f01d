// The processor time that verifying a signed download costs per GiB, without
// a network or a disk: the same bytes go through the verifying stream into a
// stream that keeps nothing, in 8192-byte blocks (a receive per block) and in
// 256 KiB writes (a large receive's blocks at once), against BLAKE2b-512 on
// the calling thread alone (libcrypto's, as before the hash had a thread of
// its own, and libb2's, the publisher's library). Processor time is user +
// system of the whole process, every thread included: the figure the goal
// speaks of; wall time shows what a second core takes off the caller.
//
//   verify_cpu [MiB] [rounds]   (default 1024 and 3)
#include <blake2.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "cpu_seconds.h"
#include "platform/crypto.h"
#include "platform/stream.h"
#include "release/verifying_stream.h"

namespace {

class DiscardStream : public platform::Stream {
 public:
  int64_t Size() const override { return size_; }
  void SetSize(int64_t size) override { size_ = size; }
  int64_t Position() const override { return size_; }
  void Seek(int64_t) override {}
  size_t Read(void*, size_t) override { return 0; }
  void Write(const void*, size_t count) override { size_ += static_cast<int64_t>(count); }

 private:
  int64_t size_ = 0;
};

// Feeds total bytes from one 256 KiB buffer in pieces of the given size.
template <typename Sink>
void Feed(const std::vector<unsigned char>& buffer, int64_t total, size_t piece, Sink sink) {
  int64_t left = total;
  size_t at = 0;
  while (left > 0) {
    const size_t n = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(piece)));
    if (at + n > buffer.size()) at = 0;
    sink(buffer.data() + at, n);
    at += n;
    left -= static_cast<int64_t>(n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t mib = argc > 1 ? std::atoll(argv[1]) : 1024;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  const int64_t total = mib << 20;
  const double gib = static_cast<double>(total) / (1 << 30);
  std::vector<unsigned char> buffer(256 * 1024);
  for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<unsigned char>(i * 131 + (i >> 9));

  // The digest each way, worked out first, so every stream is checked.
  platform::Blake2b512 reference;
  Feed(buffer, total, 8192, [&](const unsigned char* p, size_t n) { reference.Update(p, n); });
  const std::string hash = platform::HexText(reference.Final());

  struct Way {
    const char* name;
    std::function<void()> run;
  };
  const Way ways[] = {
      {"libcrypto on the caller's thread, 8192-byte blocks",
       [&] {
         platform::Blake2b512 hasher;
         Feed(buffer, total, 8192, [&](const unsigned char* p, size_t n) { hasher.Update(p, n); });
         if (platform::HexText(hasher.Final()) != hash) std::abort();
       }},
      {"libb2 on the caller's thread, 8192-byte blocks",
       [&] {
         blake2b_state state;
         blake2b_init(&state, 64);
         Feed(buffer, total, 8192, [&](const unsigned char* p, size_t n) { blake2b_update(&state, p, n); });
         unsigned char digest[64];
         blake2b_final(&state, digest, sizeof digest);
         if (platform::HexText(digest, sizeof digest) != hash) std::abort();
       }},
      {"verifying stream, 8192-byte writes",
       [&] {
         DiscardStream target;
         release::VerifyingStream verified(target, total, hash);
         Feed(buffer, total, 8192, [&](const unsigned char* p, size_t n) { verified.Write(p, n); });
         verified.Finish();
       }},
      {"verifying stream, 256 KiB writes",
       [&] {
         DiscardStream target;
         release::VerifyingStream verified(target, total, hash);
         Feed(buffer, total, 256 * 1024, [&](const unsigned char* p, size_t n) { verified.Write(p, n); });
         verified.Finish();
       }},
  };
  for (const Way& way : ways) {
    for (int round = 1; round <= rounds; ++round) {
      const double cpu_before = bench::CpuSeconds();
      const auto wall_before = std::chrono::steady_clock::now();
      way.run();
      const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
      const double cpu = bench::CpuSeconds() - cpu_before;
      std::printf("verify_cpu way=\"%s\" round=%d processor_s_per_gib=%.3f wall_s_per_gib=%.3f\n", way.name, round,
                  cpu / gib, wall / gib);
      std::fflush(stdout);
    }
  }
  return 0;
}
