// The command line's own rules: which arguments it takes, how the outcomes
// become exit statuses, the JSON strings it writes, and what it prints when
// an error ends a run. The runs themselves are tested on the real program
// (tests/programs).
#include "cli/command_line.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using cli::CommandLine;
using cli::UpdateOutcome;
using Mode = CommandLine::Mode;

// Each case is one argument list and the parse it must give; rows that leave out the last two
// fields take the member defaults, so they expect a max_time of 3600 and a max_rate of 0.
struct ParseCase {
  std::vector<std::string> arguments;
  Mode mode;
  bool no_start, quiet, json;
  std::string settings;
  int64_t max_time = 3600;  // the default: an hour
  int64_t max_rate = 0;     // the default: the settings file's
};

// Each argument list is either taken, and must match its ParseCase field by field, or refused, and
// must give no command and a non-empty error.
TEST(CommandLine, ArgumentsItTakesAndArgumentsItRefuses) {
  // Some edges these rows set: "--help" after "--check" still gives kHelp; a repeated "--check" or
  // "--rollback" is taken; "007" reads as 7; and 2147483647 is the largest --max-time taken, since
  // 2147483648 is refused below.
  const ParseCase taken[] = {
      {{"--check"}, Mode::kCheck, false, false, false, ""},
      {{"--update", "--no-start", "--quiet", "--json"}, Mode::kUpdate, true, true, true, ""},
      {{"--json", "--settings", "/etc/k.inf", "--update"}, Mode::kUpdate, false, false, true, "/etc/k.inf"},
      {{"--check", "--settings=rel/k.inf"}, Mode::kCheck, false, false, false, "rel/k.inf"},
      {{"--check", "--check"}, Mode::kCheck, false, false, false, ""},
      {{"--check", "--help"}, Mode::kHelp, false, false, false, ""},
      {{"-h"}, Mode::kHelp, false, false, false, ""},
      {{"--version"}, Mode::kVersion, false, false, false, ""},
      {{"--check", "--max-time", "60"}, Mode::kCheck, false, false, false, "", 60},
      {{"--max-time=1", "--update", "--no-start"}, Mode::kUpdate, true, false, false, "", 1},
      {{"--update", "--max-time", "2147483647"}, Mode::kUpdate, false, false, false, "", 2147483647},
      {{"--check", "--max-time", "007"}, Mode::kCheck, false, false, false, "", 7},
      {{"--rollback"}, Mode::kRollback, false, false, false, ""},
      {{"--rollback", "--json", "--rollback", "--settings", "k.inf"}, Mode::kRollback, false, false, true, "k.inf"},
      {{"--update", "--max-rate", "512"}, Mode::kUpdate, false, false, false, "", 3600, 512},
      {{"--max-rate=1048576", "--check"}, Mode::kCheck, false, false, false, "", 3600, 1048576},
  };
  // Every taken list must parse; on failure the parser's error text is printed next to the list.
  for (const ParseCase& c : taken) {
    std::string error;
    const std::optional<CommandLine> command = cli::ParseCommandLine(c.arguments, error);
    // The printed argument list labels each failed field, so a failure names the row it came from.
    const std::string shown = testing::PrintToString(c.arguments);
    ASSERT_TRUE(command.has_value()) << shown << ": " << error;
    EXPECT_EQ(command->mode, c.mode) << shown;
    EXPECT_EQ(command->no_start, c.no_start) << shown;
    EXPECT_EQ(command->quiet, c.quiet) << shown;
    EXPECT_EQ(command->json, c.json) << shown;
    EXPECT_EQ(command->settings, c.settings) << shown;
    EXPECT_EQ(command->max_time, c.max_time) << shown;
    EXPECT_EQ(command->max_rate, c.max_rate) << shown;
  }
  // A repeat is refused for valued options even with the same value ("--max-rate 5" twice), unlike
  // the mode flags. A lone "--quiet" or "--settings" has no mode and is refused. The largest rate
  // is 1048576 KiB/s, one GiB/s, so 1048577 fails. An unknown argument is refused even when
  // "--help" follows it.
  const std::vector<std::string> refused[] = {
      {"--check", "--update"},
      {"--check", "--no-start"},
      {"--quiet"},
      {"--settings", "k.inf"},
      {"--check", "--settings"},
      {"--check", "--settings="},
      {"--check", "--settings", "a.inf", "--settings", "b.inf"},
      {"--check", "now"},
      {"--chek"},
      {"--check", "-q"},
      {"--bogus", "--help"},
      // A limit is a whole, positive number of seconds, given once.
      {"--check", "--max-time"},
      {"--check", "--max-time="},
      {"--check", "--max-time", "0"},
      {"--check", "--max-time", "-5"},
      {"--check", "--max-time", "+5"},
      {"--check", "--max-time", "10s"},
      {"--check", "--max-time", "1.5"},
      {"--check", "--max-time", " 10"},
      {"--check", "--max-time", "2147483648"},
      {"--check", "--max-time", "99999999999999999999"},
      {"--check", "--max-time", "10", "--max-time", "20"},
      {"--rollback", "--check"},
      {"--update", "--rollback"},
      {"--rollback", "--no-start"},
      // A bandwidth limit is a whole number of KiB/s from 1 to 1 GiB/s, given once.
      {"--check", "--max-rate"},
      {"--check", "--max-rate="},
      {"--check", "--max-rate", "0"},
      {"--check", "--max-rate", "-1"},
      {"--check", "--max-rate", "1k"},
      {"--check", "--max-rate", "1048577"},
      {"--check", "--max-rate", "99999999999999999999"},
      {"--check", "--max-rate", "5", "--max-rate", "5"},
  };
  // Both checks hold for every list: a refusal never comes without a message.
  for (const std::vector<std::string>& arguments : refused) {
    std::string error;
    EXPECT_FALSE(cli::ParseCommandLine(arguments, error).has_value()) << testing::PrintToString(arguments);
    EXPECT_FALSE(error.empty()) << testing::PrintToString(arguments);
  }
}

