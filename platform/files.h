// Local files. Paths are GBK bytes; "\" and "/" both separate folders, and
// each component is looked up without regard to ASCII letter case when the
// exact name does not exist, so "Version.ini" finds "version.ini". Names go
// to disk as UTF-8.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/no_follow_folder.h"
#include "platform/stream.h"

namespace platform {

// The system's reason for an errno value ("No space left on device."'s
// text without the period), in English whatever the process locale, so that
// it stays plain ASCII inside GBK texts.
std::string SystemErrorText(int error);

// The full path of the running executable (its real path), in GBK.
std::string ExecutablePath();

// The path as it exists on disk (UTF-8, "/" only), with every component that
// exists matched without regard to case; components that do not exist are
// kept as given. This is what the other operations use.
std::string ResolvePath(const std::string& path);
// The same for a folder copied byte for byte from a server that keeps GBK
// names (a release source on a disk): a component whose UTF-8 name is not
// there is looked up by its GBK bytes as they are, then without regard to
// case.
std::string ResolveCopiedPath(const std::string& path);

bool FileExists(const std::string& path);       // an existing non-folder
bool DirectoryExists(const std::string& path);  // an existing folder
// Creates one folder; its parent must exist. Gives false on failure.
bool CreateDirectory(const std::string& path);
// Deletes a file (not a folder). Gives false on failure.
bool DeleteFile(const std::string& path);

// One entry of a folder listing.
struct FolderEntry {
  std::string path;  // full path: the listed folder, a separator, the name (GBK)
  std::string name;  // GBK
  bool is_folder = false;
};

// The entries directly inside a folder, without hidden ones (names starting
// with "."), folders first, then by name as a file manager sorts: ASCII case
// ignored, runs of digits compared by value (9 before 10). An empty list when
// the folder does not exist.
std::vector<FolderEntry> ListFolder(const std::string& folder);

// The regular files directly in folder (GBK, found as ResolvePath finds it)
// whose names start with prefix, hidden ones included, with the time each
// was last written (seconds since the epoch). Links, folders and anything
// else are left out; a folder that is missing or a link lists nothing.
struct FileWritten {
  std::string name;  // as on disk
  int64_t written = 0;
};
std::vector<FileWritten> ListFilesStartingWith(const std::string& folder, const std::string& prefix);

// Copies source over target through a temporary file beside target and a
// rename, so the target is always either the old file or the new one, whole.
// target lies inside folder and is reached without following a link below
// it; a link at target is replaced, never written through. The copy gets
// the read, write and execute bits of the file it replaces: a program that
// an administrator installed for other users stays theirs to run; 0755 less
// the umask where there is none (or only a link). Set-id bits are never
// carried over to new contents.
// Every block copied goes to witness as well when one is given, and check,
// when given, runs after the last block, before the rename: whatever either
// raises ends the copy with target as it was, and passes on. Gives false on
// any other failure (a source that is not a regular file, which is never
// waited on when it is a FIFO; a full disk).
bool CopyFileOver(const std::string& source, const NoFollowFolder& folder, const std::string& target,
                  Stream* witness = nullptr, const std::function<void()>& check = {});

// Starts a file with the verb "open" and does not wait for it: a program (an
// executable file, or one starting with an ELF header or "#!", which gets its
// execute bit) is spawned detached; any other file goes to xdg-open when
// installed. Failures are silent: the result only tells whether the start
// happened (the program, or xdg-open, was executed), for those who report it.
bool OpenFile(const std::string& path);
// For a start that is watched (watched_program.h): whether path is a regular
// file that OpenFile would run as a program, with its real path in absolute;
// it gets its execute bit as OpenFile gives it.
bool PrepareProgram(const std::string& path, std::string& absolute);

// For a child just forked to start a program: in folder, with /dev/null for
// its standard descriptors, SIGPIPE at its default and no descriptor of the
// updater but report (closed on exec), runs argv; when that fails, writes
// errno to report and ends the child. Async-signal-safe.
[[noreturn]] void ExecInFolder(const char* folder, char* const* argv, int report, long max_fd);

}  // namespace platform
