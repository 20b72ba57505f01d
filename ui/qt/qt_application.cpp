/*
 * Wraps Qt's application object and the single main window behind a toolkit-free interface. The
 * constructor fills argc and argv, switches off the glib dispatcher, installs a fatal-message
 * handler only while QApplication is being made, and then creates the window. Parts keeps argc,
 * argv and both objects in one place, so the storage QApplication refers to lives as long as it
 * does, and the destructor removes the window before the application. Settle, Click and
 * SaveScreenshot drive the window without a user.
 */
#include "ui/qt/qt_application.h"

#include <QApplication>
#include <QPixmap>
#include <QPushButton>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ui/qt/qt_main_window.h"

namespace ui {

// Sets the variable for the whole process; Qt reads it when the application object picks its event
// dispatcher.
void PrepareEventLoop() { qputenv("QT_NO_GLIB", "1"); }

namespace {

// A variable counts only when present and non-empty, so an empty DISPLAY is treated as no display.
bool IsSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// Qt ends with a fatal message when no platform plugin could start; while
// the application object is made that means no display, said our way.
QtMessageHandler g_previous_handler = nullptr;

// Non-fatal messages go on to the handler that was installed before. A fatal one prints Qt's text
// and then the no-display lines, and ends with status 1 through _Exit, which runs no atexit
// handlers or static destructors.
void NoDisplayHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type != QtFatalMsg) {
    if (g_previous_handler != nullptr) g_previous_handler(type, context, message);
    return;
  }
  std::fprintf(stderr, "%s\n%s", message.toLocal8Bit().constData(), QtApplication::NoDisplayMessage());
  std::fflush(stderr);
  std::_Exit(1);
}

}  // namespace

bool QtApplication::DisplayAvailable() {
  if (const char* platforms = std::getenv("QT_QPA_PLATFORM")) {
    // A list such as "wayland;xcb", each name perhaps with ":options".
    const std::string list = platforms;
    size_t begin = 0;
    // Stepping past each ';' means a trailing ';' or an empty value yields one empty entry, which
    // matches nothing; after the last entry begin becomes size + 1 and the loop ends.
    while (begin <= list.size()) {
      size_t end = list.find(';', begin);
      if (end == std::string::npos) end = list.size();
      const std::string entry = list.substr(begin, end - begin);
      // "offscreen:fontengine=x" gives the name "offscreen"; an entry without ':' is kept whole.
      const std::string name = entry.substr(0, entry.find(':'));
      for (const char* needs_none : {"offscreen", "minimal", "minimalegl", "linuxfb", "eglfs", "vnc", "vkkhrdisplay"}) {
        if (name == needs_none) return true;
      }
      begin = end + 1;
    }
  }
  // Reached when QT_QPA_PLATFORM is absent or names only platforms that need a display, such as
  // "xcb".
  return IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY");
}

const char* QtApplication::NoDisplayMessage() {
  return "升级程序需要图形显示，但没有可用的显示。 The updater needs a graphical display, and none is available.\n"
         "没有显示时请用命令行：updater --check 或 updater --update（详见 updater --help）。"
         " Without one, use the command line: updater --check or updater --update (see updater --help).\n";
}

struct QtApplication::Parts {
  // QApplication keeps references to argc and argv for its whole life.
  int argc = 1;
  // Four slots leave a null pointer after the last argument, including the three-argument
  // offscreen case.
  char* argv[4] = {};
  // Writable arrays because argv holds char*; each holds its nine letters and the terminating
  // zero.
  char platform_option[10] = "-platform";
  char platform_name[10] = "offscreen";
  std::unique_ptr<QApplication> application;
  std::unique_ptr<QtMainWindow> window;
};

// Order matters: argv must be complete before QApplication reads it, and the handler is removed
// right after construction, so later fatal messages get Qt's usual handling. The window comes
// last, since widgets need the application object.
QtApplication::QtApplication(const char* program_path, Display display) : parts_(std::make_unique<Parts>()) {
  parts_->argv[0] = const_cast<char*>(program_path);
  if (display == Display::kOffscreen) {
    parts_->argv[1] = parts_->platform_option;
    parts_->argv[2] = parts_->platform_name;
    parts_->argc = 3;
  }
  PrepareEventLoop();
  if (display == Display::kDefault) g_previous_handler = qInstallMessageHandler(NoDisplayHandler);
  parts_->application = std::make_unique<QApplication>(parts_->argc, parts_->argv);
  if (display == Display::kDefault) qInstallMessageHandler(g_previous_handler);
  parts_->window = std::make_unique<QtMainWindow>();
}

QtApplication::~QtApplication() {
  parts_->window.reset();  // widgets go before the application object
  parts_->application.reset();
}

MainWindow& QtApplication::Window() { return *parts_->window; }

// Runs the loop of the single QApplication; the window is already made but is shown only by its
// owner.
int QtApplication::Exec() { return QApplication::exec(); }

// The first pass delivers pending events, which may change the display state. Flush then writes
// the coalesced state into the widgets, and the second pass lets the paints this causes happen.
void QtApplication::Settle() {
  QCoreApplication::processEvents();
  parts_->window->Flush();
  QCoreApplication::processEvents();
}

bool QtApplication::Click(const std::string& object_name) {
  // Searches every descendant of the window by object name, such as "Button2".
  auto* button = parts_->window->findChild<QPushButton*>(QString::fromStdString(object_name));
  if (button == nullptr) return false;
  button->click();
  return true;
}

bool QtApplication::SaveScreenshot(const std::string& path) {
  return parts_->window->grab().save(QString::fromStdString(path), "PNG");
}

}  // namespace ui
