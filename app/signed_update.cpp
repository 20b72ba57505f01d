// Signed updates: with a release key the check verifies the version file and
// every descriptor it uses before it lists a row (release_verifier.h), and
// the download checks every file against its signed byte count and hash as
// it arrives. A refusal ends the step with its own message; nothing falls
// back to an unsigned update.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "app/partial_file.h"
#include "app/resumed_fetch.h"
#include "app/texts.h"
#include "platform/file_stream.h"
#include "platform/files.h"
#include "platform/stream.h"
#include "release/verifying_stream.h"

namespace app {
namespace {

using texts::kSettingsSection;

class ETooLarge : public platform::EStreamError {
 public:
  ETooLarge() : platform::EStreamError("larger than allowed") {}
};

// The release's files as the FTP server holds them under the product folder.
class FtpReleaseSource : public ReleaseSource {
 public:
  FtpReleaseSource(ftp::TIdFTP& client, std::string product) : client_(client), product_(std::move(product)) {}

  std::optional<std::string> Fetch(const std::string& path, size_t limit) override {
    const std::string remote = product_ + path;
    // A size the server reports above the limit is refused unread.
    if (client_.QuerySize(remote) > static_cast<int64_t>(limit)) TooLarge(path, limit);
    // A hostile server's endless file ends the transfer.
    platform::CappedMemoryStream<ETooLarge> received(static_cast<int64_t>(limit));
    try {
      client_.Download(remote, received, false);
    } catch (const ftp::EIdProtocolReplyError& error) {
      // Only a reply that the file is not there (550, or 450 as a listing
      // refusal) makes it missing; any other (421, 425, 426, 451...) is a
      // failed transfer, which the check reports as a connection failure.
      if (error.ReplyCode() == 550 || error.ReplyCode() == 450) return std::nullopt;
      throw;
    } catch (const ETooLarge&) {
      TooLarge(path, limit);
    }
    return received.Data();
  }

 private:
  [[noreturn]] static void TooLarge(const std::string& path, size_t limit) {
    throw EReleaseRefused(ReleaseRefusal::kSignatureInvalid,
                          path + ": larger than " + std::to_string(limit) + " bytes");
  }

