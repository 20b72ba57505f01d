// A product folder made by the publisher's command of this build, with a
// release key made for the test (unencrypted), for the tests that serve it
// from several places: nginx, a folder, an FTP server, copies that lag or
// are changed.
//
//   test_support::PublishedProduct product(dir.File("www/qt482"), dir.Path());
//   product.Publish({{"Oxbar_tn.exe", MainProgramScript("v1")}, {"Bin/kvcore.dll", "core v1"}});
//   product.CopyTo(dir.File("www/lag1/qt482"));   // a mirror that stays at release 1
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "support/signing_tools.h"

namespace test_support {

class PublishedProduct {
 public:
  // The server folder (made now) and a folder for the key and the release.
  PublishedProduct(std::string server, const std::string& work);

  const std::string& Server() const { return server_; }
  // The "RW..." text for public_key.
  const std::string& PublicKey() const { return keys_.public_key; }
  const MinisignKeys& Keys() const { return keys_; }

  // The files (paths in UTF-8, "/" between folders) written into the
  // release folder, over what earlier releases left there, and published
  // as the next release. Fails the test when the publisher fails.
  void Publish(const std::vector<std::pair<std::string, std::string>>& files);
  // A copy of the server folder as it is now; dest is the copy's product folder.
  void CopyTo(const std::string& dest) const;
  // Signs the copy's version file again with the expiry moved to the past
  // (an hour ago), its trusted comment otherwise the same.
  void Expire(const std::string& copy) const;

 private:
  std::string server_;
  std::string release_;
  MinisignKeys keys_;
};

}  // namespace test_support
