/*
 * Inspects a server folder that the publisher writes into. ReadServerState reads the versions in
 * version.ini and finds the highest descriptor in log/. CheckNoLinks and CheckServerPaths refuse
 * links and name clashes in the folder. VerifyServerFolder reopens the signed release through
 * LocalReleaseSource and compares each file and patch on disk with the row that signed it. Paths
 * inside the folder are GBK, as clients see them; messages convert them to UTF-8, and refusals are
 * collected and reported together.
 */
#include "publisher/server_folder.h"

#include <filesystem>
#include <fstream>
#include <set>

#include "platform/encoding.h"
#include "platform/text.h"
#include "publisher/release_files.h"
#include "release/descriptor_name.h"
#include "release/safe_paths.h"
#include "settings/ini_file.h"

namespace publishing {
namespace {

namespace fs = std::filesystem;

bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The server path of a row, as a client fetches it (download.cpp).
std::string ServerPathOf(const release::SignedRow& row) {
  // The type is compared in any case. A BIN name's first four characters are replaced by "Bin/",
  // and a name of four characters or fewer gives an empty path, which VerifyServerFolder refuses.
  if (platform::UpperAscii(row.type) == "BIN") {
    return row.name.size() > 4 ? "Bin/" + row.name.substr(4) : "";
  }
  return row.name;
}

// The first link on the way to path (GBK, relative): one of its folders, or
// the path itself unless it names a folder ("log/"); empty when there is
// none. What lies beyond a link is its target's.
std::string FirstLink(const std::string& folder, const std::string& path) {
  std::vector<std::string> steps;
  // Each prefix up to a "/" is a step: "a/b/c" gives "a", "a/b", then "a/b/c" itself, while "log/"
  // gives only "log".
  for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    steps.push_back(path.substr(0, slash));
  }
  if (!path.empty() && path.back() != '/') steps.push_back(path);
  // Steps are tried shortest first, so the outermost link is the one reported.
  for (const std::string& step : steps) {
    std::error_code error;
    // symlink_status examines the link itself without following it; a path that cannot be examined
    // counts as no link.
    if (fs::is_symlink(fs::symlink_status(fs::path(folder) / step, error))) return step;
  }
  return std::string();
}

// The refusal of a link, named by its path in the folder and never by its
// target (which may be anything, "../../../../etc" say).
std::string LinkProblem(const std::string& link) {
  return platform::GbkToUtf8(link) + ": a link in the server folder (the publisher reads and writes nothing through links)";
}

}  // namespace

std::string GbkPath(const std::string& path) {
  const std::string gbk = platform::Utf8ToGbk(path);
  // Refused unless converting back gives the same UTF-8 path, so the GBK path names the same file.
  if (platform::GbkToUtf8(gbk) != path) throw EReleaseInput(path + ": the path does not convert to GBK");
  return gbk;
}

// A missing or unreadable file returns nullopt so the verifier treats it as absent, but a file
// over limit is refused with an exception before it is read.
std::optional<std::string> LocalReleaseSource::Fetch(const std::string& path, size_t limit) {
  const std::string file = folder_ + "/" + path;
  std::error_code error;
  if (!fs::is_regular_file(file, error)) return std::nullopt;
  const auto size = fs::file_size(file, error);
  if (error) return std::nullopt;
  if (size > limit) {
    throw release::EReleaseRefused(release::ReleaseRefusal::kSignatureInvalid,
                               path + ": larger than " + std::to_string(limit) + " bytes");
  }
  std::ifstream in(file, std::ios::binary);
  std::string bytes(static_cast<size_t>(size), '\0');
  // Reads exactly the size found; a file that shrank meanwhile fails the read and returns nullopt.
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!in) return std::nullopt;
  return bytes;
}

// The folder's last name, or its parent's name when the path ends in "/", in GBK between slashes:
// "mirror/qt482/" gives "/qt482/".
std::string DefaultProduct(const std::string& folder) {
  std::string name = fs::path(folder).lexically_normal().filename().string();
  if (name.empty()) name = fs::path(folder).lexically_normal().parent_path().filename().string();
  return "/" + platform::Utf8ToGbk(name) + "/";
}

