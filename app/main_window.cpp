#include "app/main_window.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <utility>

#include "app/built_in_key.h"
#include "app/partial_file.h"
#include "app/texts.h"
#include "app/tls_settings.h"
#include "platform/clock.h"
#include "platform/encoding.h"
#include "platform/file_stream.h"
#include "platform/files.h"

namespace app {
namespace {

using texts::kSettingsSection;
const std::string kUnknownError = "Unknown error";

// The file name without folder and without its last extension.
std::string TitleOf(const std::string& path) {
  std::string name = path.substr(FolderOf(path).size());
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  return name;
}

}  // namespace

std::string ErrorBoxMessage(const std::string& message) {
  if (!message.empty() && static_cast<unsigned char>(message.back()) > static_cast<unsigned char>('.')) {
    return message + ".";
  }
  return message;
}

TForm1::TForm1(ui::MainWindow& window) : TForm1(window, FolderOf(platform::ExecutablePath())) {}

TForm1::TForm1(ui::MainWindow& window, std::string exe_dir)
    : Title(TitleOf(platform::ExecutablePath())),
      ExeDir(std::move(exe_dir)),
      SettingsPath(ProgramFolder(ExeDir).SettingsFile()),
      Clock(&platform::Now),
      BuiltInPublicKey(BuiltInReleaseKey()),
      window_(window) {
  FTPClient.ReadTimeout = 0;
  FTPClient.RecvBufferSize = 8192;
  FTPClient.SendBufferSize = 4096;
  FTPClient.MaxLineAction = net::maException;
  FTPClient.OnWorkBegin = [this](net::TIdComponent* sender, net::TWorkMode mode, int32_t max) {
    FTPClientWorkBegin(sender, mode, max);
  };
  FTPClient.OnWork = [this](net::TIdComponent* sender, net::TWorkMode mode, int32_t count) {
    FTPClientWork(sender, mode, count);
  };
  FTPClient.OnWorkEnd = [this](net::TIdComponent* sender, net::TWorkMode mode) { FTPClientWorkEnd(sender, mode); };
  IdAntiFreeze1.SetPendingInput(&window_input_);
}

TForm1::~TForm1() {
  IdAntiFreeze1.SetPendingInput(nullptr);
  window_.SetEvents(nullptr);
}

void TForm1::FormCreate() {
  SettingsFile = std::make_unique<settings::TIniFile>(SettingsPath);
  UpdateHost = SettingsFile->ReadTextValue(kSettingsSection, "updateadd", "127.0.0.1");
  FtpUser = SettingsFile->ReadTextValue(kSettingsSection, "ftpuser", "tarnivelo");
  FtpPassword = SettingsFile->ReadTextValue(kSettingsSection, "ftppass", "qmzwkt");
  Connection = ConnectionSettings::Read(*SettingsFile);
  ReadTLSSettings(*SettingsFile, ExeDir, FTPClient);
  window_.SetText(ui::Control::Edit2, "ftp://" + UpdateHost);
  // One level at a time: when Update cannot be made, nowlog fails too, and
  // neither failure is reported. A link in the place of either is replaced
  // by a real folder: nothing is fetched into a folder elsewhere.
  const ProgramFolder folder = Folder();
  folder.Writes().MakeFolder(folder.UpdateDir());
  folder.Writes().MakeFolder(folder.NowlogDir());
  // What writers of an earlier run, killed mid-write, left behind.
  folder.RemoveAbandonedTemporaryFiles(SettingsPath);
  // Parts of downloads cut off stay for the next one, unless no check has
  // offered them for long.
  PartialFile::Sweep(folder, std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch()).count());
  // The first check runs once the window is on screen, so that a server
  // that is slow to answer never leaves the user without a window.
  ShowStatus(texts::kConnecting);
  window_.RunWhenShown([this] { RunGuarded([this] { Button1Click(); }); });
}

