// The signed check and the rows' fetches from the release sources of the
// settings (sources in kvdatacont) or of the command line (--from): the
// same steps as the FTP check of update_check.cpp with a key, each file
// read through a https::FileSource (release_sources.h).
#include <chrono>
#include <limits>
#include <string>
#include <vector>

#include "app/delta_fetch.h"
#include "app/main_window.h"
#include "app/partial_file.h"
#include "app/resumed_fetch.h"
#include "app/release_sources.h"
#include "app/texts.h"
#include "app/tls_settings.h"
#include "platform/file_stream.h"
#include "platform/files.h"

namespace app {
namespace {

using texts::kSettingsSection;
using ui::Control;

int64_t UnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The status line of a check from the sources that failed: a proxy that
// refused the account says so, the rest as for FTP.
const std::string& SourceCheckFailedMessage(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const https::ESourceError& failure) {
    if (failure.Failure == https::SourceFailure::kProxyPassword) return texts::kProxyPasswordRefused;
  } catch (...) {
  }
  return CheckFailedMessage(error);
}

}  // namespace

std::optional<std::vector<https::SourceUrl>> TForm1::ConfiguredSources() const {
  if (!FromFolder.empty()) {
    https::SourceUrl url;
    url.Scheme = https::SourceScheme::kFile;
    url.Folder = FromFolder.back() == '/' ? FromFolder : FromFolder + "/";
    return std::vector<https::SourceUrl>{url};
  }
  settings::TIniFile settings_file(SettingsPath);
  const std::string text = settings_file.ReadTextValue(kSettingsSection, "sources", "");
  if (platform::TrimBlanks(text).empty()) return std::nullopt;
  return https::ParseSourceList(text);
}

void TForm1::CheckFromSources(const std::vector<https::SourceUrl>& urls) {
  try {
    settings::TIniFile settings_file(SettingsPath);
    const int32_t local_version = settings_file.ReadIntegerValue(kSettingsSection, "client_version", 1);
    SetLocalVersion(local_version);
    // The product the signatures must name, wherever its folder lies.
    ProductDir = settings_file.ReadTextValue(kSettingsSection, "productdir", "/qt482/");
    window_.SetText(Control::CurrentDirEdit, ProductDir);
    ForgetSignedRelease();
    const std::optional<ReleaseKeys> key = ReleaseKey(settings_file);
    if (!key) {
      // Bytes from a mirror or a disk are trusted only through the key.
      ShowStatus(texts::kRefusedUnsignedSource);
      Outcome = UpdateOutcome::kSettingsRefused;
      FailureCause = "sources: release sources carry signed releases only, and no release key (public_key) is set";
      window_.SetEnabled(Control::Button1, true);
      return;
    }
    MakeSources(urls, settings_file);
    const int32_t installed = settings_file.ReadIntegerValue(kSettingsSection, "signed_release", 0);
    signed_release_ = sources_->Choose([&](https::FileSource& source, bool local) {
      window_.SetText(Control::Edit2, source.Describe());
      window_.SetStatusPanel(0, texts::kSourcePrefix + source.Describe());
      FileReleaseSource release_source(source);
      // A folder the administrator brought has no attacker on the network
      // to replay an old version file: its expiry does not hold there. The
      // installed release is the floor for every source.
      const int64_t now = local ? std::numeric_limits<int64_t>::min() : UnixNow();
      return VerifyRelease(release_source, *key, ProductDir, now, installed, local_version);
    });

    if (HoldsBackPhasedRelease(settings_file, local_version)) return;

    const std::string main_program = settings_file.ReadTextValue("mainapp", "Sys_name", "Oxbar_tn.exe");
    const ProgramFolder folder = Folder();
    folder.Writes().MakeFolder(folder.LogDir());
    Kept().Keep(folder.VersionFile());
    folder.Writes().DeleteFile(folder.VersionFile());
    StoreSignedVersionFile();
    SetOfferedVersion(signed_versions_->client_version);
    BitBtn2Click();
    Button4Click();
    MirrorFolders(true, {}, main_program, 0);
    SettleOffer(true, signed_versions_->client_version, folder, main_program);
  } catch (const EReleaseRefused& refusal) {
    FailureCause = refusal.what();
    ShowRefusal(refusal);
    return;
  } catch (const https::ESourceSettingError& error) {
    ShowStatus(texts::kSettingsRefused);
    Outcome = UpdateOutcome::kSettingsRefused;
    FailureCause = error.what();
    window_.SetEnabled(Control::Button1, true);
    return;
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    FailCheck(error, SourceCheckFailedMessage(error));
    return;
  }
  EndCheck();
}

