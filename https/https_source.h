// A release source on an HTTPS server (a static web server, object storage,
// a content delivery network), through libcurl's multi interface on the
// calling thread:
//
// - TLS 1.2 or newer, the certificate checked as the FTPS path checks it
//   (CertificateCheck: the system's roots or the CA file, the host name, a
//   pinned SHA-256 fingerprint); HTTP/2 when the server offers it, else
//   HTTP/1.1; IPv6 and IPv4 alike.
// - Limits: no connection (TCP, proxy tunnel and TLS handshake) within
//   ConnectLimit, or no byte within IdleLimit once connected, ends the
//   transfer (kTimeout). Waits are cut into slices of the keep-responsive
//   component's IdleTimeOut (1 s without one), and the window's pending
//   input is handled between them (net::TIdAntiFreezeBase::KeepResponsive),
//   so the window stays responsive and Abort() is seen promptly; no wait
//   lasts past the run's time limit (net::TIdRunDeadline).
// - Redirects are followed to https only, at most MaxRedirects of them.
// - An HTTP proxy, when given, is used with CONNECT (and Basic
//   authentication when it has an account); the environment's proxy
//   variables are never read here: ChooseProxy decides.
// - Work events come from this object, in our own loop between libcurl's
//   steps, never from inside libcurl: one OnWork per full 8192-byte block
//   written, as on FTP.
//
// One connection is kept open between transfers and reused (HTTP keep-alive
// or one HTTP/2 connection). Not for use from several threads at once,
// except Abort().
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "https/http_proxy.h"
#include "https/file_source.h"
#include "https/source_url.h"
#include "net/rate_limit.h"
#include "net/tls_options.h"

namespace https {

struct HttpsOptions {
  // CAFile and Fingerprint as for FTPS (VerifyHost and MaxVersion are not
  // used: the host is the URL's).
  net::TIdTLSOptions TLS{};
  std::optional<HttpProxy> Proxy{};
  int32_t ConnectLimit = 120000;  // milliseconds, as the FTP connect
  int32_t IdleLimit = 60000;      // milliseconds, as the FTP path's idle limit
  int32_t MaxRedirects = 5;
  // The bandwidth limit that Fetch's bytes pass through, the one the FTP
  // client's downloads share (ftp::TIdFTP::RateLimit); null: none. Small
  // files (ReadSmallFile) are not limited.
  std::shared_ptr<net::TIdRateLimit> RateLimit{};
};

class HttpsSource : public FileSource {
 public:
  // Raises ESourceSettingError when url is not an https URL, net::EIdTLSError
  // (tlsSettings) when the TLS options cannot be used, ESourceError when
  // libcurl cannot be set up (a libcurl without OpenSSL, say).
  HttpsSource(SourceUrl url, HttpsOptions options);
  ~HttpsSource() override;

  std::string Describe() const override;
  std::string ReadSmallFile(const std::string& relative, int64_t cap) override;
  // With an offset, asks for "Range: bytes=<offset>-": a 206 whose
  // Content-Range starts at offset is written; a 200 is reported as
  // RangeIgnored without writing anything; a 416 saying the file is offset
  // bytes long gives nothing more (the file is whole).
  FetchResult Fetch(const std::string& relative, platform::Stream& destination, int64_t offset = 0) override;
  void Abort() override;

  const SourceUrl& Url() const { return url_; }
  const HttpsOptions& Options() const { return options_; }
  // The protocol of the last answer: "HTTP/2", "HTTP/1.1", "HTTP/1.0", or
  // "" before any.
  const std::string& LastProtocol() const { return last_protocol_; }

 private:
  struct Curl;
  struct Transfer;

  FetchResult Run(const std::string& relative, platform::Stream& destination, int64_t offset, int64_t cap);
  void Configure();
  [[noreturn]] void RaiseFailure(Transfer& transfer, int code, const std::string& relative);
  // Writes the whole blocks received so far, one OnWork each; the last,
  // partial block too when final (not counted). Stops at Abort().
  void WriteBlocks(Transfer& transfer, platform::Stream& destination, bool final);

  SourceUrl url_;
  HttpsOptions options_;
  std::unique_ptr<Curl> curl_;
  std::atomic<bool> abort_{false};
  bool busy_ = false;
  std::string last_protocol_;
};

}  // namespace https
