// The folder source: a copy of the server's product folder on a local disk,
// read with the same interface and work events as over the network, paths
// kept inside the folder, only regular files read, and a read-only file
// system served as well as any.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "https/folder_source.h"
#include "https/source_url.h"
#include "https_fixture.h"
#include "platform/stream.h"
#include "support/private_mount.h"
#include "support/test_util.h"

namespace {

using https::SourceFailure;
using https_tests::FailureOf;
using https_tests::SameBytes;
using https_tests::WorkLog;

class FolderSourceTest : public ::testing::Test {
 protected:
  // The folder sits under the temporary directory, and the log subdirectory gives it a directory
  // entry for the case that reads one.
  FolderSourceTest() : folder(dir.File("usb/qt482")) { std::filesystem::create_directories(folder + "/log"); }
  void Put(const std::string& relative, const std::string& bytes) {
    const std::filesystem::path path = folder + "/" + relative;
    std::filesystem::create_directories(path.parent_path());
    test_support::WriteFile(path.string(), bytes);
  }
  // The source is built from a file URL naming the folder with a trailing slash.
  https::FolderSource Source() const { return https::FolderSource(https::ParseSourceUrl("file://" + folder + "/")); }

  test_support::TempDir dir;
  std::string folder;
};

TEST_F(FolderSourceTest, SmallFilesAndCopiesWithWorkEventsPerBlock) {
  Put("version.ini", "[version]\r\nnewest=5\r\n");
  const std::string file = test_support::RandomBytes(20000, 7);
  Put("files/app.bin", file);
  https::FolderSource source = Source();
  EXPECT_EQ(source.Describe(), "file://" + folder + "/");
  WorkLog log;
  log.Watch(source);

  EXPECT_EQ(source.ReadSmallFile("version.ini", 100), "[version]\r\nnewest=5\r\n");
  // Local names are looked up without regard to case, as everywhere.
  EXPECT_EQ(source.ReadSmallFile("VERSION.ini", 100), "[version]\r\nnewest=5\r\n");
  // Each ReadSmallFile reports begin 0 and end with no work event between, since the file is
  // smaller than one 8192-byte block.
  EXPECT_EQ(log.events, (std::vector<std::string>{"begin 0", "end", "begin 0", "end"}));
  log.events.clear();
  platform::MemoryStream stream;
  // A backslash separator is accepted in the relative path.
  const https::FetchResult result = source.Fetch("files\\app.bin", stream);
  EXPECT_EQ(result.Bytes, 20000);
  EXPECT_FALSE(result.Aborted);
  EXPECT_TRUE(SameBytes(stream.Data(), file));
  // Work counts are running totals after each full 8192-byte block: 8192, then 16384; the last
  // 3616 bytes of the 20000 show up in no work event before end.
  EXPECT_EQ(log.events, (std::vector<std::string>{"begin 0", "work 8192", "work 16384", "end"}));

  // From an offset: the rest; at the end: nothing; beyond it: a failure.
  platform::MemoryStream rest(file.substr(0, 12345));
  // rest already holds the first 12345 bytes and is positioned at its end, so a fetch from 12345
  // appends the remaining 7655 and the stream then equals the whole file.
  rest.Seek(12345);
  EXPECT_EQ(source.Fetch("files/app.bin", rest, 12345).Bytes, 20000 - 12345);
  EXPECT_TRUE(SameBytes(rest.Data(), file));
  EXPECT_EQ(source.Fetch("files/app.bin", rest, 20000).Bytes, 0);
  EXPECT_TRUE(SameBytes(rest.Data(), file));
  // An offset equal to the length returns 0 bytes, but 20001 lies beyond it and fails with
  // kBadAnswer.
  EXPECT_EQ(FailureOf([&] { source.Fetch("files/app.bin", rest, 20001); }).Failure, SourceFailure::kBadAnswer);
}

TEST_F(FolderSourceTest, OnlyRegularFilesInsideTheFolderAreRead) {
  Put("version.ini", std::string(5000, 'v'));
  ASSERT_EQ(::mkfifo((folder + "/fifo.ini").c_str(), 0600), 0);
  // The link to /dev/zero and the FIFO are not regular files and must be refused, while a link to
  // a regular file elsewhere is followed.
  ASSERT_EQ(::symlink("/dev/zero", (folder + "/zero.bin").c_str()), 0);
  // A link to a file elsewhere on the administrator's disk is followed.
  test_support::WriteFile(dir.File("elsewhere.bin"), "linked");
  ASSERT_EQ(::symlink(dir.File("elsewhere.bin").c_str(), (folder + "/linked.bin").c_str()), 0);
  https::FolderSource source = Source();

  struct Case {
    std::string path;
    SourceFailure failure;
    std::string why;
  };
  const std::vector<Case> cases = {
      {"missing.ini", SourceFailure::kNotFound, "no file " + folder + "/missing.ini"},
      {"missing/x.ini", SourceFailure::kNotFound, "no file"},
      {"fifo.ini", SourceFailure::kLocalRead, "it is not a regular file"},
      {"zero.bin", SourceFailure::kLocalRead, "it is not a regular file"},
      {"log", SourceFailure::kLocalRead, "cannot read " + folder + "/log"},
      {"../../elsewhere.bin", SourceFailure::kBadPath, "leaves its folder"},
      {"/etc/passwd", SourceFailure::kBadPath, "is absolute"},
  };
  // Each case is checked through both ReadSmallFile and Fetch with the same failure kind; the
  // message is checked for the first, and a failed Fetch must leave the stream empty.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const https::ESourceError small = FailureOf([&] { source.ReadSmallFile(c.path, 100000); });
    EXPECT_EQ(small.Failure, c.failure) << small.what();
    EXPECT_NE(std::string(small.what()).find(c.why), std::string::npos) << small.what();
    platform::MemoryStream stream;
    const https::ESourceError fetch = FailureOf([&] { source.Fetch(c.path, stream); });
    EXPECT_EQ(fetch.Failure, c.failure) << fetch.what();
    EXPECT_EQ(stream.Size(), 0);
  }
  EXPECT_EQ(source.ReadSmallFile("linked.bin", 100), "linked");
  // The size limit is inclusive: 5000 bytes pass with a limit of 5000, and a limit of 4999 fails
  // with kTooLarge.
  EXPECT_EQ(source.ReadSmallFile("version.ini", 5000).size(), 5000u);
  const https::ESourceError large = FailureOf([&] { source.ReadSmallFile("version.ini", 4999); });
  EXPECT_EQ(large.Failure, SourceFailure::kTooLarge);
  EXPECT_NE(std::string(large.what()).find("larger than 4999 bytes"), std::string::npos) << large.what();
}

