/*
 * Carries out each NoFollowFolder operation in two steps. First OpenParent resolves the path,
 * checks that it lies below the trusted root, and opens every folder on the way with O_NOFOLLOW,
 * giving a descriptor for the parent of the last name. The operation then acts on that last name
 * relative to the descriptor with the *at calls, passing AT_SYMLINK_NOFOLLOW or O_NOFOLLOW where a
 * call would otherwise follow a link. Descriptor closes the parent when the operation returns and
 * keeps errno, so the caller sees the error of the step that failed.
 */
#include "platform/no_follow_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/files.h"

namespace platform {
namespace {

// Closes a descriptor when it goes out of scope, keeping errno as it was.
class Descriptor {
 public:
  // Takes ownership of fd; a negative value means there is nothing to close.
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) {
      const int saved = errno;
      close(fd_);
      errno = saved;
    }
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// A path on disk without its trailing separators ("/" stays "/").
std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Empty names are dropped, so "a//b/" gives {"a", "b"}. The loop runs up to and including size()
// so that a last name without a trailing "/" is still taken. "." is kept as a name.
std::vector<std::string> SplitOnSlash(const std::string& relative) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start <= relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    if (end > start) names.push_back(relative.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

// With O_DIRECTORY and O_NOFOLLOW, a link fails with ELOOP and a non-folder with ENOTDIR; an open
// cut short by a signal is retried.
int OpenFolderAt(int folder, const std::string& name) {
  int fd;
  do {
    fd = openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

int NoFollowFolder::OpenParent(const std::string& path, std::string& name) const {
  // The root is resolved the same way as the path, so both get the same on-disk spelling of
  // case-matched names before the byte-wise prefix check.
  const std::string root = WithoutTrailingSlash(ResolvePath(root_));
  const std::string resolved = ResolvePath(path);
  // The part below the trusted folder; a path elsewhere is no path here.
  std::string relative;
  // An empty root stands for the current folder, so only relative paths are accepted.
  if (root.empty()) {
    if (resolved.empty() || resolved[0] == '/') {
      errno = EINVAL;
      return -1;
    }
    relative = resolved;
  } else {
    // "/" already ends in a separator; any other root gets one, so "/opt/app" does not claim
    // "/opt/apps/x".
    const std::string prefix = root == "/" ? root : root + "/";
    if (resolved.compare(0, prefix.size(), prefix) != 0) {
      errno = EINVAL;
      return -1;
    }
    relative = resolved.substr(prefix.size());
  }
  const std::vector<std::string> names = SplitOnSlash(relative);
  // The root itself has no parent below the root.
  if (names.empty()) {
    errno = EINVAL;
    return -1;
  }
  for (const std::string& each : names) {
    // ".." anywhere could climb out of the root and is refused; a "." in the middle only reopens
    // the same folder.
    if (each == "..") {
      errno = EINVAL;
      return -1;
    }
  }
  // A last name of "." would name the parent itself, not an entry in it.
  if (names.back() == ".") {
    errno = EINVAL;
    return -1;
  }

  int folder;
  do {
    // The root is opened following links, since it is taken as it is; only what lies below it is
    // walked without them.
    folder = open(root.empty() ? "." : root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (folder < 0 && errno == EINTR);
  // Opens every name but the last, each relative to the one before. Each step closes the previous
  // descriptor while keeping the errno of a failed open, and a failure (-1) ends the walk.
  for (size_t i = 0; folder >= 0 && i + 1 < names.size(); ++i) {
    const int next = OpenFolderAt(folder, names[i]);
    const int saved = errno;
    close(folder);
    errno = saved;
    folder = next;
  }
  if (folder >= 0) name = names.back();
  return folder;
}

bool NoFollowFolder::MakeFolder(const std::string& path) const {
  std::string name;
  const Descriptor parent(OpenParent(path, name));
  if (parent.get() < 0) return false;
  // Twice at most: a link removed and then put back by someone else is not
  // fought over.
  for (int attempt = 0; attempt < 2; ++attempt) {
    struct stat st;
    // Looks at the entry itself, so a link is seen as a link and not as what it names.
    if (fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISDIR(st.st_mode)) return true;
      if (!S_ISLNK(st.st_mode)) {
        errno = EEXIST;
        return false;
      }
      // ENOENT means someone else already removed the link, so the folder is simply made.
      if (unlinkat(parent.get(), name.c_str(), 0) != 0 && errno != ENOENT) return false;
    } else if (errno != ENOENT) {
      return false;
    }
    // mkdirat does not follow a link at name. EEXIST means something appeared after the check, so
    // the loop looks again, once.
    if (mkdirat(parent.get(), name.c_str(), 0755) != 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    // 0755 less the umask has no write bit for group or others; a default
    // ACL of the parent may still give one, which is taken away here.
    const Descriptor made(OpenFolderAt(parent.get(), name));
    if (made.get() >= 0 && fstat(made.get(), &st) == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
      fchmod(made.get(), st.st_mode & 07777 & ~static_cast<mode_t>(S_IWGRP | S_IWOTH));
    }
    return true;
  }
  // Both attempts found something recreated in place of the folder.
  errno = EEXIST;
  return false;
}

int NoFollowFolder::CreateFile(const std::string& path, mode_t mode) const {
  std::string name;
  const Descriptor parent(OpenParent(path, name));
  if (parent.get() < 0) return -1;
  // Each round removes whatever blocks the exclusive create and tries again; an entry put back
  // eight times ends in EEXIST.
  for (int attempt = 0; attempt < 8; ++attempt) {
    // O_EXCL with O_CREAT never follows a link, not even one to nothing.
    int fd;
    do {
      fd = openat(parent.get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 0777);
    } while (fd < 0 && errno == EINTR);
    // Success, or any error other than EEXIST, is returned as it is.
    if (fd >= 0 || errno != EEXIST) return fd;
    struct stat st;
    if (fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // The entry vanished between the create and the look, so the create is simply tried again.
      if (errno == ENOENT) continue;
      return -1;
    }
    if (S_ISDIR(st.st_mode)) {
      errno = EISDIR;
      return -1;
    }
    if (unlinkat(parent.get(), name.c_str(), 0) != 0 && errno != ENOENT) return -1;
  }
  errno = EEXIST;
  return -1;
}

int NoFollowFolder::OpenOwnFile(const std::string& path) const {
  std::string name;
  const Descriptor parent(OpenParent(path, name));
  if (parent.get() < 0) return -1;
  int fd;
  do {
    // O_NONBLOCK keeps a FIFO in this place from blocking the open; O_NOFOLLOW makes a link fail
    // with ELOOP.
    fd = openat(parent.get(), name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat st;
  int error = 0;
  if (fstat(fd, &st) != 0) {
    error = errno;
  } else if (!S_ISREG(st.st_mode)) {
    error = EINVAL;
  } else if (st.st_nlink != 1 || st.st_uid != geteuid()) {
    // Another name for the same file, made by whoever could write the
    // folder, would have this write land in a file elsewhere.
    error = EPERM;
  } else {
    // Opened without waiting (a FIFO in its place would block the open);
    // a regular file's writes then block as usual.
    const int flags = fcntl(fd, F_GETFL);
    // After any refusal the descriptor is closed, and errno is set back to the first error found.
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) error = errno;
  }
  if (error != 0) {
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

bool NoFollowFolder::Rename(const std::string& from, const std::string& to) const {
  // Only a regular file at from is renamed; a link or a folder there fails with EINVAL.
  return RenameOfType(from, to, S_IFREG);
}

bool NoFollowFolder::ParentReachable(const std::string& path) const {
  std::string name;
  // Walking to the parent is the whole test; the descriptor is closed at once.
  const Descriptor parent(OpenParent(path, name));
  return parent.get() >= 0;
}

bool NoFollowFolder::Touch(const std::string& path) const {
  std::string name;
  const Descriptor parent(OpenParent(path, name));
  struct stat st;
  if (parent.get() < 0 || fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(st.st_mode)) {
    return false;
  }
  // A null time list sets both the access and the modification times to now.
  return utimensat(parent.get(), name.c_str(), nullptr, AT_SYMLINK_NOFOLLOW) == 0;
}

bool NoFollowFolder::AppendToFile(const std::string& path, const std::string& bytes) const {
  std::string name;
  const Descriptor parent(OpenParent(path, name));
  if (parent.get() < 0) return false;
  int fd;
  do {
    // O_NONBLOCK only keeps a FIFO from blocking the open, and the regular-file check below then
    // refuses it.
    fd = openat(parent.get(), name.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  // Owns fd even when it is -1, so every return below closes it.
  const Descriptor file(fd);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return false;
  }
  size_t done = 0;
  // Short writes are continued and interrupted ones retried; a zero-byte write counts as a
  // failure, so the loop cannot spin.
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool NoFollowFolder::RenameFolder(const std::string& from, const std::string& to) const {
  return RenameOfType(from, to, S_IFDIR);
}

bool NoFollowFolder::RenameOfType(const std::string& from, const std::string& to, unsigned type) const {
  std::string from_name;
  const Descriptor from_parent(OpenParent(from, from_name));
  if (from_parent.get() < 0) return false;
  std::string to_name;
  const Descriptor to_parent(OpenParent(to, to_name));
  if (to_parent.get() < 0) return false;
  struct stat st;
  // The type is taken from the entry itself, so a link at from has S_IFLNK and never matches.
  if (fstatat(from_parent.get(), from_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if ((st.st_mode & S_IFMT) != type) {
    errno = EINVAL;
    return false;
  }
  // renameat replaces an entry at to rather than following a link there; this needs both names on
  // one file system.
  return renameat(from_parent.get(), from_name.c_str(), to_parent.get(), to_name.c_str()) == 0;
}

bool NoFollowFolder::DeleteFile(const std::string& path) const {
  std::string name;
  const Descriptor parent(OpenParent(path, name));
  if (parent.get() < 0) return false;
  struct stat st;
  // A link is deleted itself, since unlinkat removes only the name.
  if (fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return false;
  }
  return unlinkat(parent.get(), name.c_str(), 0) == 0;
}

bool NoFollowFolder::RemoveEmptyFolder(const std::string& path) const {
  std::string name;
  const Descriptor parent(OpenParent(path, name));
  struct stat st;
  if (parent.get() < 0 || fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISDIR(st.st_mode)) {
    return false;
  }
  // AT_REMOVEDIR fails on a folder that holds anything.
  return unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR) == 0;
}

bool NoFollowFolder::IsLink(const std::string& path) const {
  std::string name;
  const Descriptor parent(OpenParent(path, name));
  struct stat st;
  return parent.get() >= 0 && fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISLNK(st.st_mode);
}

mode_t NoFollowFolder::FileMode(const std::string& path, mode_t fallback) const {
  std::string name;
  const Descriptor parent(OpenParent(path, name));
  struct stat st;
  if (parent.get() < 0 || fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(st.st_mode)) {
    return fallback;
  }
  // Only the permission bits are given; the file type and set-id bits are dropped.
  return st.st_mode & 0777;
}

}  // namespace platform
