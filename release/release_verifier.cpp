/*
 * Checks a signed release for a client. VerifyRelease fetches version.ini and its signature from a
 * ReleaseSource and checks them through VerifySignedFile, then checks the expiry time and the
 * installed release. It then walks the signed previous links down from the descriptor the version
 * file names, verifying each one's signature, number and place in the chain. Every failure throws
 * EReleaseRefused through Refuse. ReadSignedRows then reads the rows of a descriptor already
 * verified.
 */
#include "release/release_verifier.h"

#include "release/descriptor_name.h"
#include "release/safe_paths.h"
#include "settings/ini_file.h"

namespace release {
namespace {

using Kind = ReleaseComment::Kind;

// Being noreturn lets each switch case below end at its Refuse without a break, and lets Fetched
// end without a return after its check.
[[noreturn]] void Refuse(ReleaseRefusal reason, const std::string& detail) { throw EReleaseRefused(reason, detail); }

// A missing file throws the refusal the caller chooses, so a missing signature and a missing file
// are reported apart.
std::string Fetched(ReleaseSource& source, const std::string& path, size_t limit, ReleaseRefusal when_missing) {
  std::optional<std::string> bytes = source.Fetch(path, limit);
  if (!bytes) Refuse(when_missing, path + ": not on the server");
  return std::move(*bytes);
}

// "log/<name>" with a plain entry name: the only place a descriptor can be.
std::optional<std::string> DescriptorEntry(const std::string& path) {
  // rfind from position 0 matches only at the start, so this is a prefix test: "log/12.ini" gives
  // "12.ini", while "x/log/12.ini" or "log/a/12.ini" give nullopt.
  if (path.rfind("log/", 0) != 0) return std::nullopt;
  std::string name = path.substr(4);
  if (!IsSafeEntryName(name)) return std::nullopt;
  return name;
}

bool IsCanonicalCount(const std::string& text) {
  // A limit of 18 digits keeps the value below 10^18, under the int64 maximum of about 9.2 ×
  // 10^18, so std::stoll cannot overflow. "0" passes; "012", "" and "-1" do not.
  if (text.empty() || text.size() > 18 || (text.size() > 1 && text[0] == '0')) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool IsLowerHex(const std::string& text, size_t length) {
  // A BLAKE2b-512 hash is 128 digits, 512 bits at 4 bits a digit. Upper-case digits are refused,
  // so each hash has one spelling.
  if (text.size() != length) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

ReleaseComment VerifySignedFile(const minisign::PublicKey& key, const std::string& signature_file,
                                const std::string& file, Kind kind, const std::string& product,
                                const std::string& path) {
  return VerifySignedFile(ReleaseKeys{key}, signature_file, file, kind, product, path);
}

ReleaseComment VerifySignedFile(const ReleaseKeys& keys, const std::string& signature_file, const std::string& file,
                                Kind kind, const std::string& product, const std::string& path) {
  if (keys.empty()) Refuse(ReleaseRefusal::kKeyInvalid, "no release key");
  const std::optional<minisign::Signature> signature = minisign::ParseSignature(signature_file);
  if (!signature) Refuse(ReleaseRefusal::kSignatureInvalid, path + ": the signature file is damaged");
  // The signature names its key; of two keys only that one can pass, and a
  // key of no id given is the other-key refusal as with one key.
  const minisign::PublicKey* named = KeyOfId(keys, signature->key_id);
  const minisign::PublicKey& key = named != nullptr ? *named : keys.front();
  // The file's BLAKE2b-512 is what gets verified. Every case but kValid throws, so only a valid
  // signature reaches the comment checks.
  switch (minisign::Verify(key, *signature, platform::Blake2b512::Of(file))) {
    case minisign::Verdict::kValid:
      break;
    case minisign::Verdict::kLegacy:
      Refuse(ReleaseRefusal::kSignatureInvalid, path + ": a legacy (not prehashed) signature");
    case minisign::Verdict::kOtherKey:
      Refuse(ReleaseRefusal::kOtherKey, path + ": signed with key " + minisign::KeyIdText(signature->key_id) +
                                            ", not " + KeyIdsText(keys));
    case minisign::Verdict::kBadSignature:
      Refuse(ReleaseRefusal::kSignatureInvalid, path + ": the signature does not match the file");
    case minisign::Verdict::kBadGlobalSignature:
      Refuse(ReleaseRefusal::kSignatureInvalid, path + ": the trusted comment does not match its signature");
  }
  const std::optional<ReleaseComment> comment = ParseReleaseComment(signature->trusted_comment);
  // The trusted comment is read only after its signature passes. Its kind, product and path must
  // match the caller's, so a genuine descriptor cannot be served as a version file or under
  // another path.
  if (!comment || comment->kind != kind) {
    Refuse(ReleaseRefusal::kSignatureInvalid, path + ": the trusted comment is not a release comment of this file's kind");
  }
  if (comment->product != product) {
    Refuse(ReleaseRefusal::kSignatureInvalid, path + ": signed for product " + comment->product + ", not " + product);
  }
  if (comment->path != path) Refuse(ReleaseRefusal::kSignatureInvalid, path + ": signed as " + comment->path);
  return *comment;
}

VerifiedRelease VerifyRelease(ReleaseSource& source, const minisign::PublicKey& key, const std::string& product,
                              int64_t now, int32_t installed_release, int32_t local_version) {
  return VerifyRelease(source, ReleaseKeys{key}, product, now, installed_release, local_version);
}

VerifiedRelease VerifyRelease(ReleaseSource& source, const ReleaseKeys& keys, const std::string& product,
                              int64_t now, int32_t installed_release, int32_t local_version) {
  const std::string version_path = kVersionFilePath;
  VerifiedRelease release;
  // The signature is fetched first, with the small signature limit, so an unsigned release is
  // refused as kSignatureMissing before version.ini is read.
  const std::string version_signature = Fetched(source, version_path + kSignatureSuffix,
                                                minisign::kMaxSignatureFileBytes, ReleaseRefusal::kSignatureMissing);
  release.version_file = Fetched(source, version_path, kMaxVersionFileBytes, ReleaseRefusal::kFileMissing);
  release.version =
      VerifySignedFile(keys, version_signature, release.version_file, Kind::kVersionFile, product, version_path);
  const ReleaseComment& version = release.version;
  if (now >= version.expires) {
    Refuse(ReleaseRefusal::kExpired, version_path + ": expired at " + FormatUtcTime(version.expires));
  }
  // An equal release passes; only a release strictly below the installed one is refused.
  if (version.release < installed_release) {
    Refuse(ReleaseRefusal::kOlderRelease, version_path + ": release " + std::to_string(version.release) +
                                              " is older than the installed release " +
                                              std::to_string(installed_release));
  }

  // Down the chain from the newest descriptor, while above the local version.
  std::string path = version.newest;
  // Only the first descriptor is bound by a hash, the one the version file names. Starting above
  // at N + 1 lets that first number be N itself.
  std::optional<std::string> expected_hash = version.newest_hash;
  int64_t above = int64_t{version.release} + 1;
  while (path != "-") {
    const std::optional<std::string> name = DescriptorEntry(path);
    const int64_t number = name ? DescriptorVersion(*name) : 0;
    // The newest is release N itself; every link goes down.
    if (!name || number >= above || (expected_hash && number != version.release)) {
      Refuse(ReleaseRefusal::kSignatureInvalid, path + ": not a descriptor the release can name here");
    }
    // Descriptors at or below the local version are neither fetched nor verified. If even the
    // newest is there, descriptors stays empty.
    if (number <= local_version) break;
    const std::string signature =
        Fetched(source, path + kSignatureSuffix, minisign::kMaxSignatureFileBytes, ReleaseRefusal::kSignatureMissing);
    VerifiedDescriptor descriptor{*name, Fetched(source, path, kMaxDescriptorBytes, ReleaseRefusal::kFileMissing), {}};
    descriptor.comment = VerifySignedFile(keys, signature, descriptor.bytes, Kind::kDescriptor, product, path);
    // The signed release number must equal the number in the file name, so a descriptor cannot be
    // renamed to another number.
    if (descriptor.comment.release != number) {
      Refuse(ReleaseRefusal::kSignatureInvalid,
             path + ": signed as release " + std::to_string(descriptor.comment.release));
    }
    if (expected_hash && platform::HexText(platform::Blake2b512::Of(descriptor.bytes)) != *expected_hash) {
      Refuse(ReleaseRefusal::kSignatureInvalid, path + ": not the descriptor the version file names");
    }
    // Later links are bound by the previous descriptor's signed previous field instead of a hash.
    expected_hash.reset();
    // Each next number must be strictly below this one, so the walk only goes down and cannot
    // loop.
    above = number;
    path = descriptor.comment.previous;
    release.descriptors.push_back(std::move(descriptor));
  }
  return release;
}

std::vector<SignedRow> ReadSignedRows(const std::string& descriptor_path) {
  // Parsed once, every section, as the file list reads it.
  return ReadSignedRows(settings::TIniFileSnapshot(descriptor_path));
}

std::vector<SignedRow> ReadSignedRows(const settings::TIniFileSnapshot& descriptor) {
  std::vector<std::string> sections;
  // Every section is a row. One bad section refuses the whole descriptor rather than being
  // skipped.
  descriptor.ListAllSections(sections);
  std::vector<SignedRow> rows;
  for (const std::string& section : sections) {
    SignedRow row;
    row.name = descriptor.ReadTextValue(section, "Name", "");
    row.type = descriptor.ReadTextValue(section, "type", "");
    const std::string bytes = descriptor.ReadTextValue(section, "Bytes", "");
    row.hash = descriptor.ReadTextValue(section, "Hash", "");
    // An absent key reads as "", which both checks refuse. Name and type are not checked here.
    if (!IsCanonicalCount(bytes) || !IsLowerHex(row.hash, 128)) {
      Refuse(ReleaseRefusal::kSignatureInvalid, "section [" + section + "]: no valid Bytes= and Hash=");
    }
    row.bytes = std::stoll(bytes);
    row.patches = ReadPatchKeys(descriptor, section);
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace release