// Checks the status and name of each outcome without an error box, and then how an error box
// changes the status.
TEST(CommandLine, EveryOutcomeHasAStatusOfItsOwnAndAnErrorBoxSpoilsOnlySuccess) {
  struct Case {
    UpdateOutcome outcome;
    int status;
    const char* name;
  };
  // Three refusal outcomes share status 4 and differ only in their names, so a caller that reads
  // the status alone cannot tell them apart.
  const Case cases[] = {
      {UpdateOutcome::kUpToDate, 0, "up_to_date"},
      {UpdateOutcome::kNone, 1, "error"},
      {UpdateOutcome::kCheckFailed, 3, "check_failed"},
      {UpdateOutcome::kSettingsRefused, 4, "settings_refused"},
      {UpdateOutcome::kTLSRefused, 4, "tls_refused"},
      {UpdateOutcome::kReleaseRefused, 4, "signature_refused"},
      {UpdateOutcome::kRowsFailed, 5, "rows_failed"},
      {UpdateOutcome::kWriteFailed, 6, "write_failed"},
      {UpdateOutcome::kUpdatesFound, 10, "updates_available"},
      {UpdateOutcome::kUpdated, 11, "updated"},
      {UpdateOutcome::kRolledBack, 12, "rolled_back"},
      {UpdateOutcome::kRollbackFailed, 13, "rollback_failed"},
  };
  // insert() returns false in .second for a name already present, so this set fails the test on
  // any duplicate name.
  std::set<std::string> names;
  for (const Case& c : cases) {
    const int status = cli::ExitStatusOf(c.outcome, false);
    EXPECT_EQ(status, c.status) << c.name;
    // The name is looked up from the status together with the outcome, using the status given
    // without a box.
    EXPECT_EQ(cli::OutcomeName(status, c.outcome), c.name);
    EXPECT_TRUE(names.insert(c.name).second) << c.name;
    // An error box makes a success a failure; a failure keeps its own status.
    const int with_box = cli::ExitStatusOf(c.outcome, true);
    // Only the success statuses 0, 10 and 11 turn into 1. For example, kUpdated with a box gives 1
    // instead of 11, while kRowsFailed with a box stays at 5.
    EXPECT_EQ(with_box, c.status == 0 || c.status == 10 || c.status == 11 ? 1 : c.status) << c.name;
  }
  // kNone is named "usage" with kExitUsage but "error" with its own status 1, so the status
  // decides between those names.
  EXPECT_EQ(cli::OutcomeName(cli::kExitUsage, UpdateOutcome::kNone), "usage");
}

TEST(CommandLine, JsonStringsAreEscapedAndAlwaysUtf8) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "\"\""},
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"line\nnext\r\ttab", "\"line\\nnext\\r\\ttab\""},
      {std::string("nul\0bell\x07", 9) + "\x7f", "\"nul\\u0000bell\\u0007\\u007f\""},
      {"说明.txt", "\"说明.txt\""},
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
      // Not UTF-8: a GBK byte pair, a cut sequence, an overlong "/", a surrogate.
      {"\xc3\xf7", "\"\\ufffd\\ufffd\""},
      {"ab\xe6\x8a", "\"ab\\ufffd\\ufffd\""},
      {"\xc0\xaf", "\"\\ufffd\\ufffd\""},
      {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},
  };
  // The raw input is printed on failure so that the case can be found.
  for (const auto& [text, expected] : cases) EXPECT_EQ(cli::JsonQuoted(text), expected) << text;
}

