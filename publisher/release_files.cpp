/*
 * Turns a release folder into the list of files to publish. ReadReleaseFolder walks the folder
 * recursively and refuses links, non-plain files and any name that Refusal rejects. It maps each
 * accepted path to its server path, descriptor name and type, then hashes, sizes and dates the
 * file. Problems are collected during the walk instead of being thrown one at a time, so
 * RefuseIfAny reports all of them together, sorted. A map of upper-cased local names catches two
 * files that a client would write to the same place, and the result is sorted by descriptor name.
 */
#include "publisher/release_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>

#include "platform/crypto.h"
#include "platform/encoding.h"
#include "platform/text.h"
#include "release/safe_paths.h"

namespace publishing {
namespace {

namespace fs = std::filesystem;

// Splits at each "/" and keeps empty parts: "a//b" gives "a", "", "b", and "a/" gives "a", "". The
// last part is pushed before the npos check, so a path with no slash still yields one part, and
// the result is never empty.
std::vector<std::string> Split(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const size_t slash = path.find('/', start);
    parts.push_back(path.substr(start, slash - start));
    if (slash == std::string::npos) return parts;
    start = slash + 1;
  }
}

// Returns the upper-cased text after the last dot, so "setup.exe" gives "EXE". No dot, a leading
// dot (".cfg"), an empty extension, one over 8 characters, any character that is not A-Z or 0-9,
// or "BIN" or "SCRIPTS" give "FILE". This keeps an ordinary file from taking the BIN or SCRIPTS
// type.
std::string TypeOf(const std::string& file_name) {
  const size_t dot = file_name.rfind('.');
  if (dot == std::string::npos || dot == 0) return "FILE";
  const std::string extension = platform::UpperAscii(file_name.substr(dot + 1));
  if (extension.empty() || extension.size() > 8 || extension == "BIN" || extension == "SCRIPTS") return "FILE";
  for (const char c : extension) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return "FILE";
  }
  return extension;
}

// Formats the modification time in the local time zone as YYYY-MM-DD, or returns an empty text
// when stat fails.
std::string LocalDate(const fs::path& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return "";
  std::tm local{};
  localtime_r(&st.st_mtime, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

// Why a relative path (UTF-8, "/") cannot be published; empty when it can.
std::string Refusal(const std::string& relative, const std::vector<std::string>& parts) {
  // The name must survive a round trip through GBK unchanged; otherwise the name a client receives
  // would differ from the name on disk.
  if (platform::GbkToUtf8(platform::Utf8ToGbk(relative)) != relative) return "does not convert to GBK";
  for (const std::string& part : parts) {
    // Covers "a//b", a trailing "/", and names such as ".git" or "..".
    if (part.empty() || part[0] == '.') return "a hidden or empty name";
    if (part.front() == ' ' || part.front() == '\t' || part.back() == ' ' || part.back() == '\t') {
      return "a blank at the start or end of a name";
    }
    for (const char c : part) {
      if (c == '\\') return "a \"\\\" in a name (clients read it as a folder separator)";
      if (static_cast<unsigned char>(c) < 32 || c == 127) return "a control character in a name";
    }
  }
  // parts[0] always exists because Split never returns an empty list; upper-casing makes these
  // reserved names match in any case.
  const std::string top = platform::UpperAscii(parts[0]);
  if (parts.size() == 1 && (top == "VERSION.INI" || top == "VERSION.INI.MINISIG")) return "the version file's name";
  if (parts.size() > 1 && (top == "LOG" || top == "NOWLOG")) return "inside log/ or nowlog/, the updater's own folders";
  if (parts.size() == 1 && (top == "LOG" || top == "NOWLOG" || top == "BIN")) {
    return "a file named as one of the updater's own folders (log/, nowlog/, Bin/)";
  }
  // "Bin/x" has two parts and passes this check; "a/b/c" is refused.
  if (parts.size() > 2) return "deeper than one folder (clients mirror only the top folders)";
  // Checked last, on the GBK form that the server and clients use.
  if (!release::IsSafeRelativeName(platform::Utf8ToGbk(relative))) return "a name that would leave the program's folder";
  return "";
}

}  // namespace

// Takes the list by value so it can sort it, joins the entries with newlines (none before the
// first), and throws a single EReleaseInput that carries them all.
void RefuseIfAny(std::vector<std::string> problems) {
  if (problems.empty()) return;
  std::sort(problems.begin(), problems.end());
  std::string message;
  for (const std::string& problem : problems) message += (message.empty() ? "" : "\n") + problem;
  throw EReleaseInput(message);
}

// Below 1024 the count is exact. KB rounds up, so 1025 bytes give "2 KB". MB and GB keep one
// decimal, so 8912896 bytes give "8.5 MB". The GB bound starts from int64_t so the product cannot
// overflow int.
std::string SizeText(int64_t bytes) {
  char text[32];
  if (bytes < 1024) {
    std::snprintf(text, sizeof text, "%lld B", static_cast<long long>(bytes));
  } else if (bytes < 1024 * 1024) {
    std::snprintf(text, sizeof text, "%lld KB", static_cast<long long>((bytes + 1023) / 1024));
  } else if (bytes < int64_t{1024} * 1024 * 1024) {
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  } else {
    std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(bytes) / (1024.0 * 1024.0 * 1024.0));
  }
  return text;
}