void TForm1::MakeSources(const std::vector<https::SourceUrl>& urls, settings::TIniFile& settings_file) {
  SourceContext context;
  context.ftp = &FTPClient;
  context.ftp_connect = [this] {
    FTPClient.Username = FtpUser;
    FTPClient.Password = FtpPassword;
    Connection.ApplyTo(FTPClient);
    FTPClient.Connect(true, -1);
  };
  // The certificate checks of FTPS (tls_ca_file, tls_fingerprint) hold for
  // HTTPS sources too.
  context.https.TLS.CAFile = FTPClient.TLSOptions.CAFile;
  context.https.TLS.Fingerprint = FTPClient.TLSOptions.Fingerprint;
  context.https.ConnectLimit = SourceConnectLimit;
  context.https.IdleLimit = SourceIdleLimit;
  // One bandwidth limit for the whole run, FTP and HTTPS sources alike.
  Connection.ApplyRateLimitTo(FTPClient.RateLimit);
  context.https.RateLimit = FTPClient.RateLimit;
  // An empty https_proxy is an absent one: the environment decides.
  const std::string proxy = settings_file.ReadTextValue(kSettingsSection, "https_proxy", "");
  if (!platform::TrimBlanks(proxy).empty()) context.https_proxy = proxy;
  context.watch = [this](https::FileSource& source) {
    source.OnWorkBegin = [this](net::TIdComponent* sender, net::TWorkMode mode, int32_t max) {
      FTPClientWorkBegin(sender, mode, max);
    };
    source.OnWork = [this](net::TIdComponent* sender, net::TWorkMode mode, int32_t count) {
      FTPClientWork(sender, mode, count);
    };
    source.OnWorkEnd = [this](net::TIdComponent* sender, net::TWorkMode mode) { FTPClientWorkEnd(sender, mode); };
  };
  sources_.reset();
  sources_ = std::make_unique<ReleaseSources>(urls, context);
}

void TForm1::FetchFromSources(const SignedFile& signed_file, const std::string& relative, const std::string& name) {
  sources_->FetchFile(relative, [&](https::FileSource& source) {
    window_.SetStatusPanel(0, texts::kSourcePrefix + source.Describe());
    FetchFromSource(source, relative, name, signed_file);
  });
}

void TForm1::FetchFromSource(https::FileSource& source, const std::string& relative, const std::string& name,
                             const SignedFile& signed_file) {
  // Every source serves the same signed bytes, so the part that one source
  // left is continued at the next (or at the next run); the hash judges the
  // whole file, and a part not as signed is dropped and fetched whole.
  PartialFile part(Folder(), PartOwner{"release:" + relative, name, signed_file.bytes, signed_file.bytes,
                                       signed_file.hash});
  SourcePartTransfer transfer(source, relative);
  // A patch comes from this source too.
  FetchRow(part, &signed_file, transfer, [&source](const std::string& path, platform::Stream& into) {
    source.Fetch(path, into);
  });
}

std::vector<SourceAttempt> TForm1::SourceAttempts() const {
  return sources_ ? sources_->Attempts() : std::vector<SourceAttempt>{};
}

std::string TForm1::SourceInUse() const {
  return sources_ && sources_->InUse() != nullptr ? sources_->InUse()->Describe() : "";
}

}  // namespace app
