// Reads one long stream over loopback the way a download does: ReadIntoStream
// until the peer closes, 8192-byte blocks from receives of up to 256 KiB,
// work events on. Prints the
// throughput and the peak resident memory.
//
//   net_stream_read [MiB]   (default 1024)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "net/tcp_client.h"
#include "platform/stream.h"

namespace {

// Keeps nothing but the length and a cheap sum, so the figure is the
// transport's, not a file system's.
class CountingStream : public platform::Stream {
 public:
  // Keeps position within size as a file would: shrinking to 100 bytes with the position at 300
  // leaves the position at 100.
  int64_t Size() const override { return size_; }
  void SetSize(int64_t size) override {
    size_ = size;
    if (position_ > size_) position_ = size_;
  }
  int64_t Position() const override { return position_; }
  void Seek(int64_t position) override { position_ = position; }
  // The stream is only written to, so every read returns zero bytes.
  size_t Read(void*, size_t) override { return 0; }
  // Adds one byte in every 64 to the sum, 128 of an 8192-byte block, so the checksum costs little
  // beside the transfer. Size grows only when a write ends past it, so rewriting after a Seek
  // leaves it alone.
  void Write(const void* buffer, size_t count) override {
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    for (size_t i = 0; i < count; i += 64) sum_ += bytes[i];
    position_ += static_cast<int64_t>(count);
    if (position_ > size_) size_ = position_;
  }
  uint64_t sum() const { return sum_; }

 private:
  int64_t size_ = 0;
  int64_t position_ = 0;
  uint64_t sum_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  // The default of 1024 MiB gives 1073741824 bytes; an argument atoll cannot read gives zero
  // bytes.
  const int64_t mib = argc > 1 ? std::atoll(argv[1]) : 1024;
  const int64_t total = mib * 1024 * 1024;

  // The address is zeroed, so its port is 0 and the kernel picks a free one; getsockname reads it
  // back for the client.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 1) != 0) return 1;
  socklen_t length = sizeof a;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length);
  const int port = ntohs(a.sin_port);

  // Accepts the one connection and sends the whole total in 64 KiB chunks. The write shutdown is
  // the end of stream that lets the client's read return.
  std::thread sender([&] {
    const int fd = ::accept(listener, nullptr, nullptr);
    std::vector<unsigned char> chunk(65536);
    // A repeating pattern rather than zeros, so the sum depends on which bytes arrive.
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<unsigned char>(i * 7 + 3);
    int64_t left = total;
    while (left > 0) {
      const size_t n = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(chunk.size())));
      const ssize_t sent = ::send(fd, chunk.data(), n, MSG_NOSIGNAL);
      // An error or zero-byte send ends the loop early; the client then gets fewer bytes and the
      // exit status is 1.
      if (sent <= 0) break;
      left -= sent;
    }
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
  });

  net::TIdTCPClient client;
  client.Host = "127.0.0.1";
  client.Port = port;
  client.RecvBufferSize = 8192;
  int64_t works = 0;
  int32_t last_count = 0;
  client.OnWorkBegin = [](net::TIdComponent*, net::TWorkMode, int32_t) {};
  // The number of events shows how often the transport reports progress; the last count shows how
  // far it got.
  client.OnWork = [&](net::TIdComponent*, net::TWorkMode, int32_t count) {
    ++works;
    last_count = count;
  };
  client.OnWorkEnd = [](net::TIdComponent*, net::TWorkMode) {};
  client.Connect();

  CountingStream stream;
  // Only the read is timed: connecting and the sender's start fall outside the figure.
  const auto start = std::chrono::steady_clock::now();
  client.ReadIntoStream(stream, -1, true);
  const auto end = std::chrono::steady_clock::now();
  // Joined after the clock stops, so the wait for the sender's close is not timed.
  sender.join();
  ::close(listener);

  // MB/s divides by 1e6 and MiB/s by 1048576: 1 GiB in 2 s gives 536.9 MB/s and 512.0 MiB/s.
  const double seconds = std::chrono::duration<double>(end - start).count();
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  std::printf("bytes %lld (expected %lld), work events %lld, last count %d\n", static_cast<long long>(stream.Size()),
              static_cast<long long>(total), static_cast<long long>(works), last_count);
  std::printf("time %.3f s, %.1f MB/s (%.1f MiB/s), peak RSS %ld KiB\n", seconds, total / seconds / 1e6,
              total / seconds / (1024.0 * 1024.0), usage.ru_maxrss);
  // Exits 0 only when every byte sent arrived.
  return stream.Size() == total ? 0 : 1;
}
