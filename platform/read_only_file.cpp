/*
 * Opens files for reading only and reads them by position. OpenResolved does the work for both
 * openers. It opens without blocking, keeps the descriptor only for a regular file, and sorts
 * failures into missing (ENOENT, ENOTDIR) or unusable. ReadAt reads with pread, so no file
 * position is shared between reads.
 */
#include "platform/read_only_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.h"
#include "platform/stream.h"

namespace platform {

ReadOnlyFile::Outcome ReadOnlyFile::Open(const std::string& path, std::unique_ptr<ReadOnlyFile>& file, int& error) {
  return OpenResolved(path, ResolvePath(path), file, error);
}

ReadOnlyFile::Outcome ReadOnlyFile::OpenResolved(const std::string& path, const std::string& resolved,
                                                 std::unique_ptr<ReadOnlyFile>& file, int& error) {
  // file and error are cleared first, so a failure never leaves an earlier file in place.
  file.reset();
  error = 0;
  int fd = -1;
  do {
    // An empty resolved path is treated as not found without calling open.
    fd = resolved.empty() ? -1 : open(resolved.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    error = resolved.empty() ? ENOENT : errno;
    // ENOTDIR means a file stood where a folder was expected, so the file counts as missing.
    return error == ENOENT || error == ENOTDIR ? Outcome::kMissing : Outcome::kUnusable;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    error = errno;
  } else if (!S_ISREG(st.st_mode)) {
    error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  } else {
    // Regular files never wait; the flag only kept the open from blocking.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // The size is taken once here; Size() does not follow later growth.
    file.reset(new ReadOnlyFile(path, fd, st.st_size));
    return Outcome::kOpened;
  }
  close(fd);
  return Outcome::kUnusable;
}

ReadOnlyFile::~ReadOnlyFile() { close(fd_); }

size_t ReadOnlyFile::ReadAt(int64_t offset, void* buffer, size_t count) {
  char* p = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < count) {
    // pread leaves the descriptor's position alone; a short read resumes at offset + done.
    const ssize_t n = pread(fd_, p + done, count - done, offset + static_cast<int64_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      throw EStreamError("Cannot read from file \"" + path_ + "\". " + SystemErrorText(error));
    }
    // Zero means end of file, so fewer than count bytes come back.
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

}  // namespace platform
