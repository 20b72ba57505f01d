/*
 * Fetches files from an HTTPS server with one libcurl easy handle, driven through a multi handle
 * on the calling thread. The constructor checks the scheme and that libcurl uses OpenSSL, then
 * Configure sets the options that hold for every transfer. Each Run points the handle at one file
 * and attaches a Transfer whose static callbacks only gather header and body bytes. Run then loops
 * through perform, write and poll until libcurl reports the transfer done, Abort() is seen or a
 * limit passes. AcceptAnswer judges the status and Content-Range when the first body byte arrives,
 * and RaiseFailure turns a stop reason or a libcurl code into the matching exception.
 */
#include "https/https_source.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string_view>

#include "https/certificate_check.h"
#include "https/http_answer.h"
#include "https/ip_address.h"
#include "net/anti_freeze.h"
#include "net/run_deadline.h"
#include "net/tls_errors.h"
#include "platform/stream.h"

namespace https {
namespace {

using Clock = std::chrono::steady_clock;

// Size of one write to the destination and of one work event; fewer bytes than this wait in
// pending until more arrive or the transfer ends.
constexpr size_t kBlock = 8192;
// The wait slice when no window needs its input handled: short enough that
// the idle limit and Abort() from another thread are seen in time.
constexpr int kSliceWithoutWindow = 1000;
// Received bytes already written are dropped from the buffer's front once
// this many have gathered.
constexpr size_t kCompactAfter = 64 * 1024;

// curl_global_init runs once per process under call_once; its result is kept, so a failed start is
// raised again by every later constructor rather than retried.
void InitializeCurl() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (result != CURLE_OK) {
    throw ESourceError(SourceFailure::kSetup, std::string("libcurl cannot start: ") + curl_easy_strerror(result));
  }
}

// Formats a limit for messages: whole seconds when it divides by 1000 (60000 gives "60 s"), else
// milliseconds (1500 gives "1500 ms").
std::string Seconds(int32_t milliseconds) {
  return milliseconds % 1000 == 0 ? std::to_string(milliseconds / 1000) + " s"
                                  : std::to_string(milliseconds) + " ms";
}

}  // namespace

// Owns the handles and the certificate check for the source's lifetime; error is the buffer
// libcurl writes its message into (CURLOPT_ERRORBUFFER), so it must live as long as easy does.
struct HttpsSource::Curl {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  std::unique_ptr<CertificateCheck> check;
  char error[CURL_ERROR_SIZE] = {};

  // Each handle is freed only if it was created; Run's finish has already taken easy out of multi.
  ~Curl() {
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (multi != nullptr) curl_multi_cleanup(multi);
  }
};

// What one transfer knows, shared with libcurl's callbacks. The callbacks
// only take bytes and look at the answer; every event handler runs in the
// loop of Run, outside libcurl.
struct HttpsSource::Transfer {
  // Why a body was refused: kRangeIgnored and kAlreadyWhole end the run without an error, and the
  // others become exceptions in RaiseFailure.
  enum class Stop { kNone, kRangeIgnored, kAlreadyWhole, kTooLarge, kBadRange, kBadStatus };

  CURL* easy = nullptr;
  int64_t offset = 0;
  // Checked against the announced Content-Length before any body byte, then against received as
  // each chunk arrives.
  int64_t cap = -1;  // -1: no cap
  std::string pending;  // body bytes received; those before pending_at are written
  size_t pending_at = 0;
  // Body bytes accepted so far, counted on arrival; result.Bytes counts only what WriteBlocks has
  // written.
  int64_t received = 0;
  // Set by OnConnected; until then the idle limit is not applied and only libcurl's connect limit
  // counts.
  bool connected = false;
  // Time of the latest header, body or connect callback; the idle limit in Run is measured from
  // it.
  Clock::time_point last_byte = Clock::now();
  std::string content_range;  // of the answer in hand
  bool checked = false;       // the answer's status was looked at
  long status = 0;
  Stop stop = Stop::kNone;
  bool work_started = false;
  FetchResult result;

