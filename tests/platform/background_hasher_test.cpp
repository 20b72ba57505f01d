// BLAKE2b-512 on a thread of its own: the digest is the one the hash gives
// for all the bytes at once, whatever pieces they come in and whether or not
// a whole chunk went to the thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/background_hasher.h"
#include "platform/crypto.h"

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

TEST(BackgroundHasher, GivesTheDigestOfTheWholeFileInAnyPieces) {
  struct Case {
    const char* what;
    size_t size;
    size_t piece;
  };
  const Case cases[] = {
      {"nothing", 0, 8192},
      {"one byte", 1, 8192},
      {"a short file in blocks", 100000, 8192},
      {"one byte short of a chunk", kChunk - 1, 8192},
      {"exactly one chunk", kChunk, kChunk},
      {"one byte past a chunk", kChunk + 1, 8192},
      {"more chunks than are in flight, in blocks", (BackgroundHasher::kChunks + 3) * kChunk + 8192 * 3 + 17, 8192},
      {"in pieces larger than a chunk", 5 * kChunk + 4711, kChunk + 3},
      {"in odd pieces", 2 * kChunk + 999, 1000},
      {"a long file in receives of 256 KiB", 64 * kChunk + 5, kChunk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string bytes = Pattern(c.size);
    BackgroundHasher hasher;
    for (size_t at = 0; at < bytes.size(); at += c.piece) {
      hasher.Update(bytes.data() + at, std::min(c.piece, bytes.size() - at));
    }
    EXPECT_EQ(platform::HexText(hasher.Final()), Hash(bytes));
  }
}

TEST(BackgroundHasher, AHasherDroppedWithChunksInFlightEndsItsThread) {
  const std::string bytes = Pattern(BackgroundHasher::kChunks * 3 * kChunk);
  for (int round = 0; round < 20; ++round) {
    BackgroundHasher hasher;
    hasher.Update(bytes.data(), bytes.size() / 2 + static_cast<size_t>(round) * 8192);
  }
}

}  // namespace
