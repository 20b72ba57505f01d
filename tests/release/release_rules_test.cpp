// Every rule a client checks a signed release by (docs/publishing.md,
// "Reference"), one table row each, against a release held in memory: the
// version file, the chain of descriptors, their signatures and trusted
// comments, the size limits, the rows' Bytes= and Hash=, and the downloaded
// bytes against them. No server: tests/app/signed_update_test.cpp shows the
// same refusals end to end, with their messages in the window.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/crypto.h"
#include "platform/stream.h"
#include "platform/text.h"
#include "release/minisign.h"
#include "release/release_verifier.h"
#include "release/verifying_stream.h"
#include "support/test_util.h"

namespace {

using release::EReleaseRefused;
using release::ReleaseRefusal;
namespace minisign = release::minisign;
using Names = std::vector<std::string>;

// 2027-01-10T00:00:00Z, the version file's expiry, and the check a day before.
constexpr int64_t kExpires = 1799539200;
constexpr int64_t kNow = kExpires - 86400;
const char kExpiresText[] = "2027-01-10T00:00:00Z";
// The product that every signed comment names and that Verify asks for; cases sign for "/other/"
// to break the match.
const char kProduct[] = "/qt482/";

// Lower-case hex of the BLAKE2b-512 digest, the form that both a row's Hash= and the version
// file's newest_hash= carry.
std::string Hash(const std::string& bytes) { return platform::HexText(platform::Blake2b512::Of(bytes)); }

// A random id and seed per call, so the release key and the other key of each SignedRelease never
// coincide with those of another test.
minisign::SigningKey NewKey() {
  minisign::SigningKey key;
  platform::RandomBytes(key.key_id.data(), key.key_id.size());
  platform::RandomBytes(key.seed.data(), key.seed.size());
  return key;
}

// The server's product folder in memory. It keeps the contract of a source:
// a file above the limit asked for is refused unread.
class MemorySource : public release::ReleaseSource {
 public:
  // Records each limit before the lookup, so the limits test also sees paths that are asked for
  // but missing. A missing file returns nullopt, which the cases expect as kFileMissing or
  // kSignatureMissing, and an oversized file throws kSignatureInvalid naming its path.
  std::optional<std::string> Fetch(const std::string& path, size_t limit) override {
    // A chain that never ends would fetch forever: fail instead.
    if (++fetches > 100) throw std::runtime_error("the check keeps fetching " + path);
    limits[path] = limit;
    const auto file = files.find(path);
    if (file == files.end()) return std::nullopt;
    // The comparison is strict: a file exactly at its limit is still returned.
    if (file->second.size() > limit) {
      throw EReleaseRefused(ReleaseRefusal::kSignatureInvalid, path + ": larger than the limit");
    }
    return file->second;
  }

  std::map<std::string, std::string> files;
  std::map<std::string, size_t> limits;  // by path, the limit of each fetch
  // Counts every fetch of one Verify call; the guard above turns a looping chain into a failure
  // once it passes 100.
  int fetches = 0;
};

// The content is the file's real bytes; DescriptorText derives the row's Bytes= and Hash= from it.
struct Row {
  std::string name;
  std::string type;
  std::string content;
};

// A release as the publisher writes it, signed in memory:
//   log/6.ini   Oxbar_tn.exe, Bin\abc.dll (v6)        previous=-
//   log/11.ini  Bin\abc.dll (v11), readme.txt        previous=log/6.ini
//   version.ini release 11, newest=log/11.ini
class SignedRelease {
 public:
  // The order matters: Version needs the bytes of log/11.ini for its newest_hash. Any case that
  // re-signs log/11.ini must therefore call Version again with the new bytes, or the version file
  // still names the old ones.
  SignedRelease() {
    six = Descriptor(6, {{"Oxbar_tn.exe", "EXE", "main v6"}, {"Bin\\abc.dll", "BIN", "abc v6"}}, "-");
    eleven = Descriptor(11, {{"Bin\\abc.dll", "BIN", "abc v11"}, {"readme.txt", "TXT", "readme v11"}}, "log/6.ini");
    Version(11, "log/11.ini", eleven);
  }

