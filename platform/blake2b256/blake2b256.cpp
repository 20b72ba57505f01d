/*
 * Hashes data, with no key, through libb2's BLAKE2b at a 32-byte output length, raising
 * ECryptoError when libb2 reports failure.
 */
#include "platform/blake2b256/blake2b256.h"

#include <blake2.h>

#include "platform/crypto.h"

namespace platform {

Blake2b256Digest Blake2b256(std::string_view data) {
  Blake2b256Digest digest{};
  if (blake2b(digest.data(), data.data(), nullptr, digest.size(), data.size(), 0) != 0) {
    throw ECryptoError("BLAKE2b-256 failed");
  }
  return digest;
}

}  // namespace platform
