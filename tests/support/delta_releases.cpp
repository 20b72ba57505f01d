/*
 * Builds each release's files from nothing but the path and the release number, writes them into
 * the release folder and runs the publisher once per release. Publish goes through releases in
 * order from the last one published, and published_ carries that count between calls, so a second
 * Publish continues where the first stopped.
 */
#include "support/delta_releases.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "support/test_util.h"

namespace test_support {

std::string DeltaReleases::File(const std::string& path, int release) {
  // Seeded from the path's hash, so within one process every call for a path starts from the same
  // bytes; release 1 is exactly those bytes.
  std::mt19937 random(static_cast<unsigned>(std::hash<std::string>{}(path)));
  std::string bytes(256 * 1024, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xff);
  // Each release changes a few bytes of its own and moves a block, as a
  // new build of a program does.
  for (int r = 2; r <= release; ++r) {
    // Edits pile up: release 3 gets release 2's edits, then its own. For r = 2 the bytes at 1994,
    // 41994, 81994, … become 2, then 64 'c' bytes go in at 10000, so each release after the first
    // is 64 bytes longer.
    for (size_t at = static_cast<size_t>(r) * 997; at < bytes.size(); at += 40000) bytes[at] = static_cast<char>(r);
    bytes.insert(static_cast<size_t>(r) * 5000, std::string(64, static_cast<char>('a' + r % 26)));
  }
  return bytes;
}

const std::vector<std::string>& DeltaReleases::Paths() {
  static const std::vector<std::string> paths{"Oxbar_tn.exe", "Bin/kvcore.dll"};
  return paths;
}

CommandResult DeltaReleases::PublishFolder(const std::vector<std::string>& extra) {
  std::vector<std::string> arguments{PublisherPath(), "publish", ReleaseFolder(), "--server", server_,
                                     "--key", keys_.secret_key_file};
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  return RunCommand(arguments);
}

std::string DeltaReleases::Publish(int last, const std::vector<std::string>& extra) {
  std::filesystem::create_directories(server_);
  std::string output;
  // Only releases after published_ are published; Publish(3) after Publish(4) runs nothing and
  // returns an empty string.
  while (published_ < last) {
    ++published_;
    for (const std::string& path : Paths()) {
      std::filesystem::create_directories(std::filesystem::path(ReleaseFolder() + "/" + path).parent_path());
      WriteFile(ReleaseFolder() + "/" + path, File(path, published_));
    }
    const CommandResult result = PublishFolder(extra);
    // A failed run is reported but the loop goes on to the next release.
    EXPECT_EQ(result.status, 0) << "release " << published_ << ": " << result.output;
    output = result.output;
  }
  return output;
}

}  // namespace test_support
