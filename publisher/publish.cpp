#include "publisher/publish.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "platform/encoding.h"
#include "platform/text.h"
#include "publisher/release_files.h"
#include "publisher/release_patches.h"
#include "publisher/server_folder.h"
#include "release/release_comment.h"
#include "release/rollout.h"
#include "release/release_verifier.h"
#include "settings/profile.h"

namespace publishing {
namespace {

namespace fs = std::filesystem;
using release::ReleaseComment;

constexpr const char* kUntrustedComment = "signature from the korvane publisher";

// Files prepared in a folder beside the server folder (so a rename moves
// them), put in place only by Commit; otherwise removed with the folder.
class Staging {
 public:
  explicit Staging(const std::string& server) : server_(server) {
    const fs::path base = fs::absolute(fs::path(server).lexically_normal());
    std::string pattern = (base.parent_path() / ("." + base.filename().string() + ".publisher-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) throw EWriteFailed(pattern + ": cannot make the staging folder");
    folder_ = pattern;
  }
  ~Staging() {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;

  // A staged file for the server path; raises EWriteFailed.
  std::string Add(const std::string& server_path) {
    const std::string staged = folder_ + "/" + std::to_string(entries_.size());
    entries_.emplace_back(staged, server_path);
    return staged;
  }
  void Write(const std::string& server_path, const std::string& bytes) {
    const std::string staged = Add(server_path);
    std::ofstream out(staged, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) throw EWriteFailed(staged + ": cannot be written");
  }
  void Copy(const std::string& source, const std::string& server_path) {
    std::error_code error;
    fs::copy_file(source, Add(server_path), fs::copy_options::overwrite_existing, error);
    if (error) throw EWriteFailed(source + ": cannot be copied: " + error.message());
  }
  // Renames in the order added. A rename that fails undoes those before it,
  // so that the server folder ends as it was: a file being replaced is moved
  // aside into the staging folder first (and back on failure), and folders
  // made for the release are removed again.
  void Commit() {
    std::vector<Placed> placed;
    for (size_t i = 0; i < entries_.size(); ++i) {
      const auto& [staged, server_path] = entries_[i];
      Placed step{fs::path(server_) / server_path, staged, folder_ + "/replaced-" + std::to_string(i), {}, false};
      if (const std::string failure = Place(step); !failure.empty()) {
        placed.push_back(std::move(step));
        const std::string undo_failure = Undo(placed);
        throw EWriteFailed(placed.back().target.string() + ": cannot be put in place (" + failure + "); " +
                           (undo_failure.empty() ? "the server folder is as it was"
                                                 : "undoing the release failed too: " + undo_failure));
      }
      placed.push_back(std::move(step));
    }
  }

 private:
  struct Placed {
    fs::path target;
    std::string staged;
    std::string aside;             // where the file it replaces waits
    std::vector<fs::path> folders;  // made for it, outermost first
    bool replaced = false;
  };

  // One staged file into place; the reason when it failed (what it did so
  // far is recorded in step).
  static std::string Place(Placed& step) {
    std::error_code error;
    for (fs::path folder = step.target.parent_path();
         !folder.empty() && !fs::exists(fs::symlink_status(folder, error)); folder = folder.parent_path()) {
      step.folders.insert(step.folders.begin(), folder);
    }
    for (const fs::path& folder : step.folders) {
      if (!fs::create_directory(folder, error) && error) return error.message();
    }
    fs::permissions(step.staged, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                     fs::perms::others_read, error);
    if (error) return error.message();
    // A folder in the way is never moved aside: it is not ours to replace.
    const fs::file_status existing = fs::symlink_status(step.target, error);
    if (fs::is_directory(existing)) return "a folder of that name is there";
    if (fs::exists(existing)) {
      fs::rename(step.target, step.aside, error);
      if (error) return error.message();
      step.replaced = true;
    }
    fs::rename(step.staged, step.target, error);
    return error ? error.message() : "";
  }

  // Takes the steps back, the last first; the reasons of what could not be.
  static std::string Undo(const std::vector<Placed>& placed) {
    std::string failures;
    const auto note = [&](const fs::path& path, const std::error_code& error) {
      if (error) failures += (failures.empty() ? "" : "; ") + path.string() + ": " + error.message();
    };
    for (auto step = placed.rbegin(); step != placed.rend(); ++step) {
      std::error_code error;
      if (!fs::exists(step->staged, error)) {
        fs::rename(step->target, step->staged, error);
        note(step->target, error);
      }
      if (step->replaced) {
        fs::rename(step->aside, step->target, error);
        note(step->target, error);
      }
      for (auto folder = step->folders.rbegin(); folder != step->folders.rend(); ++folder) {
        fs::remove(*folder, error);
        note(*folder, error);
      }
    }
    return failures;
  }

  std::string server_;
  std::string folder_;
  std::vector<std::pair<std::string, std::string>> entries_;
};

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw EReleaseInput(path + ": cannot be read");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Clients refuse signed metadata above their limit unread: a release they
// would refuse is not published.
void RefuseLargerThanClientsAccept(const std::string& path, size_t bytes, size_t limit) {
  if (bytes <= limit) return;
  throw EReleaseInput(path + ": " + std::to_string(bytes) + " bytes, more than the " + std::to_string(limit) +
                      " that clients accept");
}

std::string SignatureText(const release::minisign::SigningKey& key, const std::string& bytes,
                          const ReleaseComment& comment) {
  return release::minisign::FormatSignature(release::minisign::Sign(key, platform::Blake2b512::Of(bytes),
                                                            release::FormatReleaseComment(comment), kUntrustedComment));
}

bool SameFile(const std::string& server_file, const ReleaseFile& file) {
  std::error_code error;
  if (!fs::is_regular_file(server_file, error) || static_cast<int64_t>(fs::file_size(server_file, error)) != file.bytes) {
    return false;
  }
  return FileHash(server_file) == file.hash;
}

std::string Row(size_t index, const ReleaseFile& file, const std::vector<MadePatch>& patches) {
  std::string row = "[file" + std::to_string(index) + "]\r\nName=" + file.name + "\r\ntype=" + file.type +
                    "\r\nSize=" + file.size_text + "\r\nDate=" + file.date_text +
                    "\r\nBytes=" + std::to_string(file.bytes) + "\r\nHash=" + file.hash + "\r\n";
  for (size_t i = 0; i < patches.size(); ++i) row += release::PatchKeyLines(static_cast<int>(i + 1), patches[i].patch);
  return row;
}

// With patches the server folder's patch/ is the publisher's: a release file
// there would mix with them.
void RefusePatchFolderFiles(const std::vector<ReleaseFile>& files) {
  std::vector<std::string> problems;
  for (const ReleaseFile& file : files) {
    const std::string top = platform::UpperAscii(file.server_path.substr(0, file.server_path.find('/')));
    if (top == "PATCH") problems.push_back(file.server_path + ": patch/ holds the patches (--deltas 0 allows it)");
  }
  RefuseIfAny(std::move(problems));
}

std::vector<std::vector<release::SignedRow>> ChainRows(const release::VerifiedRelease& current) {
  std::vector<std::vector<release::SignedRow>> chain;
  for (const release::VerifiedDescriptor& descriptor : current.descriptors) {
    chain.push_back(release::ReadSignedRows(settings::TIniFileSnapshot(descriptor.name, {descriptor.bytes})));
  }
  return chain;
}

// The folder's current release, verified with the signing key or a trusted
// one (all descriptors when whole, else the newest); nullopt for a folder
// without a signed release.
std::optional<release::VerifiedRelease> CurrentRelease(const PublishOptions& options,
                                                   const release::minisign::SigningKey& key, bool whole) {
  if (!ReadServerState(options.server).signed_release) return std::nullopt;
  std::vector<release::minisign::PublicKey> keys{key.Public()};
  keys.insert(keys.end(), options.trusted.begin(), options.trusted.end());
  LocalReleaseSource source(options.server);
  std::string refused;
  for (const release::minisign::PublicKey& candidate : keys) {
    try {
      // Not expired: a renewal may come after the expiry; the time of the
      // check is the signature's own.
      release::VerifiedRelease current = release::VerifyRelease(source, candidate, options.product, 0, 0, 0);
      if (!whole && current.descriptors.size() > 1) current.descriptors.resize(1);
      return current;
    } catch (const release::EReleaseRefused& refusal) {
      refused = refusal.what();
      if (refusal.reason != release::ReleaseRefusal::kOtherKey) break;
    }
  }
  throw EReleaseInput("the server folder's release does not verify: " + platform::GbkToUtf8(refused));
}

}  // namespace

PublishResult Publish(const PublishOptions& options, const release::minisign::SigningKey& key) {
  CheckNoLinks(options.server, MetadataPaths());
  if (options.deltas > 0) CheckNoLinks(options.server, {"patch/"});
  const ServerState state = ReadServerState(options.server);
  // Patches need the whole chain: a file's version in an older release is
  // the one its newest descriptor at or below that release names.
  const std::optional<release::VerifiedRelease> current = CurrentRelease(options, key, options.deltas > 0);
  const std::vector<ReleaseFile> files = ReadReleaseFolder(options.release);
  CheckServerPaths(options.server, files);
  if (options.deltas > 0) RefusePatchFolderFiles(files);

  // The first signed release names every file: a client below it cannot
  // trust the unsigned releases before it, so it gets the whole product.
  std::vector<const ReleaseFile*> listed, changed;
  for (const ReleaseFile& file : files) {
    const bool same = SameFile(options.server + "/" + file.server_path, file);
    if (!same) changed.push_back(&file);
    if (!same || !current) listed.push_back(&file);
  }
  if (changed.empty()) throw ENothingToPublish("nothing in " + options.release + " differs from the server folder");

  const int64_t base = std::max<int64_t>(state.client_version, state.highest_descriptor);
  if (base >= 2147483647) throw EReleaseInput("the server folder's release number is at its end");
  PublishResult result;
  result.release = static_cast<int32_t>(base + 1);
  const std::string number = std::to_string(result.release);
  result.descriptor = "log/" + number + state.descriptor_extension;

  // The patches of each changed file, from its versions in the newest
  // releases to this one.
  const VersionStore store(options.server);
  const std::vector<std::vector<release::SignedRow>> chain =
      current && options.deltas > 0 ? ChainRows(*current) : std::vector<std::vector<release::SignedRow>>{};
  const std::map<std::string, std::vector<std::string>> recent = RecentVersions(chain, options.deltas);
  std::map<const ReleaseFile*, std::vector<MadePatch>> patches;
  for (const ReleaseFile* file : changed) {
    const auto versions = recent.find(file->name);
    if (versions == recent.end()) continue;
    patches[file] = MakeFilePatches(*file, versions->second, store, options.server + "/" + file->server_path,
                                    result.release, options.patch_level);
  }

  std::string descriptor;
  for (size_t i = 0; i < listed.size(); ++i) {
    const auto made = patches.find(listed[i]);
    descriptor += Row(i + 1, *listed[i], made == patches.end() ? std::vector<MadePatch>{} : made->second);
  }
  RefuseLargerThanClientsAccept(result.descriptor, descriptor.size(), release::kMaxDescriptorBytes);

  Staging staging(options.server);
  for (const ReleaseFile* file : changed) {
    staging.Copy(file->source, file->server_path);
    result.files.push_back(file->server_path);
  }
  for (const auto& [file, made] : patches) {
    for (const MadePatch& patch : made) {
      staging.Write(patch.patch.path, patch.bytes);
      result.files.push_back(patch.patch.path);
    }
  }
  // The versions the next releases patch from: every file as the newest
  // releases, this one included, left it. Those that this release takes off
  // the server are kept in the store before it does.
  std::set<std::string> needed;
  std::vector<std::string> kept;  // added to the store by this release
  if (options.deltas > 0) {
    std::vector<std::vector<release::SignedRow>> next_chain{{}};
    for (const ReleaseFile* file : listed) {
      next_chain.front().push_back({file->name, file->type, file->bytes, file->hash, {}});
    }
    next_chain.insert(next_chain.end(), chain.begin(), chain.end());
    for (const auto& [name, hashes] : RecentVersions(next_chain, options.deltas)) {
      needed.insert(hashes.begin(), hashes.end());
    }
  }
  ReleaseComment descriptor_comment;
  descriptor_comment.product = options.product;
  descriptor_comment.release = result.release;
  descriptor_comment.path = result.descriptor;
  descriptor_comment.previous = current ? "log/" + current->descriptors.front().name : "-";
  staging.Write(result.descriptor, descriptor);
  staging.Write(result.descriptor + release::kSignatureSuffix, SignatureText(key, descriptor, descriptor_comment));

  // version.ini keeps its layout; only the numbers change.
  const std::string version_path = options.server + "/" + release::kVersionFilePath;
  const std::string staged_version = staging.Add(release::kVersionFilePath);
  std::error_code missing, error;
  if (fs::is_regular_file(version_path, missing)) fs::copy_file(version_path, staged_version, error);
  if (error) throw EWriteFailed(version_path + ": cannot be copied: " + error.message());
  const std::string section = "kvdatacont", client_key = "client_version", database_key = "database_version";
  const std::string database = std::to_string(options.database_version.value_or(state.database_version));
  const std::string staged_gbk = GbkPath(staged_version);
  if (!settings::WriteProfileString(staged_gbk, &section, &client_key, &number) ||
      !settings::WriteProfileString(staged_gbk, &section, &database_key, &database)) {
    throw EWriteFailed(staged_version + ": cannot be written");
  }
  const std::string version_bytes = ReadBytes(staged_version);
  RefuseLargerThanClientsAccept(release::kVersionFilePath, version_bytes.size(), release::kMaxVersionFileBytes);
  ReleaseComment version_comment;
  version_comment.kind = ReleaseComment::Kind::kVersionFile;
  version_comment.product = options.product;
  version_comment.release = result.release;
  version_comment.path = release::kVersionFilePath;
  version_comment.expires = options.now + options.valid_seconds;
  version_comment.newest = result.descriptor;
  version_comment.newest_hash = platform::HexText(platform::Blake2b512::Of(descriptor));
  if (options.rollout_days > 0) {
    version_comment.published = options.now;
    version_comment.rollout_days = options.rollout_days;
  }
  staging.Write(std::string(release::kVersionFilePath) + release::kSignatureSuffix,
                SignatureText(key, version_bytes, version_comment));
  for (const ReleaseFile* file : options.deltas > 0 ? changed : std::vector<const ReleaseFile*>{}) {
    const std::string server_file = options.server + "/" + file->server_path;
    std::error_code error;
    if (!fs::is_regular_file(server_file, error)) continue;
    const std::string old_hash = FileHash(server_file);
    if (needed.count(old_hash) && store.Keep(server_file, old_hash)) kept.push_back(old_hash);
  }
  try {
    staging.Commit();
  } catch (...) {
    // A release that did not go out keeps nothing either.
    for (const std::string& hash : kept) store.Forget(hash);
    throw;
  }
  if (options.deltas > 0) store.KeepOnly(needed);
  return result;
}

int32_t Resign(const PublishOptions& options, const release::minisign::SigningKey& key, bool all_descriptors) {
  CheckNoLinks(options.server, MetadataPaths());
  const std::optional<release::VerifiedRelease> current = CurrentRelease(options, key, all_descriptors);
  if (!current) throw EReleaseInput(options.server + ": no signed release to renew (publish one first)");
  Staging staging(options.server);
  if (all_descriptors) {
    for (const release::VerifiedDescriptor& descriptor : current->descriptors) {
      staging.Write("log/" + descriptor.name + release::kSignatureSuffix,
                    SignatureText(key, descriptor.bytes, descriptor.comment));
    }
  }
  ReleaseComment comment = current->version;
  comment.expires = options.now + options.valid_seconds;
  if (comment.rollout_days > 0 && options.now >= release::RolloutEnd(comment)) {
    comment.rollout_days = 0;
    comment.published = 0;
  }
  comment.ignored.clear();
  staging.Write(std::string(release::kVersionFilePath) + release::kSignatureSuffix,
                SignatureText(key, current->version_file, comment));
  staging.Commit();
  return comment.release;
}

}  // namespace publishing