  // Sections run [row0], [row1] and so on, with a fixed Size=. Bytes= is the content's length, so
  // "abc v6" gives Bytes=6.
  static std::string DescriptorText(const std::vector<Row>& rows) {
    std::string text;
    for (size_t i = 0; i < rows.size(); ++i) {
      text += "[row" + std::to_string(i) + "]\r\nName=" + rows[i].name + "\r\ntype=" + rows[i].type +
              "\r\nSize=1KB\r\nBytes=" + std::to_string(rows[i].content.size()) + "\r\nHash=" + Hash(rows[i].content) +
              "\r\n";
    }
    return text;
  }

  // log/<number>.ini and its signature; gives the descriptor's bytes.
  std::string Descriptor(int number, const std::vector<Row>& rows, const std::string& previous,
                         const std::string& product = kProduct) {
    // The comment binds product, release number, path and the previous link; the oldest descriptor
    // gets "-" as its previous.
    const std::string path = "log/" + std::to_string(number) + ".ini";
    source.files[path] = DescriptorText(rows);
    Sign(path, "korvane-release product=" + product + " release=" + std::to_string(number) + " path=" + path +
                   " previous=" + previous);
    // Returned so that the caller can pass these exact bytes to Version for newest_hash.
    return source.files[path];
  }

  // The comment adds the expiry, the newest descriptor's path and the hash of its bytes, which
  // ties the version file to one exact descriptor.
  void Version(int release, const std::string& newest, const std::string& newest_bytes,
               const std::string& expires = kExpiresText, const std::string& product = kProduct) {
    source.files["version.ini"] = "[kvdatacont]\r\nclient_version=" + std::to_string(release) + "\r\n";
    Sign("version.ini", "korvane-release product=" + product + " release=" + std::to_string(release) +
                            " path=version.ini expires=" + expires + " newest=" + newest +
                            " newest_hash=" + Hash(newest_bytes));
  }

  // path.minisig for the file's bytes as they are now.
  void Sign(const std::string& path, const std::string& comment, const minisign::SigningKey* by = nullptr) {
    // Signs the digest of the file's bytes as they are at this moment, with the release key unless
    // another is given. Changing the file afterwards breaks the signature, so cases that test a
    // later rule re-sign after tampering.
    source.files[path + ".minisig"] = minisign::FormatSignature(
        minisign::Sign(by != nullptr ? *by : key, platform::Blake2b512::Of(source.files[path]), comment, "test"));
  }
  // The trusted comment of path's signature, to sign the same file anew.
  std::string Comment(const std::string& path) const {
    // at() throws if the file has no signature, and the parse result is dereferenced unchecked; it
    // is used only on signatures this class wrote.
    return minisign::ParseSignature(source.files.at(path + ".minisig"))->trusted_comment;
  }
  // Copies the file and its signature unchanged, so the signed comment still names the old path
  // while the file is served under the new one.
  void Move(const std::string& from, const std::string& to) {
    source.files[to] = source.files.at(from);
    source.files[to + ".minisig"] = source.files.at(from + ".minisig");
  }

  // Always checks against the single release key; the other key is never trusted.
  release::VerifiedRelease Verify(int64_t now, int32_t installed, int32_t local) {
    return release::VerifyRelease(source, key.Public(), kProduct, now, installed, local);
  }

