// minisign's formats both ways against the real minisign tool: its keys and
// signatures read and verified by ours, ours verified by it; damaged files,
// strict base64 and the release comment's one spelling.
#include "release/minisign.h"

#include <gtest/gtest.h>

#include <string>

#include "release/base64.h"
#include "release/release_comment.h"
#include "support/signing_tools.h"
#include "support/test_util.h"

namespace {

using release::minisign::Verdict;
using test_support::ReadFile;
using test_support::WriteFile;

// Signatures are checked against the file's BLAKE2b-512 digest, not its bytes, which is the
// prehashed form that minisign's "ED" signatures use.
platform::Blake2b512Digest DigestOf(const std::string& path) { return platform::Blake2b512::Of(ReadFile(path)); }

// SetUp makes a fresh key pair with the minisign tool for each test, plus a small version file to
// sign.
class MinisignFormat : public ::testing::Test {
 protected:
  void SetUp() override {
    keys = test_support::MinisignKeyPair(dir.Path());
    file = dir.File("version.ini");
    WriteFile(file, "[kvdatacont]\r\nclient_version=12\r\n");
  }
  // Dereferences the parsed key without checking it, so it relies on SetUp having stored a key
  // that parses.
  release::minisign::PublicKey Key() const { return *release::minisign::ParsePublicKey(keys.public_key); }

