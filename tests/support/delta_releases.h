// Releases whose files change a little each time, published with the real
// publisher, for the tests of patches: the publisher's own, and the client's
// that applies them.
//
//   test_support::DeltaReleases releases(dir, server, keys);
//   releases.Publish(4);  // releases 1 to 4 of Oxbar_tn.exe and Bin/kvcore.dll
//   releases.File("Bin/kvcore.dll", 2)  // the bytes of that file in release 2
#pragma once

#include <string>
#include <vector>

#include "support/signing_tools.h"

namespace test_support {

class DeltaReleases {
 public:
  // The release folder is made in dir; server is the server's product folder.
  DeltaReleases(std::string dir, std::string server, MinisignKeys keys)
      : dir_(std::move(dir)), server_(std::move(server)), keys_(std::move(keys)) {}

  // The bytes of a file of the product in a release: 256 KiB that do not
  // compress, a few of them changed in each release, and one block moved.
  static std::string File(const std::string& path, int release);
  // The files of every release.
  static const std::vector<std::string>& Paths();

  // Publishes the next releases up to last (each with the files as File
  // gives them), with the publisher's extra arguments; the output of the
  // last run, which must have succeeded (a test failure otherwise).
  std::string Publish(int last, const std::vector<std::string>& extra = {});
  // Publishes the release folder as it is now; the result.
  CommandResult PublishFolder(const std::vector<std::string>& extra = {});
  std::string ReleaseFolder() const { return dir_ + "/release"; }
  int Published() const { return published_; }

 private:
  std::string dir_;
  std::string server_;
  MinisignKeys keys_;
  int published_ = 0;
};

}  // namespace test_support
