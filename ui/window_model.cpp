/*
 * Holds the controls' state for windows without a toolkit, starting from the design-time texts and
 * button states. Rows, progress bars and status panels are checked or clamped the way the
 * toolkit's own controls are. Rows and panels that do not exist raise std::out_of_range.
 */
#include "ui/window_model.h"

#include <algorithm>
#include <stdexcept>

#include "platform/encoding.h"

namespace ui {
namespace {

[[noreturn]] void OutOfBounds(int index) {
  throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
}

}  // namespace

WindowModel::WindowModel() {
  // Built once, on the first construction, and shared by every later window.
  static const std::string kButton1 = gbk("检测(&C)");
  static const std::string kButton2 = gbk("下载更新(&D)");
  static const std::string kButton3 = gbk("关闭(&X)");
  texts_ = {{Control::Edit2, ""},        {Control::CurrentDirEdit, ""}, {Control::Label8, "--"},
            {Control::Label10, "--"},    {Control::Button1, kButton1},  {Control::Button2, kButton2},
            {Control::Button3, kButton3}};
  // Only the Download button starts disabled.
  enabled_ = {{Control::Edit2, true},   {Control::CurrentDirEdit, true}, {Control::Label8, true},
              {Control::Label10, true}, {Control::Button1, true},        {Control::Button2, false},
              {Control::Button3, true}};
}

void WindowModel::AddRow(bool checked, const std::string& name, const std::string& type, const std::string& size,
                         const std::string& date, const std::string& status) {
  // Rows are appended without checks, in the order they come.
  rows_.push_back(Row{checked, {name, type, size, date, status}});
}

const WindowModel::Row& WindowModel::RowAt(int row) const {
  if (row < 0 || row >= RowCount()) OutOfBounds(row);
  return rows_[static_cast<size_t>(row)];
}

WindowModel::Row& WindowModel::RowAt(int row) {
  // Shares the const overload's bounds check. The object itself is not const here, so the row may
  // be written.
  return const_cast<Row&>(static_cast<const WindowModel*>(this)->RowAt(row));
}

std::string WindowModel::RowText(int row, FileColumn column) const {
  // The FileColumn values 0 to 4 are the indexes into texts.
  return RowAt(row).texts[static_cast<int>(column)];
}

void WindowModel::SetRowText(int row, FileColumn column, const std::string& text) {
  RowAt(row).texts[static_cast<int>(column)] = text;
}

void WindowModel::SetProgressRange(ProgressBar bar, int min, int max) {
  Bar& state = bars_[Index(bar)];
  state.min = min;
  // A maximum below the minimum becomes the minimum: (10, 5) gives the range 10 to 10.
  state.max = std::max(min, max);
  // The position left by earlier calls is brought into the new range: 50 under a new range of 0 to
  // 20 becomes 20.
  state.position = std::clamp(state.position, state.min, state.max);
}

void WindowModel::SetProgressPosition(ProgressBar bar, int position) {
  Bar& state = bars_[Index(bar)];
  // With the range 0 to 100, a position of 150 is stored as 100.
  state.position = std::clamp(position, state.min, state.max);
}

void WindowModel::SetStatusPanel(int panel, const std::string& text) {
  if (panel < 0 || panel > 1) OutOfBounds(panel);
  panels_[panel] = text;
}

std::string WindowModel::StatusPanel(int panel) const {
  if (panel < 0 || panel > 1) OutOfBounds(panel);
  return panels_[panel];
}

}  // namespace ui