  test_support::TempDir dir;
  test_support::MinisignKeys keys;
  std::string file;
};

TEST_F(MinisignFormat, ReadsAndVerifiesWhatMinisignSigns) {
  const auto from_file = release::minisign::ParsePublicKey(ReadFile(keys.public_key_file));
  ASSERT_TRUE(from_file);
  // Parsing and then formatting gives back minisign's own key text and whole key file byte for
  // byte.
  EXPECT_EQ(release::minisign::PublicKeyText(*from_file), keys.public_key);
  EXPECT_EQ(release::minisign::PublicKeyFile(*from_file), ReadFile(keys.public_key_file));

  test_support::MinisignSign(keys, file, "korvane-release any text");
  const auto signature = release::minisign::ParseSignature(ReadFile(file + ".minisig"));
  ASSERT_TRUE(signature);
  EXPECT_EQ(signature->algorithm, "ED");
  EXPECT_EQ(signature->trusted_comment, "korvane-release any text");
  // A parsed signature written back gives the file minisign wrote, byte for byte.
  EXPECT_EQ(release::minisign::FormatSignature(*signature), ReadFile(file + ".minisig"));
  EXPECT_EQ(release::minisign::Verify(Key(), *signature, DigestOf(file)), Verdict::kValid);
  // One changed digit changes the digest, so the same signature no longer matches the file.
  WriteFile(file, "[kvdatacont]\r\nclient_version=13\r\n");
  EXPECT_EQ(release::minisign::Verify(Key(), *signature, DigestOf(file)), Verdict::kBadSignature);
}

TEST_F(MinisignFormat, RefusesLegacySignaturesOtherKeysAndChangedComments) {
  test_support::MinisignSign(keys, file, "legacy", true);
  const auto legacy = release::minisign::ParseSignature(ReadFile(file + ".minisig"));
  ASSERT_TRUE(legacy);
  // The helper's extra true gives a signature with algorithm "Ed", the non-prehashed form; Verify
  // answers kLegacy for it without accepting it.
  EXPECT_EQ(legacy->algorithm, "Ed");
  EXPECT_EQ(release::minisign::Verify(Key(), *legacy, DigestOf(file)), Verdict::kLegacy);

  const test_support::MinisignKeys other = test_support::MinisignKeyPair(dir.Path(), "other");
  test_support::MinisignSign(other, file, "other key");
  const auto by_other = release::minisign::ParseSignature(ReadFile(file + ".minisig"));
  // A signature under a different key id is reported as kOtherKey before any signature check.
  EXPECT_EQ(release::minisign::Verify(Key(), *by_other, DigestOf(file)), Verdict::kOtherKey);
  // The other key's id with our key's text: the key id matches, the
  // signature does not.
  auto forged_id = *by_other;
  // With the key id copied over, the id check passes and the signature bytes themselves fail.
  forged_id.key_id = Key().key_id;
  EXPECT_EQ(release::minisign::Verify(Key(), forged_id, DigestOf(file)), Verdict::kBadSignature);

  test_support::MinisignSign(keys, file, "release=12");
  auto changed = *release::minisign::ParseSignature(ReadFile(file + ".minisig"));
  changed.trusted_comment = "release=13";
  // The trusted comment is covered by the global signature, so editing it leaves the file
  // signature intact and still fails with kBadGlobalSignature.
  EXPECT_EQ(release::minisign::Verify(Key(), changed, DigestOf(file)), Verdict::kBadGlobalSignature);
  changed.untrusted_comment = "anything";  // not signed, and not needed to be
  changed.trusted_comment = "release=12";
  EXPECT_EQ(release::minisign::Verify(Key(), changed, DigestOf(file)), Verdict::kValid);
}

TEST_F(MinisignFormat, MinisignVerifiesWhatWeSign) {
  release::minisign::SigningKey key;
  key.key_id = {1, 2, 3, 4, 5, 6, 7, 8};
  key.seed.fill(42);
  WriteFile(dir.File("ours.pub"), release::minisign::PublicKeyFile(key.Public()));
  const test_support::MinisignKeys ours{dir.File("ours.pub"), "", ""};
  WriteFile(file + ".minisig",
            release::minisign::FormatSignature(release::minisign::Sign(key, DigestOf(file), "korvane-release x", "ours")));
  EXPECT_TRUE(test_support::MinisignVerifies(ours, file));
  // KeyIdText writes the eight id bytes in reverse order as hex, so {1,...,8} reads
  // "0807060504030201".
  EXPECT_EQ(release::minisign::KeyIdText(key.key_id), "0807060504030201");
  // The public key file names the id as minisign writes it: no leading zeros.
  EXPECT_EQ(ReadFile(dir.File("ours.pub")).substr(0, 55), "untrusted comment: minisign public key 807060504030201\n");
  WriteFile(file, "changed");
  EXPECT_FALSE(test_support::MinisignVerifies(ours, file));
}

TEST_F(MinisignFormat, DamagedSignatureFilesAreNotRead) {
  test_support::MinisignSign(keys, file, "korvane-release x");
  const std::string good = ReadFile(file + ".minisig");
  const size_t second = good.find('\n') + 1;
  const size_t third = good.find('\n', second) + 1;
  const size_t fourth = good.find('\n', third) + 1;
  struct Case {
    const char* what;
    std::string text;
  };
  const Case cases[] = {
      {"empty", ""},
      {"truncated to three lines", good.substr(0, fourth)},
      {"truncated inside the last line", good.substr(0, good.size() - 10)},
      {"truncated inside the signature", good.substr(0, second + 50)},
      {"a fifth line", good + "more\n"},
      {"a blank line at the end", good + "\n"},
      {"no untrusted prefix", good.substr(good.find(':') + 1)},
      {"no trusted prefix", good.substr(0, third) + good.substr(third + 8)},
      {"a lone CR in a comment", good.substr(0, 5) + "\r" + good.substr(5)},
      {"a NUL byte", good.substr(0, 5) + std::string(1, '\0') + good.substr(5)},
      {"a blank in the base64", good.substr(0, second + 4) + " " + good.substr(second + 4)},
      {"an unknown algorithm", good.substr(0, second) + "RX" + good.substr(second + 2)},
      {"oversized", good.substr(0, third) + "trusted comment: " + std::string(4096, 'x') + good.substr(fourth - 1)},
  };
  for (const Case& c : cases) EXPECT_FALSE(release::minisign::ParseSignature(c.text)) << c.what;
  // CR LF line ends read as LF.
  std::string crlf;
  // Every LF becomes CR LF; this must parse to the same signature as the LF original, while the
  // lone CR case above is refused.
  for (const char ch : good) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  EXPECT_EQ(release::minisign::ParseSignature(crlf), release::minisign::ParseSignature(good));
}

TEST(Base64, DecodesOnlyTheOneCanonicalText) {
  for (const std::string bytes : {"", "f", "fo", "foo", "foob", "fooba", "foobar", "\xff\x00\x80"}) {
    EXPECT_EQ(release::Base64Decode(release::Base64Encode(bytes)), bytes);
  }
  EXPECT_EQ(release::Base64Encode("foobar"), "Zm9vYmFy");
  // Two input bytes take three characters and one "=".
  EXPECT_EQ(release::Base64Encode("fo"), "Zm8=");
  // Each is refused: "Zm8" lacks its padding; "Zm9=" decodes to "fo" but leaves the low bits 01
  // set where they must be 0; padding stands in the middle or is too long; a blank, a newline or
  // the URL alphabet's "-" appears.
  for (const char* bad : {"Zm8", "Zm9=", "Zm=8", "Z===", "Zm 8=", "Zm8=\n", "Zm-8", "====", "Zm8==="}) {
    EXPECT_FALSE(release::Base64Decode(bad)) << bad;
  }
}

TEST(ReleaseComment, ReadsBothKindsInTheirOneSpelling) {
  const std::string hash(128, 'a');
  // A descriptor's comment ends with previous=; the version file's comment has expires, newest and
  // newest_hash in its place.
  const std::string descriptor = "korvane-release product=/qt482/ release=12 path=log/12.ini previous=log/11.ini";
  const std::string version = "korvane-release product=/%B2%FA%C6%B7/ release=7 path=version.ini "
                              "expires=2027-01-10T08:30:00Z newest=log/7.ini newest_hash=" + hash;
  const auto d = release::ParseReleaseComment(descriptor);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->kind, release::ReleaseComment::Kind::kDescriptor);
  EXPECT_EQ(d->release, 12);
  EXPECT_EQ(d->previous, "log/11.ini");
  // Formatting the parsed comment gives back the same text, so each comment has one spelling.
  EXPECT_EQ(release::FormatReleaseComment(*d), descriptor);
  const auto v = release::ParseReleaseComment(version);
  ASSERT_TRUE(v);
  // The percent escapes, upper-case hex only, decode to the four raw bytes of the product name.
  EXPECT_EQ(v->product, "/\xB2\xFA\xC6\xB7/");
  // 2027-01-10T08:30:00Z as seconds since 1970 UTC, and FormatUtcTime writes it back the same way.
  EXPECT_EQ(v->expires, 1799569800);
  EXPECT_EQ(release::FormatUtcTime(v->expires), "2027-01-10T08:30:00Z");
  EXPECT_EQ(release::FormatReleaseComment(*v), version);

