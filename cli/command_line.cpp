#include "cli/command_line.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>

#include "app/built_in_key.h"
#include "app/program_start.h"
#include "cli/max_rate_option.h"
#include "cli/rollback_report.h"
#include "net/run_deadline.h"
#include "platform/encoding.h"
#include "platform/files.h"
#include "release/release_comment.h"
#include "ui/terminal/terminal_window.h"

#ifndef UPDATER_VERSION
#define UPDATER_VERSION "unknown"
#endif

namespace cli {
namespace {

using app::BuiltInReleaseKey;
using app::RowState;
using app::StartProgram;
using app::TForm1;
using app::UpdateModel;
using app::UpdateRow;
using ui::Control;
using Mode = CommandLine::Mode;

const char kUsage[] =
    "Usage: updater                       the update window\n"
    "       updater --check  [--now] [--from DIR] [--settings FILE] [--max-time SECONDS] [--max-rate KIB]\n"
    "                        [--quiet] [--json]\n"
    "       updater --update [--now] [--no-start] [--from DIR] [--settings FILE] [--max-time SECONDS]\n"
    "                        [--max-rate KIB] [--quiet] [--json]\n"
    "       updater --rollback [--settings FILE] [--quiet] [--json]\n"
    "       updater --help | --version\n"
    "\n"
    "Checks for and installs updates of the product in this program's folder without a window,\n"
    "as the window does, and tells the outcome in the exit status.\n"
    "\n"
    "  --check          check, and list the files an update would fetch\n"
    "  --update         check, fetch every file on offer, install them and start the main program\n"
    "  --no-start       with --update: do not start the main program\n"
    "  --now            take a release that is rolled out in phases at once, before this\n"
    "                   installation's turn\n"
    "  --rollback       put back the files the last update replaced, restore the versions recorded\n"
    "                   before it and hold its release back\n"
    "  --from DIR       take the signed release from DIR, a copy of the server's product folder,\n"
    "                   whatever the settings' sources say (a release key must be set)\n"
    "  --settings FILE  read and write FILE instead of updateset.inf beside the program\n"
    "  --max-time SECONDS\n"
    "                   end the whole run after SECONDS (default 3600) with status 3, as a check\n"
    "                   or a download that failed ends: nothing half-fetched is installed\n"
    "  --max-rate KIB   download at most KIB KiB/s in this run, in place of max_rate of the settings\n"
    "  --quiet          print nothing but errors\n"
    "  --json           print one JSON object with the outcome on standard output\n"
    "  --help           print this help\n"
    "  --version        print the program's version\n"
    "\n"
    "Nothing waits for an answer: the question whether to end an open connection is answered Yes,\n"
    "and an error box is printed on standard error and makes the run fail (status 1).\n"
    "\n"
    "Exit status:\n"
    "   0  up to date\n"
    "   1  unexpected failure\n"
    "   2  bad usage\n"
    "   3  could not connect, log in or read the update server, or --max-time passed\n"
    "   4  refused: connection settings, secure connection (TLS refused, certificate) or signature\n"
    "   5  --update: a file could not be fetched; nothing installed\n"
    "   6  --update: a local file could not be written; nothing installed\n"
    "  10  --check: updates available\n"
    "  11  --update: updated\n"
    "  12  --update: the new main program failed within start_check and the update was rolled\n"
    "      back; --rollback: rolled back\n"
    "  13  a rollback stopped (files left as reported, the kept copies stay) or nothing was kept\n";

std::string Utf8(const std::string& gbk) {
  try {
    return platform::GbkToUtf8(gbk);
  } catch (...) {
    return gbk;  // JsonQuoted replaces what is not UTF-8
  }
}

// A message on one line: each run of line breaks (a socket error's number,
// then its text) becomes one blank.
std::string OneLine(const std::string& text) {
  std::string line;
  for (const char c : text) {
    if (c != '\r' && c != '\n') {
      line += c;
    } else if (!line.empty() && line.back() != ' ') {
      line += ' ';
    }
  }
  return line;
}

// The settings file named on the command line, as the program names files
// (GBK, absolute); false with the reason when it cannot be used.
bool SettingsPathOf(const std::string& given, std::string& path, std::string& error) {
  std::string absolute = given;
  try {
    if (absolute[0] != '/') absolute = std::filesystem::current_path().string() + "/" + absolute;
    path = platform::Utf8ToGbk(absolute);
    if (platform::GbkToUtf8(path) != absolute) {
      error = "--settings: the name " + given + " cannot be written in GBK";
      return false;
    }
  } catch (const std::exception& failure) {
    error = std::string("--settings: ") + failure.what();
    return false;
  }
  if (!platform::FileExists(path)) {
    // A mistyped name would otherwise run on the defaults and create it.
    error = "--settings: no such settings file: " + given;
    return false;
  }
  return true;
}

// The folder of --from, as the program names folders (GBK, absolute, links
// resolved); false with the reason when it cannot be used.
bool FromFolderOf(const std::string& given, std::string& path, std::string& error) {
  try {
    const std::filesystem::path folder = std::filesystem::canonical(given);
    if (!std::filesystem::is_directory(folder)) {
      error = "--from: not a folder: " + given;
      return false;
    }
    path = platform::Utf8ToGbk(folder.string());
    if (platform::GbkToUtf8(path) != folder.string()) {
      error = "--from: the name " + given + " cannot be written in GBK";
      return false;
    }
  } catch (const std::exception& failure) {
    error = "--from: no such folder: " + given;
    return false;
  }
  return true;
}

// The longest --max-time: about 68 years, beyond any run and far from the
// clock's range.
constexpr int64_t kMaxTimeLimit = 2147483647;

// Digits only, 1 to kMaxTimeLimit: a sign, a blank, a unit or a fraction is
// a mistake that would otherwise give some other limit than meant.
bool SecondsOf(const std::string& text, int64_t& seconds) {
  if (text.empty() || text.size() > 10) return false;
  int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > kMaxTimeLimit) return false;
  seconds = value;
  return true;
}

const char* RowOutcome(RowState state) {
  switch (state) {
    case RowState::kListed:
      return "pending";
    case RowState::kDownloading:
      return "downloading";
    case RowState::kDone:
      return "done";
    case RowState::kFailed:
      return "failed";
  }
  return "unknown";
}

// The error of a run that its time limit ended.
std::string TimeLimitError(int64_t seconds) {
  return "the run took longer than --max-time " + std::to_string(seconds) +
         " seconds and was ended; nothing was installed";
}

bool IsFailure(int status) { return status != kExitUpToDate && status != kExitUpdatesAvailable && status != kExitUpdated; }

// Runs the window logic on the terminal's window, from the program's start
// to its close, and gives what it found.
RunReport Run(const CommandLine& command, const std::string& settings_path) {
  RunReport report;
  report.mode = command.mode;
  const TForm1* known = nullptr;
  ui::TerminalOptions options;
  options.quiet = command.quiet;
  options.interactive = ui::TerminalWindow::StandardErrorIsTerminal();
  options.columns = ui::TerminalWindow::StandardErrorColumns();
  options.transfer_size = [&known] { return known != nullptr ? known->KnownTransferSize() : int64_t{-1}; };
  ui::TerminalWindow window(options);
  TForm1 form(window);
  known = &form;
  if (!settings_path.empty()) form.SettingsPath = settings_path;
  form.FromFolder = command.from_folder;
  form.StartMainProgram = !command.no_start;
  form.TakePhasedReleaseNow = command.now;
  form.MaxRateOverride = command.max_rate;

  if (command.mode == Mode::kRollback) {
    // No check: the kept files and the settings file are all it needs.
    form.RunGuarded([&] { form.RollBackOnRequest(); });
  } else {
    // The program's start runs the first check, as the window's does.
    StartProgram(window, form);
  }
  if (command.mode == Mode::kUpdate && form.Outcome == UpdateOutcome::kUpdatesFound &&
      window.IsEnabled(Control::Button2)) {
    for (int row = 0; row < window.RowCount(); ++row) window.Tick(row, true);
    form.ButtonClicked(Control::Button2);
  }
  // A download that completed has closed the window; anything else closes
  // here, as the user's Close would.
  if (!window.IsClosed()) window.RequestClose();
  window.EndProgressLine();

  report.outcome = form.Outcome;
  for (const std::string& error : window.Errors()) report.errors.push_back(Utf8(error));
  report.exit_status = ExitStatusOf(form.Outcome, !report.errors.empty());
  // From the logic's model, not from what the window shows.
  const UpdateModel& model = form.Model();
  report.local_version = model.local_version;
  report.offered_version = model.offered_version;
  report.message = Utf8(model.message);
  if (IsFailure(report.exit_status)) report.error = report.errors.empty() ? report.message : report.errors.front();
  report.cause = OneLine(Utf8(form.FailureCause));
  for (const std::string& note : form.Notes) report.notes.push_back(OneLine(Utf8(note)));
  for (const UpdateRow& row : model.rows) {
    report.rows.push_back(ReportRow{Utf8(row.name), Utf8(row.type), Utf8(row.size), Utf8(row.date),
                                    Utf8(app::StatusText(row.state)), RowOutcome(row.state), row.fetch_bytes,
                                    row.saved_bytes});
  }
  report.rollout = form.PhasedRelease;
  report.settings_file = Utf8(form.SettingsPath);
  report.main_program = Utf8(form.MainAppName);
  report.start_requested = form.Outcome == UpdateOutcome::kUpdated && form.StartMainProgram;
  report.started = report.start_requested && form.MainProgramStarted;
  AddRollback(form, report);
  report.sources_used = form.UsedReleaseSources();
  report.source = Utf8(form.SourceInUse());
  for (const app::SourceAttempt& attempt : form.SourceAttempts()) {
    report.sources.push_back(SourceReport{Utf8(attempt.source), Utf8(attempt.file), attempt.outcome,
                                          OneLine(Utf8(attempt.reason))});
  }
  return report;
}

std::string Version(const std::optional<int32_t>& version) {
  return version ? std::to_string(*version) : std::string("unknown");
}

// The report for a person: the rows, then one line that says how it ended.
// Control characters in the texts are shown as "?".
void PrintReport(const RunReport& report) {
  const bool update = report.mode == Mode::kUpdate;
  for (const ReportRow& row : report.rows) {
    std::vector<std::string> fields{row.name, row.type, row.size, row.date};
    if (update) fields.push_back(row.status);
    std::string line;
    for (size_t i = 0; i < fields.size(); ++i) line += (i == 0 ? "" : "\t") + ui::PrintableText(fields[i]);
    std::printf("%s\n", line.c_str());
  }
  switch (report.exit_status) {
    case kExitUpToDate:
      std::printf("Up to date: version %s.\n", Version(report.local_version).c_str());
      break;
    case kExitUpdatesAvailable:
      std::printf("Updates available: version %s -> %s, %zu files.\n", Version(report.local_version).c_str(),
                  Version(report.offered_version).c_str(), report.rows.size());
      break;
    case kExitUpdated: {
      const std::string name = ui::PrintableText(report.main_program);
      const std::string start = report.started           ? "started " + name
                                : report.start_requested ? name + " could not be started"
                                                         : name + " not started";
      std::printf("Updated to version %s; %s.\n", Version(report.offered_version).c_str(), start.c_str());
      break;
    }
    default:
      break;  // the failure itself went to standard error
  }
  PrintRollback(report);
  // Patches: what the rows take, when a patch spares anything.
  int64_t fetch = 0, saved = 0;
  for (const ReportRow& row : report.rows) {
    fetch += std::max<int64_t>(row.fetch_bytes, 0);
    saved += row.saved_bytes;
  }
  if (saved > 0) {
    std::printf("Patches: %lld bytes %s, %lld bytes saved.\n", static_cast<long long>(fetch),
                update ? "fetched" : "to fetch", static_cast<long long>(saved));
  }
}

// Flushes standard output; false, with the reason on standard error, when
// anything written there was lost (a reader that went away, a full disk).
bool StandardOutputWritten() {
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  const int error = errno;
  if (flushed && !std::ferror(stdout)) return true;
  const std::string why = error != 0 ? ": " + platform::SystemErrorText(error) : std::string();
  std::fprintf(stderr, "updater: cannot write the result to standard output%s\n", why.c_str());
  return false;
}

// The report of a run that an error ended before it could say more.
RunReport FailedRun(const CommandLine& command, const std::string& settings_path, const std::string& what) {
  RunReport report;
  report.mode = command.mode;
  report.exit_status = kExitError;
  report.error = what.empty() ? "unknown error" : Utf8(what);
  report.settings_file = Utf8(settings_path);
  return report;
}

// The command line but for the check that its result reached standard output.
int RunAndPrint(const std::vector<std::string>& arguments, const CommandRunner& run) {
  std::string error;
  const std::optional<CommandLine> command = ParseCommandLine(arguments, error);
  if (!command) {
    std::fprintf(stderr, "updater: %s\n\n%s", error.c_str(), kUsage);
    return kExitUsage;
  }
  if (command->mode == Mode::kHelp) {
    std::fputs(kUsage, stdout);
    return kExitUpToDate;
  }
  if (command->mode == Mode::kVersion) {
    const std::string key = BuiltInReleaseKey();
    std::printf("updater %s\n%s%s\n", UPDATER_VERSION,
                key.empty() ? "no release key built in" : "release key built in: ", key.c_str());
    return kExitUpToDate;
  }
  std::string settings_path;
  if (!command->settings.empty() && !SettingsPathOf(command->settings, settings_path, error)) {
    std::fprintf(stderr, "updater: %s\n\n%s", error.c_str(), kUsage);
    return kExitUsage;
  }
  CommandLine resolved = *command;
  if (!command->from.empty() && !FromFolderOf(command->from, resolved.from_folder, error)) {
    std::fprintf(stderr, "updater: %s\n\n%s", error.c_str(), kUsage);
    return kExitUsage;
  }

  RunReport report;
  bool escaped = false;  // an error ended the run: nothing has been said yet
  bool timed_out = false;  // the time limit ended it: not said yet either
  {
    // Every wait of the run ends by the limit; past it the check or the row
    // in progress fails as it would on a broken connection, each later step
    // fails at once, and the run closes as after any failure.
    const net::TIdRunDeadline deadline(std::chrono::seconds(command->max_time));
    try {
      report = run(resolved, settings_path);
    } catch (const std::exception& failure) {
      report = FailedRun(*command, settings_path, failure.what());
      escaped = true;
    } catch (...) {
      report = FailedRun(*command, settings_path, "");
      escaped = true;
    }
    // What failed after the limit cut the run off failed because of it: a
    // server too slow for the limit, which a later run may get through. (A
    // run whose check and download went through keeps its outcome.)
    const bool went_through = report.outcome == UpdateOutcome::kUpToDate ||
                              report.outcome == UpdateOutcome::kUpdatesFound ||
                              report.outcome == UpdateOutcome::kUpdated;
    if (deadline.Reached() && IsFailure(report.exit_status) && !went_through) {
      report.exit_status = kExitCheckFailed;
      report.error = TimeLimitError(command->max_time);
      timed_out = true;
    }
  }
  if (command->json) {
    std::printf("%s\n", JsonReport(report).c_str());
  } else if (!command->quiet) {
    PrintReport(report);
  }
  // Quiet, or ended by an error or the time limit, the failure has not been
  // said yet unless an error box said it.
  if ((command->quiet || escaped || timed_out) && !report.error.empty() && (report.errors.empty() || timed_out)) {
    std::fprintf(stderr, "updater: %s\n", ui::PrintableText(report.error).c_str());
  }
  // The status line says what failed; the cause says why (the server's
  // reply, the system's error, the settings key).
  if (!report.cause.empty()) std::fprintf(stderr, "updater: %s\n", ui::PrintableText(report.cause).c_str());
  // What the run left undone without failing for it, unless only errors
  // are wanted.
  if (!command->quiet) {
    for (const std::string& note : report.notes) {
      std::fprintf(stderr, "updater: note: %s\n", ui::PrintableText(note).c_str());
    }
  }
  return report.exit_status;
}

}  // namespace

