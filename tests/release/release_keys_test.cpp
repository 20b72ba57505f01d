// Two release keys while a vendor rotates keys: the key texts a client
// accepts (one or two, never a half-good pair), and a release in memory
// signed by either key, by both in turn, or by a third.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "platform/crypto.h"
#include "release/minisign.h"
#include "release/release_keys.h"
#include "release/release_verifier.h"

namespace {

namespace minisign = release::minisign;
using release::EReleaseRefused;
using release::ReleaseKeys;
using release::ReleaseRefusal;

constexpr int64_t kExpires = 1799539200;  // 2027-01-10T00:00:00Z
constexpr int64_t kNow = kExpires - 86400;

minisign::SigningKey NewKey() {
  minisign::SigningKey key;
  platform::RandomBytes(key.key_id.data(), key.key_id.size());
  platform::RandomBytes(key.seed.data(), key.seed.size());
  return key;
}

std::string Text(const minisign::SigningKey& key) { return minisign::PublicKeyText(key.Public()); }

class Files : public release::ReleaseSource {
 public:
  std::optional<std::string> Fetch(const std::string& path, size_t limit) override {
    const auto file = files.find(path);
    if (file == files.end() || file->second.size() > limit) return std::nullopt;
    return file->second;
  }
  std::map<std::string, std::string> files;
};

// Release 3 with one descriptor; version file and descriptor signed by the
// keys given.
Files Release(const minisign::SigningKey& version_key, const minisign::SigningKey& descriptor_key) {
  Files source;
  const auto sign = [&source](const std::string& path, const minisign::SigningKey& key, const std::string& comment) {
    source.files[path + ".minisig"] = minisign::FormatSignature(
        minisign::Sign(key, platform::Blake2b512::Of(source.files[path]), comment, "test"));
  };
  source.files["log/3.ini"] = "[row0]\r\nName=a.txt\r\ntype=DOC\r\nBytes=1\r\nHash=" +
                              platform::HexText(platform::Blake2b512::Of("a")) + "\r\n";
  sign("log/3.ini", descriptor_key, "korvane-release product=/p/ release=3 path=log/3.ini previous=-");
  source.files["version.ini"] = "[kvdatacont]\r\nclient_version=3\r\n";
  sign("version.ini", version_key,
       "korvane-release product=/p/ release=3 path=version.ini expires=2027-01-10T00:00:00Z newest=log/3.ini "
       "newest_hash=" + platform::HexText(platform::Blake2b512::Of(source.files["log/3.ini"])));
  return source;
}

TEST(ReleaseKeys, OneOrTwoKeysSeparatedByACommaAndNothingElse) {
  const minisign::SigningKey a = NewKey(), b = NewKey(), c = NewKey();
  const minisign::SigningKey a_again{a.key_id, NewKey().seed};  // another key under a's id
  struct Case {
    std::string text;
    size_t keys;  // 0: refused
  };
  const Case cases[] = {
      {Text(a), 1},
      {Text(a) + "," + Text(b), 2},
      {"  " + Text(a) + " ,\t" + Text(b) + "  ", 2},
      {Text(b) + "," + Text(a), 2},
      {Text(a) + "," + Text(b).substr(0, 40), 0},   // a bad second key: no half-good pair
      {Text(a).substr(1) + "," + Text(b), 0},       // a bad first key
      {Text(a) + "," + Text(b) + "," + Text(c), 0},  // three
      {Text(a) + ",", 0},
      {"," + Text(a), 0},
      {Text(a) + ",," + Text(b), 0},
      {Text(a) + " " + Text(b), 0},  // blanks do not separate
      {Text(a) + ";" + Text(b), 0},
      {Text(a) + "," + Text(a), 0},         // the same key twice
      {Text(a) + "," + Text(a_again), 0},   // two keys of one id: a signature could not say which
      {"", 0},
      {",", 0},
      {minisign::PublicKeyFile(a.Public()), 1},  // a whole public key file
  };
  for (const Case& c : cases) {
    const std::optional<ReleaseKeys> keys = release::ParseReleaseKeys(c.text);
    EXPECT_EQ(keys ? keys->size() : 0, c.keys) << c.text;
  }
  const std::optional<ReleaseKeys> two = release::ParseReleaseKeys(Text(b) + "," + Text(a));
  ASSERT_TRUE(two);
  EXPECT_EQ(two->at(0).key_id, b.key_id);
  EXPECT_EQ(two->at(1).key, a.Public().key);
  EXPECT_EQ(release::KeyOfId(*two, a.key_id), &two->at(1));
  EXPECT_EQ(release::KeyOfId(*two, c.key_id), nullptr);
}

TEST(ReleaseKeys, AReleaseSignedByEitherKeyIsAcceptedAndByAThirdRefused) {
  const minisign::SigningKey old_key = NewKey(), new_key = NewKey(), third = NewKey();
  const ReleaseKeys both = *release::ParseReleaseKeys(Text(old_key) + "," + Text(new_key));
  struct Case {
    const char* what;
    const minisign::SigningKey& version_key;
    const minisign::SigningKey& descriptor_key;
    const ReleaseKeys keys;
    std::optional<ReleaseRefusal> refusal;
  };
  const Case cases[] = {
      {"signed by the old key", old_key, old_key, both, std::nullopt},
      {"signed by the new key", new_key, new_key, both, std::nullopt},
      {"the keys in the other order", new_key, new_key, {new_key.Public(), old_key.Public()}, std::nullopt},
      {"a descriptor of the old key under a version file of the new", new_key, old_key, both, std::nullopt},
      {"signed by a third key", third, third, both, ReleaseRefusal::kOtherKey},
      {"a descriptor of a third key", new_key, third, both, ReleaseRefusal::kOtherKey},
      {"the new key alone and a release of the old", old_key, old_key, {new_key.Public()}, ReleaseRefusal::kOtherKey},
      {"no key at all", old_key, old_key, {}, ReleaseRefusal::kKeyInvalid},
  };
  for (const Case& c : cases) {
    Files source = Release(c.version_key, c.descriptor_key);
    try {
      const release::VerifiedRelease verified = release::VerifyRelease(source, c.keys, "/p/", kNow, 0, 1);
      EXPECT_FALSE(c.refusal) << c.what;
      EXPECT_EQ(verified.descriptors.size(), 1u) << c.what;
    } catch (const EReleaseRefused& refusal) {
      EXPECT_EQ(std::optional(refusal.reason), c.refusal) << c.what << ": " << refusal.what();
    }
  }
}

TEST(ReleaseKeys, ASignatureUnderOneKeysIdIsCheckedWithThatKeyOnly) {
  // A forger who names the new key's id cannot pass with a signature of the
  // old key's secret: only the key of the id named is tried.
  const minisign::SigningKey old_key = NewKey(), new_key = NewKey();
  const minisign::SigningKey forged{new_key.key_id, old_key.seed};
  Files source = Release(forged, forged);
  try {
    release::VerifyRelease(source, ReleaseKeys{old_key.Public(), new_key.Public()}, "/p/", kNow, 0, 1);
    ADD_FAILURE() << "a signature under the wrong id was accepted";
  } catch (const EReleaseRefused& refusal) {
    EXPECT_EQ(refusal.reason, ReleaseRefusal::kSignatureInvalid) << refusal.what();
  }
}

}  // namespace