  // Signs every file unless a case passes the other key to provoke kOtherKey.
  minisign::SigningKey key = NewKey();
  minisign::SigningKey other = NewKey();
  MemorySource source;
  // Kept so that tampers can re-sign the version file with the right newest_hash after replacing a
  // descriptor.
  std::string six, eleven;
};

// The defaults describe the untouched release seen by a client at version 5 with nothing
// installed: both descriptors are read, newest first.
struct Rule {
  const char* what;
  std::function<void(SignedRelease&)> tamper;
  std::optional<ReleaseRefusal> refusal;  // nullopt: the release verifies
  const char* names = "";                 // refused: what the refusal's text names
  Names verified = {"11.ini", "6.ini"};   // verified: the descriptors, newest first
  int32_t installed = 0;                  // signed_release of the client
  int32_t local = 5;                      // client_version of the client
  int64_t now = kNow;
};

void Nothing(SignedRelease&) {}

// Each rule tampers with a fresh SignedRelease, so no change leaks into the next case.
TEST(ReleaseRules, EachRuleOfASignedReleaseAsOneCase) {
  const Rule rules[] = {
      // What verifies, and how far down the chain a client reads.
      {.what = "the signed release", .tamper = Nothing, .refusal = std::nullopt},
      {.what = "a client at version 6 reads only the descriptor above it",
       .tamper = Nothing,
       .refusal = std::nullopt,
       .verified = {"11.ini"},
       .local = 6},
      {.what = "a client at the release reads no descriptor",
       .tamper = Nothing,
       .refusal = std::nullopt,
       .verified = {},
       .local = 11},
      {.what = "a changed descriptor below the client's version is not read",
       .tamper = [](SignedRelease& r) { r.source.files["log/6.ini"] += " "; },
       .refusal = std::nullopt,
       .verified = {"11.ini"},
       .local = 6},
      {.what = "the installed signed release again", .tamper = Nothing, .refusal = std::nullopt, .installed = 11},

      // The Ed25519 signature over each file and its trusted comment.
      {"a changed version file", [](SignedRelease& r) { r.source.files["version.ini"] += "x=1\r\n"; },
       ReleaseRefusal::kSignatureInvalid, "version.ini"},
      {"a changed newest descriptor", [](SignedRelease& r) { r.source.files["log/11.ini"] += " "; },
       ReleaseRefusal::kSignatureInvalid, "log/11.ini"},
      {"a changed older descriptor", [](SignedRelease& r) { r.source.files["log/6.ini"] += " "; },
       ReleaseRefusal::kSignatureInvalid, "log/6.ini"},
      {"a trusted comment changed after signing",
       [](SignedRelease& r) {
         // The signature bytes stay the same while the comment changes; the comment is covered by
         // the signature, so the check fails.
         minisign::Signature signature = *minisign::ParseSignature(r.source.files["log/6.ini.minisig"]);
         signature.trusted_comment += " ";
         r.source.files["log/6.ini.minisig"] = minisign::FormatSignature(signature);
       },
       ReleaseRefusal::kSignatureInvalid, "log/6.ini"},
      {"a legacy (not prehashed) signature",
       [](SignedRelease& r) {
         minisign::Signature signature = *minisign::ParseSignature(r.source.files["version.ini.minisig"]);
         // "Ed" marks the legacy minisign algorithm, which signs the raw bytes instead of their
         // digest; only the prehashed form is accepted.
         signature.algorithm = "Ed";
         r.source.files["version.ini.minisig"] = minisign::FormatSignature(signature);
       },
       ReleaseRefusal::kSignatureInvalid, "legacy"},
      {"a truncated signature file",
       [](SignedRelease& r) {
         std::string& signature = r.source.files["version.ini.minisig"];
         // Half of the signature file is no longer parseable, and the refusal calls it damaged.
         signature.resize(signature.size() / 2);
       },
       ReleaseRefusal::kSignatureInvalid, "damaged"},
      {"a signature file above 4096 bytes",
       [](SignedRelease& r) { r.source.files["log/11.ini.minisig"] += std::string(5000, '\n'); },
       ReleaseRefusal::kSignatureInvalid, "log/11.ini.minisig"},
      {"the version file signed by another key",
       [](SignedRelease& r) { r.Sign("version.ini", r.Comment("version.ini"), &r.other); }, ReleaseRefusal::kOtherKey,
       "version.ini"},
      {"a descriptor signed by another key",
       [](SignedRelease& r) { r.Sign("log/6.ini", r.Comment("log/6.ini"), &r.other); }, ReleaseRefusal::kOtherKey,
       "log/6.ini"},

      // The version file's comment: product, release, expiry.
      {"the version file signed for another product",
       [](SignedRelease& r) { r.Version(11, "log/11.ini", r.eleven, kExpiresText, "/other/"); },
       ReleaseRefusal::kSignatureInvalid, "/other/"},
      {"a descriptor signed for another product",
       [](SignedRelease& r) {
         // The version file is re-signed for the new descriptor bytes, so the product is the only
         // rule this case breaks.
         r.eleven = r.Descriptor(11, {{"Bin\\abc.dll", "BIN", "abc v11"}}, "log/6.ini", "/other/");
         r.Version(11, "log/11.ini", r.eleven);
       },
       ReleaseRefusal::kSignatureInvalid, "/other/"},
      {"the version file at its expiry", Nothing, ReleaseRefusal::kExpired, "version.ini", {}, 0, 5, kExpires},
      {"the version file a second before its expiry", Nothing, std::nullopt, "", {"11.ini", "6.ini"}, 0, 5,
       kExpires - 1},
      {"an older release than the client installed (a replay)", Nothing, ReleaseRefusal::kOlderRelease, "release 11",
       {}, 12},
      {"a version file with a descriptor's comment",
       [](SignedRelease& r) {
         // This comment has the shape of a descriptor's (previous=, no expiry), so the version
         // file is refused for its kind.
         r.Sign("version.ini", "korvane-release product=/qt482/ release=11 path=version.ini previous=-");
       },
       ReleaseRefusal::kSignatureInvalid, "kind"},
      {"a descriptor with a version file's comment",
       [](SignedRelease& r) {
         // A version file's fields under a descriptor's signature, with a matching hash, so only
         // the kind is wrong.
         r.Sign("log/6.ini", std::string("korvane-release product=/qt482/ release=6 path=log/6.ini expires=") +
                                 kExpiresText + " newest=log/6.ini newest_hash=" + Hash(r.six));
       },
       ReleaseRefusal::kSignatureInvalid, "kind"},
      {"a comment not in its one spelling (two blanks)",
       [](SignedRelease& r) { r.Sign("log/6.ini", "korvane-release product=/qt482/  release=6 path=log/6.ini previous=-"); },
       ReleaseRefusal::kSignatureInvalid, "log/6.ini"},

      // Each descriptor under its own number and path, and the chain.
      {"a genuine descriptor served under another number",
       [](SignedRelease& r) { r.Move("log/6.ini", "log/11.ini"); }, ReleaseRefusal::kSignatureInvalid, "log/11.ini"},
      {"a descriptor signed under its path with another release number",
       [](SignedRelease& r) {
         // A valid signature and path, but release=7 does not match the number in the path
         // log/6.ini.
         r.Sign("log/6.ini", "korvane-release product=/qt482/ release=7 path=log/6.ini previous=-");
       },
       ReleaseRefusal::kSignatureInvalid, "release 7"},
      {"a descriptor other than the one whose hash the version file gives",
       [](SignedRelease& r) {
         // Re-signed correctly, but the version file is not redone, so its newest_hash still names
         // the bytes of the original log/11.ini.
         r.Descriptor(11, {{"Bin\\abc.dll", "BIN", "abc v11, another build"}}, "log/6.ini");
       },
       ReleaseRefusal::kSignatureInvalid, "names"},
      {"a version file whose newest is not its own release",
       [](SignedRelease& r) { r.Version(11, "log/6.ini", r.six); }, ReleaseRefusal::kSignatureInvalid, "log/6.ini"},
      {"a newest descriptor outside log/",
       [](SignedRelease& r) {
         // Moved and named with a matching hash, so the location outside log/ is all that is
         // wrong.
         r.Move("log/11.ini", "other/11.ini");
         r.Version(11, "other/11.ini", r.eleven);
       },
       ReleaseRefusal::kSignatureInvalid, "other/11.ini"},
      {"a link that leaves log/",
       [](SignedRelease& r) {
         // The version file is re-signed for this descriptor, so only the link's ".." path is
         // wrong.
         r.eleven = r.Descriptor(11, {{"readme.txt", "TXT", "readme v11"}}, "log/../6.ini");
         r.Version(11, "log/11.ini", r.eleven);
       },
       ReleaseRefusal::kSignatureInvalid, "log/../6.ini"},
      {"a link that goes up the chain",
       [](SignedRelease& r) {
         // Only log/6.ini changes, and the version file's hash of log/11.ini still holds; the
         // chain 11 to 6 to 11 must be refused by the link rule, before the fetch guard trips.
         r.Descriptor(6, {{"Oxbar_tn.exe", "EXE", "main v6"}}, "log/11.ini");
       },
       ReleaseRefusal::kSignatureInvalid, "log/11.ini"},
      {"a link to the descriptor itself",
       [](SignedRelease& r) {
         // A descriptor whose previous names itself, with the version file re-signed so the hash
         // matches.
         r.eleven = r.Descriptor(11, {{"readme.txt", "TXT", "readme v11"}}, "log/11.ini");
         r.Version(11, "log/11.ini", r.eleven);
       },
       ReleaseRefusal::kSignatureInvalid, "log/11.ini"},

      // What is not on the server.
      {"no signature for the version file", [](SignedRelease& r) { r.source.files.erase("version.ini.minisig"); },
       ReleaseRefusal::kSignatureMissing, "version.ini.minisig"},
      {"no signature for a descriptor", [](SignedRelease& r) { r.source.files.erase("log/6.ini.minisig"); },
       ReleaseRefusal::kSignatureMissing, "log/6.ini.minisig"},
      {"no version file", [](SignedRelease& r) { r.source.files.erase("version.ini"); }, ReleaseRefusal::kFileMissing,
       "version.ini"},
      {"a descriptor withheld from the chain", [](SignedRelease& r) { r.source.files.erase("log/6.ini"); },
       ReleaseRefusal::kFileMissing, "log/6.ini"},

      // Sizes: refused unread above the limits.
      {"a version file above 64 KiB",
       [](SignedRelease& r) {
         // Pushes the file past 64 * 1024 bytes and re-signs it under the same comment, so size is
         // the only rule broken.
         r.source.files["version.ini"] += std::string(64 * 1024, ';');
         r.Sign("version.ini", r.Comment("version.ini"));
       },
       ReleaseRefusal::kSignatureInvalid, "version.ini"},
  };
  for (const Rule& rule : rules) {
    SCOPED_TRACE(rule.what);
    SignedRelease r;
    rule.tamper(r);
    // An accepted case also checks that the verified bytes are exactly the bytes served and that
    // each descriptor's signed path is its own.
    if (!rule.refusal) {
      const release::VerifiedRelease verified = r.Verify(rule.now, rule.installed, rule.local);
      EXPECT_EQ(verified.version.release, 11);
      EXPECT_EQ(verified.version_file, r.source.files["version.ini"]);
      Names names;
      for (const release::VerifiedDescriptor& descriptor : verified.descriptors) {
        names.push_back(descriptor.name);
        EXPECT_EQ(descriptor.bytes, r.source.files["log/" + descriptor.name]);
        EXPECT_EQ(descriptor.comment.path, "log/" + descriptor.name);
      }
      EXPECT_EQ(names, rule.verified);
      continue;
    }
    // A refused case must give the expected reason and text containing rule.names; an empty names
    // matches any text.
    try {
      r.Verify(rule.now, rule.installed, rule.local);
      ADD_FAILURE() << "verified";
    } catch (const EReleaseRefused& refusal) {
      EXPECT_EQ(refusal.reason, *rule.refusal) << refusal.what();
      EXPECT_NE(std::string(refusal.what()).find(rule.names), std::string::npos) << refusal.what();
    }
  }
}

// The expected map shows 4096 bytes for each signature, 64 KiB for the version file and 16 MiB for
// each descriptor. Equality also shows that no other path was fetched.
TEST(ReleaseRules, EachFileIsAskedForWithinItsLimit) {
  SignedRelease r;
  r.Verify(kNow, 0, 5);
  const std::map<std::string, size_t> expected = {
      {"version.ini.minisig", 4096},       {"version.ini", 64 * 1024},
      {"log/11.ini.minisig", 4096},        {"log/11.ini", 16 * 1024 * 1024},
      {"log/6.ini.minisig", 4096},         {"log/6.ini", 16 * 1024 * 1024},
  };
  EXPECT_EQ(r.source.limits, expected);
}

TEST(ReleaseRules, OnlyAMinisignPublicKeyIsAKey) {
  const minisign::SigningKey key = NewKey();
  const std::string text = minisign::PublicKeyText(key.Public());
  EXPECT_TRUE(minisign::ParsePublicKey(text));
  // The variants are empty text, a short non-key, the key one character short, its second
  // character changed, and one character extra.
  for (const std::string& bad : {std::string(), std::string("RWnotakey"), text.substr(0, text.size() - 1),
                                "RX" + text.substr(2), text + "A"}) {
    EXPECT_FALSE(minisign::ParsePublicKey(bad)) << bad;
  }
}

// A count is plain decimal with no sign and no leading zero except 0 itself, at most 18 digits. So
// 999999999999999999 is accepted and 1000000000000000000, with 19 digits, is refused. A hash is
// exactly 128 lower-case hex digits.
TEST(ReleaseRules, EveryRowOfASignedDescriptorHasItsExactCountAndHash) {
  const std::string hash = Hash("abc");
  struct Case {
    const char* what;
    std::string bytes_line;  // "" for none
    std::string hash_line;
    bool accepted;
  };
  const Case cases[] = {
      {"a count and a hash", "Bytes=3", "Hash=" + hash, true},
      {"an empty file", "Bytes=0", "Hash=" + hash, true},
      {"the largest count", "Bytes=999999999999999999", "Hash=" + hash, true},
      {"no Bytes=", "", "Hash=" + hash, false},
      {"no Hash=", "Bytes=3", "", false},
      {"an empty count", "Bytes=", "Hash=" + hash, false},
      {"a leading zero", "Bytes=03", "Hash=" + hash, false},
      {"a sign", "Bytes=+3", "Hash=" + hash, false},
      {"a negative count", "Bytes=-3", "Hash=" + hash, false},
      {"hexadecimal", "Bytes=0x3", "Hash=" + hash, false},
      {"19 digits", "Bytes=1000000000000000000", "Hash=" + hash, false},
      {"an upper-case hash", "Bytes=3", "Hash=" + platform::UpperAscii(hash), false},
      {"a short hash", "Bytes=3", "Hash=" + hash.substr(1), false},
      {"a long hash", "Bytes=3", "Hash=" + hash + "0", false},
      {"a hash that is not hexadecimal", "Bytes=3", "Hash=" + hash.substr(1) + "g", false},
  };
  test_support::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text = "[a]\r\nName=Bin\\abc.dll\r\ntype=BIN\r\nSize=1KB\r\n";
    if (!c.bytes_line.empty()) text += c.bytes_line + "\r\n";
    if (!c.hash_line.empty()) text += c.hash_line + "\r\n";
    // A good row beside it: one bad row refuses the whole descriptor.
    text += "[b]\r\nName=readme.txt\r\ntype=TXT\r\nBytes=3\r\nHash=" + hash + "\r\n";
    // Unlike the patch tests, this reads from a file path, so each case rewrites the same temp
    // file.
    const std::string path = dir.File("11.ini");
    test_support::WriteFile(path, text);
    if (!c.accepted) {
      EXPECT_THROW(release::ReadSignedRows(path), EReleaseRefused);
      continue;
    }
    const std::vector<release::SignedRow> rows = release::ReadSignedRows(path);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].name, "Bin\\abc.dll");
    EXPECT_EQ(rows[0].type, "BIN");
    // substr(6) drops "Bytes=", so for example "Bytes=0" is compared as "0"; only accepted cases
    // reach this line.
    EXPECT_EQ(std::to_string(rows[0].bytes), c.bytes_line.substr(6));
    EXPECT_EQ(rows[0].hash, hash);
    EXPECT_EQ(rows[1].name, "readme.txt");
  }
}

