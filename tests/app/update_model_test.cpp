// The window only shows the update: a window that words every version label
// and row status its own way (as a translated window would) runs the same
// check and download, and the logic's model, the transfer sizes the
// terminal's bar takes and the recorded versions are what they are on the
// plain window.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/update_model.h"
#include "e2e_support.h"

namespace {

using e2e::Control;
using e2e::FileColumn;
using e2e::HeadlessWindow;
using e2e::UpdaterRun;
using test_support::WriteFile;

// Shows the version numbers and the row statuses in words of its own.
class RewordingWindow : public HeadlessWindow {
 public:
  void SetText(Control control, const std::string& text) override {
    const bool version = control == Control::Label8 || control == Control::Label10;
    HeadlessWindow::SetText(control, version ? "version " + text : text);
  }
  void AddRow(bool checked, const std::string& name, const std::string& type, const std::string& size,
              const std::string& date, const std::string& status) override {
    HeadlessWindow::AddRow(checked, name, type, size, date, Reworded(status));
  }
  void SetRowText(int row, FileColumn column, const std::string& text) override {
    HeadlessWindow::SetRowText(row, column, column == FileColumn::Status ? Reworded(text) : text);
  }
  static std::string Reworded(const std::string& status) { return "<" + status + ">"; }
};

TEST(UpdateModel, AWindowThatWordsItsTextsItsOwnWayChangesNothing) {
  UpdaterRun run;
  run.product.Standard();
  // Files of many blocks, so that pending input is processed during their
  // transfers: a BIN row and a DOC row.
  const std::string library(300000, 'a');
  run.product.File("Bin/abc.dll", library);
  run.product.File("说明.txt", std::string(300000, 'd'));
  run.WriteSettings("127.0.46.3", 5);
  WriteFile(run.Local("Oxbar_tn.exe"), test_support::MainProgramScript("old"));
  run.StartServer("127.0.46.3");
  RewordingWindow window;
  app::TForm1 form(window, run.Program() + "/");
  form.StartMainProgram = false;
  app::StartProgram(window, form);

  ASSERT_EQ(form.Outcome, app::UpdateOutcome::kUpdatesFound) << platform::GbkToUtf8(window.StatusMessage());
  EXPECT_EQ(window.Text(Control::Label8), "version 5");
  const app::UpdateModel& model = form.Model();
  EXPECT_EQ(model.local_version, 5);
  EXPECT_EQ(model.offered_version, 10);
  ASSERT_EQ(model.rows.size(), 6u);
  EXPECT_EQ(model.rows[1].name, "Bin\\abc.dll");
  EXPECT_EQ(model.rows[1].type, "bin");
  EXPECT_EQ(model.rows[1].size, "2KB");

  // At every processing of pending input (in the transfers of the large
  // files, and between rows), the size the terminal's bar would take.
  std::vector<int64_t> sizes;
  std::function<void(HeadlessWindow&)> watch = [&](HeadlessWindow& w) {
    sizes.push_back(form.KnownTransferSize());
    w.Schedule(watch);
  };
  window.Schedule(watch);
  ASSERT_TRUE(window.Press(Control::Button2));

  EXPECT_EQ(form.Outcome, app::UpdateOutcome::kUpdated) << platform::GbkToUtf8(window.StatusMessage());
  // The BIN rows' sizes as the server gave them (the small one's transfer
  // may end before any input is processed); nothing for the others.
  const std::set<int64_t> seen(sizes.begin(), sizes.end());
  EXPECT_EQ(seen.count(static_cast<int64_t>(library.size())), 1u);
  for (const int64_t size : seen) {
    EXPECT_TRUE(size == -1 || size == static_cast<int64_t>(library.size()) ||
                size == static_cast<int64_t>(std::string("core library v10").size()))
        << size;
  }
  for (int row = 0; row < window.RowCount(); ++row) {
    EXPECT_EQ(model.rows[static_cast<size_t>(row)].state, app::RowState::kDone) << row;
    EXPECT_EQ(window.RowText(row, FileColumn::Status), RewordingWindow::Reworded(app::StatusText(app::RowState::kDone)));
  }
  EXPECT_EQ(model.message, platform::Utf8ToGbk("就绪..."));
  EXPECT_EQ(run.SettingsInteger("client_version"), 10);
  EXPECT_EQ(run.SettingsInteger("database_version"), 4);
}

}  // namespace
