// The updater without a window, for administrators, timers and fleets:
//
//   updater --check  [--now] [--from DIR] [--settings FILE] [--max-time SECONDS] [--max-rate KIB] [--quiet] [--json]
//   updater --update [--now] [--no-start] [--from DIR] [--settings FILE] [--max-time SECONDS] [--max-rate KIB]
//                    [--quiet] [--json]
//   updater --rollback [--settings FILE] [--quiet] [--json]
//   updater --help | --version
//
// The window logic runs as it does behind the window, against the
// terminal's window (ui/terminal): the first check, then for
// --update every row ticked and Download pressed, then the close. No
// question waits for an answer: a confirmation is Yes, an error box is
// printed on standard error and makes the run fail. The outcome is the
// exit status (ExitStatus, one number per outcome) and, with --json, one
// JSON object on standard output; progress goes to standard error. The
// whole run has a time limit (--max-time, an hour unless given): past it
// the run ends as a check that failed (kExitCheckFailed), the error saying
// so. The window has none: a person sees it and can close it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/main_window.h"

namespace cli {

// The outcome of a run, as the window logic tells it.
using app::UpdateOutcome;

enum ExitStatus : int {
  kExitUpToDate = 0,          // nothing on offer
  kExitError = 1,             // an unexpected failure (an error box, no check)
  kExitUsage = 2,             // bad usage: the help is printed
  kExitCheckFailed = 3,       // could not connect, log in or read the server, or the
                              // run's time limit passed
  kExitRefused = 4,           // connection settings, TLS or signature refused (a TLS
                              // handshake cut off is kExitCheckFailed)
  kExitRowsFailed = 5,        // --update: a file could not be fetched
  kExitWriteFailed = 6,       // --update: a local file could not be written
  kExitUpdatesAvailable = 10,  // --check: files on offer
  kExitUpdated = 11,          // --update: fetched, recorded, put in place
  kExitRolledBack = 12,       // --update: the new main program failed to start and the update was
                              // rolled back; --rollback: rolled back
  kExitRollbackFailed = 13,   // a rollback stopped (the files' states said, the copies kept), or
                              // nothing was kept to roll back
};

struct CommandLine {
  enum class Mode { kCheck, kUpdate, kRollback, kHelp, kVersion };
  Mode mode = Mode::kCheck;
  bool no_start = false;
  bool now = false;  // a phased release at once, before this installation's turn
  bool quiet = false;
  bool json = false;
  std::string settings;  // as given; empty: updateset.inf beside the program
  int64_t max_time = 3600;  // the whole run's time limit, in seconds
  int64_t max_rate = 0;     // KiB/s for this run in place of max_rate; 0: the settings file's
  std::string from;  // --from as given; empty: the settings' sources
  std::string from_folder;  // --from resolved (GBK, absolute), set before the run
};

// The arguments after the program's name; nullopt for bad usage, with the
// reason in error.
std::optional<CommandLine> ParseCommandLine(const std::vector<std::string>& arguments, std::string& error);

// The help: usage, options and exit statuses.
const char* UsageText();

// The whole command line: parses, runs and prints; gives the exit status,
// kExitError when what it printed on standard output could not be written
// (a reader that went away, a full disk: the reason goes to standard error).
// The program ignores SIGPIPE before, so that such a write fails instead of
// ending it.
int RunCommandLine(const std::vector<std::string>& arguments);

// One row of the file list as a run ends, UTF-8.
struct ReportRow {
  std::string name, type, size, date, status;
  std::string outcome;  // pending, downloading, done, failed or unknown
  // A signed row's bytes to fetch (a check) or fetched (a download), and
  // the bytes a patch spared; fetch_bytes -1 for an unsigned row.
  int64_t fetch_bytes = -1;
  int64_t saved_bytes = 0;
};

// One source that a run from release sources tried, UTF-8.
struct SourceReport {
  std::string url;
  std::string file;     // version.ini for the check, else a file of the download
  std::string outcome;  // used, unreachable, timeout, not_found, http_error, refused, older, ...
  std::string reason;   // empty when used
};

// What a run found, UTF-8 throughout.
struct RunReport {
  CommandLine::Mode mode = CommandLine::Mode::kCheck;
  UpdateOutcome outcome = UpdateOutcome::kNone;
  int exit_status = kExitError;
  std::optional<int32_t> local_version;
  std::optional<int32_t> offered_version;
  std::string message;              // the status line's message at the end
  std::vector<std::string> errors;  // the error boxes, first to last
  std::string error;                // why the run failed; empty when it did not
  std::string cause;                // the check's failure in the error's own words; empty when none
  std::vector<std::string> notes;   // what the check left undone without failing for it
  std::vector<ReportRow> rows;
  std::string settings_file;  // empty when the run failed before it was known
  std::string main_program;  // empty until a download read its name
  bool start_requested = false;  // updated, and --no-start was not given
  bool started = false;  // the main program was started: its file was there and the system ran it
  std::optional<app::PhasedTurn> rollout;  // the phased release the check met; nullopt for none
  // A rollback that ran (after a failed start, or --rollback): the release
  // and each file's state, UTF-8.
  struct RolledBackFile {
    std::string path, state, reason;
  };
  std::optional<int32_t> rollback_release;
  std::vector<RolledBackFile> rollback_files;
  bool sources_used = false;  // the check read release sources (sources or --from)
  std::string source;  // the source the check used; empty for none
  std::vector<SourceReport> sources;  // every source tried, in order
};

// Runs the window logic for a command with the settings file (GBK, absolute;
// empty for the one beside the program) and gives what it found.
using CommandRunner = std::function<RunReport(const CommandLine& command, const std::string& settings_path)>;
// RunCommandLine with another runner in place of the window logic, for tests
// of failures the real run seldom has. An error that escapes the runner ends
// the run with kExitError, said on standard error and, with --json, in the
// JSON's error.
int RunCommandLine(const std::vector<std::string>& arguments, const CommandRunner& run);

// The exit status of an outcome; an error box turns a success into kExitError.
int ExitStatusOf(UpdateOutcome outcome, bool error_shown);
// The outcome's name in the JSON: the exit status's name, with the kind of
// refusal for kExitRefused (settings_refused, tls_refused, signature_refused).
std::string OutcomeName(int exit_status, UpdateOutcome outcome);
// The JSON object of a report, on one line.
std::string JsonReport(const RunReport& report);
// A JSON string of UTF-8 text, quoted and escaped; bytes that are not UTF-8
// become U+FFFD.
std::string JsonQuoted(const std::string& utf8);

}  // namespace cli
