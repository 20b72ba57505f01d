/*
 * Works out which folders a check makes under Update, comparing paths by their ASCII upper-case
 * form so that names differing only in case count as one. Each file path is split into safe
 * components, and the key of every full file path is taken, so no folder is planned where a file
 * goes. PlanListedFolders goes through the listing twice, first the names some file lies in and
 * then the rest, until the bound is reached. PlanSignedFolders plans the parent folders of each
 * file, shallowest first.
 */
#include "app/folder_mirror.h"

#include <algorithm>
#include <set>

#include "app/texts.h"
#include "release/safe_paths.h"

namespace app {
namespace {

// A file's components without the "." ones; empty for a name that cannot
// be written under Update.
std::vector<std::string> FileComponents(const std::string& file) {
  std::vector<std::string> components;
  // An unsafe name gives no components, so it neither takes a key nor asks for a folder.
  if (!release::IsSafeRelativeName(file)) return components;
  for (std::string& component : release::NameComponents(file)) {
    if (component != ".") components.push_back(std::move(component));
  }
  return components;
}

std::string Joined(const std::vector<std::string>& components, size_t count) {
  std::string path;
  // For example, {"Report", "Sub", "a.txt"} with count 2 gives "Report/Sub".
  for (size_t i = 0; i < count; ++i) path += (i == 0 ? "" : "/") + components[i];
  return path;
}

// What the local files find for a path: the same entry whatever the ASCII
// letter case.
std::string Key(const std::string& path) { return texts::UpperAscii(path); }

// The keys of the paths where the files go.
std::set<std::string> FileKeys(const std::vector<std::string>& files) {
  std::set<std::string> keys;
  for (const std::string& file : files) {
    const std::vector<std::string> components = FileComponents(file);
    if (!components.empty()) keys.insert(Key(Joined(components, components.size())));
  }
  return keys;
}

}  // namespace

std::string RowFileName(const std::string& name, const std::string& upper_type) {
  // For example, "Bin\app.exe" of type BIN gives "app.exe", and a name shorter than four
  // characters gives an empty string.
  return upper_type == "BIN" ? name.substr(std::min<size_t>(4, name.size())) : name;
}

FolderPlan PlanListedFolders(const std::vector<std::string>& listed, const std::vector<std::string>& files,
                             const ExistsUnderUpdate& exists, size_t bound) {
  const std::set<std::string> taken = FileKeys(files);
  std::set<std::string> needed;
  for (const std::string& file : files) {
    const std::vector<std::string> components = FileComponents(file);
    // Only a file at least one folder down needs its top folder.
    if (components.size() > 1) needed.insert(Key(components[0]));
  }

  FolderPlan plan;
  std::set<std::string> planned;
  auto consider = [&](const std::string& name, bool needed_pass) {
    if (!release::IsSafeEntryName(name)) return;
    const std::string key = Key(name);
    // Because needed membership is compared with needed_pass, the first pass takes only needed
    // folders and the second takes only the rest.
    if (key == "BIN" || taken.count(key) != 0 || (needed.count(key) != 0) != needed_pass) return;
    if (planned.count(key) != 0 || exists(name)) return;
    // With exactly bound folders and no further candidate, bound_reached stays false; with bound
    // 0, the first eligible name sets it.
    if (plan.folders.size() == bound) {
      plan.bound_reached = true;
      return;
    }
    planned.insert(key);
    plan.folders.push_back(name);
  };
  for (bool needed_pass : {true, false}) {
    for (size_t i = 0; i < listed.size() && !plan.bound_reached; ++i) consider(listed[i], needed_pass);
  }
  return plan;
}

FolderPlan PlanSignedFolders(const std::vector<std::string>& files, const ExistsUnderUpdate& exists) {
  const std::set<std::string> taken = FileKeys(files);
  FolderPlan plan;
  std::set<std::string> seen;
  for (const std::string& file : files) {
    const std::vector<std::string> components = FileComponents(file);
    for (size_t depth = 1; depth < components.size(); ++depth) {
      const std::string folder = Joined(components, depth);
      const std::string key = Key(folder);
      // The key goes into seen before the other checks, so a folder that was skipped is not looked
      // at again for later files.
      if (!seen.insert(key).second || taken.count(key) != 0 || exists(folder)) continue;
      plan.folders.push_back(folder);
    }
  }
  return plan;
}

}  // namespace app
