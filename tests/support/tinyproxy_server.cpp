#include "support/tinyproxy_server.h"

#include "support/test_util.h"

namespace test_support {

Tinyproxy::Tinyproxy(TinyproxyOptions options) {
  process_.Start("tinyproxy", options.address, [this, &options](uint16_t port) {
    const std::string config = process_.Folder() + "/tinyproxy.conf";
    std::string text = "Port " + std::to_string(port) + "\nListen " + options.address +
                       "\nTimeout 60\nAllow 127.0.0.0/8\nMaxClients 20\nLogLevel Info\nDisableViaHeader Yes\n"
                       "PidFile \"" + process_.Folder() + "/tinyproxy.pid\"\n";
    // BasicAuth is written only when a user is given; each entry of connect_ports adds one
    // ConnectPort line.
    if (!options.user.empty()) text += "BasicAuth " + options.user + " " + options.password + "\n";
    for (uint16_t allowed : options.connect_ports) text += "ConnectPort " + std::to_string(allowed) + "\n";
    WriteFile(config, text);
    return std::vector<std::string>{"/usr/bin/tinyproxy", "-d", "-c", config};
  });
}

}  // namespace test_support