std::optional<CommandLine> ParseCommandLine(const std::vector<std::string>& arguments, std::string& error) {
  CommandLine command;
  bool mode_given = false;
  bool help = false;
  bool version = false;
  bool settings_given = false;
  bool max_time_given = false;
  bool from_given = false;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--check" || argument == "--update") {
      const Mode mode = argument == "--check" ? Mode::kCheck : Mode::kUpdate;
      if (mode_given && command.mode != mode) {
        error = command.mode == Mode::kRollback ? "--rollback excludes --check and --update"
                                                 : "--check and --update exclude each other";
        return std::nullopt;
      }
      command.mode = mode;
      mode_given = true;
    } else if (argument == "--rollback") {
      if (mode_given && command.mode != Mode::kRollback) {
        error = "--rollback excludes --check and --update";
        return std::nullopt;
      }
      command.mode = Mode::kRollback;
      mode_given = true;
    } else if (argument == "--no-start") {
      command.no_start = true;
    } else if (argument == "--now") {
      command.now = true;
    } else if (argument == "--quiet") {
      command.quiet = true;
    } else if (argument == "--json") {
      command.json = true;
    } else if (argument == "--help" || argument == "-h") {
      help = true;
    } else if (argument == "--version") {
      version = true;
    } else if (argument == "--max-time" || argument.rfind("--max-time=", 0) == 0) {
      std::string seconds;
      if (argument == "--max-time") {
        if (i + 1 == arguments.size()) {
          error = "--max-time needs a number of seconds";
          return std::nullopt;
        }
        seconds = arguments[++i];
      } else {
        seconds = argument.substr(sizeof "--max-time=" - 1);
      }
      if (max_time_given) {
        error = "--max-time is given twice";
        return std::nullopt;
      }
      if (!SecondsOf(seconds, command.max_time)) {
        error = "--max-time: not a whole number of seconds from 1 to " + std::to_string(kMaxTimeLimit) + ": " + seconds;
        return std::nullopt;
      }
      max_time_given = true;
    } else if (argument == "--max-rate" || argument.rfind("--max-rate=", 0) == 0) {
      if (!ParseMaxRate(arguments, i, command, error)) return std::nullopt;
    } else if (argument == "--from" || argument.rfind("--from=", 0) == 0) {
      std::string folder;
      if (argument == "--from") {
        if (i + 1 == arguments.size()) {
          error = "--from needs a folder";
          return std::nullopt;
        }
        folder = arguments[++i];
      } else {
        folder = argument.substr(sizeof "--from=" - 1);
      }
      if (from_given) {
        error = "--from is given twice";
        return std::nullopt;
      }
      if (folder.empty()) {
        error = "--from needs a folder";
        return std::nullopt;
      }
      command.from = folder;
      from_given = true;
    } else if (argument == "--settings" || argument.rfind("--settings=", 0) == 0) {
      std::string file;
      if (argument == "--settings") {
        if (i + 1 == arguments.size()) {
          error = "--settings needs a file";
          return std::nullopt;
        }
        file = arguments[++i];
      } else {
        file = argument.substr(sizeof "--settings=" - 1);
      }
      if (settings_given) {
        error = "--settings is given twice";
        return std::nullopt;
      }
      if (file.empty()) {
        error = "--settings needs a file";
        return std::nullopt;
      }
      command.settings = file;
      settings_given = true;
    } else {
      error = (argument.rfind("-", 0) == 0 ? "unknown option " : "unexpected argument ") + argument;
      return std::nullopt;
    }
  }
  if (help || version) {
    command.mode = help ? Mode::kHelp : Mode::kVersion;
    return command;
  }
  if (!mode_given) {
    error = "say --check or --update";
    return std::nullopt;
  }
  if (command.no_start && command.mode != Mode::kUpdate) {
    error = "--no-start goes with --update";
    return std::nullopt;
  }
  return command;
}

