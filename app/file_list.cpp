// The file list: one ticked row for every file the fetched descriptors name,
// each name once, in the order of the descriptors' version numbers.
#include <string>
#include <unordered_set>
#include <vector>

#include "app/main_window.h"
#include "app/partial_file.h"
#include "app/texts.h"
#include "platform/files.h"

namespace app {

using ui::Control;

void TForm1::Button4Click() {
  ShowStatus(texts::kChecking);
  window_.SetEnabled(Control::Button1, false);
  ShowStatus(texts::kAnalysing);
  ClearUpdateRows();

  // A set of the names listed answers FileListHasName without going
  // through every row for every section.
  std::unordered_set<std::string> listed;
  const auto add_rows = [&](const std::vector<DescriptorRow>& rows) {
    for (const DescriptorRow& row : rows) {
      if (!listed.insert(row.name).second) continue;
      AddUpdateRow(UpdateRow{row.name, row.type, row.size, row.date, true, RowState::kListed});
      PartialFile::MarkOffered(Folder(), RowFileName(row.name, texts::UpperAscii(row.type)));
    }
  };

  // With a release key only the verified descriptors are listed, oldest
  // first, from the bytes that were verified: a file in nowlog that could
  // not be removed is not one of them.
  if (ReleaseKeyConfigured()) {
    for (auto rows = signed_rows_.rbegin(); rows != signed_rows_.rend(); ++rows) add_rows(*rows);
    return;
  }
  const std::string nowlog = Folder().NowlogDir();
  if (!platform::DirectoryExists(nowlog)) return;
  for (const platform::FolderEntry& entry : ShellListView1.List(nowlog)) {
    // Read and parsed once, not once a value.
    if (!entry.is_folder) add_rows(ReadDescriptorRows(settings::TIniFileSnapshot(entry.path)));
  }
}

bool TForm1::FileListHasName(const std::string& Name) const {
  for (const UpdateRow& row : model_.rows) {
    if (row.name == Name) return true;
  }
  return false;
}

}  // namespace app
