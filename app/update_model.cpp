/*
 * Maps row states to their list texts and finds the row in transfer.
 */
#include "app/update_model.h"

#include "app/texts.h"

namespace app {

const std::string& StatusText(RowState state) {
  switch (state) {
    case RowState::kListed:
      break;
    case RowState::kDownloading:
      return texts::kDownloadingRow;
    case RowState::kDone:
      return texts::kRowDone;
    case RowState::kFailed:
      return texts::kRowFailed;
  }
  // kListed, and any value the switch does not name, ends here.
  return texts::kNotDownloaded;
}

// The pointer is into rows and is valid only until that vector changes.
const UpdateRow* UpdateModel::RowInTransfer() const {
  for (const UpdateRow& row : rows) {
    if (row.state == RowState::kDownloading) return &row;
  }
  return nullptr;
}

}  // namespace app
