/*
 * Copies the TLS keys of the settings file onto an FTP client and turns a failed check's exception
 * into a status text and an outcome. CheckFailedMessage and IsTLSRefusal both rethrow the stored
 * exception to test whether it is a net::EIdTLSError and to read its Reason.
 */
#include "app/tls_settings.h"

#include "app/texts.h"
#include "net/tls_errors.h"
#include "platform/encoding.h"
#include "platform/files.h"
#include "platform/text.h"

namespace app {
namespace {

// Trims blanks and upper-cases ASCII before comparing, so " off " and "False" both read as off,
// while "yes" or "1" turn TLS on.
bool SaysOff(const std::string& text) {
  const std::string value = platform::UpperAscii(std::string(platform::TrimBlanks(text)));
  return value.empty() || value == "0" || value == "NO" || value == "FALSE" || value == "OFF";
}

// Each text is converted on the first call and kept in a function-local static, so the returned
// reference stays valid. tlsInterrupted shares the handshake text; tlsSettings, and any value the
// switch does not name, ends at kSettings.
const std::string& TLSFailureMessage(net::TIdTLSFailure reason) {
  static const std::string kRefused = gbk("安全连接失败：服务器拒绝加密连接");
  static const std::string kHandshake = gbk("安全连接失败：加密握手失败");
  static const std::string kExpired = gbk("安全连接失败：服务器证书已过期");
  static const std::string kNotYetValid = gbk("安全连接失败：服务器证书尚未生效");
  static const std::string kWrongName = gbk("安全连接失败：服务器证书与服务器地址不符");
  static const std::string kUnknownIssuer = gbk("安全连接失败：服务器证书的签发者不受信任");
  static const std::string kFingerprint = gbk("安全连接失败：服务器证书的指纹不符");
  static const std::string kCertificate = gbk("安全连接失败：服务器证书无效");
  static const std::string kSettings = gbk("安全连接失败：加密设置有误");
  switch (reason) {
    case net::tlsRefused:
      return kRefused;
    case net::tlsHandshake:
    case net::tlsInterrupted:
      return kHandshake;
    case net::tlsExpired:
      return kExpired;
    case net::tlsNotYetValid:
      return kNotYetValid;
    case net::tlsWrongName:
      return kWrongName;
    case net::tlsUnknownIssuer:
      return kUnknownIssuer;
    case net::tlsFingerprint:
      return kFingerprint;
    case net::tlsCertificate:
      return kCertificate;
    case net::tlsSettings:
      break;
  }
  return kSettings;
}

}  // namespace

void ReadTLSSettings(settings::TIniFile& file, const std::string& exe_dir, ftp::TIdFTP& client) {
  const std::string& section = texts::kSettingsSection;
  const std::string fingerprint = file.ReadTextValue(section, "tls_fingerprint", "");
  const std::string ca_file = file.ReadTextValue(section, "tls_ca_file", "");
  // Example: tls=off with a non-empty tls_fingerprint still gives UseTLS true. Plain FTP results
  // only when tls reads as off and both other keys are empty.
  client.UseTLS = !SaysOff(file.ReadTextValue(section, "tls", "")) || !fingerprint.empty() || !ca_file.empty();
  client.TLSOptions.Fingerprint = fingerprint;
  // Cleared first so that a CA file from an earlier read does not stay when the key is now empty.
  client.TLSOptions.CAFile.clear();
  // The emptiness test keeps ca_file[0] in range. A relative name is appended to exe_dir with no
  // separator added, so "/opt/app/" and "ca.pem" give "/opt/app/ca.pem".
  if (!ca_file.empty()) client.TLSOptions.CAFile = platform::ResolvePath(ca_file[0] == '/' ? ca_file : exe_dir + ca_file);
}

// A null pointer skips the rethrow and gives kCheckFailed, as does any exception that is not a TLS
// error.
const std::string& CheckFailedMessage(std::exception_ptr error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const net::EIdTLSError& e) {
    return TLSFailureMessage(e.Reason);
  } catch (...) {
  }
  return texts::kCheckFailed;
}

bool IsTLSRefusal(std::exception_ptr error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const net::EIdTLSError& e) {
    // Of the TLS reasons, only tlsInterrupted is not a refusal; a null pointer or any other
    // exception gives false.
    return e.Reason != net::tlsInterrupted;
  } catch (...) {
  }
  return false;
}

}  // namespace app
