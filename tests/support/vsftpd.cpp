/*
 * Runs vsftpd as an anonymous, read-only FTP server. The constructor opens up permissions on the
 * served folder, makes the empty secure_chroot_dir, sets the network namespace, then starts on the
 * fixed port or a free one. Config rebuilds the configuration for each port tried, and Log joins
 * vsftpd's own log with its console output.
 */
#include "support/vsftpd.h"

#include <filesystem>
#include <stdexcept>
#include <vector>

#include "support/test_util.h"

namespace test_support {
namespace {

// Climbs from root through its parents, stopping at /tmp or /, adding rwx for the owner and r-x
// for others. Then every entry below root gets read for group and others, and folders also get
// search. For example, /tmp/updater_test_ab/root changes root and updater_test_ab but leaves /tmp
// alone.
void MakeReadableForAll(const std::string& root) {
  namespace fs = std::filesystem;
  const auto readable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec;
  for (fs::path p = fs::path(root); !p.empty() && p != "/tmp" && p != "/" && p.has_parent_path();
       p = p.parent_path()) {
    fs::permissions(p, readable, fs::perm_options::add);
  }
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    fs::permissions(entry.path(), fs::perms::others_read | fs::perms::group_read, fs::perm_options::add);
    if (entry.is_directory()) {
      fs::permissions(entry.path(), fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
    }
  }
}

}  // namespace

Vsftpd::Vsftpd(VsftpdOptions options) : options_(std::move(options)) {
  if (options_.root.empty()) throw std::runtime_error("Vsftpd needs a folder to serve");
  MakeReadableForAll(options_.root);
  std::filesystem::create_directories(process_.Folder() + "/empty");
  // Before either start, because FreePort, Accepts and Launch all read the namespace.
  process_.SetNetworkNamespace(options_.network_namespace);
  auto argv = [this](uint16_t port) {
    const std::string config = process_.Folder() + "/vsftpd.conf";
    WriteFile(config, Config(port));
    return std::vector<std::string>{"/usr/sbin/vsftpd", config};
  };
  // A fixed port gets its argv, and so its configuration file, built once; port 0 lets Start build
  // it per attempt.
  if (options_.port != 0) {
    process_.StartOnPort("vsftpd", options_.address, options_.port, argv(options_.port));
  } else {
    process_.Start("vsftpd", options_.address, argv);
  }
}

// vsftpd.log may not exist yet, and then only the console output is returned.
std::string Vsftpd::Log() const {
  try {
    return ReadFile(process_.Folder() + "/vsftpd.log") + process_.Output();
  } catch (const std::exception&) {
    return process_.Output();
  }
}

std::string Vsftpd::Config(uint16_t port) const {
  std::string config =
      "listen=YES\nlisten_ipv6=NO\nlisten_address=" + options_.address + "\nlisten_port=" + std::to_string(port) +
      "\nbackground=NO\nseccomp_sandbox=NO\nconnect_from_port_20=NO\nsecure_chroot_dir=" + process_.Folder() +
      "/empty\nanonymous_enable=YES\nanon_root=" + options_.root +
      "\nno_anon_password=YES\nlocal_enable=NO\nwrite_enable=NO\nmax_clients=0\nmax_per_ip=0\n"
      "xferlog_enable=YES\nxferlog_std_format=NO\nlog_ftp_protocol=YES\nvsftpd_log_file=" + process_.Folder() + "/vsftpd.log\n";
  // Only when TLS is enabled through cert_file does the block below require it for anonymous
  // logins and data, with session reuse.
  if (options_.permit_foreign) config += "port_promiscuous=YES\n";
  if (options_.max_rate > 0) config += "anon_max_rate=" + std::to_string(options_.max_rate) + "\n";
  if (!options_.cert_file.empty()) {
    config += "ssl_enable=YES\nallow_anon_ssl=YES\nforce_anon_logins_ssl=YES\nforce_anon_data_ssl=YES\n"
              "force_local_logins_ssl=YES\nforce_local_data_ssl=YES\nrequire_ssl_reuse=YES\nssl_ciphers=HIGH\n"
              "debug_ssl=YES\nrsa_cert_file=" + options_.cert_file + "\nrsa_private_key_file=" + options_.key_file +
              "\n";
  }
  return config;
}

}  // namespace test_support
