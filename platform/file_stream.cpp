/*
 * Reads and writes a local file through a descriptor, passing its own position_ to pread and
 * pwrite, so the kernel's file offset is never used and Seek only sets a number. One constructor
 * resolves a GBK path with ResolvePath and opens it in the given mode; the other two go through a
 * NoFollowFolder, either to create a file or to continue an existing one from its end. Each
 * failure turns the saved errno into EFCreateError, EFOpenError or EStreamError, naming the path
 * as it was given.
 */
#include "platform/file_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/files.h"

namespace platform {
FileStream::FileStream(const std::string& path, FileMode mode) : file_name_(path) {
  const std::string resolved = ResolvePath(path);
  int flags = O_CLOEXEC;
  switch (mode) {
    case FileMode::fmCreate: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    case FileMode::fmOpenReadWrite: flags |= O_RDWR; break;
    case FileMode::fmOpenRead: flags |= O_RDONLY; break;
  }
  // When ResolvePath gives an empty string, open is never tried and this is the reason reported.
  int error = ENOENT;
  if (!resolved.empty()) {
    do {
      fd_ = open(resolved.c_str(), flags, 0666);
    } while (fd_ < 0 && errno == EINTR);
    // errno is saved at once, before fstat or close below can change it.
    error = errno;
  }
  if (fd_ >= 0) {
    struct stat st;
    // A directory can be opened read-only, so it is refused here and reported as EISDIR.
    if (fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode)) {
      close(fd_);
      fd_ = -1;
      error = EISDIR;
    }
  }
  if (fd_ < 0) {
    if (mode == FileMode::fmCreate) {
      throw EFCreateError("Cannot create file \"" + path + "\". " + SystemErrorText(error));
    }
    throw EFOpenError("Cannot open file \"" + path + "\". " + SystemErrorText(error));
  }
}

FileStream::FileStream(const NoFollowFolder& folder, const std::string& path) : file_name_(path) {
  fd_ = folder.CreateFile(path, 0644);
  if (fd_ < 0) FailToCreate(errno);
}

FileStream::FileStream(const NoFollowFolder& folder, const std::string& path, ContinueTag) : file_name_(path) {
  fd_ = folder.OpenOwnFile(path);
  if (fd_ < 0) {
    const int error = errno;
    throw EFOpenError("Cannot open file \"" + path + "\". " + SystemErrorText(error));
  }
  // A constructor that throws never runs the destructor, so the descriptor is closed here before
  // the exception goes on.
  try {
    position_ = Size();
  } catch (...) {
    close(fd_);
    throw;
  }
}

void FileStream::FailToCreate(int error) const {
  throw EFCreateError("Cannot create file \"" + file_name_ + "\". " + SystemErrorText(error));
}

FileStream::~FileStream() {
  if (fd_ >= 0) close(fd_);
}

void FileStream::Fail(const char* what) const {
  const int error = errno;
  throw EStreamError(std::string(what) + " \"" + file_name_ + "\". " + SystemErrorText(error));
}

int64_t FileStream::Size() const {
  struct stat st;
  if (fstat(fd_, &st) != 0) Fail("Cannot read the size of file");
  return st.st_size;
}

void FileStream::SetSize(int64_t size) {
  if (ftruncate(fd_, std::max<int64_t>(size, 0)) != 0) Fail("Cannot change the size of file");
  // For example, cutting the file to 100 bytes while at position 150 leaves the position at 100; a
  // negative size counts as 0.
  position_ = std::min(position_, std::max<int64_t>(size, 0));
}

size_t FileStream::Read(void* buffer, size_t count) {
  char* p = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < count) {
    // Short reads are repeated until count bytes have come or pread reports end of file with 0, so
    // fewer than count bytes come back only at the end of the file.
    const ssize_t n = pread(fd_, p + done, count - done, position_);
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail("Cannot read from file");
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
    position_ += n;
  }
  return done;
}

void FileStream::Write(const void* buffer, size_t count) {
  const char* p = static_cast<const char*>(buffer);
  while (count > 0) {
    const ssize_t n = pwrite(fd_, p, count, position_);
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail("Cannot write to file");
    }
    // A write of zero bytes is treated as a full disk; otherwise the loop would repeat it forever.
    if (n == 0) {
      errno = ENOSPC;
      Fail("Cannot write to file");
    }
    p += n;
    count -= static_cast<size_t>(n);
    position_ += n;
  }
}

}  // namespace platform
