// The verifying stream with its hash on a thread of its own: a file with one
// byte changed anywhere is refused, short or long, in blocks or in large
// writes; a stream dropped half-way leaves no thread behind.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/background_hasher.h"
#include "platform/crypto.h"
#include "platform/stream.h"
#include "release/verifying_stream.h"

namespace {

using platform::BackgroundHasher;
constexpr size_t kChunk = BackgroundHasher::kChunkSize;

std::string Hash(const std::string& bytes) { return platform::HexText(platform::Blake2b512::Of(bytes)); }

// Bytes that differ from block to block, so that a chunk hashed twice, out
// of order or not at all gives another digest.
std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  uint32_t x = 2463534242u;
  for (char& c : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return bytes;
}

size_t ThreadsOfThisProcess() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// Feeds the bytes in pieces of the given size, as a transfer writes them.
void Feed(release::VerifyingStream& stream, const std::string& bytes, size_t piece) {
  for (size_t at = 0; at < bytes.size(); at += piece) {
    const size_t n = std::min(piece, bytes.size() - at);
    stream.Write(bytes.data() + at, n);
  }
}

TEST(VerifyingStream, RefusesAFileWithOneByteChangedAnywhere) {
  struct Case {
    const char* what;
    size_t size;
    size_t changed_at;
  };
  const size_t long_size = 9 * kChunk + 8192 * 5 + 123;  // ends in a partial block
  const Case cases[] = {
      {"short file, first byte", 5000, 0},
      {"short file, last byte", 5000, 4999},
      {"long file, first block", long_size, 17},
      {"long file, a block in the middle", long_size, 4 * kChunk + 8192 * 3 + 5},
      {"long file, the last byte of a chunk", long_size, 2 * kChunk - 1},
      {"long file, the last partial block", long_size, long_size - 50},
      {"long file, the last byte", long_size, long_size - 1},
      {"long file, unchanged", long_size, SIZE_MAX},
      {"short file, unchanged", 5000, SIZE_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string signed_bytes = Pattern(c.size);
    std::string served = signed_bytes;
    if (c.changed_at != SIZE_MAX) served[c.changed_at] = static_cast<char>(served[c.changed_at] ^ 0x01);
    for (const size_t piece : {size_t{8192}, kChunk}) {
      SCOPED_TRACE(piece);
      platform::MemoryStream file;
      release::VerifyingStream verified(file, static_cast<int64_t>(signed_bytes.size()), Hash(signed_bytes));
      Feed(verified, served, piece);
      // Every byte reached the file: the stream only judges it.
      EXPECT_EQ(file.Size(), static_cast<int64_t>(served.size()));
      if (c.changed_at == SIZE_MAX) {
        EXPECT_NO_THROW(verified.Finish());
      } else {
        EXPECT_THROW(verified.Finish(), release::EFileNotAsSigned);
      }
    }
  }
}

TEST(VerifyingStream, RefusesTheFirstBlockPastTheSignedCountOfALongFile) {
  const std::string signed_bytes = Pattern(6 * kChunk + 100);
  platform::MemoryStream file;
  release::VerifyingStream verified(file, static_cast<int64_t>(signed_bytes.size()), Hash(signed_bytes));
  Feed(verified, signed_bytes, 8192);
  EXPECT_THROW(verified.Write("x", 1), release::EFileNotAsSigned);
  EXPECT_EQ(file.Size(), static_cast<int64_t>(signed_bytes.size()));
}

TEST(VerifyingStream, ADownloadDroppedHalfWayLeavesNoThreadBehind) {
  const std::string signed_bytes = Pattern(12 * kChunk);
  // One stream first: a runtime (a sanitizer's) may start a thread of its
  // own with the first thread the program starts, and keep it.
  {
    platform::MemoryStream file;
    release::VerifyingStream verified(file, static_cast<int64_t>(signed_bytes.size()), Hash(signed_bytes));
    Feed(verified, signed_bytes, 8192);
    verified.Finish();
  }
  const size_t before = ThreadsOfThisProcess();
  for (const size_t stop_at : {kChunk + 8192, 6 * kChunk, 12 * kChunk}) {
    SCOPED_TRACE(stop_at);
    {
      platform::MemoryStream file;
      release::VerifyingStream verified(file, static_cast<int64_t>(signed_bytes.size()), Hash(signed_bytes));
      Feed(verified, signed_bytes.substr(0, stop_at), 8192);
      EXPECT_GT(ThreadsOfThisProcess(), before);
      // The transfer fails or is aborted here: no Finish.
    }
    EXPECT_EQ(ThreadsOfThisProcess(), before);
  }
  // Finished streams end their thread too.
  {
    platform::MemoryStream file;
    release::VerifyingStream verified(file, static_cast<int64_t>(signed_bytes.size()), Hash(signed_bytes));
    Feed(verified, signed_bytes, 8192);
    verified.Finish();
    EXPECT_EQ(ThreadsOfThisProcess(), before);
  }
}

}  // namespace