void TForm1::DownloadToFile(const std::string& remote, const std::string& local) {
  const ProgramFolder folder = Folder();
  try {
    platform::FileStream file(folder.Writes(), local);
    FTPClient.Download(remote, file, false);
  } catch (...) {
    // A cut version file or descriptor would be read as a whole one.
    folder.Writes().DeleteFile(local);
    throw;
  }
}

void TForm1::ClearUpdateRows() {
  model_.rows.clear();
  window_.ClearRows();
}

void TForm1::AddUpdateRow(UpdateRow row) {
  window_.AddRow(row.ticked, row.name, row.type, row.size, row.date, StatusText(row.state));
  model_.rows.push_back(std::move(row));
}

void TForm1::SetRowState(size_t row, RowState state) {
  if (row >= model_.rows.size()) return;
  model_.rows[row].state = state;
  window_.SetRowText(static_cast<int>(row), ui::FileColumn::Status, StatusText(state));
}

void TForm1::SetLocalVersion(int32_t version) {
  model_.local_version = version;
  window_.SetText(ui::Control::Label8, std::to_string(version));
}

void TForm1::SetOfferedVersion(int32_t version) {
  model_.offered_version = version;
  window_.SetText(ui::Control::Label10, std::to_string(version));
}

void TForm1::ShowStatus(const std::string& message) {
  model_.message = message;
  window_.SetStatusMessage(message);
}

bool TForm1::TakeUserChoice(size_t row) {
  if (row >= model_.rows.size() || static_cast<int>(row) >= window_.RowCount()) return false;
  // The list lets the user tick a row and edit its name, nothing else; the
  // name matters only for a row that is fetched.
  UpdateRow& chosen = model_.rows[row];
  chosen.ticked = window_.IsRowChecked(static_cast<int>(row));
  if (chosen.ticked) chosen.name = window_.RowText(static_cast<int>(row), ui::FileColumn::Name);
  return true;
}

void TForm1::FormCloseQuery(bool& CanClose) {
  // A close that went ahead has written the key and released the file; a
  // later request (a download running on) has nothing left to write.
  if (SettingsFile) {
    try {
      SettingsFile->WriteTextValue(kSettingsSection, "update", UpdateHost);
    } catch (const std::exception& error) {
      // Said once, and the window closes all the same: the key only repeats
      // the host, and a window that cannot close helps nobody.
      ReportError(error.what());
    }
    SettingsFile.reset();
  }
  CanClose = true;
}

void TForm1::Button3Click() { window_.RequestClose(); }

void TForm1::RunGuarded(const std::function<void()>& handler) noexcept {
  try {
    handler();
  } catch (const std::exception& error) {
    ReportError(error.what());
  } catch (...) {
    ReportError(kUnknownError);
  }
}

std::string ErrorText(std::exception_ptr error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return kUnknownError;
}

void TForm1::ReportError(const std::string& message) noexcept {
  try {
    window_.ShowError(Title, ErrorBoxMessage(message));
    return;
  } catch (...) {
    // The box itself failed (its text could not be converted, say).
  }
  try {
    std::string shown = message;
    try {
      shown = platform::GbkToUtf8(message);
    } catch (...) {
      // the bytes as they are
    }
    std::fprintf(stderr, "%s: %s\n", Title.c_str(), shown.c_str());
  } catch (...) {
    std::fputs("updater: an error could not be shown\n", stderr);
  }
}

void TForm1::ButtonClicked(ui::Control button) {
  RunGuarded([&] {
    switch (button) {
      case ui::Control::Button1:
        Button1Click();
        break;
      case ui::Control::Button2:
        Button2Click();
        break;
      case ui::Control::Button3:
        Button3Click();
        break;
      default:
        break;
    }
  });
}

bool TForm1::CloseQuery() {
  bool can_close = false;
  RunGuarded([&] { FormCloseQuery(can_close); });
  return can_close;
}

}  // namespace app
