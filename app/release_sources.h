// The release sources of a signed check and download: the sources key of
// updateset.inf (or the command line's --from folder), each one a
// https::FileSource, tried in the order given.
//
// The check takes the first source whose signed release verifies and is not
// below the installed one; a source that cannot be reached, does not answer
// in time, answers an error, or serves a version file or descriptor that
// fails verification is passed over, its reason kept. The first source of
// the list decides whenever it works: a later, lagging mirror is used only
// when the ones before it fail, and then gives the (older, still verified)
// release it holds, never one below the installed release.
//
// A file of the download is fetched from the source the check used first,
// then from each source after it in the list: bytes that fail verification
// at one source, or a source that fails, send the file to the next before
// its row fails.
//
// FTP sources share the window's one FTP client (its account, proxies and
// TLS keys); HTTPS sources each hold their own connection; folder sources
// read a local copy of the product folder.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/release_names.h"
#include "ftp/ftp_client.h"
#include "https/file_source.h"
#include "https/https_source.h"
#include "https/source_url.h"

namespace app {

// One source tried, and how it went: for the check ("version.ini") or for
// one file of the download (its path in the product folder).
struct SourceAttempt {
  std::string source;   // the source's URL
  std::string file;     // "version.ini" for the check, else the file's path
  std::string outcome;  // used, unreachable, timeout, not_found, http_error, refused, older, failed
  std::string reason;   // the failure in the error's own words; empty when used
};

// The signed release over FTP: the window's client, connected to the
// source's host and port on first use (and again after another FTP source
// had the client), every path below the source's folder.
class FtpFileSource : public https::FileSource {
 public:
  // connect: logs the client in to the host and port set on it, with the
  // account, proxies and TLS keys of the settings.
  FtpFileSource(ftp::TIdFTP& client, https::SourceUrl url, std::function<void()> connect);

  std::string Describe() const override { return url_.Text(); }
  std::string ReadSmallFile(const std::string& relative, int64_t cap) override;
  // From offset 0 only: a resumed fetch is not offered over this source.
  https::FetchResult Fetch(const std::string& relative, platform::Stream& destination, int64_t offset = 0) override;
  void Abort() override;

 private:
  void Connect();

  ftp::TIdFTP& client_;
  https::SourceUrl url_;
  std::function<void()> connect_;
  bool connected_ = false;
};

// A FileSource as the verification reads it: kNotFound is a missing file, a
// file above the limit a damaged one.
class FileReleaseSource : public ReleaseSource {
 public:
  explicit FileReleaseSource(https::FileSource& source) : source_(source) {}
  std::optional<std::string> Fetch(const std::string& path, size_t limit) override;

 private:
  https::FileSource& source_;
};

// What a run needs to make its sources.
struct SourceContext {
  ftp::TIdFTP* ftp = nullptr;
  std::function<void()> ftp_connect;
  https::HttpsOptions https;  // TLS and limits; the proxy is chosen per host
  std::optional<std::string> https_proxy;  // the setting; nullopt: the environment decides
  // Each source's work events go to these, as the FTP client's do.
  std::function<void(https::FileSource& source)> watch;
};

class ReleaseSources {
 public:
  // Makes every source (nothing is sent yet). Raises
  // https::ESourceSettingError for a proxy that cannot be used,
  // net::EIdTLSError for TLS settings that cannot be used.
  ReleaseSources(const std::vector<https::SourceUrl>& urls, const SourceContext& context);
  ~ReleaseSources();

  // Verifies the release at each source in turn with verify (which reads
  // the source through FileReleaseSource) and keeps the first that passes.
  // When none does, raises the first refusal of a verification, else the
  // failure of the first source.
  VerifiedRelease Choose(const std::function<VerifiedRelease(https::FileSource& source, bool local)>& verify);

  // Fetches one file with fetch_once, from the source in use, then from
  // those after it. A failure of the local disk (platform::EStreamError but
  // not EFileNotAsSigned) and the run's time limit end it at once. When
  // every source fails, raises EFileNotAsSigned when any source gave bytes
  // not as signed, else the first source's failure.
  void FetchFile(const std::string& relative, const std::function<void(https::FileSource& source)>& fetch_once);

  // The source the check chose; nullptr before.
  https::FileSource* InUse() const;
  const std::vector<SourceAttempt>& Attempts() const { return attempts_; }

 private:
  void Record(const https::FileSource& source, const std::string& file, std::exception_ptr failure);

  std::vector<std::unique_ptr<https::FileSource>> sources_;
  std::vector<bool> local_;
  std::optional<size_t> in_use_;
  std::vector<SourceAttempt> attempts_;
};

// The outcome word of a failure, as the JSON gives it.
std::string SourceOutcome(std::exception_ptr failure);

}  // namespace app