const char* UsageText() { return kUsage; }

int ExitStatusOf(UpdateOutcome outcome, bool error_shown) {
  int status = kExitError;
  switch (outcome) {
    case UpdateOutcome::kUpToDate:
      status = kExitUpToDate;
      break;
    case UpdateOutcome::kUpdatesFound:
      status = kExitUpdatesAvailable;
      break;
    case UpdateOutcome::kUpdated:
      status = kExitUpdated;
      break;
    case UpdateOutcome::kCheckFailed:
      return kExitCheckFailed;
    case UpdateOutcome::kSettingsRefused:
    case UpdateOutcome::kTLSRefused:
    case UpdateOutcome::kReleaseRefused:
      return kExitRefused;
    case UpdateOutcome::kRowsFailed:
      return kExitRowsFailed;
    case UpdateOutcome::kWriteFailed:
      return kExitWriteFailed;
    case UpdateOutcome::kRolledBack:
      return kExitRolledBack;
    case UpdateOutcome::kRollbackFailed:
      return kExitRollbackFailed;
    case UpdateOutcome::kNone:
      return kExitError;
  }
  return error_shown ? kExitError : status;
}

std::string OutcomeName(int exit_status, UpdateOutcome outcome) {
  switch (exit_status) {
    case kExitUpToDate:
      return "up_to_date";
    case kExitUsage:
      return "usage";
    case kExitCheckFailed:
      return "check_failed";
    case kExitRefused:
      if (outcome == UpdateOutcome::kSettingsRefused) return "settings_refused";
      if (outcome == UpdateOutcome::kTLSRefused) return "tls_refused";
      return "signature_refused";
    case kExitRowsFailed:
      return "rows_failed";
    case kExitWriteFailed:
      return "write_failed";
    case kExitUpdatesAvailable:
      return "updates_available";
    case kExitUpdated:
      return "updated";
    case kExitRolledBack:
      return "rolled_back";
    case kExitRollbackFailed:
      return "rollback_failed";
    default:
      return "error";
  }
}

