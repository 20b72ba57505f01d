// What the window logic knows of the update in hand: the rows of the file
// list with their states, the local and offered version numbers, and the
// status message. The logic owns it and writes it; the window only shows
// it, and the logic never reads a shown text back. What only the user
// gives, a row's tick and its name as edited in the list, comes in from the
// window when the download reaches the row (TForm1::TakeUserChoice).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace app {

// Where a row stands in the download.
enum class RowState {
  kListed,       // not handled by a download ("未下载")
  kDownloading,  // the download works on it ("下载中")
  kDone,         // its work ended without error ("完成")
  kFailed,       // its work raised an error ("失败")
};

// The status text the file list shows for a state.
const std::string& StatusText(RowState state);

// One row of the file list, as a descriptor gave it.
struct UpdateRow {
  std::string name;  // the user's edit, once the download has reached the row
  std::string type;  // as written (the download compares it in upper case)
  std::string size;
  std::string date;
  bool ticked = true;  // the user's tick, once the download has reached the row
  RowState state = RowState::kListed;
  // A signed row's bytes to fetch (after a check) or fetched (after its
  // download): a patch's when one applies (delta_fetch.h), else the whole
  // file's; -1 for an unsigned row. saved_bytes: the file's bytes that a
  // patch spared.
  int64_t fetch_bytes = -1;
  int64_t saved_bytes = 0;
};

struct UpdateModel {
  std::vector<UpdateRow> rows;
  // client_version of the settings file, once a check has connected; of
  // the version file, once a check has read it. Kept until a later check
  // gets as far.
  std::optional<int32_t> local_version;
  std::optional<int32_t> offered_version;
  // The status line's message, as last set (GBK).
  std::string message;

  // The row the download works on; nullptr between rows and outside a
  // download.
  const UpdateRow* RowInTransfer() const;
};

}  // namespace app