  // Looks at the answer once its body begins (or, for an empty body, once
  // it ended): false, with stop set, when its body must not be taken.
  bool AcceptAnswer() {
    // Set first, so that OnBody calls this only once per answer; OnHeader clears it when a new
    // status line begins.
    checked = true;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    if (offset > 0) {
      if (status == 200) {
        stop = Stop::kRangeIgnored;
        return false;
      }
      if (status == 206) {
        ContentRange range;
        if (!ParseContentRange(content_range, range) || range.Unsatisfied || range.First != offset) {
          stop = Stop::kBadRange;
          return false;
        }
        return true;
      }
      // Nothing is left beyond offset: the file is whole already.
      ContentRange range;
      if (status == 416 && ParseContentRange(content_range, range) && range.Unsatisfied &&
          range.Complete == offset) {
        stop = Stop::kAlreadyWhole;
        return false;
      }
    } else if (status == 200) {
      // Without an offset only a 200 is taken; a length announced above the cap is refused before
      // a byte is stored. An unknown length stays -1 and is left to the running check in OnBody.
      curl_off_t length = -1;
      if (cap >= 0 && curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
          length > cap) {
        stop = Stop::kTooLarge;
        return false;
      }
      return true;
    }
    // Every status not accepted above ends here, a 206 to a request without a range included.
    stop = Stop::kBadStatus;
    return false;
  }

  // Called by libcurl for each header line; user is null outside Run, where the line is consumed
  // and dropped.
  static size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    const size_t n = size * count;
    if (user == nullptr) return n;  // between transfers: nobody's bytes
    auto& transfer = *static_cast<Transfer*>(user);
    transfer.last_byte = Clock::now();
    const std::string_view line(data, n);
    // A new answer (after a redirect, or a 100 Continue) starts afresh.
    if (line.substr(0, 5) == "HTTP/") {
      transfer.content_range.clear();
      transfer.checked = false;
    }
    std::string_view name;
    std::string_view value;
    // Only Content-Range is kept; a later one replaces an earlier one within the same answer.
    if (SplitHeaderLine(line, name, value) && EqualsIgnoringCase(name, "content-range")) {
      transfer.content_range = std::string(value);
    }
    return n;
  }

  static size_t OnBody(char* data, size_t size, size_t count, void* user) {
    const size_t n = size * count;
    if (user == nullptr) return n;  // between transfers: nobody's bytes
    auto& transfer = *static_cast<Transfer*>(user);
    transfer.last_byte = Clock::now();
    // A count other than n stops the transfer (CURLE_WRITE_ERROR).
    if (!transfer.checked && !transfer.AcceptAnswer()) return n == 0 ? 1 : 0;
    // With cap 100 and 90 bytes received, a 20-byte chunk gives 110 > 100 and stops as kTooLarge;
    // a body of exactly cap bytes passes.
    if (transfer.cap >= 0 && transfer.received + static_cast<int64_t>(n) > transfer.cap) {
      transfer.stop = Stop::kTooLarge;
      return n == 0 ? 1 : 0;
    }
    // Only stored: WriteBlocks writes it from Run's loop, so destination writes and work events
    // never happen inside libcurl.
    transfer.pending.append(data, n);
    transfer.received += static_cast<int64_t>(n);
    return n;
  }

  // libcurl's pre-request callback, called once the connection (tunnel and TLS included) is up and
  // before the request is sent; it never refuses.
  static int OnConnected(void* user, char*, char*, int, int) {
    if (user == nullptr) return CURL_PREREQFUNC_OK;
    auto& transfer = *static_cast<Transfer*>(user);
    transfer.connected = true;
    transfer.last_byte = Clock::now();
    return CURL_PREREQFUNC_OK;
  }
};