std::string JsonQuoted(const std::string& utf8) {
  std::string out = "\"";
  for (size_t i = 0; i < utf8.size();) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    if (byte < 0x80) {
      if (byte == '"' || byte == '\\') {
        out += '\\';
        out += static_cast<char>(byte);
      } else if (byte == '\n') {
        out += "\\n";
      } else if (byte == '\r') {
        out += "\\r";
      } else if (byte == '\t') {
        out += "\\t";
      } else if (byte < 0x20 || byte == 0x7F) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
        out += escaped;
      } else {
        out += static_cast<char>(byte);
      }
      ++i;
      continue;
    }
    // A whole, shortest-form sequence for a code point up to U+10FFFF, not
    // a surrogate, is kept; anything else is one U+FFFD per byte.
    const size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 0;
    bool whole = length != 0 && byte <= 0xF4 && i + length <= utf8.size();
    uint32_t code = whole ? byte & (0x7F >> length) : 0;
    for (size_t k = 1; whole && k < length; ++k) {
      const auto next = static_cast<unsigned char>(utf8[i + k]);
      whole = (next & 0xC0) == 0x80;
      code = code << 6 | (next & 0x3F);
    }
    static const uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    whole = whole && code >= kLeast[length] && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
    if (whole) {
      out.append(utf8, i, length);
      i += length;
    } else {
      out += "\\ufffd";
      ++i;
    }
  }
  return out + "\"";
}

