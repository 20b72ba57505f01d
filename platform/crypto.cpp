/*
 * Wraps OpenSSL's EVP calls so that each failure becomes an ECryptoError carrying the library's
 * queued reasons. Every call's result passes through Check or Made, and every library object is
 * held by a unique_ptr with its own free function, so an exception thrown midway still releases
 * what was made. Blake2b512 keeps one digest context behind an opaque Context and rebinds it after
 * each Final, so one hasher can serve several messages in turn.
 */
#include "platform/crypto.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

namespace platform {
namespace {

// The library's error queue, drained into one exception.
[[noreturn]] void ThrowCryptoError(const char* operation) {
  // ERR_get_error hands back codes oldest first and removes each one, so the message reads like
  // "scrypt failed; <first reason>; <next reason>" and leaves the queue empty for the next
  // operation.
  std::string message = std::string(operation) + " failed";
  for (unsigned long code = ERR_get_error(); code != 0; code = ERR_get_error()) {
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    message += "; ";
    message += text;
  }
  throw ECryptoError(message);
}

// The EVP calls used here return 1 for success, so 0 and negative results both count as failure.
void Check(int result, const char* operation) {
  if (result != 1) ThrowCryptoError(operation);
}

template <class T>
T* Made(T* object, const char* operation) {
  if (object == nullptr) ThrowCryptoError(operation);
  return object;
}

// Free is the library's own free function given as a template argument, so the deleter stores
// nothing.
template <auto Free>
struct OpenSslFree {
  template <class T>
  void operator()(T* object) const {
    Free(object);
  }
};
using Pkey = std::unique_ptr<EVP_PKEY, OpenSslFree<EVP_PKEY_free>>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, OpenSslFree<EVP_MD_CTX_free>>;
using Kdf = std::unique_ptr<EVP_KDF, OpenSslFree<EVP_KDF_free>>;
using KdfCtx = std::unique_ptr<EVP_KDF_CTX, OpenSslFree<EVP_KDF_CTX_free>>;

// Sign and PublicKeyOf both build the key from the raw 32-byte seed.
Pkey PrivateKey(const Ed25519Seed& seed) {
  return Pkey(Made(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()),
                   "Ed25519 private key"));
}

// OpenSSL takes bytes as unsigned char; this views the text's characters without copying them.
const auto* Bytes(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

}  // namespace

bool Ed25519Verify(const Ed25519PublicKey& key, const Ed25519Signature& signature, std::string_view message) {
  Pkey pkey(Made(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()),
                 "Ed25519 public key"));
  MdCtx context(Made(EVP_MD_CTX_new(), "digest context"));
  // The digest is null because Ed25519 hashes the message itself; OpenSSL then accepts the message
  // only in one piece, through EVP_DigestVerify.
  Check(EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()), "Ed25519 verify");
  const int result = EVP_DigestVerify(context.get(), signature.data(), signature.size(), Bytes(message), message.size());
  if (result == 1) return true;
  // 0 is a signature that does not match; the queue may hold the reason.
  ERR_clear_error();
  return false;
}

Ed25519Signature Ed25519Sign(const Ed25519Seed& seed, std::string_view message) {
  Pkey pkey = PrivateKey(seed);
  MdCtx context(Made(EVP_MD_CTX_new(), "digest context"));
  Check(EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, pkey.get()), "Ed25519 sign");
  Ed25519Signature signature{};
  // The length goes in as the buffer's capacity, 64, and comes back as what was written.
  size_t length = signature.size();
  Check(EVP_DigestSign(context.get(), signature.data(), &length, Bytes(message), message.size()), "Ed25519 sign");
  if (length != signature.size()) throw ECryptoError("Ed25519 sign gave a signature of the wrong size");
  return signature;
}

