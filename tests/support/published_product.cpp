/*
 * Publishes a signed product release with the build's publisher command, for tests to serve. The
 * constructor creates the server and release folders and runs keygen, which leaves a key pair in
 * the work folder. Each Publish adds files to the same release folder and publishes it again to
 * the server folder with the secret key. CopyTo and Expire act on copies of the server folder, and
 * Expire re-signs a copy's version.ini with the same keys.
 */
#include "support/published_product.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>

#include "support/test_util.h"

namespace test_support {

PublishedProduct::PublishedProduct(std::string server, const std::string& work)
    : server_(std::move(server)), release_(work + "/release") {
  std::filesystem::create_directories(server_);
  std::filesystem::create_directories(release_);
  const std::string publisher = PublisherPath();
  keys_.public_key_file = work + "/release.pub";
  keys_.secret_key_file = work + "/release.key";
  const CommandResult keygen = RunCommand({publisher, "keygen", "--unencrypted", "--public-key",
                                           keys_.public_key_file, "--secret-key", keys_.secret_key_file});
  // EXPECT rather than ASSERT: a failed keygen fails the test but the constructor goes on.
  EXPECT_EQ(keygen.status, 0) << keygen.output;
  const std::string key_file = ReadFile(keys_.public_key_file);
  // The key text is on the line after the public key file's comment line.
  keys_.public_key = key_file.substr(key_file.find('\n') + 1, 56);
}

void PublishedProduct::Publish(const std::vector<std::pair<std::string, std::string>>& files) {
  // Files from earlier calls stay in the release folder, so each release holds them too unless
  // they are overwritten.
  for (const auto& [path, bytes] : files) {
    const std::filesystem::path file = release_ + "/" + path;
    std::filesystem::create_directories(file.parent_path());
    WriteFile(file.string(), bytes);
  }
  const CommandResult publish =
      RunCommand({PublisherPath(), "publish", release_, "--server", server_, "--key", keys_.secret_key_file});
  EXPECT_EQ(publish.status, 0) << publish.output;
}

void PublishedProduct::CopyTo(const std::string& dest) const {
  // Only the parent of dest is created here; std::filesystem::copy creates dest itself from the
  // server folder.
  std::filesystem::create_directories(std::filesystem::path(dest).parent_path());
  std::filesystem::copy(server_, dest, std::filesystem::copy_options::recursive);
}

void PublishedProduct::Expire(const std::string& copy) const {
  const std::string signature = copy + "/version.ini.minisig";
  // The trusted comment is the third line of a minisign signature file.
  const std::string text = ReadFile(signature);
  const std::string marker = "\ntrusted comment: ";  // not the "untrusted comment: " above it
  // The marker begins with a newline, so "untrusted comment: " on the line above cannot match it.
  const size_t start = text.find(marker) + marker.size();
  const std::string comment = text.substr(start, text.find('\n', start) - start);
  const std::time_t hour_ago = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()) - 3600;
  std::tm utc{};
  gmtime_r(&hour_ago, &utc);
  char when[32];
  // UTC in the form year-month-dayThour:minute:secondZ.
  std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &utc);
  std::string expired = comment;
  const size_t field = expired.find("expires=") + std::string("expires=").size();
  // Only the value after "expires=", up to the next space, is replaced; the rest of the comment
  // stays as it was.
  expired.replace(field, expired.find(' ', field) - field, when);
  // The old signature is removed, then MinisignSign signs version.ini again with the edited
  // trusted comment.
  std::filesystem::remove(signature);
  MinisignSign(keys_, copy + "/version.ini", expired);
}

}  // namespace test_support
