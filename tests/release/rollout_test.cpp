// Phased releases in the release layer: the version file's comment with the
// rollout's fields, how the comment grows (fields of a later format after the
// known ones are ignored, anything else refused), and the turns of
// installations, spread evenly over the period and the same at every call.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "release/release_comment.h"
#include "release/rollout.h"

namespace {

using release::InstallationId;
using release::ParseReleaseComment;
using release::ReleaseComment;

const std::string kHash(128, 'a');
const std::string kVersion = "korvane-release product=/qt482/ release=12 path=version.ini "
                             "expires=2027-01-10T00:00:00Z newest=log/12.ini newest_hash=" + kHash;
constexpr int64_t kPublished = 1797465600;  // 2026-12-17T00:00:00Z

InstallationId Id(uint32_t n) {
  InstallationId id{};
  for (size_t i = 0; i < 4; ++i) id[i] = static_cast<uint8_t>(n >> (8 * i));
  return id;
}

TEST(PhasedComment, TheRolloutFieldsAndHowTheCommentGrows) {
  struct Case {
    std::string tail;  // after the version file's fields
    bool accepted;
    int32_t rollout_days = 0;
    std::vector<std::string> ignored = {};
  };
  const Case cases[] = {
      {"", true},  // the format before phased releases
      {" published=2026-12-17T00:00:00Z rollout_days=7", true, 7},
      {" published=2026-12-17T00:00:00Z rollout_days=1", true, 1},
      {" published=2026-12-17T00:00:00Z rollout_days=365", true, 365},
      // A later format's fields, after the ones known here: ignored.
      {" published=2026-12-17T00:00:00Z rollout_days=7 channel=beta", true, 7, {"channel"}},
      {" channel=beta", true, 0, {"channel"}},
      {" channel=beta ring_2=%25", true, 0, {"channel", "ring_2"}},
      // Anything else: refused.
      {" published=2026-12-17T00:00:00Z", false},
      {" rollout_days=7", false},
      {" rollout_days=7 published=2026-12-17T00:00:00Z", false},
      {" published=2026-12-17T00:00:00Z rollout_days=0", false},
      {" published=2026-12-17T00:00:00Z rollout_days=366", false},
      {" published=2026-12-17T00:00:00Z rollout_days=07", false},
      {" published=2026-12-17 rollout_days=7", false},
      {" published=2026-12-17T00:00:00Z rollout_days=7 rollout_days=7", false},
      {" channel=beta published=2026-12-17T00:00:00Z rollout_days=7", false},  // a known field out of place
      {" channel=beta channel=beta", false},
      {" channel=beta release=13", false},
      {" channel=", false},
      {" channel", false},
      {" Channel=beta", false},
      {" chan-nel=beta", false},
      {" channel=%41", false},  // not the one spelling
      {" channel=beta ", false},
      {"  channel=beta", false},
  };
  for (const Case& c : cases) {
    const std::optional<ReleaseComment> comment = ParseReleaseComment(kVersion + c.tail);
    ASSERT_EQ(comment.has_value(), c.accepted) << c.tail;
    if (!comment) continue;
    EXPECT_EQ(comment->rollout_days, c.rollout_days) << c.tail;
    EXPECT_EQ(comment->published, c.rollout_days > 0 ? kPublished : 0) << c.tail;
    EXPECT_EQ(comment->ignored, c.ignored) << c.tail;
    EXPECT_EQ(comment->expires, 1799539200) << c.tail;
    // What is written again is what this version knows.
    if (c.ignored.empty()) {
      EXPECT_EQ(release::FormatReleaseComment(*comment), kVersion + c.tail);
    }
  }
  // A descriptor's comment grows the same way, and has no rollout.
  const std::string descriptor = "korvane-release product=/a/ release=1 path=log/1.ini previous=-";
  EXPECT_EQ(ParseReleaseComment(descriptor + " note=x")->ignored, std::vector<std::string>{"note"});
  EXPECT_FALSE(ParseReleaseComment(descriptor + " published=2026-12-17T00:00:00Z rollout_days=7"));
}

TEST(PhasedComment, InstallationIdentifiersAreThirtyTwoLowerCaseDigits) {
  const std::string text = "00112233445566778899aabbccddeeff";
  const std::optional<InstallationId> id = release::ParseInstallationId(text);
  ASSERT_TRUE(id);
  EXPECT_EQ((*id)[1], 0x11);
  EXPECT_EQ(release::InstallationIdText(*id), text);
  for (const std::string& bad : {std::string(), text.substr(1), text + "0", std::string("00112233445566778899AABBCCDDEEFF"),
                                " " + text.substr(1), text.substr(0, 31) + "g"}) {
    EXPECT_FALSE(release::ParseInstallationId(bad)) << bad;
  }
}

TEST(Rollout, TurnsSpreadEvenlyOverThePeriodAndStayPut) {
  ReleaseComment version = *ParseReleaseComment(kVersion + " published=2026-12-17T00:00:00Z rollout_days=10");
  ASSERT_TRUE(release::IsPhased(version));
  EXPECT_EQ(release::RolloutEnd(version), kPublished + 10 * 86400);
  // 10,000 installations in ten slices of the period: about 1,000 each
  // (the standard deviation is 30; the bound is five of it).
  constexpr int kInstallations = 10000;
  std::vector<int> slices(10, 0);
  for (uint32_t n = 0; n < kInstallations; ++n) {
    const int64_t turn = release::TurnOf(version, Id(n));
    ASSERT_GE(turn, kPublished);
    ASSERT_LT(turn, release::RolloutEnd(version));
    EXPECT_EQ(release::TurnOf(version, Id(n)), turn);  // the same at every call
    ++slices[static_cast<size_t>((turn - kPublished) / 86400)];
  }
  for (size_t i = 0; i < slices.size(); ++i) EXPECT_NEAR(slices[i], kInstallations / 10, 150) << "slice " << i;

  // Another release orders the installations anew; the same release for
  // another product too. Of 1,000 installations in the first tenth of
  // release 12, about a tenth are there in release 13 as well.
  ReleaseComment next = version;
  next.release = 13;
  ReleaseComment other = version;
  other.product = "/other/";
  int first_in_both = 0, first_in_other = 0, first = 0;
  for (uint32_t n = 0; n < kInstallations; ++n) {
    if (release::TurnOf(version, Id(n)) >= kPublished + 86400) continue;
    ++first;
    if (release::TurnOf(next, Id(n)) < kPublished + 86400) ++first_in_both;
    if (release::TurnOf(other, Id(n)) < kPublished + 86400) ++first_in_other;
  }
  EXPECT_NEAR(first_in_both, first / 10, 50);
  EXPECT_NEAR(first_in_other, first / 10, 50);

  // A release that is not phased has no period.
  EXPECT_FALSE(release::IsPhased(*ParseReleaseComment(kVersion)));
}

}  // namespace
