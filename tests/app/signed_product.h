// A product folder signed at test time with the real minisign tool, for the
// end-to-end tests of signed updates on the headless window.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "release/release_comment.h"
#include "e2e_support.h"
#include "platform/crypto.h"
#include "support/signing_tools.h"

namespace e2e {

inline int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

inline std::string Hash(const std::string& bytes) { return platform::HexText(platform::Blake2b512::Of(bytes)); }

struct Row {
  std::string name;  // UTF-8
  std::string type;
  std::string content;
  bool signed_counts = true;  // false: a row without Bytes= and Hash=
};

// A product folder signed with minisign: descriptors 6 and 11, version 11.
//   log/6.ini   Oxbar_tn.exe (EXE), Bin\abc.dll (BIN, v6)      previous -
//   log/11.ini  Bin\abc.dll (BIN, v11), 说明.txt (DOC)          previous log/6.ini
// The server holds the newest file of each name.
class SignedProduct {
 public:
  SignedProduct(UpdaterRun& run, const test_support::MinisignKeys& keys) : run_(run), keys_(keys) {}

  std::string Descriptor(int number, const std::vector<Row>& rows, const std::string& previous,
                         const std::string& product = "/qt482/") {
    std::string text;
    for (size_t i = 0; i < rows.size(); ++i) {
      text += "[row" + std::to_string(i) + "]\r\nName=" + rows[i].name + "\r\ntype=" + rows[i].type + "\r\nSize=1KB\r\n";
      if (rows[i].signed_counts) {
        text += "Bytes=" + std::to_string(rows[i].content.size()) + "\r\nHash=" + Hash(rows[i].content) + "\r\n";
      }
    }
    const std::string name = std::to_string(number) + ".ini";
    run_.product.RawFile("log/" + name, platform::Utf8ToGbk(text));
    Sign("log/" + name, "korvane-release product=" + product + " release=" + std::to_string(number) +
                            " path=log/" + name + " previous=" + previous);
    return platform::Utf8ToGbk(text);
  }

  // version.ini of the release, signed, into the server folder (or the
  // path given, for a copy to replay later); client_version 0 is the release.
  void Version(int release, const std::string& newest_bytes, int64_t expires, const std::string& path = "version.ini",
               const std::string& product = "/qt482/", int client_version = 0) {
    const int client = client_version != 0 ? client_version : release;
    run_.product.File(path, "[kvdatacont]\r\nclient_version=" + std::to_string(client) + "\r\ndatabase_version=4\r\n");
    Sign(path, "korvane-release product=" + product + " release=" + std::to_string(release) +
                   " path=version.ini expires=" + release::FormatUtcTime(expires) + " newest=log/" +
                   std::to_string(release) + ".ini newest_hash=" + Hash(newest_bytes));
  }

  void Standard() {
    run_.product.Folder("log");
    run_.product.Folder("Bin");
    const std::vector<Row> six = {{"Oxbar_tn.exe", "EXE", test_support::MainProgramScript("new")},
                                  {"Bin\\abc.dll", "BIN", "abc v6"}};
    const std::vector<Row> eleven = {{"Bin\\abc.dll", "BIN", "abc library v11"}, {"说明.txt", "DOC", "说明 v11"}};
    descriptor6_ = Descriptor(6, six, "-");
    // The version file of release 6, kept aside for the replay.
    Version(6, descriptor6_, Now() + 86400, "old/version.ini");
    descriptor11_ = Descriptor(11, eleven, "log/6.ini");
    Version(11, descriptor11_, Now() + 86400);
    run_.product.File("Oxbar_tn.exe", test_support::MainProgramScript("new"));
    run_.product.File("Bin/abc.dll", "abc library v11");
    run_.product.File("说明.txt", "说明 v11");
  }

  void Sign(const std::string& path, const std::string& comment, bool legacy = false) {
    test_support::MinisignSign(keys_, Server(path), comment, legacy);
  }
  std::string Server(const std::string& path) const { return run_.product.Dir() + "/" + platform::Utf8ToGbk(path); }

 private:
  UpdaterRun& run_;
  const test_support::MinisignKeys& keys_;
  std::string descriptor6_, descriptor11_;
};

}  // namespace e2e