  // Refused spellings: wrong case of the tag, a repeated or missing field, fields out of order,
  // doubled or trailing blanks, release 01, 0, 2147483648 or +1, an empty product, an escaped
  // slash, lower-case or short escapes, a raw high byte, February 30, a date without a time, an
  // upper-case hash, and a 127-digit hash.
  const std::string refused[] = {
      "",
      "korvane-release",
      "Korvane-release product=/a/ release=1 path=log/1.ini previous=-",
      "korvane-release product=/a/ release=1 path=log/1.ini previous=- release=1",
      "korvane-release product=/a/ release=1 path=log/1.ini",
      "korvane-release release=1 product=/a/ path=log/1.ini previous=-",
      "korvane-release product=/a/ product=/a/ release=1 path=log/1.ini",
      "korvane-release product=/a/  release=1 path=log/1.ini previous=-",
      "korvane-release product=/a/ release=1 path=log/1.ini previous=- ",
      "korvane-release product=/a/ release=01 path=log/1.ini previous=-",
      "korvane-release product=/a/ release=0 path=log/1.ini previous=-",
      "korvane-release product=/a/ release=2147483648 path=log/1.ini previous=-",
      "korvane-release product=/a/ release=+1 path=log/1.ini previous=-",
      "korvane-release product= release=1 path=log/1.ini previous=-",
      "korvane-release product=/a%2F/ release=1 path=log/1.ini previous=-",
      "korvane-release product=/a%b2/ release=1 path=log/1.ini previous=-",
      "korvane-release product=/a%B/ release=1 path=log/1.ini previous=-",
      "korvane-release product=/a\xB2/ release=1 path=log/1.ini previous=-",
      "korvane-release product=/a/ release=1 path=version.ini expires=2027-02-30T00:00:00Z newest=log/1.ini "
      "newest_hash=" + hash,
      "korvane-release product=/a/ release=1 path=version.ini expires=2027-01-10 newest=log/1.ini newest_hash=" + hash,
      "korvane-release product=/a/ release=1 path=version.ini expires=2027-01-10T00:00:00Z newest=log/1.ini "
      "newest_hash=" + std::string(128, 'A'),
      "korvane-release product=/a/ release=1 path=version.ini expires=2027-01-10T00:00:00Z newest=log/1.ini "
      "newest_hash=" + hash.substr(1),
  };
  for (const std::string& text : refused) EXPECT_FALSE(release::ParseReleaseComment(text)) << text;
}

}  // namespace
