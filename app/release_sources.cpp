#include "app/release_sources.h"

#include <utility>

#include "ftp/rfc_reply.h"
#include "https/folder_source.h"
#include "https/http_proxy.h"
#include "net/exceptions.h"
#include "net/run_deadline.h"
#include "net/tls_errors.h"
#include "platform/stream.h"

namespace app {
namespace {

using https::ESourceError;
using https::SourceFailure;

class ETooLarge : public platform::EStreamError {
 public:
  ETooLarge() : platform::EStreamError("larger than allowed") {}
};

std::string WhatOf(std::exception_ptr failure) {
  try {
    if (failure) std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return "Unknown error";
}

// Whether a failure ends the whole run rather than one source: the run's
// time limit, or the local disk.
bool EndsTheRun(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const net::EIdRunTimeLimit&) {
    return true;
  } catch (const EFileNotAsSigned&) {
    return false;
  } catch (const platform::EStreamError&) {
    return true;
  } catch (...) {
  }
  return false;
}

}  // namespace

FtpFileSource::FtpFileSource(ftp::TIdFTP& client, https::SourceUrl url, std::function<void()> connect)
    : client_(client), url_(std::move(url)), connect_(std::move(connect)) {}

void FtpFileSource::Connect() {
  // The client may be logged in to another FTP source, or to this one by
  // an earlier transfer; one session serves every file of a source.
  if (connected_ && client_.Connected() && client_.Host == url_.Host && client_.Port == url_.Port) return;
  if (client_.Connected()) {
    try {
      client_.SignOff();
    } catch (...) {
      client_.Disconnect();  // a session that cannot even say goodbye
    }
  }
  client_.Host = url_.Host;
  client_.Port = url_.Port;
  connect_();
  connected_ = true;
}

std::string FtpFileSource::ReadSmallFile(const std::string& relative, int64_t cap) {
  const std::string remote = url_.Folder + https::CheckRelativePath(relative);
  Connect();
  const auto too_large = [&] {
    throw ESourceError(SourceFailure::kTooLarge, relative + ": larger than " + std::to_string(cap) + " bytes");
  };
  // A size the server reports above the cap is refused unread; a hostile
  // server's endless file ends the transfer.
  platform::CappedMemoryStream<ETooLarge> received(cap);
  try {
    if (client_.QuerySize(remote) > cap) too_large();
    client_.Download(remote, received, false);
  } catch (const ftp::EIdProtocolReplyError& error) {
    // Only a reply that the file is not there makes it missing (as the
    // FTP check reads it); any other is a failed transfer.
    if (error.ReplyCode() == 550 || error.ReplyCode() == 450) {
      throw ESourceError(SourceFailure::kNotFound, relative + ": " + error.what());
    }
    throw;
  } catch (const ETooLarge&) {
    too_large();
  }
  return received.Data();
}

https::FetchResult FtpFileSource::Fetch(const std::string& relative, platform::Stream& destination, int64_t offset) {
  const std::string remote = url_.Folder + https::CheckRelativePath(relative);
  Connect();
  https::FetchResult result;
  // From an offset only with REST, which the destination's position gives;
  // a server without it is asked for the whole file.
  if (offset != 0 && !client_.ProbeRestart()) {
    result.RangeIgnored = true;
    return result;
  }
  const int64_t before = destination.Position();
  client_.Download(remote, destination, offset != 0);
  result.Bytes = destination.Position() - before;
  return result;
}

void FtpFileSource::Abort() {
  if (client_.Connected()) client_.AbortTransfer();
}

std::optional<std::string> FileReleaseSource::Fetch(const std::string& path, size_t limit) {
  try {
    return source_.ReadSmallFile(path, static_cast<int64_t>(limit));
  } catch (const ESourceError& error) {
    // A source without the version file holds no release at all: it is
    // passed over as a missing folder, not refused as a broken release. The
    // signature is read first; only its file missing beside a version file
    // is an unsigned release.
    if (error.Failure == SourceFailure::kNotFound) {
      if (path == kVersionFilePath) throw;
      if (path == std::string(kVersionFilePath) + release::kSignatureSuffix) {
        source_.ReadSmallFile(kVersionFilePath, static_cast<int64_t>(release::kMaxVersionFileBytes));
      }
      return std::nullopt;
    }
    if (error.Failure == SourceFailure::kTooLarge) {
      throw EReleaseRefused(ReleaseRefusal::kSignatureInvalid, path + ": larger than " + std::to_string(limit) + " bytes");
    }
    throw;
  }
}

ReleaseSources::ReleaseSources(const std::vector<https::SourceUrl>& urls, const SourceContext& context) {
  for (const https::SourceUrl& url : urls) {
    std::unique_ptr<https::FileSource> source;
    switch (url.Scheme) {
      case https::SourceScheme::kFtp:
      case https::SourceScheme::kFtps: {
        const bool tls = url.Scheme == https::SourceScheme::kFtps;
        ftp::TIdFTP* client = context.ftp;
        const std::function<void()> connect = context.ftp_connect;
        // The scheme decides: the tls key is updateadd's, and tls_ca_file,
        // which turns it on there, may be set for HTTPS sources alone.
        source = std::make_unique<FtpFileSource>(*client, url, [client, connect, tls] {
          client->UseTLS = tls;
          connect();
        });
        break;
      }
      case https::SourceScheme::kHttps: {
        https::HttpsOptions options = context.https;
        options.Proxy = https::ChooseProxy(context.https_proxy, url.Host);
        source = std::make_unique<https::HttpsSource>(url, options);
        break;
      }
      case https::SourceScheme::kFile:
        source = std::make_unique<https::FolderSource>(url);
        break;
    }
    if (context.watch) context.watch(*source);
    local_.push_back(url.Scheme == https::SourceScheme::kFile);
    sources_.push_back(std::move(source));
  }
}

ReleaseSources::~ReleaseSources() = default;

https::FileSource* ReleaseSources::InUse() const { return in_use_ ? sources_[*in_use_].get() : nullptr; }


void ReleaseSources::Record(const https::FileSource& source, const std::string& file, std::exception_ptr failure) {
  attempts_.push_back(SourceAttempt{source.Describe(), file, failure ? SourceOutcome(failure) : "used",
                                    failure ? WhatOf(failure) : ""});
}

VerifiedRelease ReleaseSources::Choose(
    const std::function<VerifiedRelease(https::FileSource& source, bool local)>& verify) {
  in_use_.reset();
  std::exception_ptr first_failure;
  std::exception_ptr first_refusal;
  for (size_t i = 0; i < sources_.size(); ++i) {
    try {
      VerifiedRelease release = verify(*sources_[i], local_[i]);
      in_use_ = i;
      Record(*sources_[i], kVersionFilePath, nullptr);
      return release;
    } catch (const EReleaseRefused&) {
      if (!first_refusal) first_refusal = std::current_exception();
      Record(*sources_[i], kVersionFilePath, std::current_exception());
    } catch (...) {
      const std::exception_ptr failure = std::current_exception();
      if (EndsTheRun(failure)) std::rethrow_exception(failure);
      if (!first_failure) first_failure = failure;
      Record(*sources_[i], kVersionFilePath, failure);
    }
  }
  // A release that a source served and that failed its checks says more
  // than a source that could not be reached.
  std::rethrow_exception(first_refusal ? first_refusal : first_failure);
}

void ReleaseSources::FetchFile(const std::string& relative,
                               const std::function<void(https::FileSource& source)>& fetch_once) {
  if (!in_use_) throw EFileNotAsSigned(relative + ": no release source was chosen");
  std::exception_ptr first_failure;
  std::exception_ptr not_as_signed;
  for (size_t i = *in_use_; i < sources_.size(); ++i) {
    try {
      fetch_once(*sources_[i]);
      // Only a file that came from another source than the check's is
      // worth a line: the check's own is the rule.
      if (i != *in_use_) Record(*sources_[i], relative, nullptr);
      return;
    } catch (const EFileNotAsSigned&) {
      if (!not_as_signed) not_as_signed = std::current_exception();
      Record(*sources_[i], relative, std::current_exception());
    } catch (...) {
      const std::exception_ptr failure = std::current_exception();
      if (EndsTheRun(failure)) std::rethrow_exception(failure);
      if (!first_failure) first_failure = failure;
      Record(*sources_[i], relative, failure);
    }
  }
  std::rethrow_exception(not_as_signed ? not_as_signed : first_failure);
}

std::string SourceOutcome(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const ESourceError& error) {
    switch (error.Failure) {
      case SourceFailure::kUnreachable:
        return "unreachable";
      case SourceFailure::kTimeout:
        return "timeout";
      case SourceFailure::kNotFound:
        return "not_found";
      case SourceFailure::kHttpStatus:
        return "http_error";
      case SourceFailure::kProxyPassword:
        return "proxy_password";
      case SourceFailure::kProxy:
        return "proxy";
      default:
        return "failed";
    }
  } catch (const EReleaseRefused& refusal) {
    return refusal.reason == ReleaseRefusal::kOlderRelease ? "older" : "refused";
  } catch (const EFileNotAsSigned&) {
    return "not_as_signed";
  } catch (const net::EIdTLSError&) {
    return "tls_refused";
  } catch (const net::EIdConnectTimeout&) {
    return "timeout";
  } catch (const net::EIdReadTimeout&) {
    return "timeout";
  } catch (const net::EIdSocketError&) {
    return "unreachable";
  } catch (const ftp::EIdProtocolReplyError& error) {
    return error.ReplyCode() == 550 || error.ReplyCode() == 450 ? "not_found" : "failed";
  } catch (...) {
  }
  return "failed";
}

}  // namespace app
