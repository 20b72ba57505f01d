/*
 * Runs nginx as a test HTTPS server inside the folder its SocksServerProcess owns. The constructor
 * writes nginx.conf from the options, then hands the command line to the process object, either
 * for a fixed port or as a builder for whichever port the process object picks. Config produces
 * the whole configuration text, with its pid file, logs and temporary paths all under that folder.
 * AccessLog and ErrorLog read the log files back, and ErrorLog appends the process's captured
 * output.
 */
#include "support/nginx_server.h"

#include <filesystem>
#include <stdexcept>
#include <vector>

#include "support/test_util.h"

namespace test_support {

Nginx::Nginx(NginxOptions options) : options_(std::move(options)) {
  if (options_.root.empty()) throw std::runtime_error("Nginx needs a folder to serve");
  // The namespace is set before Start or StartOnPort, so that nginx is launched inside it.
  if (!options_.network_namespace.empty()) process_.SetNetworkNamespace(options_.network_namespace);
  // Each call rewrites nginx.conf for the port it is given, so the file on disk matches the last
  // command line built.
  auto argv = [this](uint16_t port) {
    const std::string config = process_.Folder() + "/nginx.conf";
    WriteFile(config, Config(port));
    // -e: the log of the start itself, before the configuration is read.
    return std::vector<std::string>{"/usr/sbin/nginx", "-c", config, "-p", process_.Folder() + "/",
                                    "-e", process_.Folder() + "/error.log"};
  };
  // Port 0 leaves the choice of port to Start, which gets the builder rather than a finished
  // command line.
  if (options_.port != 0) {
    process_.StartOnPort("nginx", options_.address, options_.port, argv(options_.port));
  } else {
    process_.Start("nginx", options_.address, argv);
  }
}

std::string Nginx::Url(const std::string& path) const {
  const bool v6 = Address().find(':') != std::string::npos;
  std::string url = "https://" + (v6 ? "[" + Address() + "]" : Address());
  if (Port() != 443) url += ":" + std::to_string(Port());
  return url + path;
}

// Empty when the log cannot be read yet, for instance before nginx has written it.
std::string Nginx::AccessLog() const {
  try {
    return ReadFile(process_.Folder() + "/access.log");
  } catch (const std::exception&) {
    return std::string();
  }
}

// When error.log cannot be read, the captured process output alone is returned.
std::string Nginx::ErrorLog() const {
  try {
    return ReadFile(process_.Folder() + "/error.log") + process_.Output();
  } catch (const std::exception&) {
    return process_.Output();
  }
}

std::string Nginx::Config(uint16_t port) const {
  const std::string folder = process_.Folder();
  const bool v6 = options_.address.find(':') != std::string::npos;
  const std::string listen = (v6 ? "[" + options_.address + "]" : options_.address) + ":" + std::to_string(port);
  // One process, no workers: it serves as the user that started it (the
  // test's folders are private), and it dies with the test (a worker left
  // behind by a crashed test would keep the address).
  std::string config = "daemon off;\nmaster_process off;\npid " + folder + "/nginx.pid;\nerror_log " + folder +
                       "/error.log info;\n";
  // Every temporary path points into the test's folder, so nginx writes nothing to its default
  // locations; the log format is the one AccessLog describes.
  config += "events { worker_connections 64; }\n"
            "http {\n"
            "  log_format tests '$request $status range=$http_range sent=$body_bytes_sent';\n"
            "  access_log " + folder + "/access.log tests;\n"
            "  client_body_temp_path " + folder + "/body;\n"
            "  proxy_temp_path " + folder + "/proxy;\n"
            "  fastcgi_temp_path " + folder + "/fastcgi;\n"
            "  uwsgi_temp_path " + folder + "/uwsgi;\n"
            "  scgi_temp_path " + folder + "/scgi;\n"
            "  default_type application/octet-stream;\n"
            "  sendfile on;\n"
            "  server {\n"
            "    listen " + listen + " ssl" + (options_.http2 ? " http2" : "") + ";\n"
            "    ssl_certificate " + options_.cert_file + ";\n"
            "    ssl_certificate_key " + options_.key_file + ";\n"
            "    root " + options_.root + ";\n" +
            options_.extra +
            "  }\n"
            "}\n";
  return config;
}

}  // namespace test_support