TEST_F(FolderSourceTest, AbortStopsBetweenBlocks) {
  const std::string file = test_support::RandomBytes(100000, 8);
  Put("files/app.bin", file);
  https::FolderSource source = Source();
  std::vector<int32_t> counts;
  bool abort = true;
  source.OnWork = [&](net::TIdComponent*, net::TWorkMode, int32_t count) {
    counts.push_back(count);
    // The counts are running totals, so the abort fires after the second block, once 16384 bytes
    // are written.
    if (abort && count == 2 * 8192) source.Abort();
  };
  platform::MemoryStream stream;
  const https::FetchResult result = source.Fetch("files/app.bin", stream);
  EXPECT_TRUE(result.Aborted);
  EXPECT_EQ(result.Bytes, 2 * 8192);
  EXPECT_TRUE(SameBytes(stream.Data(), file.substr(0, 2 * 8192)));
  EXPECT_EQ(counts, (std::vector<int32_t>{8192, 16384}));
  // The next copy starts afresh.
  abort = false;
  platform::MemoryStream again;
  EXPECT_FALSE(source.Fetch("files/app.bin", again).Aborted);
  EXPECT_TRUE(SameBytes(again.Data(), file));
}

TEST_F(FolderSourceTest, AFolderOnAReadOnlyFileSystem) {
  // A tmpfs of this test's own, filled, then remounted read-only: root
  // writes through file modes, but not through a read-only mount.
  const std::string disk = dir.File("usb");
  std::string why;
  const auto mount = test_support::PrivateMount::Tmpfs(disk, 4 << 20, why);
  // The test is skipped where a private tmpfs cannot be mounted.
  if (!mount) GTEST_SKIP() << why;
  folder = disk + "/qt482";
  const std::string file = test_support::RandomBytes(30000, 9);
  Put("version.ini", "read only");
  Put("files/app.bin", file);
  if (::mount(nullptr, disk.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) != 0) {
    GTEST_SKIP() << "cannot remount the tmpfs read-only: " << std::strerror(errno);
  }
  // The probe proves the mount is read-only: creating a file must fail with EROFS.
  const int probe = ::open((folder + "/new.ini").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_LT(probe, 0);
  ASSERT_EQ(errno, EROFS);

  https::FolderSource source = Source();
  EXPECT_EQ(source.ReadSmallFile("version.ini", 100), "read only");
  platform::MemoryStream stream;
  EXPECT_EQ(source.Fetch("files/app.bin", stream).Bytes, 30000);
  EXPECT_TRUE(SameBytes(stream.Data(), file));
  platform::MemoryStream rest(file.substr(0, 10000));
  rest.Seek(10000);
  EXPECT_EQ(source.Fetch("files/app.bin", rest, 10000).Bytes, 20000);
  EXPECT_TRUE(SameBytes(rest.Data(), file));
}

// Each source refuses the other's URL scheme when it is constructed, with ESourceSettingError.
TEST(FolderSource, OnlyFileUrls) {
  EXPECT_THROW(https::FolderSource(https::ParseSourceUrl("https://h.example/x/")), https::ESourceSettingError);
  EXPECT_THROW(https::HttpsSource(https::ParseSourceUrl("file:///x/"), {}), https::ESourceSettingError);
}

}  // namespace
