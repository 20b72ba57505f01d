// The part a cut-off download keeps in Update: its record decides whether it
// is continued, the start-up sweep keeps fresh parts and removes stale ones
// and orphans, and nothing is written through a link or a second name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

#include "app/partial_file.h"
#include "app/program_folder.h"
#include "platform/file_stream.h"
#include "support/test_util.h"

namespace {

using app::MayContinue;
using app::PartialFile;
using app::PartOwner;
using app::PartRecordText;
using app::ProgramFolder;
using test_support::ReadFile;
using test_support::WriteFile;

// lstat does not follow a symbolic link, so a planted link counts as present even when its target
// is gone.
bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Sets the file's modification time to seconds before now.
void Age(const std::string& path, int64_t seconds) {
  // Both entries, the access time and then the modification time, are set to the same whole
  // second.
  const timespec times[2] = {{time(nullptr) - seconds, 0}, {time(nullptr) - seconds, 0}};
  // AT_SYMLINK_NOFOLLOW ages a link itself rather than the file it names; a failed ASSERT here
  // leaves only this helper, not the calling test.
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// The fields run source, name, size, byte count, hash; the unsigned row has no byte count (-1) and
// an empty hash.
const PartOwner kSigned{"ftp://h/p/a.bin", "a.bin", 100, 100, "ab12"};
const PartOwner kUnsigned{"ftp://h/p/a.bin", "a.bin", 100, -1, ""};

TEST(PartialFile, ARecordMayBeContinuedOnlyByItsOwnRowAndWithinItsSize) {
  // The owner is taken by value, so each case changes its own copy and kSigned and kUnsigned stay
  // as they are.
  const auto with = [](PartOwner owner, auto change) {
    change(owner);
    return owner;
  };
  struct Case {
    const char* name;
    PartOwner recorded;
    int64_t kept;
    PartOwner now;
    bool may;
  };
  // Traced through the cases, a signed record continues with 1 to 100 kept bytes, while an
  // unsigned one needs fewer than its size (100 of 100 is refused). A name with a line break is
  // refused even when unchanged, since it would add a hash= line to the record text.
  const std::vector<Case> cases = {
      {"signed, same record", kSigned, 50, kSigned, true},
      {"signed, the whole file kept", kSigned, 100, kSigned, true},
      {"signed, longer than the file", kSigned, 101, kSigned, false},
      {"signed, nothing kept", kSigned, 0, kSigned, false},
      {"another release (hash)", kSigned, 50, with(kSigned, [](PartOwner& o) { o.hash = "cd34"; }), false},
      {"another byte count", kSigned, 50, with(kSigned, [](PartOwner& o) { o.bytes = o.size = 120; }), false},
      {"another file", kSigned, 50, with(kSigned, [](PartOwner& o) { o.name = "b.bin"; }), false},
      {"another source", kSigned, 50, with(kSigned, [](PartOwner& o) { o.source = "ftp://g/p/a.bin"; }), false},
      {"unsigned, same size", kUnsigned, 50, kUnsigned, true},
      {"unsigned, as long as the size", kUnsigned, 100, kUnsigned, false},
      {"unsigned, another size", kUnsigned, 50, with(kUnsigned, [](PartOwner& o) { o.size = 99; }), false},
      {"unsigned, no size", with(kUnsigned, [](PartOwner& o) { o.size = -1; }), 50,
       with(kUnsigned, [](PartOwner& o) { o.size = -1; }), false},
      {"signed record, unsigned row", kSigned, 50, kUnsigned, false},
      {"a name with a line break", with(kSigned, [](PartOwner& o) { o.name = "a\nhash=ab12"; }), 50,
       with(kSigned, [](PartOwner& o) { o.name = "a\nhash=ab12"; }), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // MayContinue reads the record as text, so the line format itself is tested, not just the
    // struct.
    EXPECT_EQ(MayContinue(PartRecordText(c.recorded), c.kept, c.now), c.may);
  }
  // The record's spelling is fixed exactly, key order and trailing line break included.
  EXPECT_EQ(PartRecordText(kSigned), "[part]\nsource=ftp://h/p/a.bin\nname=a.bin\nsize=100\nbytes=100\nhash=ab12\n");
}

TEST(PartialFile, TheSweepKeepsFreshPartsAndRemovesStaleOnesAndOrphans) {
  // The record's age decides: a 20-day-old part with a 13-day-old record is kept, and a 15-day-old
  // pair is removed. A part with no record is kept at 60 seconds and removed at an hour.
  constexpr int64_t kDay = 24 * 3600;
  struct Case {
    const char* name;
    int64_t part_age;    // seconds; -1: no part
    int64_t record_age;  // seconds; -1: no record
    bool kept;
  };
  const std::vector<Case> cases = {
      {"fresh", 60, 60, true},
      {"offered 13 days ago", 20 * kDay, 13 * kDay, true},
      {"offered 15 days ago", 15 * kDay, 15 * kDay, false},
      {"a part without a record, just written", 60, -1, true},
      {"a part without a record, an hour old", 3600, -1, false},
      {"a record without a part, an hour old", -1, 3600, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempDir dir;
    // The trailing slash is needed because the folder's paths are its text with names appended
    // directly.
    const ProgramFolder folder(dir.Path() + "/");
    ASSERT_TRUE(folder.Writes().MakeFolder(folder.UpdateDir()));
    const std::string part = folder.PartFile("Bin/a.bin");
    const std::string record = folder.PartRecord("Bin/a.bin");
    if (c.part_age >= 0) {
      WriteFile(part, "kept bytes");
      Age(part, c.part_age);
    }
    if (c.record_age >= 0) {
      WriteFile(record, PartRecordText(kSigned));
      Age(record, c.record_age);
    }
    // What is not a part is never touched, however old.
    WriteFile(folder.RowFile("a.bin"), "a row's file");
    WriteFile(folder.UpdateDir() + "/.other", "hidden");
    Age(folder.RowFile("a.bin"), 100 * kDay);
    Age(folder.UpdateDir() + "/.other", 100 * kDay);

    // Sweep is given now explicitly, the same clock Age measured from.
    PartialFile::Sweep(folder, time(nullptr));
    // A file is expected only if its case planted it and the case is kept.
    EXPECT_EQ(Exists(part), c.kept && c.part_age >= 0);
    EXPECT_EQ(Exists(record), c.kept && c.record_age >= 0);
    EXPECT_TRUE(Exists(folder.RowFile("a.bin")));
    EXPECT_TRUE(Exists(folder.UpdateDir() + "/.other"));
  }
}

TEST(PartialFile, ACheckThatOffersTheRowAgainKeepsItsPartFromTheSweep) {
  test_support::TempDir dir;
  const ProgramFolder folder(dir.Path() + "/");
  ASSERT_TRUE(folder.Writes().MakeFolder(folder.UpdateDir()));
  WriteFile(folder.PartFile("a.bin"), "kept");
  WriteFile(folder.PartRecord("a.bin"), PartRecordText(kSigned));
  // Thirty days is past the limit, so without MarkOffered the sweep would remove both files.
  Age(folder.PartFile("a.bin"), 30 * 24 * 3600);
  Age(folder.PartRecord("a.bin"), 30 * 24 * 3600);
  PartialFile::MarkOffered(folder, "a.bin");
  PartialFile::MarkOffered(folder, "no part.bin");  // nothing to mark, nothing made
  // Sweep returns how many it removed; zero shows the mark protected the part.
  EXPECT_EQ(PartialFile::Sweep(folder, time(nullptr)), 0);
  EXPECT_TRUE(Exists(folder.PartFile("a.bin")));
  // Marking a row with no part must not create a record for it.
  EXPECT_FALSE(Exists(folder.PartRecord("no part.bin")));
}

TEST(PartialFile, AKeptPartIsNeverContinuedThroughALinkOrASecondName) {
  struct Case {
    const char* name;
    // A plain function pointer, which captureless lambdas convert to; an ASSERT inside one leaves
    // only that lambda.
    void (*plant)(const std::string& part, const std::string& outside);
  };
  const std::vector<Case> cases = {
      {"a symbolic link", [](const std::string& part, const std::string& outside) {
         ASSERT_EQ(symlink(outside.c_str(), part.c_str()), 0);
       }},
      {"a hard link", [](const std::string& part, const std::string& outside) {
         ASSERT_EQ(link(outside.c_str(), part.c_str()), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempDir dir;
    const ProgramFolder folder(dir.Path() + "/");
    ASSERT_TRUE(folder.Writes().MakeFolder(folder.UpdateDir()));
    const std::string outside = dir.File("outside");
    WriteFile(outside, "0123456789");
    c.plant(folder.PartFile("a.bin"), outside);
    // The record is valid, so only the link under the part's name can stop the continuation.
    WriteFile(folder.PartRecord("a.bin"), PartRecordText(kSigned));

    PartialFile part(folder, kSigned);
    // An offset of 0 means the download starts over instead of continuing the kept bytes.
    EXPECT_EQ(part.Open(), 0) << "not continued";
    // Writing and discarding proves that neither the new bytes nor the removal reach the linked
    // file.
    part.Stream().Write("new", 3);
    part.Discard();
    EXPECT_EQ(ReadFile(outside), "0123456789") << "what the link named is untouched";
  }
}

TEST(PartialFile, ARowWhoseFolderIsALinkFailsBeforeAnythingIsWritten) {
  test_support::TempDir dir;
  const ProgramFolder folder(dir.Path() + "/");
  ASSERT_TRUE(folder.Writes().MakeFolder(folder.UpdateDir()));
  ASSERT_EQ(mkdir(dir.File("elsewhere").c_str(), 0755), 0);
  // The row's folder Bin inside Update is a link to a folder outside it.
  ASSERT_EQ(symlink(dir.File("elsewhere").c_str(), (folder.UpdateDir() + "/Bin").c_str()), 0);
  PartialFile part(folder, PartOwner{"ftp://h/p/Bin/a.bin", "Bin/a.bin", 10, 10, "ab"});
  // Open throws instead of writing, and the checks after it show that neither a part nor a record
  // appeared through the link.
  EXPECT_THROW(part.Open(), platform::EStreamError);
  EXPECT_FALSE(Exists(folder.PartFile("Bin/a.bin")));
  EXPECT_FALSE(Exists(folder.PartRecord("Bin/a.bin")));
}

}  // namespace
