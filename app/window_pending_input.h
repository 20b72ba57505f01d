// The window's pending input as the keep-responsive component sees it: the
// transport knows only this hook, never the window.
#pragma once

#include "net/anti_freeze.h"
#include "ui/window.h"

namespace app {

class WindowPendingInput : public net::TIdPendingInput {
 public:
  explicit WindowPendingInput(ui::MainWindow& window) : window_(window) {}
  void ProcessAllPendingInput() override { window_.ProcessAllPendingInput(); }
  void ProcessOnePendingInput() override { window_.ProcessOnePendingInput(); }

 private:
  ui::MainWindow& window_;
};

}  // namespace app