  ftp::TIdFTP& client_;
  std::string product_;
};

const std::string& RefusalMessage(ReleaseRefusal reason) {
  switch (reason) {
    case ReleaseRefusal::kKeyInvalid:
      return texts::kRefusedKeyInvalid;
    case ReleaseRefusal::kSignatureMissing:
      return texts::kRefusedSignatureMissing;
    case ReleaseRefusal::kOtherKey:
      return texts::kRefusedOtherKey;
    case ReleaseRefusal::kExpired:
      return texts::kRefusedExpired;
    case ReleaseRefusal::kOlderRelease:
      return texts::kRefusedOlderRelease;
    case ReleaseRefusal::kFileMissing:
      return texts::kRefusedFileMissing;
    case ReleaseRefusal::kSignatureInvalid:
      break;
  }
  return texts::kRefusedSignatureInvalid;
}

int64_t UnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void WriteLocalFile(const platform::NoFollowFolder& folder, const std::string& path, const std::string& bytes) {
  platform::FileStream file(folder, path);
  file.Write(bytes.data(), bytes.size());
}

}  // namespace

std::string TForm1::ReleaseKeyText(settings::TIniFile& settings_file) const {
  // The built-in key cannot be switched off or replaced through the file.
  return !BuiltInPublicKey.empty() ? BuiltInPublicKey : settings_file.ReadTextValue(kSettingsSection, "public_key", "");
}

bool TForm1::ReleaseKeyConfigured() const {
  settings::TIniFile settings_file(SettingsPath);
  return !ReleaseKeyText(settings_file).empty();
}

std::optional<ReleaseKeys> TForm1::ReleaseKey(settings::TIniFile& settings_file) const {
  const std::string text = ReleaseKeyText(settings_file);
  if (text.empty()) return std::nullopt;
  // Of two keys, one that is not a key refuses the whole setting: the other
  // alone is not what was asked for.
  std::optional<ReleaseKeys> keys = release::ParseReleaseKeys(text);
  if (!keys) {
    throw EReleaseRefused(ReleaseRefusal::kKeyInvalid,
                          "the release key is not a minisign public key, or two separated by a comma");
  }
  return keys;
}

void TForm1::VerifySignedRelease(const ReleaseKeys& key, settings::TIniFile& settings_file,
                                 int32_t local_version) {
  FtpReleaseSource source(FTPClient, ProductDir);
  const int32_t installed = settings_file.ReadIntegerValue(kSettingsSection, "signed_release", 0);
  signed_release_ = VerifyRelease(source, key, ProductDir, UnixNow(), installed, local_version);
}

void TForm1::StoreSignedVersionFile() {
  const ProgramFolder folder = Folder();
  const std::string path = folder.VersionFile();
  WriteLocalFile(folder.Writes(), path, signed_release_->version_file);
  // The number the client records must be the release that was signed; a
  // refused version file is not left behind.
  const VersionNumbers numbers =
      ReadVersionNumbers(settings::TIniFileSnapshot(path, {signed_release_->version_file}));
  if (numbers.client_version != signed_release_->version.release) {
    folder.Writes().DeleteFile(path);
    throw EReleaseRefused(ReleaseRefusal::kSignatureInvalid, "version.ini: client_version is not the signed release");
  }
  signed_versions_ = numbers;
}

void TForm1::StoreSignedDescriptors() {
  signed_files_.clear();
  signed_rows_.clear();
  // The descriptors go to this check's folder first, and their rows are
  // read; a refusal there leaves neither the descriptors nor the version
  // file behind.
  std::vector<std::string> written;
  const ProgramFolder folder = Folder();
  try {
    // Newest first: a name's file is the one its newest descriptor signed.
    for (const VerifiedDescriptor& descriptor : signed_release_->descriptors) {
      written.push_back(folder.NowlogPath(descriptor.name));
      WriteLocalFile(folder.Writes(), written.back(), descriptor.bytes);
      // Parsed once, from the bytes that were verified, for both the checks
      // of the download and the file list.
      const settings::TIniFileSnapshot parsed(written.back(), {descriptor.bytes});
      for (SignedRow& row : ReadSignedRows(parsed)) {
        signed_files_.emplace(row.name, SignedFile{texts::UpperAscii(row.type), row.bytes, std::move(row.hash),
                                                   std::move(row.patches)});
      }
      signed_rows_.push_back(ReadDescriptorRows(parsed));
    }
  } catch (const EReleaseRefused&) {
    for (const std::string& path : written) folder.Writes().DeleteFile(path);
    folder.Writes().DeleteFile(folder.VersionFile());
    throw;
  }
  for (const VerifiedDescriptor& descriptor : signed_release_->descriptors) {
    WriteLocalFile(folder.Writes(), folder.DescriptorPath(descriptor.name), descriptor.bytes);
  }
}

void TForm1::ForgetSignedRelease() {
  signed_release_.reset();
  signed_files_.clear();
  signed_versions_.reset();
  signed_rows_.clear();
}

void TForm1::ShowRefusal(const EReleaseRefused& refusal) {
  ForgetSignedRelease();
  // Nothing the previous check listed stays on offer.
  ClearUpdateRows();
  ShowStatus(RefusalMessage(refusal.reason));
  Outcome = UpdateOutcome::kReleaseRefused;
  window_.SetEnabled(ui::Control::Button1, true);
}

const SignedFile& TForm1::SignedFileOf(const std::string& row_name, const std::string& type) const {
  // A row whose name or type the signed descriptors do not give (renamed in
  // the list, say) has no signed file; without a verified release no row has.
  const auto signed_file = signed_files_.find(row_name);
  if (!signed_release_ || signed_file == signed_files_.end() || signed_file->second.type != type) {
    throw EFileNotAsSigned(row_name + ": not a signed row");
  }
  return signed_file->second;
}

void TForm1::FetchRowFile(const SignedFile* signed_file, const std::string& type, const std::string& remote,
                          const std::string& name) {
  if (type == "SCRIPTS") return;
  // From release sources the file comes from the source in use, else from
  // those after it, through the row's part as below.
  if (sources_ && signed_file != nullptr) {
    FetchFromSources(*signed_file, remote.substr(ProductDir.size()), name);
    return;
  }
  // The bytes go to the row's part, never to its file in Update, which the
  // product takes: the file appears, renamed, only when whole (and, signed,
  // checked). A failed transfer keeps its part for the next download.
  PartOwner owner{"ftp://" + UpdateHost + "/" + remote, name, -1, -1, ""};
  if (signed_file != nullptr) {
    owner.size = owner.bytes = signed_file->bytes;
    owner.hash = signed_file->hash;
  } else if (type == "BIN" && ExpectedFileSize >= 0) {
    owner.size = static_cast<int64_t>(ExpectedFileSize);
  }
  PartialFile part(Folder(), std::move(owner));
  FtpPartTransfer transfer(FTPClient, remote);
  FetchRow(part, signed_file, transfer, [this](const std::string& path, platform::Stream& into) {
    FTPClient.Download(ProductDir + path, into, false);
  });
}

void TForm1::FetchRow(PartialFile& part, const SignedFile* signed_file, PartTransfer& transfer,
                      const ProductDownload& patch_download) {
  const auto starting = [this](int64_t offset) { TransferOffset = offset; };
  try {
    // Through a patch when one applies: its result, checked in memory,
    // goes through the part as a transfer's bytes would.
    if (std::optional<std::string> patched = row_delta_.Fetch(patch_download)) {
      PatchedTransfer from_patch(std::move(*patched));
      FetchThroughPart(part, signed_file, from_patch, starting);
    } else {
      FetchThroughPart(part, signed_file, transfer, starting);
    }
  } catch (...) {
    TransferOffset = 0;
    throw;
  }
  TransferOffset = 0;
}

void TForm1::RecordSignedRelease(settings::TIniFile& settings_file, bool signed_mode) {
  if (!signed_mode || !signed_release_) return;
  settings_file.WriteIntegerValue(kSettingsSection, "signed_release", signed_release_->version.release);
}

}  // namespace app
