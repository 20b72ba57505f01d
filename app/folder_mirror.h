// The folders a check makes under Update. A row's file one folder down
// (Report/monthly.txt) can only be written where its folder exists, so the
// check makes folders: without a release key those that the server's
// product folder lists, with one only those that the signed rows' files lie
// in. It never makes one where a file of the update goes (a folder named
// like the main program would make every later update fail to write it),
// and from a listing, which nothing vouches for, it makes a bounded number.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace app {

// The most folders one check makes from a listing.
inline constexpr size_t kMaxListedFoldersPerCheck = 256;

// Where a row's file lies under Update: its name, without the "Bin\" of a
// row of type BIN (upper_type: the type in capitals).
std::string RowFileName(const std::string& name, const std::string& upper_type);

struct FolderPlan {
  std::vector<std::string> folders;  // to make under Update, in this order
  bool bound_reached = false;        // more would have been made but for the bound
};

// Whether anything (folder, file, link) is at a path under Update.
using ExistsUnderUpdate = std::function<bool(const std::string& relative)>;

// Without a release key: the listed sub-folders of the server's product
// folder, in listing order, less those that are not one safe name, named
// Bin (its files go to Update itself), already there, or where one of files
// goes (the update's files under Update; compared without regard to ASCII
// letter case, as local files are found), and at most bound of them. Those
// that some of files lie in come first. Once the bound is reached the rest
// of the listing is not looked at.
FolderPlan PlanListedFolders(const std::vector<std::string>& listed, const std::vector<std::string>& files,
                             const ExistsUnderUpdate& exists, size_t bound);

// With a release key: the folders that files (the signed rows' files) lie
// in, a parent before its sub-folders, less those already there or where
// one of files goes. Not bounded: the release's publisher signed the rows.
FolderPlan PlanSignedFolders(const std::vector<std::string>& files, const ExistsUnderUpdate& exists);

}  // namespace app
