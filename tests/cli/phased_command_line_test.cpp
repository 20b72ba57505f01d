// The command line's side of phased rollouts: --now, and the JSON's
// "rollout" object, which is there only when a check met a phased release.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cli/command_line.h"

namespace {

using cli::CommandLine;

// The three argument lists put --now before a mode, after one, and twice alongside --update with
// --json; each must parse with now set. A repeated --now is accepted, not rejected as a duplicate.
TEST(PhasedCommandLine, NowGoesWithCheckOrUpdate) {
  std::string error;
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--check", "--now"}, {"--now", "--update", "--json"}, {"--update", "--now", "--now"}}) {
    const std::optional<CommandLine> command = cli::ParseCommandLine(arguments, error);
    ASSERT_TRUE(command) << error;
    EXPECT_TRUE(command->now);
  }
  // Without --now the flag stays false. --now with no mode is refused: ParseCommandLine returns an
  // empty optional and writes the reason into error.
  EXPECT_FALSE(cli::ParseCommandLine({"--check"}, error)->now);
  EXPECT_FALSE(cli::ParseCommandLine({"--now"}, error));
  EXPECT_EQ(error, "say --check or --update");
  EXPECT_NE(std::string(cli::UsageText()).find("--now"), std::string::npos);
}

// A check report with no rollout must carry no "rollout" key at all, so its JSON is the base that
// each phased case extends.
TEST(PhasedCommandLine, TheJsonSaysWhenTheTurnComes) {
  cli::RunReport report;
  report.mode = CommandLine::Mode::kCheck;
  report.outcome = cli::UpdateOutcome::kUpToDate;
  report.exit_status = cli::kExitUpToDate;
  report.local_version = 11;
  report.offered_version = 11;
  const std::string plain = cli::JsonReport(report);
  EXPECT_EQ(plain.find("rollout"), std::string::npos) << plain;
  // The plain report ends with the started field and the closing brace. Each rollout case is
  // expected as this text minus its last brace, followed by the rollout object, so the object is
  // always the last key.
  EXPECT_EQ(plain.substr(plain.size() - 16), "\"started\":false}");

  struct Case {
    app::PhasedTurn phased;
    const char* json;
  };
  // Values are given in the order the JSON prints them. In the first case the turn lies 34400
  // seconds after publication, printed as 09:33:20 on the same day. An empty turn prints as null,
  // and held_back is printed as given.
  const Case cases[] = {
      {{12, 1797465600, 7, 1797500000, true},
       ",\"rollout\":{\"release\":12,\"published\":\"2026-12-17T00:00:00Z\",\"rollout_days\":7,"
       "\"turn\":\"2026-12-17T09:33:20Z\",\"held_back\":true}}"},
      {{12, 1797465600, 7, std::nullopt, false},
       ",\"rollout\":{\"release\":12,\"published\":\"2026-12-17T00:00:00Z\",\"rollout_days\":7,"
       "\"turn\":null,\"held_back\":false}}"},
  };
  for (const Case& c : cases) {
    report.rollout = c.phased;
    const std::string json = cli::JsonReport(report);
    EXPECT_EQ(json, plain.substr(0, plain.size() - 1) + c.json);
  }
}

}  // namespace
