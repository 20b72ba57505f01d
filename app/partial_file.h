// The part of a row's file that a download did not finish (the connection
// dropped, a stall ended the transfer, the program was killed, the machine
// went off), kept in Update under a name of its own (ProgramFolder::PartFile)
// so that the next download continues from its end instead of from zero.
//
// Beside the part lies its record: what the part belongs to (PartOwner),
// written before the first byte. A part is continued only when its record
// names the same source, file, size and, for a signed row, the same signed
// byte count and hash; any other part is removed and a new one begun. The
// bytes of a kept part are never trusted: a signed row hashes them again
// (ReadKept) before it continues, and its end check covers the whole file.
//
// A transfer writes into Stream() from Open()'s offset on, whatever carries
// it: an FTP RETR after REST, or a ranged fetch of another source. One that
// started from zero after all (a server without REST, a range ignored) calls
// StartOver first.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/program_folder.h"
#include "platform/file_stream.h"

namespace app {

// What a part belongs to; its record holds exactly these.
struct PartOwner {
  std::string source;  // where the bytes come from: ftp://host/path on the server
  std::string name;    // the row's file, relative to Update (RowFileName)
  int64_t size = -1;   // the size the server gave when the part began; -1 unknown
  int64_t bytes = -1;  // a signed row's byte count; -1 for an unsigned row
  std::string hash;    // a signed row's hash; empty for an unsigned row
};

// The record's text for an owner: an INI section, one key a line.
std::string PartRecordText(const PartOwner& owner);

// Whether a part of kept bytes, whose record holds record_text, may be
// continued for owner: the record is the owner's to the byte, and the part
// is no longer than the file. A signed row's part may be as long as the
// file (it is then only checked); an unsigned row's needs a size that the
// server gave (the same as when the part began) and must be shorter.
bool MayContinue(const std::string& record_text, int64_t kept, const PartOwner& owner);

class PartialFile {
 public:
  // Touches nothing before Open.
  PartialFile(const ProgramFolder& folder, PartOwner owner);
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;

  // Opens the part of the row: the kept one, at its end, when MayContinue
  // allows it; else a new, empty one, after whatever was kept (part and
  // record) is removed. The record is written (again) either way, which also
  // marks the part as offered. Gives the bytes kept. Raises
  // platform::EStreamError when a file cannot be made or opened, and before
  // anything is written when the row's file's folder cannot be reached
  // without a link (as creating the row's file would have failed).
  int64_t Open();
  // The part, positioned at its end: the destination of the transfer.
  platform::Stream& Stream() { return *stream_; }
  int64_t Kept() const { return kept_; }

  // Reads the kept bytes back in order, in blocks, into visit.
  void ReadKept(const std::function<void(const void*, size_t)>& visit);
  // Empties the part for a transfer from zero; Kept() is 0 after it.
  void StartOver();
  // Puts the complete part in the place of the row's file (a rename over
  // it, never through a link) and removes the record. Raises EStreamError
  // when that fails; the part then stays.
  void Complete();
  // After a transfer that failed: the part stays for the next download
  // when it holds any byte and may be continued at all; an empty one, or an
  // unsigned row's without a size, is removed with its record.
  void KeepForNextTime();
  // Removes the part and its record (bytes not as signed).
  void Discard();

  // A part that no check has offered for this long is removed by Sweep.
  static constexpr int64_t kStaleAfterSeconds = 14 * 24 * 3600;
  // A part without a record, or a record without a part, is what a run
  // killed between the two left; it is removed once this old.
  static constexpr int64_t kOrphanAfterSeconds = 600;

  // A check offered the row again: its record's time is now, so that Sweep
  // keeps the part. Nothing happens when the row has no part.
  static void MarkOffered(const ProgramFolder& folder, const std::string& name);
  // The start-up sweep of Update: removes the parts (with their records)
  // whose record is older than stale_after_seconds at now (seconds since
  // the epoch), and orphans older than kOrphanAfterSeconds. Fresh parts are
  // kept. Gives the number of files removed.
  static int Sweep(const ProgramFolder& folder, int64_t now, int64_t stale_after_seconds = kStaleAfterSeconds);

 private:
  void WriteRecord();

  ProgramFolder folder_;
  PartOwner owner_;
  std::string part_path_;
  std::string record_path_;
  std::unique_ptr<platform::FileStream> stream_;
  int64_t kept_ = 0;
};

}  // namespace app