ServerState ReadServerState(const std::string& folder) {
  std::error_code error;
  if (!fs::is_directory(folder, error)) throw EReleaseInput(folder + ": not a folder");
  ServerState state;
  const std::string version = folder + "/version.ini";
  // Without version.ini, both versions keep the values ServerState starts with; with it, a missing
  // key reads as 1.
  if (fs::is_regular_file(version, error)) {
    settings::TIniFile file(GbkPath(version));
    state.client_version = file.ReadIntegerValue("kvdatacont", "client_version", 1);
    state.database_version = file.ReadIntegerValue("kvdatacont", "database_version", 1);
  }
  // Records only whether the signature file exists, not whether it verifies.
  state.signed_release = fs::is_regular_file(version + release::kSignatureSuffix, error);
  // When log/ is missing, the iterator's error ends the loop at once and the highest descriptor
  // stays unchanged.
  for (auto it = fs::directory_iterator(folder + "/log", error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    // Signature files beside the descriptors are skipped so they are never read as descriptors.
    if (!it->is_regular_file() || EndsWith(name, release::kSignatureSuffix)) continue;
    const int64_t number = release::DescriptorVersion(name);
    if (number > state.highest_descriptor) {
      state.highest_descriptor = number;
      // Keeps the last four characters, such as ".ini", as the extension; a name of four
      // characters or fewer falls back to ".ini".
      state.descriptor_extension = name.size() > 4 ? name.substr(name.size() - 4) : ".ini";
    }
  }
  return state;
}

const std::vector<std::string>& MetadataPaths() {
  // The trailing "/" makes FirstLink check only the log folder itself.
  static const std::vector<std::string> kPaths{"log/", release::kVersionFilePath};
  return kPaths;
}

void CheckNoLinks(const std::string& folder, const std::vector<std::string>& paths) {
  // A set, so a link shared by several paths is reported once.
  std::set<std::string> problems;
  for (const std::string& path : paths) {
    if (const std::string link = FirstLink(folder, path); !link.empty()) problems.insert(LinkProblem(link));
  }
  RefuseIfAny(std::vector<std::string>(problems.begin(), problems.end()));
}

void CheckServerPaths(const std::string& folder, const std::vector<ReleaseFile>& files) {
  std::set<std::string> problems;
  for (const ReleaseFile& file : files) {
    // A file beyond a link is the link's problem alone: anything else said
    // of it would be said of the target.
    const size_t slash = file.server_path.rfind('/');
    // Only the folders on the way are checked for links here; the file's own place is examined
    // below.
    const std::string link = slash == std::string::npos ? "" : FirstLink(folder, file.server_path.substr(0, slash + 1));
    if (!link.empty()) {
      problems.insert(LinkProblem(link));
      continue;
    }
    const fs::path target = fs::path(folder) / file.server_path;
    std::error_code error;
    const std::string shown = platform::GbkToUtf8(file.server_path);
    // A folder already standing where the file would go is refused.
    if (fs::is_directory(fs::symlink_status(target, error))) {
      problems.insert(shown + ": a folder of that name is on the server");
    } else if (const fs::file_status parent = fs::status(target.parent_path(), error);
               fs::exists(parent) && !fs::is_directory(parent)) {
      problems.insert(shown + ": its folder is a file on the server");
    }
  }
  RefuseIfAny(std::vector<std::string>(problems.begin(), problems.end()));
}

std::vector<std::string> VerifyServerFolder(const std::string& folder, const release::minisign::PublicKey& key,
                                            const std::string& product, int64_t now) {
  std::vector<std::string> problems;
  LocalReleaseSource source(folder);
  release::VerifiedRelease release;
  try {
    // A refusal ends the check at once with that single problem, because every check below needs
    // the verified release.
    release = release::VerifyRelease(source, key, product, now, 0, 0);
  } catch (const release::EReleaseRefused& refusal) {
    problems.push_back(refusal.what());
    return problems;
  }
  const ServerState state = ReadServerState(folder);
  if (state.client_version != release.version.release) {
    problems.push_back("version.ini: client_version " + std::to_string(state.client_version) +
                       " is not the signed release " + std::to_string(release.version.release));
  }
  if (state.highest_descriptor > release.version.release) {
    problems.push_back("log/: descriptor " + std::to_string(state.highest_descriptor) + " is above the signed release " +
                       std::to_string(release.version.release) + " (unsigned clients would fetch it)");
  }
  // Each file is checked against the newest descriptor that names it.
  std::set<std::string> seen;
  for (const release::VerifiedDescriptor& descriptor : release.descriptors) {
    const std::string path = "log/" + descriptor.name;
    std::vector<release::SignedRow> rows;
    try {
      // A descriptor that cannot be read is reported and skipped, and the remaining descriptors
      // are still checked.
      rows = release::ReadSignedRows(GbkPath(folder) + "/" + path);
    } catch (const release::EReleaseRefused& refusal) {
      problems.push_back(path + ": " + refusal.what());
      continue;
    }
    for (const release::SignedRow& row : rows) {
      // A name already seen in an earlier descriptor of the list is skipped, as is any SCRIPTS
      // row, which is not checked as a file here.
      if (!seen.insert(row.name).second || platform::UpperAscii(row.type) == "SCRIPTS") continue;
      const std::string server_path = ServerPathOf(row);
      const std::string shown = platform::GbkToUtf8(row.name);
      if (server_path.empty() || !release::IsSafeRelativeName(server_path)) {
        problems.push_back(path + ": " + shown + ": a name a client cannot fetch");
        continue;
      }
      const std::string file = folder + "/" + server_path;
      std::error_code error;
      if (!fs::is_regular_file(file, error)) {
        problems.push_back(path + ": " + shown + ": not on the server");
        continue;
      }
      int64_t bytes = 0;
      const std::string hash = FileHash(file, &bytes);
      // Both size and hash must match; the message shows the sizes, which can be equal when only
      // the hash differs.
      if (bytes != row.bytes || hash != row.hash) {
        problems.push_back(path + ": " + shown + ": not the file that was signed (" + std::to_string(bytes) +
                           " bytes, " + std::to_string(row.bytes) + " signed)");
      }
      // A patch that is not as signed costs clients the whole file.
      for (const release::SignedPatch& patch : row.patches) {
        const std::string patch_file = folder + "/" + patch.path;
        int64_t patch_bytes = -1;
        // A missing patch file leaves -1 bytes and an empty hash, so the comparison below reports
        // it.
        const std::string patch_hash = fs::is_regular_file(patch_file, error) ? FileHash(patch_file, &patch_bytes) : "";
        if (patch_bytes != patch.bytes || patch_hash != patch.hash) {
          problems.push_back(path + ": " + shown + ": patch " + patch.path + " is not on the server as signed");
        }
      }
    }
  }
  // An empty list means the folder matches its signed release.
  return problems;
}

}  // namespace publishing