Ed25519PublicKey Ed25519PublicKeyOf(const Ed25519Seed& seed) {
  Pkey pkey = PrivateKey(seed);
  Ed25519PublicKey key{};
  // The length goes in as the capacity, 32, and comes back as the key's size.
  size_t length = key.size();
  Check(EVP_PKEY_get_raw_public_key(pkey.get(), key.data(), &length), "Ed25519 public key");
  return key;
}

// Keeps the OpenSSL type out of the header; if the context cannot be made, Made throws while the
// Context is being built.
struct Blake2b512::Context {
  MdCtx md{Made(EVP_MD_CTX_new(), "digest context")};
};

Blake2b512::Blake2b512() : context_(std::make_unique<Context>()) {
  Check(EVP_DigestInit_ex(context_->md.get(), EVP_blake2b512(), nullptr), "BLAKE2b-512");
}

// Defined here, where Context is complete, because unique_ptr cannot destroy an incomplete type.
Blake2b512::~Blake2b512() = default;

void Blake2b512::Update(const void* data, size_t count) {
  Check(EVP_DigestUpdate(context_->md.get(), data, count), "BLAKE2b-512");
}

Blake2b512Digest Blake2b512::Final() {
  Blake2b512Digest digest{};
  unsigned int length = 0;
  Check(EVP_DigestFinal_ex(context_->md.get(), digest.data(), &length), "BLAKE2b-512");
  if (length != digest.size()) throw ECryptoError("BLAKE2b-512 gave a digest of the wrong size");
  // Rebinding the context resets the hasher, so the next Update starts a new message.
  Check(EVP_DigestInit_ex(context_->md.get(), EVP_blake2b512(), nullptr), "BLAKE2b-512");
  return digest;
}

Blake2b512Digest Blake2b512::Of(std::string_view data) {
  Blake2b512 hasher;
  hasher.Update(data.data(), data.size());
  return hasher.Final();
}

std::string Scrypt(std::string_view password, std::string_view salt, unsigned n_log2, uint32_t r, uint32_t p,
                   size_t length) {
  // Taking n_log2 from 1 to 62 keeps N a power of two above 1 and keeps the 64-bit shift below
  // from overflowing.
  if (n_log2 == 0 || n_log2 >= 63) throw ECryptoError("scrypt: N out of range");
  Kdf kdf(Made(EVP_KDF_fetch(nullptr, "SCRYPT", nullptr), "scrypt"));
  KdfCtx context(Made(EVP_KDF_CTX_new(kdf.get()), "scrypt"));
  uint64_t n = uint64_t{1} << n_log2;
  // The memory scrypt needs is 128 * r * (N + p) bytes and a little more;
  // OpenSSL refuses anything above 32 MiB unless told otherwise.
  uint64_t max_memory = 128 * uint64_t{r} * (n + p + 2) + (uint64_t{1} << 20);
  // OSSL_PARAM entries point at their values, so n, r, p and max_memory are taken by address and
  // must stay alive until the derive call below.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, const_cast<char*>(password.data()), password.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(salt.data()), salt.size()),
      OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_N, &n),
      OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_R, &r),
      OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_P, &p),
      OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_MAXMEM, &max_memory),
      OSSL_PARAM_construct_end()};
  // The caller chooses the key length; the zero-filled string is overwritten by the derive call.
  std::string out(length, '\0');
  Check(EVP_KDF_derive(context.get(), reinterpret_cast<unsigned char*>(out.data()), out.size(), params), "scrypt");
  return out;
}

void RandomBytes(void* buffer, size_t count) {
  Check(RAND_bytes(static_cast<unsigned char*>(buffer), static_cast<int>(count)), "random bytes");
}

std::string HexText(const void* data, size_t count) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const auto* bytes = static_cast<const uint8_t*>(data);
  std::string text;
  text.reserve(count * 2);
  for (size_t i = 0; i < count; ++i) {
    // For example, byte 0xA7 (167) gives 167 >> 4 = 10, which is 'a', and 167 & 15 = 7, which is
    // '7', so it becomes "a7"; a count of 0 gives an empty string.
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 15]);
  }
  return text;
}

}  // namespace platform
