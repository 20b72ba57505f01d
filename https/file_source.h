// Where the files of a signed release come from: one small interface that an
// HTTPS server (HttpsSource), a local folder (FolderSource) and the FTP
// server can each give, so that the check and the download try the sources
// of the settings in turn without knowing how each one is reached. The
// bytes are trusted only after the release's signatures say so; a source
// only has to deliver them, or say clearly why it cannot. (The verification
// reads signed metadata through release::ReleaseSource; a FileSource gives
// that with ReadSmallFile, kNotFound being its "no such file".)
//
// While the run's time limit is in force (net::TIdRunDeadline, the command
// line's --max-time) no transfer lasts past it: it ends with
// net::EIdRunTimeLimit.
//
// Every source is a TIdComponent: ReadSmallFile and Fetch raise
// OnWorkBegin (wmRead, 0), OnWork (wmRead, count) once per full 8192-byte
// block and OnWorkEnd, as the FTP data connection does for every file, so
// that progress bars and speed behave the same whatever the source. The
// last, partial block is written but not counted, as on FTP. A failure
// before the first byte of the file raises no work events.
#pragma once

#include <cstdint>
#include <string>

#include "net/component.h"
#include "net/exceptions.h"

namespace platform {
class Stream;
}

namespace https {

// Why a source could not deliver a file. The check passes a source over for
// the next on any of these; kNotFound tells a file that is not there from a
// source that cannot be used.
enum class SourceFailure {
  kUnreachable,     // no connection: refused, no route, a name that does not resolve
  kTimeout,         // no connection within the connect limit, or no byte within the idle limit
  kNotFound,        // the source has no such file (HTTP 404 or 410, a missing local file)
  kHttpStatus,      // any other HTTP error status (Status says which)
  kBadAnswer,       // an answer that breaks the protocol or ends early
  kRedirect,        // a redirect to something other than https, or too many
  kProxyPassword,   // the proxy refused the account (407)
  kProxy,           // the proxy refused the tunnel, or could not be reached
  kTooLarge,        // a small file above the size its reader allows
  kLocalRead,       // a local file that cannot be read (not a regular file, an I/O error)
  kBadPath,         // a relative path that would leave the source's folder
  kAborted,         // Abort() stopped a ReadSmallFile
  kBusy,            // a transfer started from an event handler inside another
  kSetup,           // the transport itself cannot be set up (libcurl without OpenSSL, say)
};

class ESourceError : public net::EIdException {
 public:
  ESourceError(SourceFailure failure, const std::string& message, int32_t status = 0)
      : net::EIdException(message), Failure(failure), Status(status) {}
  SourceFailure Failure;
  int32_t Status;  // the HTTP status for kHttpStatus and kNotFound over HTTPS; 0 otherwise
};

struct FetchResult {
  int64_t Bytes = 0;  // written to the stream by this fetch
  // A fetch from an offset above 0 that the server answered with the whole
  // file (200 to a Range request): nothing was written. Fetch again from 0,
  // on a stream emptied for it.
  bool RangeIgnored = false;
  // Abort() stopped the transfer between two blocks: the stream holds the
  // blocks reported so far, and the file is not whole.
  bool Aborted = false;
};

class FileSource : public net::TIdComponent {
 public:
  // The source as the status line and the JSON name it: its URL.
  virtual std::string Describe() const = 0;

  // The whole file at relative (a path below the source's folder, "/" or
  // "\" between folders) when it is at most cap bytes; for the version
  // file, signatures and descriptors. Raises ESourceError (kTooLarge above
  // cap, kAborted when Abort() stopped it), net::EIdTLSError for a
  // certificate or handshake that fails, net::EIdRunTimeLimit when the
  // run's time limit passes.
  virtual std::string ReadSmallFile(const std::string& relative, int64_t cap) = 0;

  // Writes the file at relative, from byte offset on, at the stream's
  // position. Raises as ReadSmallFile; a failure of the stream itself
  // (platform::EStreamError, a full disk) passes through unchanged, since
  // it is no fault of the source. After a failure the stream holds the
  // whole blocks written before it (a resume may start after them).
  virtual FetchResult Fetch(const std::string& relative, platform::Stream& destination, int64_t offset = 0) = 0;

  // Ends the running transfer before its next block; meant for an OnWork
  // handler or a handler of the window's input while the transfer waits.
  // Harmless when nothing runs; the next transfer starts afresh. May be
  // called from another thread.
  virtual void Abort() = 0;
};

// The relative path with "/" between its parts, or ESourceError kBadPath:
// empty, absolute, a drive letter, a ".." part, NUL or another control
// character. "\" separates as "/" does, except as the second byte of a GBK
// character; "." parts and empty parts are dropped.
std::string CheckRelativePath(const std::string& relative);

// For the sources themselves: marks a source busy for one transfer; a
// second one started from an event handler inside the first is refused.
class BusyGuard {
 public:
  explicit BusyGuard(bool& busy) : busy_(busy) {
    if (busy_) throw ESourceError(SourceFailure::kBusy, "A transfer is already in progress.");
    busy_ = true;
  }
  ~BusyGuard() { busy_ = false; }
  BusyGuard(const BusyGuard&) = delete;
  BusyGuard& operator=(const BusyGuard&) = delete;

 private:
  bool& busy_;
};

}  // namespace https
