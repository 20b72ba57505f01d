#include "release/release_keys.h"

namespace release {

std::optional<ReleaseKeys> ParseReleaseKeys(std::string_view text) {
  ReleaseKeys keys;
  // A whole public key file is one key: its comment line may hold commas.
  if (text.find('\n') != std::string_view::npos) {
    const std::optional<minisign::PublicKey> key = minisign::ParsePublicKey(text);
    if (!key) return std::nullopt;
    return ReleaseKeys{*key};
  }
  while (true) {
    const size_t comma = text.find(',');
    // Blanks around each key are trimmed by ParsePublicKey; an empty part
    // (",", a trailing comma) is no key and fails there.
    const std::optional<minisign::PublicKey> key = minisign::ParsePublicKey(text.substr(0, comma));
    if (!key || keys.size() == kMaxReleaseKeys) return std::nullopt;
    if (KeyOfId(keys, key->key_id) != nullptr) return std::nullopt;
    keys.push_back(*key);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return keys;
}

const minisign::PublicKey* KeyOfId(const ReleaseKeys& keys, const minisign::KeyId& key_id) {
  for (const minisign::PublicKey& key : keys) {
    if (key.key_id == key_id) return &key;
  }
  return nullptr;
}

std::string KeyIdsText(const ReleaseKeys& keys) {
  std::string text;
  for (const minisign::PublicKey& key : keys) text += (text.empty() ? "" : " or ") + minisign::KeyIdText(key.key_id);
  return text;
}

}  // namespace release