// The stream is given the signed count and hash before any byte arrives, and it stands between the
// transfer and the file.
TEST(ReleaseRules, ADownloadIsTheSignedBytesOrIsRefused) {
  const std::string signed_bytes = "abc library v11";
  struct Case {
    const char* what;
    std::string served;
    bool accepted;
  };
  const Case cases[] = {
      {"the signed file", signed_bytes, true},
      {"one byte longer", signed_bytes + "x", false},
      {"one byte short", signed_bytes.substr(1), false},
      {"as long, other bytes", "ABC" + signed_bytes.substr(3), false},
      {"megabytes for a row of bytes", signed_bytes + std::string(6 << 20, 'x'), false},
      {"nothing", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::MemoryStream file;
    release::VerifyingStream verified(file, static_cast<int64_t>(signed_bytes.size()), Hash(signed_bytes));
    bool refused = false;
    try {
      // In blocks, as a transfer writes them.
      for (size_t at = 0; at < c.served.size(); at += 4096) {
        const std::string block = c.served.substr(at, 4096);
        verified.Write(block.data(), block.size());
      }
      // Either a write or Finish may refuse; the case only asks that one of them did.
      verified.Finish();
    } catch (const release::EFileNotAsSigned&) {
      refused = true;
    }
    EXPECT_EQ(refused, !c.accepted);
    // Never a byte past the signed count reaches the file.
    EXPECT_LE(file.Size(), static_cast<int64_t>(signed_bytes.size()));
  }
}

}  // namespace