std::string JsonReport(const RunReport& report) {
  const auto number = [](const std::optional<int32_t>& value) {
    return value ? std::to_string(*value) : std::string("null");
  };
  std::string json = "{\"mode\":";
  json += report.mode == Mode::kUpdate     ? "\"update\""
          : report.mode == Mode::kRollback ? "\"rollback\""
                                           : "\"check\"";
  json += ",\"outcome\":" + JsonQuoted(OutcomeName(report.exit_status, report.outcome));
  json += ",\"exit_status\":" + std::to_string(report.exit_status);
  json += ",\"local_version\":" + number(report.local_version);
  json += ",\"offered_version\":" + number(report.offered_version);
  json += ",\"message\":" + JsonQuoted(report.message);
  json += ",\"error\":" + (report.error.empty() ? std::string("null") : JsonQuoted(report.error));
  json += ",\"cause\":" + (report.cause.empty() ? std::string("null") : JsonQuoted(report.cause));
  json += ",\"errors\":[";
  for (size_t i = 0; i < report.errors.size(); ++i) json += (i == 0 ? "" : ",") + JsonQuoted(report.errors[i]);
  json += "],\"rows\":[";
  for (size_t i = 0; i < report.rows.size(); ++i) {
    const ReportRow& row = report.rows[i];
    json += i == 0 ? "{" : ",{";
    json += "\"name\":" + JsonQuoted(row.name) + ",\"type\":" + JsonQuoted(row.type) +
            ",\"size\":" + JsonQuoted(row.size) + ",\"date\":" + JsonQuoted(row.date) +
            ",\"status\":" + JsonQuoted(row.status) + ",\"outcome\":" + JsonQuoted(row.outcome) +
            ",\"fetch_bytes\":" + (row.fetch_bytes < 0 ? std::string("null") : std::to_string(row.fetch_bytes)) +
            ",\"saved_bytes\":" + std::to_string(row.saved_bytes) + "}";
  }
  json += "],\"settings_file\":" + (report.settings_file.empty() ? std::string("null") : JsonQuoted(report.settings_file));
  // Known once a download has read it from the settings file.
  json += ",\"main_program\":" + (report.main_program.empty() ? std::string("null") : JsonQuoted(report.main_program));
  json += ",\"started\":";
  json += report.started ? "true" : "false";
  // Only when the check met a phased release above the local version.
  if (report.rollout) {
    const app::PhasedTurn& phased = *report.rollout;
    json += ",\"rollout\":{\"release\":" + std::to_string(phased.release) +
            ",\"published\":" + JsonQuoted(release::FormatUtcTime(phased.published)) +
            ",\"rollout_days\":" + std::to_string(phased.rollout_days) + ",\"turn\":" +
            (phased.turn ? JsonQuoted(release::FormatUtcTime(*phased.turn)) : std::string("null")) +
            ",\"held_back\":" + (phased.held_back ? "true" : "false") + "}";
  }
  json += RollbackJson(report);
  // Only a run from release sources has these: a run from updateadd prints
  // what it always printed.
  if (report.sources_used) {
    json += ",\"source\":" + (report.source.empty() ? std::string("null") : JsonQuoted(report.source));
    json += ",\"sources\":[";
    for (size_t i = 0; i < report.sources.size(); ++i) {
      const SourceReport& tried = report.sources[i];
      json += i == 0 ? "{" : ",{";
      json += "\"url\":" + JsonQuoted(tried.url) + ",\"file\":" + JsonQuoted(tried.file) +
              ",\"outcome\":" + JsonQuoted(tried.outcome) +
              ",\"reason\":" + (tried.reason.empty() ? std::string("null") : JsonQuoted(tried.reason)) + "}";
    }
    json += "]";
  }
  return json + "}";
}

int RunCommandLine(const std::vector<std::string>& arguments) { return RunCommandLine(arguments, Run); }

int RunCommandLine(const std::vector<std::string>& arguments, const CommandRunner& run) {
  const int status = RunAndPrint(arguments, run);
  // A result that did not arrive is no outcome a script can trust.
  return StandardOutputWritten() ? status : kExitError;
}

}  // namespace cli