// An error that escapes the run (the window logic guards its handlers, so
// this is the rare one: memory, a failed conversion set-up) still gives the
// promised output: the JSON with the error, or the error on standard error,
// and status 1.
TEST(CommandLine, AnErrorThatEndsTheRunIsReportedInTheJsonAndOnStandardError) {
  // The runner throws a std::runtime_error, whose message must appear as the "error" field and on
  // standard error.
  const cli::CommandRunner failing = [](const CommandLine&, const std::string&) -> cli::RunReport {
    throw std::runtime_error("iconv_open failed");
  };
  // The runner throws a non-standard value (an int). It must still be caught and reported as
  // "unknown error".
  const cli::CommandRunner throwing_anything = [](const CommandLine&, const std::string&) -> cli::RunReport {
    throw 42;
  };
  // Each case points to one of the two runners and gives the exact standard output and standard
  // error expected.
  const struct {
    std::vector<std::string> arguments;
    const cli::CommandRunner* run;
    const char* out;
    const char* err;
  } cases[] = {
      {{"--update", "--json"},
       &failing,
       "{\"mode\":\"update\",\"outcome\":\"error\",\"exit_status\":1,\"local_version\":null,\"offered_version\":null,"
       "\"message\":\"\",\"error\":\"iconv_open failed\",\"cause\":null,\"errors\":[],\"rows\":[],"
       "\"settings_file\":null,\"main_program\":null,\"started\":false}\n",
       "updater: iconv_open failed\n"},
      {{"--check", "--json", "--quiet"},
       &throwing_anything,
       "{\"mode\":\"check\",\"outcome\":\"error\",\"exit_status\":1,\"local_version\":null,\"offered_version\":null,"
       "\"message\":\"\",\"error\":\"unknown error\",\"cause\":null,\"errors\":[],\"rows\":[],"
       "\"settings_file\":null,\"main_program\":null,\"started\":false}\n",
       "updater: unknown error\n"},
      {{"--check"}, &failing, "", "updater: iconv_open failed\n"},
      {{"--check", "--quiet"}, &failing, "", "updater: iconv_open failed\n"},
  };
  // SCOPED_TRACE adds the arguments to every failure in this iteration.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    // Both streams are captured before the run. Each GetCaptured call ends its capture, so the
    // next iteration starts clean.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = cli::RunCommandLine(c.arguments, *c.run);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    // kExitError is expected for every case, including "--quiet" runs: the error line on standard
    // error is never suppressed, and the JSON is written only with --json.
    EXPECT_EQ(status, cli::kExitError);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(err, c.err);
  }
}

// What a check left undone without failing for it (folders of a listing
// past the bound) is a note on standard error, after the result, and not
// with --quiet; it changes neither the status nor the JSON.
TEST(CommandLine, NotesGoToStandardErrorUnlessQuiet) {
  // A hand-built report with one note. The mode is copied from the parsed command so that the JSON
  // shows "check".
  const cli::CommandRunner noted = [](const CommandLine& command, const std::string&) {
    cli::RunReport report;
    report.mode = command.mode;
    report.outcome = UpdateOutcome::kUpToDate;
    report.exit_status = cli::kExitUpToDate;
    report.local_version = 5;
    report.notes = {"The product folder lists more folders than one check makes (at most 256); the others were not "
                    "made under Update/."};
    return report;
  };
  // The note is printed after an "updater: note: " prefix and ends with a newline.
  const std::string note =
      "updater: note: The product folder lists more folders than one check makes (at most 256); the others were not "
      "made under Update/.\n";
  // The plain run prints the summary and the note. --quiet drops both. --json prints the JSON
  // without the note, which still goes to standard error.
  const struct {
    std::vector<std::string> arguments;
    const char* out;
    std::string err;
  } cases[] = {
      {{"--check"}, "Up to date: version 5.\n", note},
      {{"--check", "--quiet"}, "", ""},
      {{"--check", "--json"},
       "{\"mode\":\"check\",\"outcome\":\"up_to_date\",\"exit_status\":0,\"local_version\":5,"
       "\"offered_version\":null,\"message\":\"\",\"error\":null,\"cause\":null,\"errors\":[],\"rows\":[],"
       "\"settings_file\":null,\"main_program\":null,\"started\":false}\n",
       note},
  };
  // Each iteration captures output the same way as the error test above.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = cli::RunCommandLine(c.arguments, noted);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    // The status stays kExitUpToDate in every case, so a note never changes it.
    EXPECT_EQ(status, cli::kExitUpToDate);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(err, c.err);
  }
}

}  // namespace