namespace {

// libcurl's SSL_CTX callback: installs our certificate check on each OpenSSL context it builds;
// check is the pointer given as CURLOPT_SSL_CTX_DATA.
CURLcode InstallCheck(CURL*, void* context, void* check) {
  static_cast<CertificateCheck*>(check)->InstallOn(static_cast<SSL_CTX*>(context));
  return CURLE_OK;
}

// Any option libcurl refuses becomes a kSetup error instead of being silently left at its default.
template <class T>
void Set(CURL* easy, CURLoption option, T value) {
  const CURLcode code = curl_easy_setopt(easy, option, value);
  if (code != CURLE_OK) {
    throw ESourceError(SourceFailure::kSetup, std::string("libcurl refuses an option: ") + curl_easy_strerror(code));
  }
}

}  // namespace

// Order matters: the OpenSSL test comes before any handle is made, and Configure needs both
// handles and the check.
HttpsSource::HttpsSource(SourceUrl url, HttpsOptions options)
    : url_(std::move(url)), options_(std::move(options)), curl_(std::make_unique<Curl>()) {
  if (url_.Scheme != SourceScheme::kHttps) {
    throw ESourceSettingError("source URL '" + url_.Text() + "': not an https:// URL");
  }
  curl_->check = std::make_unique<CertificateCheck>(options_.TLS);
  InitializeCurl();
  // Our certificate check runs inside OpenSSL's handshake; another TLS
  // library would skip it, so none is accepted.
  const curl_version_info_data* version = curl_version_info(CURLVERSION_NOW);
  // InstallCheck treats libcurl's context as an SSL_CTX, which holds only when libcurl's TLS
  // backend name starts with "OpenSSL".
  if (version == nullptr || version->ssl_version == nullptr ||
      std::string_view(version->ssl_version).substr(0, 7) != "OpenSSL") {
    throw ESourceError(SourceFailure::kSetup, "libcurl is not built with OpenSSL");
  }
  curl_->easy = curl_easy_init();
  curl_->multi = curl_multi_init();
  if (curl_->easy == nullptr || curl_->multi == nullptr) {
    throw ESourceError(SourceFailure::kSetup, "libcurl cannot make a transfer");
  }
  Configure();
}

HttpsSource::~HttpsSource() = default;

