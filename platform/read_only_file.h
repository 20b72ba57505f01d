// A local file opened for reading alone, as a release source on a disk
// reads it: opened without waiting (a FIFO or device never blocks the open)
// and kept only when it is a regular file, so that nothing on the disk can
// make a read hang or run without end. Works on a read-only file system:
// nothing is ever written, not even the access time is asked for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

class ReadOnlyFile {
 public:
  enum class Outcome { kOpened, kMissing, kUnusable };

  // Opens path (GBK, found on disk as ResolvePath finds it). On kMissing
  // and kUnusable, error is the errno of what failed (EISDIR for a folder,
  // EINVAL for anything else that is not a regular file).
  static Outcome Open(const std::string& path, std::unique_ptr<ReadOnlyFile>& file, int& error);
  // The same for a path already found on disk (resolved, UTF-8 or raw
  // bytes, as ResolveCopiedPath gives it); path names the file in errors.
  static Outcome OpenResolved(const std::string& path, const std::string& resolved,
                              std::unique_ptr<ReadOnlyFile>& file, int& error);
  ~ReadOnlyFile();
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

  // The size when it was opened.
  int64_t Size() const { return size_; }
  // Up to count bytes at offset; fewer only at the end of the file. Raises
  // EStreamError with the system's reason when the read fails.
  size_t ReadAt(int64_t offset, void* buffer, size_t count);

 private:
  ReadOnlyFile(std::string path, int fd, int64_t size) : path_(std::move(path)), fd_(fd), size_(size) {}
  std::string path_;
  int fd_;
  int64_t size_;
};

}  // namespace platform
