// The two kinds of file an update check reads, each parsed once: the
// version file and the descriptors, from disk or from the verified bytes in
// memory (settings::TIniFileSnapshot either way).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "settings/ini_file.h"

namespace app {

// The numbers of a version file (section kvdatacont); 1 for one that is
// missing or not a number.
struct VersionNumbers {
  int32_t client_version = 1;
  int32_t database_version = 1;
};

VersionNumbers ReadVersionNumbers(const settings::TIniFileSnapshot& version_file);

// One section of a descriptor: a file of the update, as the file list shows
// it. A missing key reads as the empty text; nothing is validated.
struct DescriptorRow {
  std::string name;
  std::string type;
  std::string size;
  std::string date;
};

// Every section of the descriptor, in file order, however many: a row left
// out would be recorded as installed and never offered again.
std::vector<DescriptorRow> ReadDescriptorRows(const settings::TIniFileSnapshot& descriptor);

}  // namespace app
