// A release source on a local disk: a file:/// URL naming a copy of the
// server's product folder (a USB disk, a share mounted by the
// administrator). Reads only, so a read-only file system serves as well.
//
// Names are found as the server keeps them: a copy of the publisher's
// folder holds GBK bytes, a copy made through a tool that converted them
// holds UTF-8; either is found (platform::ResolveCopiedPath).
//
// Relative paths are checked (CheckRelativePath), so no name from a
// descriptor reaches outside the folder by itself; symbolic links inside the
// folder are followed, wherever they lead, since the folder is the
// administrator's own disk and every byte is checked against the release's
// signatures anyway. Only regular files are read: a FIFO or a device is
// refused before it could block or run without end.
#pragma once

#include <atomic>
#include <string>

#include "https/file_source.h"
#include "https/source_url.h"

namespace https {

class FolderSource : public FileSource {
 public:
  // Raises ESourceSettingError when url is not a file URL.
  explicit FolderSource(SourceUrl url);

  std::string Describe() const override;
  std::string ReadSmallFile(const std::string& relative, int64_t cap) override;
  // Work events per 8192-byte block, as over the network; Abort between
  // blocks. A file shorter than offset is a failure (kBadAnswer), a file
  // exactly offset long gives nothing more.
  FetchResult Fetch(const std::string& relative, platform::Stream& destination, int64_t offset = 0) override;
  void Abort() override;

  const SourceUrl& Url() const { return url_; }

 private:
  std::string LocalPath(const std::string& relative) const;

  SourceUrl url_;
  std::atomic<bool> abort_{false};
  bool busy_ = false;
};

}  // namespace https