// Options set once and kept across runs; the URL, range and callback data change per file and are
// set in Run.
void HttpsSource::Configure() {
  CURL* easy = curl_->easy;
  Set(easy, CURLOPT_ERRORBUFFER, curl_->error);
  Set(easy, CURLOPT_NOSIGNAL, 1L);
  // Both the first request and every redirect are limited to https; a redirect elsewhere fails
  // with CURLE_UNSUPPORTED_PROTOCOL, which RaiseFailure reports as kRedirect.
  Set(easy, CURLOPT_PROTOCOLS_STR, "https");
  Set(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  Set(easy, CURLOPT_FOLLOWLOCATION, 1L);
  // A negative count is clamped to 0 (no redirect followed), since libcurl reads -1 as no limit.
  Set(easy, CURLOPT_MAXREDIRS, static_cast<long>(std::max(options_.MaxRedirects, 0)));
  Set(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  Set(easy, CURLOPT_USERAGENT, "korvane-updater");
  Set(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max(options_.ConnectLimit, 0)));
  Set(easy, CURLOPT_TCP_KEEPALIVE, 1L);

  Set(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  Set(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  // With only a pinned fingerprint, libcurl's host-name check is turned off; the peer is still
  // verified, and the pin is checked by CertificateCheck inside the handshake.
  Set(easy, CURLOPT_SSL_VERIFYHOST, curl_->check->PinnedOnly() ? 0L : 2L);
  if (!options_.TLS.CAFile.empty()) Set(easy, CURLOPT_CAINFO, options_.TLS.CAFile.c_str());
  Set(easy, CURLOPT_SSL_CTX_FUNCTION, &InstallCheck);
  Set(easy, CURLOPT_SSL_CTX_DATA, static_cast<void*>(curl_->check.get()));

  // The proxy is ours to choose: an empty one keeps libcurl from reading
  // the environment's, and an empty no-proxy list from passing ours by.
  if (options_.Proxy) {
    const HttpProxy& proxy = *options_.Proxy;
    // libcurl copies string options, so the temporary from Url() may go at the end of the
    // statement.
    Set(easy, CURLOPT_PROXY, proxy.Url().c_str());
    Set(easy, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
    // CONNECT tunnel: the proxy only relays bytes, and TLS runs between us and the server.
    Set(easy, CURLOPT_HTTPPROXYTUNNEL, 1L);
    if (!proxy.User.empty()) {
      Set(easy, CURLOPT_PROXYAUTH, static_cast<unsigned long>(CURLAUTH_BASIC));
      Set(easy, CURLOPT_PROXYUSERNAME, proxy.User.c_str());
      Set(easy, CURLOPT_PROXYPASSWORD, proxy.Password.c_str());
    }
  } else {
    Set(easy, CURLOPT_PROXY, "");
  }
  Set(easy, CURLOPT_NOPROXY, "");

  Set(easy, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
  Set(easy, CURLOPT_WRITEFUNCTION, &Transfer::OnBody);
  Set(easy, CURLOPT_PREREQFUNCTION, &Transfer::OnConnected);
}

std::string HttpsSource::Describe() const { return url_.Text(); }

// May run on another thread: the flag is set first, then curl_multi_poll is woken so Run sees it
// without waiting out its slice.
void HttpsSource::Abort() {
  abort_ = true;
  curl_multi_wakeup(curl_->multi);
}

// Offset 0 with a cap; a negative cap becomes 0, so any non-empty body is kTooLarge. An abort is
// raised here because the caller receives only the text.
std::string HttpsSource::ReadSmallFile(const std::string& relative, int64_t cap) {
  platform::MemoryStream memory;
  const FetchResult result = Run(relative, memory, 0, std::max<int64_t>(cap, 0));
  if (result.Aborted) throw ESourceError(SourceFailure::kAborted, url_.FileUrl(CheckRelativePath(relative)) + ": aborted");
  return memory.Data();
}

// A negative offset is taken as 0, and no cap applies.
FetchResult HttpsSource::Fetch(const std::string& relative, platform::Stream& destination, int64_t offset) {
  if (options_.RateLimit) {
    // Held back on its way to the destination, so that libcurl reads no
    // further meanwhile: the server's sending waits in the socket.
    net::TIdRateLimitedStream limited(destination, *options_.RateLimit, [this] { return abort_.load(); });
    return Run(relative, limited, std::max<int64_t>(offset, 0), -1);
  }
  return Run(relative, destination, std::max<int64_t>(offset, 0), -1);
}

// With 20000 bytes pending from pending_at 0: two blocks (16384 bytes) are written with one work
// event each, and 3616 wait for more or for the final call.
void HttpsSource::WriteBlocks(Transfer& transfer, platform::Stream& destination, bool final) {
  auto begin = [&] {
    if (transfer.work_started) return;
    StartWork(net::wmRead, 0);
    transfer.work_started = true;
  };
  // Abort is checked before each block, so a slow destination, such as a rate-limited one, stops
  // within one block.
  while (!abort_ && transfer.pending.size() - transfer.pending_at >= kBlock) {
    begin();
    destination.Write(transfer.pending.data() + transfer.pending_at, kBlock);
    transfer.pending_at += kBlock;
    transfer.result.Bytes += static_cast<int64_t>(kBlock);
    ReportWork(net::wmRead, static_cast<int32_t>(kBlock));
  }
  if (abort_) {
    transfer.result.Aborted = true;
    return;
  }
  if (final) {
    // The last, partial block: written, not counted, as on FTP.
    begin();
    const size_t rest = transfer.pending.size() - transfer.pending_at;
    if (rest > 0) destination.Write(transfer.pending.data() + transfer.pending_at, rest);
    transfer.pending_at += rest;
    transfer.result.Bytes += static_cast<int64_t>(rest);
  }
  // Written bytes are erased only once 64 KiB have gathered or nothing unwritten is left, which
  // keeps erasing from the front rare.
  if (transfer.pending_at >= kCompactAfter || transfer.pending_at == transfer.pending.size()) {
    transfer.pending.erase(0, transfer.pending_at);
    transfer.pending_at = 0;
  }
}

FetchResult HttpsSource::Run(const std::string& relative, platform::Stream& destination, int64_t offset,
                             int64_t cap) {
  const BusyGuard busy(busy_);
  // Cleared at the start, so Abort() acts only on the run under way.
  abort_ = false;
  const std::string path = CheckRelativePath(relative);
  CURL* easy = curl_->easy;
  CURLM* multi = curl_->multi;
  // The error buffer is emptied so RaiseFailure reads only this run's message.
  curl_->check->Reset();
  curl_->error[0] = '\0';

  Transfer transfer;
  transfer.easy = easy;
  transfer.offset = offset;
  transfer.cap = cap;
  const std::string url = url_.FileUrl(path);
  // Offset 1000 gives "1000-", sent as "Range: bytes=1000-"; nullptr drops a range left over from
  // the previous run.
  const std::string range = std::to_string(offset) + "-";
  Set(easy, CURLOPT_URL, url.c_str());
  Set(easy, CURLOPT_RANGE, offset > 0 ? range.c_str() : nullptr);
  // The callbacks get the Transfer on this stack frame; finish clears these three pointers before
  // the frame ends.
  Set(easy, CURLOPT_HEADERDATA, static_cast<void*>(&transfer));
  Set(easy, CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
  Set(easy, CURLOPT_PREREQDATA, static_cast<void*>(&transfer));
  if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
    throw ESourceError(SourceFailure::kSetup, "libcurl cannot start a transfer");
  }

  CURLcode code = CURLE_OK;
  // Runs on success and, through the catch below, on every exception, so the easy handle never
  // stays in multi and started work is always finished.
  auto finish = [&] {
    curl_multi_remove_handle(multi, easy);
    // The transfer's state ends here; no callback may reach it afterwards.
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, nullptr);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, nullptr);
    long version = 0;
    if (curl_easy_getinfo(easy, CURLINFO_HTTP_VERSION, &version) == CURLE_OK) {
      switch (version) {
        case CURL_HTTP_VERSION_1_0: last_protocol_ = "HTTP/1.0"; break;
        case CURL_HTTP_VERSION_1_1: last_protocol_ = "HTTP/1.1"; break;
        case CURL_HTTP_VERSION_2_0: last_protocol_ = "HTTP/2"; break;
        case CURL_HTTP_VERSION_3: last_protocol_ = "HTTP/3"; break;
        default: break;
      }
    }
    if (transfer.work_started) {
      transfer.work_started = false;
      FinishWork(net::wmRead);
    }
  };
  try {
    for (;;) {
      int running = 0;
      // Advances the transfer without blocking; the header, body and connect callbacks run inside
      // this call.
      const CURLMcode step = curl_multi_perform(multi, &running);
      if (step != CURLM_OK) {
        throw ESourceError(SourceFailure::kSetup, url + ": " + curl_multi_strerror(step));
      }
      WriteBlocks(transfer, destination, false);
      if (transfer.result.Aborted) break;
      bool done = false;
      int queued = 0;
      // Every queued message is read to empty the queue; only the done message of our own handle
      // matters.
      while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
          code = message->data.result;
          done = true;
        }
      }
      if (done) break;

      int32_t slice = kSliceWithoutWindow;
      if (net::TIdAntiFreezeBase::AntiFreezeInUse()) slice = std::max<int32_t>(net::ActiveAntiFreeze()->IdleTimeOut, 1);
      if (transfer.connected && options_.IdleLimit > 0) {
        const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - transfer.last_byte);
        if (idle.count() >= options_.IdleLimit) {
          throw ESourceError(SourceFailure::kTimeout,
                             url + ": no data from the server for " + Seconds(options_.IdleLimit));
        }
        // With IdleLimit 60000 and 59500 ms idle, the slice becomes min(1000, 501) = 501, so the
        // next pass sees the limit just after it passes.
        slice = static_cast<int32_t>(std::min<int64_t>(slice, options_.IdleLimit - idle.count() + 1));
      }
      // Within the run's time limit, as every wait of the transport.
      const int32_t bounded = net::TIdRunDeadline::Bound(slice);
      int ready = 0;
      curl_multi_poll(multi, nullptr, 0, bounded, &ready);
      if (ready == 0) net::TIdRunDeadline::RaiseIfCut(slice, bounded);
      net::TIdAntiFreezeBase::KeepResponsive(ready == 0);
      if (abort_) {
        transfer.result.Aborted = true;
        break;
      }
    }
    if (!transfer.result.Aborted) {
      // An answer without a body is looked at once it has ended.
      if (code == CURLE_OK && !transfer.checked) transfer.AcceptAnswer();
      using Stop = Transfer::Stop;
      // Reported without writing and without an error; the caller decides what to do with a server
      // that ignored the range.
      if (transfer.stop == Stop::kRangeIgnored) {
        transfer.result.RangeIgnored = true;
      } else if (transfer.stop == Stop::kAlreadyWhole) {
        // Nothing to write.
      } else if (code != CURLE_OK || transfer.stop != Stop::kNone) {
        RaiseFailure(transfer, code, path);
      } else {
        // The last partial block is written only after a clean finish, never after a failure.
        WriteBlocks(transfer, destination, true);
      }
    }
  } catch (...) {
    finish();
    throw;
  }
  finish();
  return transfer.result;
}

