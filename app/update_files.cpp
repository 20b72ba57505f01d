/*
 * Turns a parsed version file or descriptor into plain values. It only reads the snapshot and
 * never changes it.
 */
#include "app/update_files.h"

#include "app/texts.h"

namespace app {

VersionNumbers ReadVersionNumbers(const settings::TIniFileSnapshot& version_file) {
  VersionNumbers numbers;
  // A key that is missing or not a number gives 1, so a version file with neither key reads as 1
  // and 1.
  numbers.client_version = version_file.ReadIntegerValue(texts::kSettingsSection, "client_version", 1);
  numbers.database_version = version_file.ReadIntegerValue(texts::kSettingsSection, "database_version", 1);
  return numbers;
}

std::vector<DescriptorRow> ReadDescriptorRows(const settings::TIniFileSnapshot& descriptor) {
  std::vector<std::string> sections;
  descriptor.ListAllSections(sections);
  std::vector<DescriptorRow> rows;
  rows.reserve(sections.size());
  for (const std::string& section : sections) {
    // One row per section, in the order ListAllSections gives. The section's own name is not kept.
    rows.push_back(DescriptorRow{descriptor.ReadTextValue(section, "Name", ""),
                                 descriptor.ReadTextValue(section, "type", ""),
                                 descriptor.ReadTextValue(section, "Size", ""),
                                 descriptor.ReadTextValue(section, "Date", "")});
  }
  return rows;
}

}  // namespace app
