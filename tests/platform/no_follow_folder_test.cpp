/*
 * Tests each NoFollowFolder operation by building a fresh scratch tree for every kind of thing
 * that can sit at one place inside a trusted folder, running the operation there, and checking
 * both the outcome at the place and that a sibling folder outside is unchanged. Place builds that
 * tree: root/program/sub and root/outside with a file and a folder holding one entry, then puts
 * the chosen kind at program/sub/name. Every case ends with ExpectOutsideUntouched, so a write
 * through a link shows up as a changed or extra entry outside. Some tests zero or set the umask
 * and restore it afterwards, so the modes they check are the ones the code under test asks for.
 * The same place is also used for ListFilesStartingWith, FileStream, AtomicFile and CopyFileOver.
 */
#include "platform/no_follow_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/file_stream.h"
#include "platform/files.h"
#include "support/scratch_folder.h"

namespace platform {
namespace {

using test_support::Exists;
using test_support::ReadRaw;
using test_support::ScratchFolder;
using test_support::WriteRaw;

// What can lie in the place that an operation works on, set up in a
// trusted folder (root/program) beside a folder outside it (root/outside,
// holding the file "file" and the folder "folder").
enum class InPlace { kNothing, kFile, kFolder, kLinkToFile, kLinkToFolder, kLinkToNothing, kFifo };

// Gives the label that every expectation streams, so a failure names the case; "?" is returned
// only for a value outside the enum.
const char* Describe(InPlace kind) {
  switch (kind) {
    case InPlace::kNothing: return "nothing";
    case InPlace::kFile: return "a file";
    case InPlace::kFolder: return "a folder";
    case InPlace::kLinkToFile: return "a link to a file outside";
    case InPlace::kLinkToFolder: return "a link to a folder outside";
    case InPlace::kLinkToNothing: return "a link to nothing outside";
    case InPlace::kFifo: return "a FIFO";
  }
  return "?";
}

// Returns the permission and set-id bits (mask 07777) of the entry itself, since lstat does not
// follow a link, or 0 when nothing is there.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Uses lstat, so a link to nothing still counts as a link; a missing path gives false.
bool IsLink(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Each Place owns its own ScratchFolder, so the cases of a loop never see one another's files.
class Place {
 public:
  explicit Place(InPlace kind) : kind_(kind) {
    std::filesystem::create_directories(root_ / "program/sub");
    std::filesystem::create_directories(root_ / "outside/folder");
    WriteRaw(root_ / "outside/file", "outside");
    WriteRaw(root_ / "outside/folder/kept", "kept");
    // The outside entries exist before the place is filled, so the links to "file" and "folder"
    // resolve, while "nothing" is never made and that link dangles.
    const std::string at = Path();
    switch (kind) {
      case InPlace::kNothing: break;
      case InPlace::kFile: WriteRaw(at, "old"); break;
      case InPlace::kFolder: std::filesystem::create_directory(at); break;
      case InPlace::kLinkToFile: symlink(Outside("file").c_str(), at.c_str()); break;
      case InPlace::kLinkToFolder: symlink(Outside("folder").c_str(), at.c_str()); break;
      case InPlace::kLinkToNothing: symlink(Outside("nothing").c_str(), at.c_str()); break;
      case InPlace::kFifo: mkfifo(at.c_str(), 0600); break;
    }
  }
  // The trusted folder, the place in it, and a path outside.
  std::string Program() const { return root_ / "program"; }
  // The place sits one folder below the trusted folder, so every operation must pass through "sub"
  // to reach it.
  std::string Path() const { return root_ / "program/sub/name"; }
  std::string Outside(const std::string& name) const { return root_ / ("outside/" + name); }
  // Outside is as it was made.
  void ExpectOutsideUntouched(const std::string& what) const {
    EXPECT_EQ(ReadRaw(Outside("file")), "outside") << what;
    EXPECT_EQ(ReadRaw(Outside("folder/kept")), "kept") << what;
    EXPECT_FALSE(Exists(Outside("nothing"))) << what;
    EXPECT_FALSE(Exists(Outside("folder/name"))) << what;
    // The folder must still hold exactly one entry, "kept": anything made in it through a link to
    // the folder raises the count above 1.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(Outside("folder"))) ++entries;
    EXPECT_EQ(entries, 1u) << what;
  }
  InPlace kind() const { return kind_; }

 private:
  // Declared before kind_, so the scratch root exists when the constructor body builds paths from
  // it.
  ScratchFolder root_;
  InPlace kind_;
};

// Lists all seven kinds, so each loop below covers every case of InPlace.
const InPlace kEveryKind[] = {InPlace::kNothing,      InPlace::kFile,          InPlace::kFolder, InPlace::kLinkToFile,
                              InPlace::kLinkToFolder, InPlace::kLinkToNothing, InPlace::kFifo};

// A folder at the place gives -1 with EISDIR and stays; every other kind, a FIFO and all three
// links included, ends as a plain file holding only "new".
TEST(NoFollowFolder, CreateFileReplacesWhateverIsThereButAFolderAndNeverWritesThroughALink) {
  for (const InPlace kind : kEveryKind) {
    const Place place(kind);
    const std::string what = Describe(kind);
    const NoFollowFolder folder(place.Program());
    // Cleared so that the errno checked below can only come from CreateFile.
    errno = 0;
    const int fd = folder.CreateFile(place.Path(), 0644);
    if (kind == InPlace::kFolder) {
      EXPECT_EQ(fd, -1) << what;
      EXPECT_EQ(errno, EISDIR) << what;
      EXPECT_TRUE(std::filesystem::is_directory(place.Path())) << what;
    } else {
      ASSERT_GE(fd, 0) << what << ": " << std::strerror(errno);
      ASSERT_EQ(write(fd, "new", 3), 3) << what;
      close(fd);
      // A plain file here, not a link, shows that the link was replaced rather than written
      // through.
      EXPECT_FALSE(IsLink(place.Path())) << what;
      EXPECT_EQ(ReadRaw(place.Path()), "new") << what;
    }
    place.ExpectOutsideUntouched(what);
  }
}

TEST(NoFollowFolder, MakeFolderReplacesALinkAndMakesFoldersNoOneElseMayWrite) {
  // With umask 0, the 0755 checked below is the mode MakeFolder itself gives and is not cut down
  // by the process umask.
  const mode_t old_umask = umask(0);
  for (const InPlace kind : kEveryKind) {
    const Place place(kind);
    const std::string what = Describe(kind);
    const bool made = NoFollowFolder(place.Program()).MakeFolder(place.Path());
    // A file or FIFO blocks the place; nothing, a folder or any link yields a folder (the links
    // are replaced).
    const bool takes_the_place = kind != InPlace::kFile && kind != InPlace::kFifo;
    EXPECT_EQ(made, takes_the_place) << what;
    if (takes_the_place) {
      EXPECT_FALSE(IsLink(place.Path())) << what;
      EXPECT_TRUE(std::filesystem::is_directory(place.Path())) << what;
      if (kind != InPlace::kFolder) {
        EXPECT_EQ(ModeOf(place.Path()), 0755u) << what;
      }
    }
    place.ExpectOutsideUntouched(what);
  }
  umask(old_umask);

  // A folder that is there keeps its mode: it is not the updater's to change.
  const Place place(InPlace::kFolder);
  // 0775 differs from the 0755 that MakeFolder gives new folders, so a reset of the mode would
  // show.
  ASSERT_EQ(chmod(place.Path().c_str(), 0775), 0);
  EXPECT_TRUE(NoFollowFolder(place.Program()).MakeFolder(place.Path()));
  EXPECT_EQ(ModeOf(place.Path()), 0775u);
}

TEST(NoFollowFolder, DeleteFileRemovesALinkItselfAndNeverAFolder) {
  for (const InPlace kind : kEveryKind) {
    const Place place(kind);
    const std::string what = Describe(kind);
    const bool deleted = NoFollowFolder(place.Program()).DeleteFile(place.Path());
    // A file, a FIFO and each link are deleted (a link as itself); nothing and a folder give
    // false, and only the folder is left behind.
    EXPECT_EQ(deleted, kind != InPlace::kNothing && kind != InPlace::kFolder) << what;
    EXPECT_EQ(Exists(place.Path()), kind == InPlace::kFolder) << what;
    place.ExpectOutsideUntouched(what);
  }
}

TEST(NoFollowFolder, OpenOwnFileOpensOnlyAPlainFileOfOnesOwnAndNeverALinkOrASecondName) {
  for (const InPlace kind : kEveryKind) {
    const Place place(kind);
    const std::string what = Describe(kind);
    errno = 0;
    const int fd = NoFollowFolder(place.Program()).OpenOwnFile(place.Path());
    if (kind == InPlace::kFile) {
      ASSERT_GE(fd, 0) << what << ": " << std::strerror(errno);
      // Writing at offset 3, just after "old", shows the file was opened without truncation.
      ASSERT_EQ(pwrite(fd, "+", 1, 3), 1);
      close(fd);
      EXPECT_EQ(ReadRaw(place.Path()), "old+") << what << ": continued in place";
    } else {
      EXPECT_EQ(fd, -1) << what;
      EXPECT_NE(errno, 0) << what;
    }
    place.ExpectOutsideUntouched(what);
  }
  // A second name of a file outside, made by whoever could write the folder.
  const Place place(InPlace::kNothing);
  // A hard link gives a file outside a second name inside; OpenOwnFile is expected to refuse it
  // with EPERM.
  ASSERT_EQ(link(place.Outside("file").c_str(), place.Path().c_str()), 0);
  errno = 0;
  EXPECT_EQ(NoFollowFolder(place.Program()).OpenOwnFile(place.Path()), -1);
  EXPECT_EQ(errno, EPERM);
  place.ExpectOutsideUntouched("a hard link");
}

TEST(NoFollowFolder, RenameReplacesALinkAtTheTargetAndMovesOnlyAPlainFile) {
  for (const InPlace kind : kEveryKind) {
    const Place place(kind);
    const std::string what = Describe(kind);
    const NoFollowFolder folder(place.Program());
    // Each iteration makes its own source, since each Place is a new tree.
    const std::string from = place.Program() + "/whole";
    WriteRaw(from, "whole");
    const bool renamed = folder.Rename(from, place.Path());
    // Only a folder at the target stops the rename; nothing, a file, a FIFO or a link is replaced
    // by the moved file.
    EXPECT_EQ(renamed, kind != InPlace::kFolder) << what;
    if (renamed) {
      EXPECT_FALSE(IsLink(place.Path())) << what;
      EXPECT_EQ(ReadRaw(place.Path()), "whole") << what;
    }
    place.ExpectOutsideUntouched(what);
    // What is moved is never a link itself.
    const std::string link_from = place.Program() + "/link";
    // The link source points outside; Rename must refuse to move it even though the target name is
    // free.
    symlink(place.Outside("file").c_str(), link_from.c_str());
    EXPECT_FALSE(folder.Rename(link_from, place.Program() + "/moved")) << what;
  }
}

// Of the five entries, only the two regular files whose names start with the prefix are listed:
// the folder and the link are skipped, and "other" lacks the prefix.
TEST(NoFollowFolder, ListFilesStartingWithListsHiddenPlainFilesOnly) {
  ScratchFolder root;
  std::filesystem::create_directories(root / "f/.part-folder");
  WriteRaw(root / "f/.part-a", "a");
  WriteRaw(root / "f/.part-a.ini", "r");
  WriteRaw(root / "f/other", "o");
  symlink((root / "f/other").c_str(), (root / "f/.part-link").c_str());
  std::vector<std::string> names;
  for (const FileWritten& file : ListFilesStartingWith(root / "f", ".part-")) names.push_back(file.name);
  // Sorted because the listing order is not fixed.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".part-a", ".part-a.ini"}));
  EXPECT_TRUE(ListFilesStartingWith(root / "none", ".part-").empty());
}

TEST(NoFollowFolder, RemoveEmptyFolderRemovesOnlyAnEmptyRealFolderAndIsLinkSeesEveryLink) {
  for (const InPlace kind : kEveryKind) {
    const Place place(kind);
    const std::string what = Describe(kind);
    const NoFollowFolder folder(place.Program());
    // The three link kinds, whatever they point to, are expected to count as links.
    const bool link = kind == InPlace::kLinkToFile || kind == InPlace::kLinkToFolder || kind == InPlace::kLinkToNothing;
    EXPECT_EQ(folder.IsLink(place.Path()), link) << what;
    EXPECT_EQ(folder.RemoveEmptyFolder(place.Path()), kind == InPlace::kFolder) << what;
    // Afterwards only nothing and the removed folder are absent; files, FIFOs and links are left
    // in place.
    EXPECT_EQ(Exists(place.Path()), kind != InPlace::kNothing && kind != InPlace::kFolder) << what;
    place.ExpectOutsideUntouched(what);
  }
  // A folder that holds anything stays.
  const Place place(InPlace::kFolder);
  WriteRaw(place.Path() + "/inside", "x");
  EXPECT_FALSE(NoFollowFolder(place.Program()).RemoveEmptyFolder(place.Path()));
  EXPECT_EQ(ReadRaw(place.Path() + "/inside"), "x");
}

TEST(NoFollowFolder, FileModeIsARegularFilesOwnAndTheFallbackForAnythingElse) {
  for (const InPlace kind : kEveryKind) {
    const Place place(kind);
    if (kind == InPlace::kFile) {
      // With set-uid 04750, FileMode is expected to give 0750, which drops the set-id bit; every
      // other kind, links and the FIFO included, gives the fallback 0711.
      ASSERT_EQ(chmod(place.Path().c_str(), 04750), 0);
    }
    EXPECT_EQ(NoFollowFolder(place.Program()).FileMode(place.Path(), 0711), kind == InPlace::kFile ? 0750u : 0711u)
        << Describe(kind);
  }
}

// A folder on the way that is a link is never entered, whatever the
// operation; nor is a path outside the trusted folder reached.
TEST(NoFollowFolder, ALinkedFolderOnTheWayIsNeverEntered) {
  // Tries each operation once through a linked "sub" and once on a path outside the trusted
  // folder.
  for (const bool through_link : {true, false}) {
    const Place place(InPlace::kNothing);
    const NoFollowFolder folder(place.Program());
    std::string path;
    if (through_link) {
      // The empty real "sub" is removed so that the link can take its name.
      std::filesystem::remove(place.Program() + "/sub");
      ASSERT_EQ(symlink(place.Outside("folder").c_str(), (place.Program() + "/sub").c_str()), 0);
      path = place.Program() + "/sub/kept";  // the outside file, by its name through the link
    } else {
      path = place.Outside("folder/kept");
    }
    const std::string what = through_link ? "through a linked folder" : "outside the trusted folder";
    errno = 0;
    EXPECT_EQ(folder.CreateFile(path, 0644), -1) << what;
    EXPECT_NE(errno, 0) << what;
    EXPECT_FALSE(folder.DeleteFile(path)) << what;
    EXPECT_FALSE(folder.MakeFolder(through_link ? place.Program() + "/sub/new" : place.Outside("folder/new"))) << what;
    // The FileStream constructor is expected to throw EFCreateError instead of opening the file
    // outside.
    EXPECT_THROW((FileStream{folder, path}), EFCreateError) << what;
    // Constructing the AtomicFile is expected to go through; refusal is expected only from Open.
    AtomicFile atomic(folder, path, 0644);
    EXPECT_FALSE(atomic.Open()) << what;
    EXPECT_FALSE(CopyFileOver(place.Outside("file"), folder, path)) << what;
    place.ExpectOutsideUntouched(what);
  }
}

TEST(NoFollowFolder, PathsAreFoundWithoutRegardToCaseAndWithEitherSeparator) {
  const Place place(InPlace::kFile);
  // The trailing slash on the trusted folder, the backslashes and the changed case below it must
  // all still resolve to program/sub/name.
  const NoFollowFolder folder(place.Program() + "/");
  EXPECT_EQ(folder.FileMode(place.Program() + "\\SUB\\Name", 0), ModeOf(place.Path()));
  EXPECT_TRUE(folder.DeleteFile(place.Program() + "\\Sub/NAME"));
  EXPECT_FALSE(Exists(place.Path()));
}

TEST(NoFollowFolder, AFileStreamInsideIsNewAndNotWritableByOthers) {
  // umask 0 shows that the 0644 checked later is the mode the stream asks for.
  const mode_t old_umask = umask(0);
  const Place place(InPlace::kLinkToFile);
  {
    // The inner scope ends the stream before the file is read back.
    FileStream file(NoFollowFolder(place.Program()), place.Path());
    file.Write("new", 3);
  }
  umask(old_umask);
  EXPECT_FALSE(IsLink(place.Path()));
  EXPECT_EQ(ReadRaw(place.Path()), "new");
  EXPECT_EQ(ModeOf(place.Path()), 0644u);
  place.ExpectOutsideUntouched("a file stream");

  const Place folder_place(InPlace::kFolder);
  try {
    FileStream file(NoFollowFolder(folder_place.Program()), folder_place.Path());
    ADD_FAILURE() << "a folder is no file";
  } catch (const EFCreateError& error) {
    // The message is checked whole: the quoted path followed by the strerror text for EISDIR.
    EXPECT_EQ(std::string(error.what()), "Cannot create file \"" + folder_place.Path() + "\". Is a directory");
  }
}

// The copy over a link replaces the link, and the copy gets the mode of the
// file it replaces, never its set-id bits, or 0755 less the umask.
TEST(NoFollowFolder, CopyFileOverReplacesALinkAndKeepsTheModeOfAFileItReplaces) {
  struct Case {
    InPlace kind;
    mode_t before;
    mode_t after;
  };
  // A replaced file keeps its mode without set-id bits (04755 becomes 0755); with nothing or a
  // link at the place the result is 0755, less the umask.
  const Case cases[] = {{InPlace::kFile, 0750, 0750}, {InPlace::kFile, 04755, 0755}, {InPlace::kFile, 0600, 0600},
                        {InPlace::kNothing, 0, 0755}, {InPlace::kLinkToFile, 0, 0755}, {InPlace::kLinkToNothing, 0, 0755}};
  // With umask 022, 0755 & ~022 is still 0755.
  const mode_t old_umask = umask(022);
  for (const Case& c : cases) {
    const Place place(c.kind);
    const std::string what = std::string(Describe(c.kind)) + " " + std::to_string(c.before);
    if (c.before != 0) {
      ASSERT_EQ(chmod(place.Path().c_str(), c.before), 0);
    }
    WriteRaw(place.Program() + "/fetched", "program");
    // The source is 0644, so a result of 0750 or 0600 cannot have been copied from the source.
    ASSERT_EQ(chmod((place.Program() + "/fetched").c_str(), 0644), 0);
    EXPECT_TRUE(CopyFileOver(place.Program() + "/fetched", NoFollowFolder(place.Program()), place.Path())) << what;
    EXPECT_EQ(ReadRaw(place.Path()), "program") << what;
    EXPECT_FALSE(IsLink(place.Path())) << what;
    EXPECT_EQ(ModeOf(place.Path()), c.after) << what;
    place.ExpectOutsideUntouched(what);
  }
  umask(old_umask);
}

// A witness sees every byte copied; what it or the check raises ends the copy
// before the rename, and leaves no temporary file.
TEST(NoFollowFolder, CopyFileOverLeavesTheTargetWhenTheCheckRefuses) {
  const Place place(InPlace::kFile);
  // The witness must end holding all 200000 bytes, so every byte passed through it before the
  // check threw.
  const std::string big(200000, 'b');
  WriteRaw(place.Program() + "/fetched", big);
  MemoryStream witness;
  // The check runs after the copy and throws; the exception is expected to come out of
  // CopyFileOver, with the target left untouched.
  EXPECT_THROW(CopyFileOver(place.Program() + "/fetched", NoFollowFolder(place.Program()), place.Path(), &witness,
                            [] { throw EStreamError("refused"); }),
               EStreamError);
  EXPECT_EQ(witness.Data(), big);
  EXPECT_EQ(ReadRaw(place.Path()), "old");
  // Only "name" may remain in sub, so no temporary file from the aborted copy is left.
  for (const auto& entry : std::filesystem::directory_iterator(place.Program() + "/sub")) {
    EXPECT_EQ(entry.path().filename(), "name");
  }

  // A FIFO as the source is refused at once, not waited on.
  ASSERT_EQ(mkfifo((place.Program() + "/fifo").c_str(), 0600), 0);
  // If the FIFO were opened for reading, the copy would block; a prompt false is expected and the
  // target keeps "old".
  EXPECT_FALSE(CopyFileOver(place.Program() + "/fifo", NoFollowFolder(place.Program()), place.Path()));
  EXPECT_EQ(ReadRaw(place.Path()), "old");
}

}  // namespace
}  // namespace platform
