// Fetching a row's file through its part (partial_file.h): a download that
// was cut off before continues from the end of the kept part when the
// source can continue there, and starts from zero when it cannot.
//
// A signed row's kept bytes are hashed again first, through the verifying
// stream's own hash, so that its end check covers the whole file; a file
// that, continued, is not the signed one is fetched whole once more before
// the row fails. A failed transfer keeps what arrived for the next try; a
// file not as signed, or a local file that could not be written (a full
// disk), leaves nothing.
#pragma once

#include <cstdint>
#include <functional>

#include <string>

#include "app/partial_file.h"
#include "app/release_names.h"
#include "ftp/ftp_client.h"
#include "platform/stream.h"

namespace app {

// A signed file's transfer that ended, as the server says, before all the
// signed bytes arrived (a 426 after the data connection closed): refused as
// not the signed file, as it always was, but what arrived is a part to
// continue, not bytes to throw away.
class ETransferCut : public EFileNotAsSigned {
 public:
  using EFileNotAsSigned::EFileNotAsSigned;
};

// Where a row's bytes come from, from an offset on.
class PartTransfer {
 public:
  virtual ~PartTransfer() = default;
  // Whether the source continues at an offset (an FTP server that takes
  // REST; an HTTPS one that honours a range). Asked only with a part kept.
  virtual bool CanContinue() = 0;
  // Writes the file's bytes from offset to its end into destination, which
  // stands at offset. A source that learns only from the answer that it
  // was sent the whole file after all (an HTTPS range ignored) skips the
  // first offset bytes of it: the result is the same file, and a signed
  // row's end check still covers every byte.
  virtual void Fetch(int64_t offset, platform::Stream& destination) = 0;
};

// A file on the FTP server: continued with REST at the destination's
// position, once the server has shown that it takes REST.
class FtpPartTransfer : public PartTransfer {
 public:
  FtpPartTransfer(ftp::TIdFTP& client, std::string remote) : client_(client), remote_(std::move(remote)) {}
  bool CanContinue() override { return client_.ProbeRestart(); }
  // From zero, exactly the RETR of a whole download.
  void Fetch(int64_t offset, platform::Stream& destination) override { client_.Download(remote_, destination, offset > 0); }

 private:
  ftp::TIdFTP& client_;
  std::string remote_;
};

// Fetches the row's file into part (not opened yet) and, once it is whole
// (and, with signed_file, its byte count and hash the signed ones), puts it
// in the row's place. starting receives the offset of each transfer just
// before it begins (the progress bar's start). Raises as the transfer or
// the disk fails, EFileNotAsSigned for a file not as signed.
void FetchThroughPart(PartialFile& part, const SignedFile* signed_file, PartTransfer& transfer,
                      const std::function<void(int64_t)>& starting);

}  // namespace app