// Reads in 64 KiB blocks. gcount is taken before the loop test, so the last partial block is still
// hashed and counted. The byte count is stored only when a pointer is given.
std::string FileHash(const std::string& path, int64_t* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw EReleaseInput(path + ": cannot be read");
  platform::Blake2b512 hasher;
  std::vector<char> block(1 << 16);
  int64_t count = 0;
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    const std::streamsize got = in.gcount();
    if (got <= 0) break;
    hasher.Update(block.data(), static_cast<size_t>(got));
    count += got;
  }
  // End of file sets only eof and fail; bad() marks a real read error.
  if (in.bad()) throw EReleaseInput(path + ": cannot be read");
  if (bytes != nullptr) *bytes = count;
  return platform::HexText(hasher.Final());
}

std::vector<ReleaseFile> ReadReleaseFolder(const std::string& folder) {
  std::error_code error;
  if (!fs::is_directory(folder, error)) throw EReleaseInput(folder + ": not a folder");
  std::vector<std::string> problems;
  std::vector<ReleaseFile> files;
  std::map<std::string, std::string> local_names;  // upper-cased local path -> name
  // The error_code overload of increment stops the loop on an error instead of throwing; the error
  // is then reported at the end with the other problems.
  for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    const fs::path& path = it->path();
    const std::string relative = fs::relative(path, folder).generic_string();
    // Real folders are skipped, but their contents are still visited. A link to a folder is not
    // followed by default and falls through to be refused as not a plain file.
    if (it->is_directory() && !it->is_symlink()) continue;
    if (!it->is_regular_file() || it->is_symlink()) {
      problems.push_back(relative + ": not a plain file");
      continue;
    }
    const std::vector<std::string> parts = Split(relative);
    if (const std::string why = Refusal(relative, parts); !why.empty()) {
      problems.push_back(relative + ": " + why);
      continue;
    }
    ReleaseFile file;
    file.source = path.string();
    const std::string gbk = platform::Utf8ToGbk(relative);
    // Only a file directly inside a top folder named Bin, in any case, is a BIN file; deeper paths
    // were already refused.
    const bool bin = parts.size() == 2 && platform::UpperAscii(parts[0]) == "BIN";
    const std::string file_name = platform::Utf8ToGbk(parts.back());
    // BIN files get the canonical spelling whatever the folder's case: "bin/a.dll" gives server
    // path "Bin/a.dll", name "Bin\a.dll" and type "BIN". Other files use their GBK path for both.
    file.server_path = bin ? "Bin/" + file_name : gbk;
    file.name = bin ? "Bin\\" + file_name : gbk;
    file.type = bin ? "BIN" : TypeOf(parts.back());
    // Where a client puts it: Update/<name> (BIN files: Update/<file>).
    const std::string local = platform::UpperAscii(bin ? file_name : gbk);
    // BIN files land beside top-level files, so "Bin/a.dll" and "A.DLL" collide here; the one met
    // second is refused and the message names the first.
    if (const auto [at, fresh] = local_names.emplace(local, relative); !fresh) {
      problems.push_back(relative + ": lands on the same local file as " + at->second);
      continue;
    }
    // Hashing comes after every name check, so refused files are never read.
    file.hash = FileHash(file.source, &file.bytes);
    file.size_text = SizeText(file.bytes);
    file.date_text = LocalDate(path);
    files.push_back(std::move(file));
  }
  if (error) problems.push_back(folder + ": " + error.message());
  // Throws when any problem was found, so a partial list is never returned.
  RefuseIfAny(std::move(problems));
  std::sort(files.begin(), files.end(), [](const ReleaseFile& a, const ReleaseFile& b) { return a.name < b.name; });
  return files;
}

}  // namespace publishing
