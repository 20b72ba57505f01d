#include "app/resumed_fetch.h"

#include <string>

namespace app {
namespace {

// The signed file, the kept bytes first: gives normally once Finish took
// the whole file; raises EFileNotAsSigned when it is not the signed one.
void FetchSigned(PartialFile& part, const SignedFile& signed_file, PartTransfer& transfer,
                 const std::function<void(int64_t)>& starting) {
  VerifyingStream verified(part.Stream(), signed_file.bytes, signed_file.hash);
  // Never trusted: what was kept is hashed again, as if it had just arrived.
  part.ReadKept([&verified](const void* data, size_t count) { verified.Continue(data, count); });
  // A part as long as the file (a run stopped before its rename) needs no
  // transfer, only the check.
  if (part.Kept() == 0 || part.Kept() < signed_file.bytes) {
    starting(part.Kept());
    transfer.Fetch(part.Kept(), verified);
  }
  if (verified.Position() < signed_file.bytes) {
    throw ETransferCut(std::to_string(verified.Position()) + " bytes of the " + std::to_string(signed_file.bytes) +
                       " signed: the transfer ended early");
  }
  verified.Finish();
}

}  // namespace

void FetchThroughPart(PartialFile& part, const SignedFile* signed_file, PartTransfer& transfer,
                      const std::function<void(int64_t)>& starting) {
  part.Open();
  try {
    // A source that cannot continue gets a whole transfer.
    if (part.Kept() > 0 && !transfer.CanContinue()) part.StartOver();
    if (signed_file == nullptr) {
      starting(part.Kept());
      transfer.Fetch(part.Kept(), part.Stream());
    } else {
      try {
        FetchSigned(part, *signed_file, transfer, starting);
      } catch (const ETransferCut&) {
        throw;
      } catch (const EFileNotAsSigned&) {
        if (part.Kept() == 0) throw;
        // The kept bytes, or what followed them, were not the file's: once
        // more from zero before the row fails.
        part.StartOver();
        FetchSigned(part, *signed_file, transfer, starting);
      }
    }
    part.Complete();
  } catch (const ETransferCut&) {
    part.KeepForNextTime();
    throw;
  } catch (const EFileNotAsSigned&) {
    part.Discard();
    throw;
  } catch (const platform::EStreamError&) {
    // A local file that could not be written (a full disk): a part kept
    // would keep the disk full.
    part.Discard();
    throw;
  } catch (...) {
    part.KeepForNextTime();
    throw;
  }
}

}  // namespace app