// Always throws. Checks come in order: our own stop reasons, then the proxy's answer to CONNECT,
// then our certificate check, then libcurl's code.
void HttpsSource::RaiseFailure(Transfer& transfer, int code_value, const std::string& relative) {
  CURL* easy = curl_->easy;
  const auto code = static_cast<CURLcode>(code_value);
  const std::string url = url_.FileUrl(relative);
  // libcurl's own message in the error buffer is preferred to the generic text for the code.
  const std::string detail = curl_->error[0] != '\0' ? curl_->error : curl_easy_strerror(code);
  const std::string server = UrlHost(url_.Host, url_.IPv6) + ":" + std::to_string(url_.Port);
  CertificateCheck& check = *curl_->check;

  using Stop = Transfer::Stop;
  switch (transfer.stop) {
    case Stop::kTooLarge:
      throw ESourceError(SourceFailure::kTooLarge, url + ": larger than " + std::to_string(transfer.cap) + " bytes");
    case Stop::kBadRange:
      throw ESourceError(SourceFailure::kBadAnswer, url + ": a partial answer (206) whose Content-Range '" +
                                                        transfer.content_range + "' does not start at byte " +
                                                        std::to_string(transfer.offset));
    case Stop::kBadStatus: {
      const auto status = static_cast<int32_t>(transfer.status);
      const SourceFailure failure =
          status == 404 || status == 410 ? SourceFailure::kNotFound : SourceFailure::kHttpStatus;
      throw ESourceError(failure, url + ": the server answered HTTP " + std::to_string(status), status);
    }
    case Stop::kRangeIgnored:
    case Stop::kAlreadyWhole:
    case Stop::kNone:
      break;
  }

  // The proxy's answer to CONNECT, when there is a proxy and it refused.
  if (options_.Proxy) {
    const HttpProxy& proxy = *options_.Proxy;
    const std::string proxy_name = UrlHost(proxy.Host, proxy.IPv6) + ":" + std::to_string(proxy.Port);
    long connect_code = 0;
    // Stays 0 when no CONNECT answer came, so the tests below pass by.
    curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &connect_code);
    // 407 asks for the account; some proxies (tinyproxy) answer a wrong
    // one with 401.
    if (connect_code == 407 || connect_code == 401) {
      const std::string status = " (HTTP " + std::to_string(connect_code) + ")";
      throw ESourceError(SourceFailure::kProxyPassword,
                         proxy.User.empty()
                             ? url + ": the proxy " + proxy_name + " asks for a user name and password" + status
                             : url + ": the proxy " + proxy_name + " refused the user name or password" + status,
                         static_cast<int32_t>(connect_code));
    }
    if (connect_code >= 300) {
      throw ESourceError(SourceFailure::kProxy,
                         url + ": the proxy " + proxy_name + " refused the connection to " + server + " (HTTP " +
                             std::to_string(connect_code) + ")",
                         static_cast<int32_t>(connect_code));
    }
    // With a proxy set, a failed connection or name lookup is blamed on the proxy, the only host
    // libcurl connects to directly.
    if (code == CURLE_COULDNT_RESOLVE_PROXY || code == CURLE_COULDNT_CONNECT) {
      throw ESourceError(SourceFailure::kProxy, url + ": cannot reach the proxy " + proxy_name + ": " + detail);
    }
  }

  // Our check's own failure comes before libcurl's code, since it fails the handshake and libcurl
  // then reports only a generic TLS error.
  if (check.Failed()) throw net::EIdTLSError(check.Reason(), url + ": " + check.Message());
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
      throw ESourceError(SourceFailure::kUnreachable, url + ": cannot find the host " + url_.Host + ": " + detail);
    case CURLE_COULDNT_CONNECT:
      throw ESourceError(SourceFailure::kUnreachable, url + ": cannot connect to " + server + ": " + detail);
    case CURLE_OPERATION_TIMEDOUT:
      throw ESourceError(SourceFailure::kTimeout,
                         url + ": no connection to " + server + " within " + Seconds(options_.ConnectLimit));
    case CURLE_UNSUPPORTED_PROTOCOL: {
      // After a redirect: a target of another scheme (ours is always
      // https). Without one: an answer that is not HTTP (HTTP/0.9, say).
      long redirects = 0;
      char* target = nullptr;
      curl_easy_getinfo(easy, CURLINFO_REDIRECT_COUNT, &redirects);
      curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &target);
      if (redirects > 0) {
        throw ESourceError(SourceFailure::kRedirect, url + ": a redirect to " +
                                                         (target != nullptr ? std::string(target) : detail) +
                                                         " refused: only https is followed");
      }
      throw ESourceError(SourceFailure::kBadAnswer, url + ": the transfer failed: " + detail);
    }
    case CURLE_TOO_MANY_REDIRECTS:
      throw ESourceError(SourceFailure::kRedirect,
                         url + ": more than " + std::to_string(options_.MaxRedirects) + " redirects");
    case CURLE_PEER_FAILED_VERIFICATION:
      if (check.Passed()) {
        // Our chain check passed; what libcurl refused is the name.
        IPv4Bytes v4;
        // A host given as an address (IPv6, or parsing as dotted IPv4) gets the address-mismatch
        // code, any other host the name-mismatch code.
        const long result = url_.IPv6 || ParseIPv4(url_.Host, v4) ? X509_V_ERR_IP_ADDRESS_MISMATCH
                                                                   : X509_V_ERR_HOSTNAME_MISMATCH;
        throw net::EIdTLSError(net::tlsWrongName,
                               url + ": " + net::CertificateRefusal(net::tlsWrongName, result, url_.Host));
      }
      throw net::EIdTLSError(net::tlsCertificate, url + ": TLS certificate refused: " + detail);
    case CURLE_SSL_CONNECT_ERROR: {
      // A connection that closed or broke during the handshake is not a
      // refusal, as on FTPS.
      const bool interrupted = detail.find("SSL_ERROR_SYSCALL") != std::string::npos ||
                               detail.find("unexpected eof") != std::string::npos ||
                               detail.find("reset") != std::string::npos;
      throw net::EIdTLSError(interrupted ? net::tlsInterrupted : net::tlsHandshake,
                             url + ": TLS handshake failed: " + detail);
    }
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
      throw net::EIdTLSError(net::tlsSettings, url + ": TLS cannot be set up: " + detail);
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      throw net::EIdTLSError(net::tlsCertificate, url + ": TLS certificate refused: " + detail);
    default:
      throw ESourceError(SourceFailure::kBadAnswer, url + ": the transfer failed: " + detail);
  }
}

}  // namespace https
