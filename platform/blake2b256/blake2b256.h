// BLAKE2b with a 32-byte digest, from libb2: OpenSSL 3.0 offers BLAKE2b with
// a 64-byte digest only, and a cut BLAKE2b-512 is not BLAKE2b-256 (the length
// is part of the hash's parameters). Only minisign's secret-key checksum
// needs it, so only the publisher links this library and libb2; the updater
// needs neither.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace platform {

using Blake2b256Digest = std::array<uint8_t, 32>;

// Raises ECryptoError (platform/crypto.h) when the library fails.
Blake2b256Digest Blake2b256(std::string_view data);

}  // namespace platform
