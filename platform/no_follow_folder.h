// Writing inside a folder that the program trusts (its program folder) so
// that nothing below it is ever reached through a symbolic link. A process
// that may write a folder below it (Update, made by an older updater under a
// lax umask, say) could otherwise plant a link there and have the updater
// create, truncate or delete a file elsewhere.
//
// Every operation walks from the trusted folder one name at a time with
// O_NOFOLLOW: a link in the place of a folder on the way is never entered
// (the operation fails with ELOOP or ENOTDIR), and a link in the place of
// what is written is removed, never written through. The trusted folder
// itself, and the path to it, are taken as they are.
//
// Paths are GBK, as the other local file operations take them, lie below the
// trusted folder, and are found on disk as ResolvePath finds them.
#pragma once

#include <sys/types.h>

#include <string>

namespace platform {

class NoFollowFolder {
 public:
  explicit NoFollowFolder(std::string root) : root_(std::move(root)) {}

  // Makes path a real folder. A folder there is left as it is; a link in its
  // place (to a folder, a file or nothing) is removed and a folder made. A
  // folder made here is never writable by group or others, whatever the
  // umask: 0755 less the umask. Gives false (errno set) for anything else in
  // its place, and for a parent that is missing or a link.
  bool MakeFolder(const std::string& path) const;

  // A new, empty regular file at path, open for reading and writing, with
  // mode less the umask: a descriptor, or -1 with errno set. Whatever was
  // there but a folder (a file, a link to anything, a FIFO) is removed
  // first, so nothing is ever truncated in place or written through; a
  // folder there fails with EISDIR.
  int CreateFile(const std::string& path, mode_t mode) const;

  // The regular file at path, open for reading and writing to continue it:
  // a descriptor, or -1 with errno set. Only a file that is this user's own
  // and has no other name (one hard link) is opened: a link in its place
  // (ELOOP), anything but a regular file (EINVAL), another user's file or a
  // hard link to a file elsewhere (EPERM) is refused, never written through.
  int OpenOwnFile(const std::string& path) const;

  // Renames the file at from over to (both below the trusted folder, on one
  // file system); a link at to is replaced, never followed. Gives false
  // (errno set) on failure, a folder at to among them.
  bool Rename(const std::string& from, const std::string& to) const;

  // Sets the modification time of the regular file at path to now, without
  // following a link. Gives false when there is none.
  bool Touch(const std::string& path) const;

  // Appends bytes to the regular file at path (never through a link, never
  // to anything but a regular file). Gives false (errno set) on failure; a
  // failure may leave part of the bytes written.
  bool AppendToFile(const std::string& path, const std::string& bytes) const;

  // Renames the folder at from to to (both below the trusted folder): an
  // empty folder at to is replaced in one step; anything but a folder at
  // from is refused (EINVAL). Gives false (errno set) on failure.
  bool RenameFolder(const std::string& from, const std::string& to) const;

  // Deletes the file or link at path: never a folder, never what a link
  // names. Gives false on failure.
  bool DeleteFile(const std::string& path) const;

  // Removes the empty folder at path (never a link, never what a link
  // names). Gives false when there is none or it holds anything.
  bool RemoveEmptyFolder(const std::string& path) const;

  // Whether path is a link (to anything, or to nothing).
  bool IsLink(const std::string& path) const;

  // The read, write and execute bits of the regular file at path; fallback
  // when there is none (nothing there, a link, a folder).
  mode_t FileMode(const std::string& path, mode_t fallback) const;

  // Whether the folder that holds path's last name is there and reached
  // without a link below the trusted folder (errno set when not): where a
  // file at path could be made.
  bool ParentReachable(const std::string& path) const;

  // The folder that holds path's last name, opened without following a link
  // below the trusted folder: a descriptor that the caller closes, or -1
  // with errno set. name receives that last name as it is on disk.
  int OpenParent(const std::string& path, std::string& name) const;

 private:
  // Renames from to to when from is of type (S_IFREG, S_IFDIR), not a link.
  bool RenameOfType(const std::string& from, const std::string& to, unsigned type) const;

  std::string root_;
};

}  // namespace platform
